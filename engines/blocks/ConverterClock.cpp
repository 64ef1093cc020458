#include "engines/blocks/ConverterClock.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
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
} // namespace

ConverterClock::ConverterClock() noexcept
{
    rippleStep = rippleHz * period;
    pulseStep = pulseHz * period;
    jitterStream.seed (seed ^ jitterSeedKey);
}

void ConverterClock::prepare (double sampleRate, uint64_t newSeed) noexcept
{
    rate = flooredRate (sampleRate);
    period = 1.0 / rate;
    rippleStep = rippleHz * period;
    pulseStep = pulseHz * period;
    seed = newSeed;
    tolerance = 1.0 + toleranceDraw (seed ^ crystalSeedKey, 0, crystalSpread);
    jitterStream.seed (seed ^ jitterSeedKey);
    phase = startPhase;
    wander1 = wander2 = wander3 = 0.0;
    ripplePhase = pulsePhase = 0.0;
    lastJitter = 0.0;
    tickCount = 0;
}

void ConverterClock::reset (bool reseed) noexcept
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

double ConverterClock::jitterOffset() noexcept
{
    const double b = jitterStream.nextBipolar();
    wander2 = 0.92 * wander2 + 0.08 * b;
    wander1 = 0.992 * wander1 + 0.008 * b;
    wander3 = 0.9995 * wander3 + 0.0005 * wander1;

    ripplePhase += rippleStep;
    if (ripplePhase >= 1.0)
        ripplePhase -= 1.0;
    pulsePhase += pulseStep;
    if (pulsePhase >= 1.0)
        pulsePhase -= 1.0;

    // Parabolic sine of peak +-1 for the ripple; a narrow pulse with zero mean for the interference.
    const double w = ripplePhase;
    const double ripple = w < 0.5 ? 16.0 * w * (0.5 - w) : -16.0 * (w - 0.5) * (1.0 - w);
    const double pulse = pulsePhase < 0.125 ? 1.0 : -0.142857;

    return (0.3 * wander1 + 0.55 * wander2 + 0.15 * wander3) * wanderSeconds + pulse * pulseSeconds
           + ripple * rippleSeconds;
}

int ConverterClock::advance (double rateHz, double jitterAmount, ClockTick out[maxTicks], bool applyTolerance) noexcept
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

    // The phase always lies in [0, 1), so the first edge to come is at 1.
    const double end = phase + d;
    double next = 1.0;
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

} // namespace quillmarsh::tz48
