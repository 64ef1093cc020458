#pragma once

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

/** The input stage's op-amp saturation and its antiderivative, written once for a plain value and
    for a pack of lanes (the square root comes with the value type, so both forms do the same
    operations in the same order). */
namespace inputStageDetail
{
    // Damping of the two anti-alias low-pass sections (their product is 1, so the corner sits at 0 dB).
    constexpr double section1Damping = 1.6180339887496193;
    constexpr double section2Damping = 0.6180339887498547;

    /** The prewarped gain of the 8.5 Hz coupling capacitor's one-pole at a working rate. */
    inline double couplingCoefficient (double rate) noexcept { return std::tan (std::numbers::pi * 8.5 / rate); }

    // The op-amp's input bias shifts its transfer curve; the offset below keeps f(0) = 0 and makes
    // the rails asymmetric (about +1.03 and -1.06).
    constexpr double satBias = 0.015;
    constexpr double satInvScale = 0.9569377990430623; // 1 / 1.045
    constexpr double satScaleSquared = 1.0920249999999998; // 1.045^2
    constexpr double satOffset = 0.014998454944465;

    // Beyond this the op-amp is on its rail to within 1e-8; limiting the argument keeps the
    // antiderivative finite for any finite input.
    constexpr double satInputLimit = 1.0e4;

    // Antiderivative of the saturation, taken as 0 at a = 0 to match the cleared saturator state.
    inline const double satAntiderivativeAtZero = std::sqrt (1.0 + (satBias * satInvScale) * (satBias * satInvScale));

    /** The square root of a plain value; a lane pack brings its own. */
    struct PlainSquareRoot
    {
        static double sqrt (double v) noexcept { return std::sqrt (v); }
    };

    template <typename Root, typename T>
    [[gnu::always_inline]] inline T saturateWith (T a) noexcept
    {
        const T u = (a + satBias) * satInvScale;
        return 1.045 * u / Root::sqrt (1.0 + u * u) - satOffset;
    }

    template <typename Root, typename T>
    [[gnu::always_inline]] inline T saturateAntiderivativeWith (T a) noexcept
    {
        const T u = (a + satBias) * satInvScale;
        return satScaleSquared * (Root::sqrt (1.0 + u * u) - satAntiderivativeAtZero) - satOffset * a;
    }

    inline double saturate (double a) noexcept { return saturateWith<PlainSquareRoot> (a); }

    inline double saturateAntiderivative (double a) noexcept { return saturateAntiderivativeWith<PlainSquareRoot> (a); }
} // namespace inputStageDetail

} // namespace quillmarsh::tz48
