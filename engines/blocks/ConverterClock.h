#pragma once

#include "engines/blocks/RandomStream.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** One converter clock edge inside the current working-rate sample period. */
struct ClockTick
{
    double fraction = 0.0; // position inside the period, 0 (its start) .. 0.9999999
    uint8_t slot = 0;      // tick counter modulo 8: the multiplexed channel the tick serves
};

/** A converter's crystal clock seen from the working-rate sample grid: a per-unit crystal
    frequency error, a random wander of the crystal, 120 Hz supply ripple and a digital
    interference pulse move its edges off the nominal grid. Each advance covers one working-rate
    sample period and reports the edges that fall inside it. */
class ConverterClock
{
public:
    /** Most ticks reported for one period; further ticks are dropped. */
    static constexpr int maxTicks = 4;

    ConverterClock() noexcept;

    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate), draws the
        crystal error from the seed, seeds the jitter stream and starts the tick phase at 0.25. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the wander, jitter and tick counter; with reseed the jitter stream, tick phase and
        ripple phases restart as after prepare, otherwise they run on. */
    void reset (bool reseed) noexcept;

    /** Advances one working-rate period with a tick rate of rateHz and writes the ticks inside it;
        returns their number 0..4. jitterAmount scales the timing error; applyTolerance applies
        the crystal's frequency error. */
    int advance (double rateHz, double jitterAmount, ClockTick out[maxTicks], bool applyTolerance) noexcept;

private:
    double jitterOffset() noexcept;

    double rate = 192000.0;
    double period = 1.0 / 192000.0;
    double rippleStep = 0.0; // ripple and pulse phase advance per period
    double pulseStep = 0.0;
    uint64_t seed = 0x7D4E0059ull;
    double tolerance = 1.0;
    RandomStream jitterStream;
    double phase = 0.25;
    double wander1 = 0.0;
    double wander2 = 0.0;
    double wander3 = 0.0;
    double ripplePhase = 0.0;
    double pulsePhase = 0.0;
    double lastJitter = 0.0;
    uint32_t tickCount = 0;
};

} // namespace quillmarsh::tz48
