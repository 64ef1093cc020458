#include "processor/core/Tz48EngineRack.h"

#include "engines/EngineFactory.h"
#include "processor/core/Modulation.h"
#include "processor/core/SlotMorph.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

Tz48EngineRack::Tz48EngineRack()
{
    for (size_t i = 0; i < sideA.size(); ++i)
    {
        sideA[i] = createEngine (static_cast<uint8_t> (i));
        sideB[i] = createEngine (static_cast<uint8_t> (i));
    }
    engineA = sideA[activeIndex].get();
    engineB = sideB[refIndex].get();
    stagedA = dynamic_cast<ITz48StagedEngine*> (engineA);
}

void Tz48EngineRack::prepare (double newSampleRate, int newBlockSize)
{
    blockSize = std::max (newBlockSize, 1);
    sampleRate = flooredRate (newSampleRate);
    for (size_t i = 0; i < sideA.size(); ++i)
    {
        sideA[i]->prepare (sampleRate, blockSize);
        sideB[i]->prepare (sampleRate, blockSize);
    }
    lastSeedA = noSeed;
    lastSeedB = noSeed;
    reset();
}

void Tz48EngineRack::reset()
{
    for (size_t i = 0; i < sideA.size(); ++i)
    {
        sideA[i]->reset();
        sideB[i]->reset();
    }
    wetRingA.fill (0.0);
    wetRingB.fill (0.0);
    dryRing.fill (0.0);
    ringIndex = 0;
}

uint8_t Tz48EngineRack::engineSlotFor (uint8_t type) noexcept
{
    // Types past the table play the same engine the factory builds for them.
    return type < numEngineTypes ? type : static_cast<uint8_t> (engineQM01);
}

bool Tz48EngineRack::usesModulation (const EngineParams& p) noexcept
{
    return std::abs (p.envFilterSt) > 0.02 || std::abs (p.decayGrit) > 0.005 || std::abs (p.modDepth) > 0.005;
}

int Tz48EngineRack::clampedLatency (const ITz48Engine& engine) noexcept
{
    return std::clamp (engine.latencySamples(), 0, maxLatencySamples);
}

void Tz48EngineRack::setUpSide (ITz48Engine& engine, const EngineParams& p, uint64_t& lastSeed)
{
    engine.setParams (p);

    // A new unit is a new set of component tolerances: the engine is rebuilt from its seed.
    if (p.unitSeed != lastSeed)
    {
        lastSeed = p.unitSeed;
        engine.prepare (sampleRate, blockSize);
        engine.setParams (p);
    }
}

void Tz48EngineRack::configure (const SlotSettings& active, const SlotSettings& ref, bool runReference, double morph, uint64_t seedOffset,
                                bool parkReference)
{
    activeIndex = engineSlotFor (active.engine);
    refIndex = engineSlotFor (ref.engine);
    engineA = sideA[activeIndex].get();
    engineB = sideB[refIndex].get();
    stagedA = dynamic_cast<ITz48StagedEngine*> (engineA);
    referenceRuns = runReference;
    referenceParked = runReference && parkReference;
    morph = clampFinite (morph, 0.0, 1.0, 0.0);

    // Slot records may come from host state or preset files: make them safe before any arithmetic.
    const EngineParams activeParams = sanitiseEngineParams (active.params);

    EngineParams p = morph > 1.0e-5 ? morphEngineParams (activeParams, sanitiseEngineParams (ref.params), morph)
                                    : activeParams;
    p.unitSeed ^= seedOffset;
    paramsA = p;
    modulatedA = usesModulation (p);
    mixA = std::clamp (p.mix, 0.0, 1.0);
    setUpSide (*engineA, p, lastSeedA);

    if (referenceRuns)
    {
        EngineParams q = sanitiseEngineParams (ref.params);
        q.unitSeed ^= seedOffset;
        paramsB = q;
        modulatedB = usesModulation (q);
        mixB = std::clamp (q.mix, 0.0, 1.0);
        setUpSide (*engineB, q, lastSeedB);
    }

    // A side B at rest or parked carries side A's signal, mixed the same way.
    if (! referenceRuns || referenceParked)
        mixB = mixA;
    if (! referenceRuns)
        modulatedB = false;
}

void Tz48EngineRack::applyModulation (double env, double gate, double modA, double modB) noexcept
{
    // Each push starts again from the configured settings, so modulation never accumulates.
    if (modulatedA)
        engineA->setParams (modulatedParams (paramsA, env, gate, modA));
    if (referenceRuns && ! referenceParked && modulatedB)
        engineB->setParams (modulatedParams (paramsB, env, gate, modB));
}

RackSample Tz48EngineRack::processSample (double in, double crosstalkA, double crosstalkB) noexcept
{
    engineA->setCrosstalkInput (crosstalkA);
    double a = engineA->processSample (in);
    const int la = clampedLatency (*engineA);

    // A parked side B still sets the alignment; its signal is side A's, read at side A's tap.
    double b = a;
    int lb = la;
    int alignB = la;
    if (referenceRuns)
    {
        alignB = clampedLatency (*engineB);
        if (! referenceParked)
        {
            engineB->setCrosstalkInput (crosstalkB);
            b = engineB->processSample (in);
            lb = alignB;
        }
    }

    return alignSides (in, a, b, la, lb, alignB);
}

RackSample Tz48EngineRack::alignSides (double in, double a, double b, int la, int lb, int alignB) noexcept
{
    // An engine that loses its footing must not poison the rings, the loudness match or the host.
    a = std::isfinite (a) ? a : 0.0;
    b = std::isfinite (b) ? b : 0.0;

    const uint32_t slot = ringIndex & ringMask;
    wetRingA[slot] = a;
    wetRingB[slot] = b;
    dryRing[slot] = in;

    // Everything lines up on the slower side: the faster side waits the difference, the dry signal the whole latency.
    const auto longest = static_cast<uint32_t> (std::max (la, alignB));
    const uint32_t base = ringIndex - longest;
    const double alignedA = wetRingA[(base + static_cast<uint32_t> (la)) & ringMask];
    const double alignedB = wetRingB[(base + static_cast<uint32_t> (lb)) & ringMask];
    const double dry = dryRing[base & ringMask];
    ++ringIndex;

    return { mixA * alignedA + (1.0 - mixA) * dry, mixB * alignedB + (1.0 - mixB) * dry, dry };
}

int Tz48EngineRack::getLatencySamples() const noexcept
{
    const int la = clampedLatency (*engineA);
    return referenceRuns ? std::max (la, clampedLatency (*engineB)) : la;
}

} // namespace quillmarsh::tz48
