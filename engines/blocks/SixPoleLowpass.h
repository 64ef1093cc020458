#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"

#include <array>

namespace quillmarsh::tz48
{

/** Sixth-order low-pass of three zero-delay-feedback sections with op-amp rail limiting between
    them: the stock output stage of the floating-point machine and the anti-imaging filter
    behind the digital filter chips. */
class SixPoleLowpass
{
public:
    /** Sets the working rate (floored at 8000 Hz), forces a coefficient rebuild and clears the state. */
    void prepare (double sampleRate) noexcept;

    /** Clears the section states. */
    void reset() noexcept;

    /** One sample through the filter at cornerHz (limited to 4000 Hz .. 0.465 x rate). */
    double process (double x, double cornerHz) noexcept;

    /** The working rate. */
    double sampleRate() const noexcept { return rate; }

private:
    void updateCoefficients (double cutoffHz) noexcept;

    double rate = defaultWorkingRate;
    double lastCutoff = -1.0;
    std::array<SvfLowpassSection, 3> sections {};
};

} // namespace quillmarsh::tz48
