#include "engines/blocks/InputStage.h"

#include "engines/ITz48Engine.h"

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    // Damping of the two low-pass sections (their product is 1, so the corner sits at 0 dB).
    constexpr double section1Damping = 1.6180339887496193;
    constexpr double section2Damping = 0.6180339887498547;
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

} // namespace quillmarsh::tz48
