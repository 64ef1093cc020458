#include "engines/blocks/InputStage.h"

#include "engines/ITz48Engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    // Damping of the two low-pass sections (their product is 1, so the corner sits at 0 dB).
    constexpr double section1Damping = 1.6180339887496193;
    constexpr double section2Damping = 0.6180339887498547;

    // The op-amp's input bias shifts its transfer curve; the offset below keeps f(0) = 0 and makes
    // the rails asymmetric (about +1.03 and -1.06).
    constexpr double satBias = 0.015;
    constexpr double satInvScale = 0.9569377990430623; // 1 / 1.045
    constexpr double satScaleSquared = 1.0920249999999998; // 1.045^2
    constexpr double satOffset = 0.014998454944465;

    // Beyond this the op-amp is on its rail to within 1e-8; limiting the argument keeps the
    // antiderivative finite for any finite input.
    constexpr double satInputLimit = 1.0e4;

    double saturate (double a) noexcept
    {
        const double u = (a + satBias) * satInvScale;
        return 1.045 * u / std::sqrt (1.0 + u * u) - satOffset;
    }

    // Antiderivative of saturate, taken as 0 at a = 0 to match the cleared saturator state.
    const double satAntiderivativeAtZero = std::sqrt (1.0 + (satBias * satInvScale) * (satBias * satInvScale));

    double saturateAntiderivative (double a) noexcept
    {
        const double u = (a + satBias) * satInvScale;
        return satScaleSquared * (std::sqrt (1.0 + u * u) - satAntiderivativeAtZero) - satOffset * a;
    }
} // namespace

InputStage::InputStage() noexcept
{
    prepare (defaultWorkingRate);
}

void InputStage::prepare (double newRate) noexcept
{
    rate = flooredRate (newRate);
    dcCoefficient = std::tan (std::numbers::pi * 8.5 / rate);
    dcDenominator = 1.0 + dcCoefficient;
    lastCutoff = -1.0;
    reset();
}

void InputStage::reset() noexcept
{
    dcState = 0.0;
    slewOutput = 0.0;
    previousShaped = 0.0;
    previousAntiderivative = 0.0;
    section1.reset();
    section2.reset();
}

void InputStage::updateLowpass (double cutoff) noexcept
{
    lastCutoff = cutoff;
    const double g = std::tan (std::numbers::pi * cutoff / rate);
    section1.setCoefficients (g, section1Damping);
    section2.setCoefficients (g, section2Damping);
}

double InputStage::process (double x, double gain, double aaCornerHz, double slewVPerUs, bool bypass) noexcept
{
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    if (bypass && gain <= 1.0)
        return x * gain;

    // Trapezoidal one-pole high-pass: the coupling capacitor at the input.
    const double hp = (x - dcState) / dcDenominator;
    dcState += 2.0 * dcCoefficient * hp;

    const double a = std::clamp (hp * gain, -satInputLimit, satInputLimit);

    const double antiderivative = saturateAntiderivative (a);
    const double y = std::abs (a - previousShaped) < 1.0e-5
                         ? saturate ((a + previousShaped) * 0.5)
                         : (antiderivative - previousAntiderivative) / (a - previousShaped);
    previousShaped = a;
    previousAntiderivative = antiderivative;

    // The op-amp cannot move its output faster than its slew rate; 5 V is full scale.
    // (A NaN setting never compares equal, so it is formed anew and reaches the check below.)
    if (slewVPerUs != slewStepSetting || rate != slewStepRate)
    {
        slewStepSetting = slewVPerUs;
        slewStepRate = rate;
        slewStep = std::max (slewVPerUs * 1.0e6 / 5.0 / rate, 0.02);
    }
    const double maxStep = slewStep;
    slewOutput += std::clamp (y - slewOutput, -maxStep, maxStep);

    double out = slewOutput;
    if (! bypass)
    {
        const double cutoff = boundedValue (aaCornerHz, 200.0, 0.465 * rate);
        if (std::abs (cutoff - lastCutoff) > 1.0e-6)
            updateLowpass (cutoff);
        out = section2.process (section1.process (slewOutput));
    }

    // A gain or slew setting that is not finite must not leave the stage latched on NaN.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0;
    }
    return out;
}

} // namespace quillmarsh::tz48
