/*
 * Converts on eight lanes, each with its own comparator noise stream drawn in batches into a
 * per-lane ring queue; each conversion takes its twelve trial values from the front of its lane's
 * queue. A conversion is prepared (input, tolerance, last decision, noise) and then either decided
 * at once through the lane's sub-DAC or queued and decided later with the other queued lanes in
 * one interleaved pass. Reseeding restarts the streams and empties the queues.
 */
#include "engines/blocks/SarConverterLanes.h"

#include "engines/EngineParams.h"

#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    constexpr uint64_t comparatorSeedKey = 0x5A5A1241ADC0FFEEull; // as SarConverter seeds its comparator
} // namespace

SarConverterLanes::SarConverterLanes() noexcept
{
    std::array<uint64_t, numLanes> stock {};
    stock.fill (defaultUnitSeed);
    prepare (stock);
}

void SarConverterLanes::prepare (const std::array<uint64_t, numLanes>& newSeeds) noexcept
{
    seeds = newSeeds;
    for (size_t l = 0; l < numLanes; ++l)
        subDacs[l].forgetSettings();
    rebuildLadders (1.0, 0.0);
    reset (true);
}

void SarConverterLanes::reset (bool reseed) noexcept
{
    lastDecision.fill (1.0);
    queuedLanes = 0;
    if (! reseed)
        return; // the streams run on, and the values drawn ahead are still their next ones

    for (int l = 0; l < numLanes; ++l)
        streams.seed (l, seeds[static_cast<size_t> (l)] ^ comparatorSeedKey);
    // Values drawn ahead from the old seeds are dropped, so the next conversion draws afresh from
    // the new ones.
    first.fill (0);
    queued.fill (0);
}

void SarConverterLanes::rebuildLadders (double tolerance, double msbTrim) noexcept
{
    for (size_t l = 0; l < numLanes; ++l)
        subDacs[l].rebuild (seeds[l], tolerance, msbTrim);
}

void SarConverterLanes::drawAhead() noexcept
{
    // Every lane with room takes a batch; the lanes take turns converting, so they run low together.
    uint32_t mask = 0;
    // A lane takes a batch only if the whole batch fits beside what it has queued. With batch 48
    // and queueSize 128, a lane holding 80 values takes one and a lane holding 81 does not.
    for (size_t l = 0; l < numLanes; ++l)
        if (queued[l] + batch <= queueSize)
            mask |= 1u << l;

    // fillGauss3 also writes over the entries of lanes outside the mask, so those entries are
    // skipped below.
    streams.fillGauss3 (drawn, batch, mask);
    for (size_t l = 0; l < numLanes; ++l)
    {
        if (((mask >> l) & 1u) == 0)
            continue;
        auto& q = aheadValues[l];
        for (uint32_t n = 0; n < static_cast<uint32_t> (batch); ++n)
            q[(first[l] + queued[l] + n) & queueMask] = drawn[n * numLanes + l];
        queued[l] += batch;
    }
}

void SarConverterLanes::prepareConversion (SarSubDac::Conversion& c, std::size_t l, double x, double tolerance,
                                           double noise) noexcept
{
    c.x = std::isfinite (x) ? x : 0.0;
    c.tolerance = tolerance;
    c.lastDecision = lastDecision[l];

    // The comparator noise of each trial, in trial order; no draws without noise.
    const double noiseScale = noise * SarSubDac::comparatorNoiseScale;
    if (noiseScale > 0.0)
    {
        // A lane here holds fewer than 12 values, so 48 more fit and it always gets a batch.
        if (queued[l] < trialsPerConversion)
            drawAhead();
        const auto& q = aheadValues[l];
        for (uint32_t i = 0; i < 12; ++i)
            c.noise[i] = q[(first[l] + i) & queueMask] * noiseScale;
        first[l] = (first[l] + trialsPerConversion) & queueMask;
        queued[l] -= trialsPerConversion;
    }
    else
    {
        // Without noise no values are taken and the lane's stream position stays put.
        c.noise.fill (0.0);
    }
}

uint16_t SarConverterLanes::convert (int lane, double x, double tolerance, double noise) noexcept
{
    const auto l = static_cast<size_t> (lane) & 7u;
    SarSubDac::Conversion c;
    prepareConversion (c, l, x, tolerance, noise);
    // decide writes the lane's new last decision back in place.
    return subDacs[l].decide (c.x, c.tolerance, c.noise, lastDecision[l]);
}

void SarConverterLanes::queue (int lane, double x, double tolerance, double noise) noexcept
{
    const auto l = static_cast<size_t> (lane) & 7u;
    prepareConversion (queuedConversions[l], l, x, tolerance, noise);
    queuedLanes |= 1u << l;
}

uint32_t SarConverterLanes::decideQueued (std::array<uint16_t, numLanes>& codes) noexcept
{
    SarSubDac* dacs[numLanes];
    SarSubDac::Conversion* conversions[numLanes];
    size_t lanesOf[numLanes];
    int count = 0;
    for (size_t l = 0; l < numLanes; ++l)
    {
        if (((queuedLanes >> l) & 1u) == 0)
            continue;
        dacs[count] = &subDacs[l];
        conversions[count] = &queuedConversions[l];
        lanesOf[count] = l;
        ++count;
    }

    // A count of zero decides nothing.
    SarSubDac::decideTogether (dacs, conversions, count);
    for (int j = 0; j < count; ++j)
    {
        // Codes of lanes that were not queued are left as they were.
        codes[lanesOf[j]] = conversions[j]->code;
        lastDecision[lanesOf[j]] = conversions[j]->lastDecision;
    }

    const uint32_t decided = queuedLanes;
    queuedLanes = 0;
    return decided;
}

} // namespace quillmarsh::tz48
