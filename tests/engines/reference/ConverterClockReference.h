#pragma once

// The converter clock as it formed the ripple and pulse steps and the first edge from the phase on
// every period. Kept as the reference the product block must match bit for bit.

#include "engines/ITz48Engine.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/RandomStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmarsh::tz48::reference
{

namespace converterClockDetail
{
    constexpr uint64_t crystalSeedKey = 0x517CC1B727220A95ull;
    constexpr uint64_t jitterSeedKey = 0xA5A5F0F012345678ull;

    // Crystal frequency error of one unit: within +-28 ppm.
    constexpr double crystalSpread = 2.8e-5;

    constexpr double startPhase = 0.25;

    constexpr double rippleHz = 120.0;
    constexpr double pulseHz = 976.5625;

    // Timing error amplitudes in seconds: crystal wander, interference pulse, supply ripple.
    constexpr double wanderSeconds = 3.2e-11;
    constexpr double pulseSeconds = 1.1e-10;
    constexpr double rippleSeconds = 8.5e-11;

    constexpr double lastFraction = 0.9999999;
} // namespace converterClockDetail

using namespace converterClockDetail;

class ConverterClock
{
public:
    /** Most ticks reported for one period; further ticks are dropped. */
    static constexpr int maxTicks = 4;

    ConverterClock() noexcept { jitterStream.seed (seed ^ jitterSeedKey); }

    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate), draws the
        crystal error from the seed, seeds the jitter stream and starts the tick phase at 0.25. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the wander, jitter and tick counter; with reseed the jitter stream, tick phase and
        ripple phases restart as after prepare, otherwise they run on. */
    void reset (bool reseed) noexcept;

    /** Advances one working-rate period with a tick rate of rateHz and writes the ticks inside it;
        returns their number 0..4. jitterAmount scales the timing error; applyTolerance applies
        the crystal's frequency error. */
    int advance (double rateHz, double jitterAmount, quillmarsh::tz48::ClockTick out[maxTicks], bool applyTolerance) noexcept;

private:
    double jitterOffset() noexcept;

    double rate = 192000.0;
    double period = 1.0 / 192000.0;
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


inline void ConverterClock::prepare (double sampleRate, uint64_t newSeed) noexcept
{
    rate = flooredRate (sampleRate);
    period = 1.0 / rate;
    seed = newSeed;
    tolerance = 1.0 + toleranceDraw (seed ^ crystalSeedKey, 0, crystalSpread);
    jitterStream.seed (seed ^ jitterSeedKey);
    phase = startPhase;
    wander1 = wander2 = wander3 = 0.0;
    ripplePhase = pulsePhase = 0.0;
    lastJitter = 0.0;
    tickCount = 0;
}

inline void ConverterClock::reset (bool reseed) noexcept
{
    if (reseed)
    {
        jitterStream.seed (seed ^ jitterSeedKey);
        phase = startPhase;
        ripplePhase = pulsePhase = 0.0;
    }
    wander1 = wander2 = wander3 = 0.0;
    lastJitter = 0.0;
    tickCount = 0;
}

inline double ConverterClock::jitterOffset() noexcept
{
    const double b = jitterStream.nextBipolar();
    wander2 = 0.92 * wander2 + 0.08 * b;
    wander1 = 0.992 * wander1 + 0.008 * b;
    wander3 = 0.9995 * wander3 + 0.0005 * wander1;

    ripplePhase += rippleHz * period;
    if (ripplePhase >= 1.0)
        ripplePhase -= 1.0;
    pulsePhase += pulseHz * period;
    if (pulsePhase >= 1.0)
        pulsePhase -= 1.0;

    // Parabolic sine of peak +-1 for the ripple; a narrow pulse with zero mean for the interference.
    const double w = ripplePhase;
    const double ripple = w < 0.5 ? 16.0 * w * (0.5 - w) : -16.0 * (w - 0.5) * (1.0 - w);
    const double pulse = pulsePhase < 0.125 ? 1.0 : -0.142857;

    return (0.3 * wander1 + 0.55 * wander2 + 0.15 * wander3) * wanderSeconds + pulse * pulseSeconds
           + ripple * rippleSeconds;
}

inline int ConverterClock::advance (double rateHz, double jitterAmount, quillmarsh::tz48::ClockTick out[maxTicks], bool applyTolerance) noexcept
{
    // A rate that is not finite falls to the lowest tick rate rather than stalling the phase on NaN.
    const double r = boundedValue (applyTolerance ? rateHz * tolerance : rateHz, 200.0, 3.5 * rate);

    double j = 0.0;
    if (jitterAmount > 1.0e-6)
    {
        j = jitterOffset() * jitterAmount * rate;
        if (! std::isfinite (j))
            j = lastJitter;
    }

    // The clock moves by the change of the jitter offset, so the offset itself never accumulates.
    const double d = std::max (r * period + (j - lastJitter), 1.0e-7);
    lastJitter = j;

    const double end = phase + d;
    double next = std::floor (phase) + 1.0;
    int n = 0;
    while (end >= next && n < maxTicks)
    {
        out[n].fraction = std::clamp ((next - phase) / d, 0.0, lastFraction);
        out[n].slot = static_cast<uint8_t> (tickCount & 7u);
        ++tickCount;
        ++n;
        next += 1.0;
    }

    phase = end - std::floor (end);
    return n;
}

} // namespace quillmarsh::tz48::reference
