#pragma once

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

/** A clamp to [lo, hi] whose last `knee` units at each edge bend smoothly toward the rail. */
inline double softClip (double x, double lo, double hi, double knee) noexcept
{
    const double half = (hi - lo) * 0.5;
    if (knee <= 1.0e-9 || knee >= half)
        return x > hi ? hi : (x < lo ? lo : x);

    const double mid = (lo + hi) * 0.5;
    const double k = knee / half;
    const double f = 1.0 - k;
    const double g = (x - mid) / half;
    const double a = std::abs (g);

    if (a <= f)
        return x;

    const double sign = g >= 0.0 ? 1.0 : -1.0;
    return mid + sign * half * (f + k * std::tanh ((a - f) / k));
}

/** Rational tanh approximation, exact 1 / -1 beyond |x| = 4.8. */
constexpr double fastTanh (double x) noexcept
{
    if (x > 4.8)
        return 1.0;
    if (x < -4.8)
        return -1.0;
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double x6 = x4 * x2;
    return x * (x6 + 378.0 * x4 + 17325.0 * x2 + 135135.0) / (28.0 * x6 + 3150.0 * x4 + 62370.0 * x2 + 135135.0);
}

/** The reference engines' 12-bit quantiser over [-1, 2047/2048]. */
inline double quantize12 (double x) noexcept
{
    constexpr double top = 2047.0 / 2048.0;
    const double v = std::clamp (x, -1.0, top);
    const double q = std::floor (v * 2048.0 + 0.5) / 2048.0;
    return std::clamp (q, -1.0, top);
}

} // namespace quillmarsh::tz48
