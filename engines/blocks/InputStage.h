#pragma once

#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/InputStageCurve.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

/** The analog front end ahead of the sample-and-hold: an 8.5 Hz DC blocker, the preamp gain, an
    asymmetric op-amp saturation (first-order antiderivative anti-aliased), the op-amp's slew limit
    and a four-pole anti-alias low-pass. Runs at its owner's working rate. */
class InputStage
{
public:
    InputStage() noexcept;

    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate) and clears the state. */
    void prepare (double rate) noexcept;

    /** Clears the filter, saturator and slew states. */
    void reset() noexcept;

    /** One sample; gain is linear, aaCornerHz the anti-alias corner, slewVPerUs the op-amp slew
        rate for a 5 V full scale; bypass skips the low-pass (and everything but the gain when
        the gain is at most 1). */
    double process (double x, double gain, double aaCornerHz, double slewVPerUs, bool bypass) noexcept;

private:
    void updateLowpass (double cutoff) noexcept;

    double rate = 0.0;
    double dcCoefficient = 0.0;
    double dcDenominator = 1.0; // 1 + dcCoefficient
    // The slew step follows only the slew setting and the rate: formed again when either moves.
    double slewStepSetting = 0.0;
    double slewStepRate = -1.0;
    double slewStep = 0.02;
    double lastCutoff = -1.0;
    SvfLowpassSection section1, section2;
    double dcState = 0.0;
    double slewOutput = 0.0;
    double previousShaped = 0.0;
    double previousAntiderivative = 0.0;
};

// The per-sample path is inline: in an owner's loop over several stages with constant settings
// the settings fold and the stages' independent chains interleave.
inline double InputStage::process (double x, double gain, double aaCornerHz, double slewVPerUs, bool bypass) noexcept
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

    const double a = std::clamp (hp * gain, -inputStageDetail::satInputLimit, inputStageDetail::satInputLimit);

    const double antiderivative = inputStageDetail::saturateAntiderivative (a);
    const double y = std::abs (a - previousShaped) < 1.0e-5
                         ? inputStageDetail::saturate ((a + previousShaped) * 0.5)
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
