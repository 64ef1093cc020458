#pragma once

#include "engines/blocks/FilterSupport.h"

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

} // namespace quillmarsh::tz48
