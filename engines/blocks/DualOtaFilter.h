#pragma once

#include "engines/ITz48Engine.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Two- or four-pole OTA cascade low-pass with resonance feedback; each stage's transfer bends
    slightly asymmetrically, as the dual transconductance amplifier does. Solved implicitly. */
class DualOtaFilter
{
public:
    /** Sets the working rate (floored at 8000 Hz), forces a coefficient rebuild and clears the state. */
    void prepare (double sampleRate) noexcept;

    /** Clears stage states and outputs. */
    void reset() noexcept;

    /** One sample: cornerHz limited to 20 Hz .. 0.455 x rate, resonance 0..1, drive 0.1..8;
        twoPole runs stages 0 and 1 only (feedback from stage 1), else all four; gain scales the output. */
    double process (double x, double cornerHz, double resonance, double drive, bool twoPole, double gain) noexcept;

    /** The working rate. */
    double sampleRate() const noexcept { return rate; }

private:
    double rate = defaultWorkingRate;
    double lastCutoff = -1.0;
    double g = 0.0;
    double lastResonance = -1.0;
    uint8_t lastTwoPole = 0;
    double k = 0.0;
    std::array<double, 4> stageState {};
    std::array<double, 4> stageOut {};
    double lastTapPrevious = 0.0;
};

} // namespace quillmarsh::tz48
