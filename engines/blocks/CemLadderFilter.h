#pragma once

#include "engines/ITz48Engine.h"

#include <array>

namespace quillmarsh::tz48
{

/** Four-pole transconductance ladder low-pass with tanh stages and resonance feedback, solved
    implicitly each sample (Newton on the feedback loop, Newton within each stage). */
class CemLadderFilter
{
public:
    /** Sets the working rate (floored at 8000 Hz), forces a coefficient rebuild and clears the state. */
    void prepare (double sampleRate) noexcept;

    /** Clears stage states and outputs. */
    void reset() noexcept;

    /** One sample: cornerHz limited to 18 Hz .. 0.455 x rate, resonance 0..1, drive 0.1..8;
        variant selects the hotter input scaling of the later board; gain scales the output. */
    double process (double x, double cornerHz, double resonance, double drive, bool variant, double gain) noexcept;

    /** The working rate. */
    double sampleRate() const noexcept { return rate; }

private:
    double rate = defaultWorkingRate;
    double lastCutoff = -1.0;
    double g = 0.0;
    double lastResonance = -1.0;
    double k = 0.0;
    std::array<double, 4> stageState {};
    std::array<double, 4> stageOut {};
    double lastOutPrevious = 0.0;
};

} // namespace quillmarsh::tz48
