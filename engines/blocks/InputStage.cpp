/*
 * Sets up the input stage's rate-dependent coefficients and clears its state, while the per-sample
 * path stays inline in the header.
 */
#include "engines/blocks/InputStage.h"

#include "engines/ITz48Engine.h"

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

InputStage::InputStage() noexcept
{
    prepare (defaultWorkingRate);
}

void InputStage::prepare (double newRate) noexcept
{
    rate = flooredRate (newRate);
    dcCoefficient = inputStageDetail::couplingCoefficient (rate);
    dcDenominator = 1.0 + dcCoefficient;
    // A negative cutoff never matches a bounded one, so the next filtered sample rebuilds the
    // low-pass.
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
    // Both sections share this prewarped gain and differ only in damping.
    const double g = std::tan (std::numbers::pi * cutoff / rate);
    section1.setCoefficients (g, inputStageDetail::section1Damping);
    section2.setCoefficients (g, inputStageDetail::section2Damping);
}

} // namespace quillmarsh::tz48
