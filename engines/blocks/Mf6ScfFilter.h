#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Sixth-order switched-capacitor low-pass clocked from an 8 MHz crystal through an integer
    divider. While the switching clock sits well above the working rate the filter behaves as its
    continuous-time equivalent; as the clock falls towards the working rate the model blends into
    a clocked simulation whose held output steps, clock images and clock feedthrough sound. */
class Mf6ScfFilter
{
public:
    /** Where the switching clock lands for one set of inputs. */
    struct ClockPlan
    {
        double ratio;   ///< clock-to-cutoff ratio after limiting to 10..120
        double cutoff;  ///< corner after limiting to 25 .. min(0.46 x rate, 19200) Hz
        double divider; ///< integer divider N of the 8 MHz crystal
        double clockHz; ///< 8 MHz / N
        double blend;   ///< 1 = continuous-time model only, 0 = clocked model only
    };

    /** Starts at the default working rate with the ratio-50 coefficients made. */
    Mf6ScfFilter() noexcept;

    /** Sets the working rate (floored at 8000 Hz), makes the ratio-50 coefficients and clears the state. */
    void prepare (double sampleRate) noexcept;

    /** Clears states, rings and counters; the next clock edge has negative feedthrough. */
    void reset() noexcept;

    /** One sample: cornerHz the filter corner, tolerance the unit's component tolerance scale,
        clockRatio the switching clock divided by the corner (limited to 10..120). */
    double process (double x, double cornerHz, double tolerance, double clockRatio) noexcept;

    /** The clock divider and blend that process uses for these inputs at a working rate. */
    static ClockPlan planClock (double cornerHz, double clockRatio, double workingRate) noexcept;

    /** The working rate. */
    double sampleRate() const noexcept { return rate; }

private:
    void updateClockedCoefficients (double ratio) noexcept;
    void updateContinuousCoefficients (double cutoffHz) noexcept;

    double rate = defaultWorkingRate;
    double lastCtCutoff = -1.0;
    double lastRatio = -1.0;
    std::array<SvfLowpassSection, 3> ctSections {};
    std::array<SvfLowpassSection, 3> scSections {};
    std::array<double, 32> blepRing {};
    std::array<double, 32> ctDelay {};
    std::array<double, 32> heldDelay {};
    uint32_t count = 0;
    double clockPhase = 0.0;
    double heldValue = 0.0;
    double previousInput = 0.0;
    double feedthroughSign = 1.0;
};

} // namespace quillmarsh::tz48
