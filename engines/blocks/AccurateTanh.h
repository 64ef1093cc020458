#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace quillmarsh::tz48
{

namespace accuratetanhdetail
{
    /** An unevaluated sum hi + lo with |lo| at most half an ulp of hi. */
    struct DoubleDouble
    {
        double hi;
        double lo;
    };

    /** Exact sum when |a| >= |b|. */
    inline DoubleDouble fastTwoSum (double a, double b) noexcept
    {
        const double s = a + b;
        return { s, b - (s - a) };
    }

    inline DoubleDouble twoSum (double a, double b) noexcept
    {
        const double s = a + b;
        const double bb = s - a;
        return { s, (a - (s - bb)) + (b - bb) };
    }

    /** Exact product by Dekker's split (no fused multiply-add on the baseline target). */
    inline DoubleDouble twoProduct (double a, double b) noexcept
    {
        constexpr double splitter = 134217729.0; // 2^27 + 1
        const double ca = splitter * a;
        const double ah = ca - (ca - a);
        const double al = a - ah;
        const double cb = splitter * b;
        const double bh = cb - (cb - b);
        const double bl = b - bh;
        const double p = a * b;
        return { p, ((ah * bh - p) + ah * bl + al * bh) + al * bl };
    }

    /** expm1 for |x| <= 64 as a double-double, to within a fraction of an ulp.

        x = k ln2 + r with |r| <= ln2 / 2 (Cody-Waite split of ln2, exact product k * ln2Hi, r kept
        with its rounding error), then
        expm1(x) = 2^k expm1(r) + (2^k - 1); 2^k, 2^k - 1 and 2^k r are exact, so only the series'
        tail rounds. */
    inline DoubleDouble expm1Parts (double x) noexcept
    {
        constexpr double invLn2 = 1.4426950408889634;
        constexpr double ln2Hi = 6.93147180369123816490e-01; // low 32 bits zero
        constexpr double ln2Lo = 1.90821492927058770002e-10;
        constexpr double shifter = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer

        const double kd = (x * invLn2 + shifter) - shifter;
        const auto reduced = fastTwoSum (x - kd * ln2Hi, -kd * ln2Lo); // the first difference is exact
        const double r = reduced.hi;

        // Taylor series of expm1 on |r| <= 0.347 up to r^13 (truncation below 1e-17 relative):
        // r + r^2 / 2 exactly as a double-double, the rest from r^3 on by Horner's rule.
        constexpr double inverseFactorials[] { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0,
                                               1.0 / 362880.0,     1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,
                                               1.0 / 120.0,        1.0 / 24.0,        1.0 / 6.0 };
        double q = inverseFactorials[0];
        for (int n = 1; n < 11; ++n)
            q = q * r + inverseFactorials[n];
        const auto square = twoProduct (r, r);
        const auto head = fastTwoSum (r, 0.5 * square.hi);
        const double low = head.lo + (0.5 * square.lo + r * square.hi * q) + reduced.lo * (1.0 + r);

        const auto k = static_cast<int64_t> (kd);
        if (k == 0)
            return fastTwoSum (head.hi, low);

        const double scale = std::bit_cast<double> (static_cast<uint64_t> (1023 + k) << 52);
        const auto scaled = twoSum (scale - 1.0, scale * head.hi);
        return fastTwoSum (scaled.hi, scaled.lo + scale * low);
    }
} // namespace accuratetanhdetail

/** expm1 for |x| <= 64, inline, to within about one ulp. */
inline double accurateExpm1 (double x) noexcept
{
    const auto t = accuratetanhdetail::expm1Parts (x);
    return t.hi + t.lo;
}

/** tanh to within two units in the last place of the C library's, inline, so that a solver can
    run several independent ones side by side instead of waiting on library calls in turn.
    Follows the library's split: -t / (t + 2) with t = expm1(-2|x|) below 1, 1 - 2 / (expm1(2|x|) + 2)
    up to 22, exactly +-1 beyond, and x itself where x * x vanishes against 1. Below 1 the quotient
    is carried in double-double, since the division would otherwise magnify the series' rounding. */
inline double accurateTanh (double x) noexcept
{
    using namespace accuratetanhdetail;
    const double a = std::abs (x);
    double z;
    if (a < 0x1.0p-28)
        return x;
    if (a < 1.0)
    {
        const auto t = expm1Parts (-2.0 * a);
        auto d = fastTwoSum (2.0, t.hi);
        d.lo += t.lo;
        const double z0 = -t.hi / d.hi;
        const auto p = twoProduct (z0, d.hi);
        const double remainder = ((-t.hi - p.hi) - p.lo) + (-t.lo - z0 * d.lo);
        z = z0 + remainder / d.hi;
    }
    else if (a < 22.0)
    {
        const double t = accurateExpm1 (2.0 * a);
        z = 1.0 - 2.0 / (t + 2.0);
    }
    else
    {
        z = a == a ? 1.0 : x; // NaN passes through
    }
    return std::copysign (z, x);
}

} // namespace quillmarsh::tz48
