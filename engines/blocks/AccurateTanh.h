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
        // r + r^2 / 2 exactly as a double-double, the terms from r^3 on as r^3 q(r), q evaluated by
        // Estrin's scheme so its products run side by side.
        constexpr double a[] { 1.0 / 6.0,       1.0 / 24.0,       1.0 / 120.0,       1.0 / 720.0,
                               1.0 / 5040.0,    1.0 / 40320.0,    1.0 / 362880.0,    1.0 / 3628800.0,
                               1.0 / 39916800.0, 1.0 / 479001600.0, 1.0 / 6227020800.0 };
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double low4 = (a[0] + a[1] * r) + (a[2] + a[3] * r) * r2;
        const double mid4 = (a[4] + a[5] * r) + (a[6] + a[7] * r) * r2;
        const double high3 = (a[8] + a[9] * r) + a[10] * r2;
        const double q = low4 + (mid4 + high3 * r4) * r4;
        const auto square = twoProduct (r, r);
        const auto head = fastTwoSum (r, 0.5 * square.hi);
        const double low = head.lo + (0.5 * square.lo + r * square.hi * q) + reduced.lo * (1.0 + r);

        // No branch for k = 0: 2^0 - 1 and the sums below are then exact.
        const auto k = static_cast<int64_t> (kd);
        const double scale = std::bit_cast<double> (static_cast<uint64_t> (1023 + k) << 52);
        const auto scaled = twoSum (scale - 1.0, scale * head.hi);
        return fastTwoSum (scaled.hi, scaled.lo + scale * low);
    }

    /** exp(x) for 0 <= x <= 64 to within about one ulp: 2^k e^r with |r| <= ln2 / 2. */
    inline double expAbove (double x) noexcept
    {
        constexpr double invLn2 = 1.4426950408889634;
        constexpr double ln2Hi = 6.93147180369123816490e-01;
        constexpr double ln2Lo = 1.90821492927058770002e-10;
        constexpr double shifter = 6755399441055744.0;

        const double kd = (x * invLn2 + shifter) - shifter;
        const double r = (x - kd * ln2Hi) - kd * ln2Lo;
        constexpr double a[] { 1.0 / 6.0,       1.0 / 24.0,       1.0 / 120.0,       1.0 / 720.0,
                               1.0 / 5040.0,    1.0 / 40320.0,    1.0 / 362880.0,    1.0 / 3628800.0,
                               1.0 / 39916800.0, 1.0 / 479001600.0, 1.0 / 6227020800.0 };
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double low4 = (a[0] + a[1] * r) + (a[2] + a[3] * r) * r2;
        const double mid4 = (a[4] + a[5] * r) + (a[6] + a[7] * r) * r2;
        const double high3 = (a[8] + a[9] * r) + a[10] * r2;
        const double q = low4 + (mid4 + high3 * r4) * r4;
        const double e = 1.0 + (r + r2 * (0.5 + r * q));
        const auto k = static_cast<int64_t> (kd);
        return e * std::bit_cast<double> (static_cast<uint64_t> (1023 + k) << 52);
    }

    /** tanh(x) for 0 <= x < 0.55 as x + x^3 P(x^2), P fitted (Chebyshev nodes, 300-bit arithmetic)
        to 5e-18 relative; the x^3 term is under a tenth of x, so its rounding hardly shows. */
    inline double tanhNearZero (double x) noexcept
    {
        constexpr double c[] { -0.3333333333333333, 0.13333333333332714, -0.053968253967434016,
                               0.021869488493666944, -0.008863234397814355, 0.003592110378689024,
                               -0.001455661830100716, 0.0005889360520074057, -0.0002346347410887237,
                               8.511313685577672e-05, -2.060276537636634e-05 };
        const double u = x * x;
        const double u2 = u * u;
        const double u4 = u2 * u2;
        const double low = (c[0] + c[1] * u) + (c[2] + c[3] * u) * u2;
        const double mid = (c[4] + c[5] * u) + (c[6] + c[7] * u) * u2;
        const double high = (c[8] + c[9] * u) + c[10] * u2;
        const double p = low + (mid + high * u4) * u4;
        return x + x * (u * p);
    }
} // namespace accuratetanhdetail

/** tanh to within two units in the last place of the C library's, inline, so that a solver can
    run several independent ones side by side instead of waiting on library calls in turn.
    The library's own result is up to two ulps off below 1, so there this one stays close to
    correctly rounded: an odd polynomial below 0.55; up to 1, -t / (t + 2) with t = expm1(-2|x|),
    t and the quotient carried in double-double since the division would magnify the series'
    rounding. From 1 up 1 - 2 / (exp(2|x|) + 1), where the quotient is small and its rounding
    shrinks; |x| is capped at 22, beyond which tanh rounds to 1. */
[[gnu::always_inline]] inline double accurateTanh (double x) noexcept
{
    using namespace accuratetanhdetail;
    const double magnitude = std::abs (x);
    double z;
    if (magnitude < 0.55)
    {
        z = tanhNearZero (magnitude);
    }
    else if (magnitude < 1.0)
    {
        const auto t = expm1Parts (-2.0 * magnitude);
        auto d = fastTwoSum (2.0, t.hi);
        d.lo += t.lo;
        const double inverse = 1.0 / d.hi;
        const double z0 = -t.hi * inverse;
        const auto p = twoProduct (z0, d.hi);
        const double remainder = ((-t.hi - p.hi) - p.lo) + (-t.lo - z0 * d.lo);
        z = z0 + remainder * inverse;
    }
    else
    {
        z = 1.0 - 2.0 / (expAbove (2.0 * (magnitude < 22.0 ? magnitude : 22.0)) + 1.0);
    }
    return x == x ? std::copysign (z, x) : x; // NaN passes through
}

} // namespace quillmarsh::tz48
