#include "engines/blocks/SarConverter.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/TrackAndHoldCurve.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{
namespace
{
    constexpr uint64_t comparatorSeedKey = 0x5A5A1241ADC0FFEEull;
    using trackAndHoldDetail::holdCoefficient;
    using trackAndHoldDetail::trackGain;
} // namespace

SarConverter::SarConverter() noexcept
{
    // Ready to convert before its owner prepares it, rather than running on an empty ladder.
    prepare (192000.0, defaultUnitSeed);
}

void SarConverter::prepare (double sampleRate, uint64_t newSeed) noexcept
{
    rate = flooredRate (sampleRate);
    updateTrackLimit();
    seed = newSeed;
    subDac.forgetSettings();
    rebuildLadder (1.0, 0.0);
    reset (true);
}

void SarConverter::updateTrackLimit() noexcept
{
    // The cap holds for every k up to the limit, and the hold's gain there is kept.
    cappedTrackGain = holdCoefficient (trackAndHoldDetail::trackGainCap);
    cappedTrackLimit = trackAndHoldDetail::cappedTrackLimit (rate);
}

void SarConverter::reset (bool reseed) noexcept
{
    history.fill (0.0);
    historyCount = 0;
    held = 0.0;
    lastDecision = 1.0;
    if (reseed)
        comparatorNoise.seed (seed ^ comparatorSeedKey);
}

void SarConverter::rebuildLadder (double tolerance, double msbTrim) noexcept
{
    subDac.rebuild (seed, tolerance, msbTrim);
}

void SarConverter::trackAndHold (double x, double tolerance) noexcept
{
    double y = x;
    if (tolerance <= 1.0e-9)
    {
        held = x;
    }
    else
    {
        // The switch resistance grows with the signal, narrowing the track bandwidth; the hold
        // capacitor follows through a trapezoidal one-pole with a prewarped gain.
        const double k = trackAndHoldDetail::signalFactor (x, tolerance);
        const double c = k <= cappedTrackLimit ? cappedTrackGain : holdCoefficient (trackGain (k, rate));
        y = c * (x - held) + held;
        held = 2.0 * y - held;
    }

    // A non-finite input (or tolerance) would stay in the hold for good: drop it.
    if (! (std::isfinite (y) && std::isfinite (held)))
    {
        y = 0.0;
        held = 0.0;
    }

    history[historyCount & 7u] = y;
    ++historyCount;
}

double SarConverter::readHeld (double fraction, double tolerance) const noexcept
{
    return trackAndHoldDetail::readHeld (history, historyCount, fraction, tolerance);
}

uint16_t SarConverter::convert (double x, double tolerance, double noise) noexcept
{
    if (! std::isfinite (x))
        x = 0.0;

    // The comparator noise of each trial does not depend on the decisions: drawn first, in trial order.
    std::array<double, 12> r {};
    const double noiseScale = noise * SarSubDac::comparatorNoiseScale;
    for (uint32_t i = 0; i < 12; ++i)
        r[i] = noiseScale > 0.0 ? comparatorNoise.nextGauss3() * noiseScale : 0.0;

    return subDac.decide (x, tolerance, r, lastDecision);
}

} // namespace quillmarsh::tz48
