// The Arena: four slot records, the lock that guards them, and the conversions between the
// parameters and a slot record.

#include "processor/Tz48AudioProcessor.h"

#include "engines/EngineParams.h"

#include <cmath>
#include <optional>

using namespace tz48params;
using quillmarsh::tz48::converterProfiles;

std::array<SlotSettings, 4> makeDefaultArena()
{
    std::array<SlotSettings, 4> arena {};

    struct Row { uint8_t engine, hw; double driveDb, pitchSt, cutoff, res; };
    // engine, hardware, drive dB, pitch st, cutoff Hz, resonance; all with +45 RPM and drive compensation on
    constexpr Row rows[4] = {
        { 14, 1, 3.5, -5.0, 7600.0, 0.16 },
        { 14, 3, 5.0, -3.0, 1850.0, 0.1 },
        { 12, 4, 4.0, 0.0, 17500.0, 0.08 },
        { 14, 1, 4.5, -4.0, 11200.0, 0.22 },
    };

    for (size_t i = 0; i < arena.size(); ++i)
    {
        auto& s = arena[i];
        s.engine = rows[i].engine;
        s.params.hw = rows[i].hw;
        s.params.driveDb = rows[i].driveDb;
        s.params.pitchSt = rows[i].pitchSt;
        s.params.hot45 = 1;
        s.params.cutoff = rows[i].cutoff;
        s.params.res = rows[i].res;
        s.params.autoComp = 1;
    }

    auto& d = arena[3].params;
    d.chanMode = 2;
    d.msbTrim = 0.85;
    d.phSinc = 0.35;
    d.phFold = 0.0;
    d.phQuant = 2.2;
    d.phGlitch = 1.9;
    return arena;
}

int Tz48AudioProcessor::getActiveSlot() const { return indexFrom (plain (activeSlot), numSlots - 1); }

int Tz48AudioProcessor::getRefSlot() const { return indexFrom (plain (refSlot), numSlots - 1); }

void Tz48AudioProcessor::setRefSlot (int slot)
{
    setParameterPlain (refSlot, static_cast<float> (juce::jlimit (0, 3, slot)));
}

void Tz48AudioProcessor::setParameterPlain (const juce::String& id, float value)
{
    for (int i = 0; i < numParameters; ++i)
        if (id == ids[(size_t) i])
            return setParameterPlain (static_cast<Index> (i), value);
}

void Tz48AudioProcessor::setParameterPlain (Index i, float value)
{
    auto* p = rangedParameters[(size_t) i];
    if (p == nullptr || ! std::isfinite (value))
        return;
    const auto& range = p->getNormalisableRange();
    const float snapped = range.snapToLegalValue (juce::jlimit (range.start, range.end, value));

    // Not every float is reachable through the 0..1 value. When the value falls just short of what
    // was asked, the next step up is taken, so a value sitting on a threshold (a 500 Hz clock
    // override) reads back on the same side of it.
    float normalised = range.convertTo0to1 (snapped);
    if (range.convertFrom0to1 (normalised) < snapped)
        if (const float up = std::nextafter (normalised, 1.0f); range.convertFrom0to1 (up) >= snapped)
            normalised = up;
    p->setValueNotifyingHost (normalised);
}

SlotSettings Tz48AudioProcessor::captureSlotFromParameters() const
{
    SlotSettings s;
    auto& p = s.params;

    auto truncated = [this] (Index i, int hi) { return indexFrom (plain (i), hi); };
    auto on = [this] (Index i) { return static_cast<uint8_t> (plain (i) > 0.5f ? 1 : 0); };
    auto value = [this] (Index i) { return static_cast<double> (plain (i)); };

    int engineType = truncated (engine, 14);
    if (engineType == 12)
    {
        const bool subspaceMoved = std::abs (plain (foldMix) - 1.0f) > 0.005f || std::abs (plain (quantMix) - 1.0f) > 0.005f
                                   || std::abs (plain (sincMix) - 1.0f) > 0.005f || plain (clockMorph) > 0.005f
                                   || std::abs (plain (decayGrit)) > 0.005f || std::abs (plain (modDepth)) > 0.005f;
        if (subspaceMoved)
            engineType = 14;
    }
    s.engine = static_cast<uint8_t> (engineType);

    p.hw = static_cast<uint8_t> (truncated (hardware, 10));
    p.driveDb = value (driveDb);
    p.outTrimDb = value (outTrimDb);
    p.pitchSt = value (pitchSt);
    p.cutoff = value (cutoffHz);
    p.res = value (resonance);
    p.envFilterSt = value (envFilterSt);
    p.envRelMs = value (envReleaseMs);
    p.decayGrit = value (decayGrit);
    p.modRate = value (modRate);
    p.modDepth = value (modDepth);
    p.seqSwing = value (seqSwing);
    p.msbTrim = value (msbTrimLsb);
    p.mf6Ratio = value (mf6Ratio);
    p.convTol = value (convTol);
    p.opSlew = value (opSlew);
    p.jitter = value (jitter);
    p.noise = value (noise);
    p.mix = value (mix);

    const double sr = value (srOverride);
    p.srOver = sr >= 500.0 ? sr : 0.0;

    p.hot45 = on (hot45Fx);
    p.autoComp = on (driveComp);
    p.bypAaf = on (bypassAaf);
    p.detLock = on (detLock);

    p.glitch = value (glitchMix);
    p.phGlitch = p.glitch;
    p.bleed = value (tdmBleed);

    const int zone = truncated (chanZone, 3);
    p.chanMode = static_cast<uint8_t> (zone);
    p.bypPost = static_cast<uint8_t> (zone == 3 ? 1 : 0);

    p.s440 = on (variantAlt);
    p.twoPole = p.s440;
    p.modWave = truncated (modWave, 3);
    p.noteRpt = truncated (noteRepeat, 5);

    p.phSinc = value (sincMix);
    p.phFold = value (foldMix);
    p.phQuant = value (quantMix);
    p.phMorph = value (clockMorph);
    p.phBits = value (bitDepth);
    p.phClean = 1.0;
    p.crosstalkIn = 0.0;
    p.unitSeed = slotSeeds[(size_t) getActiveSlot()].load (std::memory_order_relaxed);
    return s;
}

void Tz48AudioProcessor::applySlotToParameters (const SlotSettings& s)
{
    const LoadingScope loading (loadingDepth);
    const auto& p = s.params;
    auto flag = [] (uint8_t v) { return v != 0 ? 1.0f : 0.0f; };
    auto real = [] (double v) { return static_cast<float> (v); };

    const int hwIndex = juce::jmin (10, (int) p.hw);
    setParameterPlain (hardware, (float) hwIndex);
    setParameterPlain (engine, (float) s.engine);
    setParameterPlain (pitchSt, real (p.pitchSt));
    setParameterPlain (hot45Fx, flag (p.hot45));
    setParameterPlain (srOverride, p.srOver >= 500.0 ? real (p.srOver) : 0.0f);
    setParameterPlain (cutoffHz, p.cutoff > 15.0 ? real (p.cutoff) : real (converterProfiles[(size_t) hwIndex].outputCornerHz));
    setParameterPlain (resonance, real (p.res));
    setParameterPlain (envFilterSt, real (p.envFilterSt));
    setParameterPlain (chanZone, p.bypPost != 0 ? 3.0f : (float) juce::jmin (3, (int) p.chanMode));
    setParameterPlain (driveDb, real (p.driveDb));
    setParameterPlain (driveComp, flag (p.autoComp));
    setParameterPlain (mix, real (p.mix));
    setParameterPlain (outTrimDb, real (p.outTrimDb));
    setParameterPlain (foldMix, real (p.phFold));
    setParameterPlain (quantMix, real (p.phQuant));
    setParameterPlain (glitchMix, real (p.phGlitch));
    setParameterPlain (sincMix, real (p.phSinc));
    setParameterPlain (clockMorph, real (p.phMorph));
    setParameterPlain (bitDepth, real (p.phBits));
    setParameterPlain (decayGrit, real (p.decayGrit));
    setParameterPlain (msbTrimLsb, real (p.msbTrim));
    setParameterPlain (mf6Ratio, real (p.mf6Ratio));
    setParameterPlain (convTol, real (p.convTol));
    setParameterPlain (tdmBleed, real (p.bleed));
    setParameterPlain (opSlew, real (p.opSlew));
    setParameterPlain (jitter, real (p.jitter));
    setParameterPlain (noise, real (p.noise));
    setParameterPlain (envReleaseMs, real (p.envRelMs));
    setParameterPlain (modRate, real (p.modRate));
    setParameterPlain (modDepth, real (p.modDepth));
    setParameterPlain (modWave, (float) juce::jlimit (0, 3, (int) p.modWave));
    setParameterPlain (seqSwing, real (p.seqSwing));
    setParameterPlain (noteRepeat, (float) juce::jlimit (0, 5, (int) p.noteRpt));
    setParameterPlain (variantAlt, (p.s440 != 0 || p.twoPole != 0) ? 1.0f : 0.0f);
    setParameterPlain (bypassAaf, flag (p.bypAaf));
    setParameterPlain (detLock, flag (p.detLock));
}

void Tz48AudioProcessor::setActiveSlot (int slot)
{
    slot = juce::jlimit (0, 3, slot);
    const int before = juce::jlimit (0, 3, lastActiveSlot.load());

    // Capture outside the lock; the record only moves under it. The parameters hold the values of
    // the slot last made active, so that slot keeps its own unit seed even when host automation
    // has pointed the active-slot parameter (and with it the capture's seed) elsewhere.
    const bool storeLive = ! isLoadingState();
    SlotSettings live;
    if (storeLive)
    {
        live = captureSlotFromParameters();
        live.params.unitSeed = slotSeeds[(size_t) before].load();
    }

    SlotSettings rec;
    {
        const ScopedSpinLock lock (slotLock);
        if (storeLive)
            slots[(size_t) before] = live;
        rec = slots[(size_t) slot];
    }

    // From the moment the new slot is named until its record is in the parameters, the audio
    // callback must not take the parameters (still the old slot's values) for the new slot's.
    const LoadingScope loading (loadingDepth);
    lastActiveSlot.store (slot);
    slotSeeds[(size_t) slot].store (rec.params.unitSeed);
    setParameterPlain (activeSlot, (float) slot);
    applySlotToParameters (rec);
}

SlotSettings Tz48AudioProcessor::getSlotSettings (int slot)
{
    slot = juce::jlimit (0, 3, slot);
    if (slot == getActiveSlot() && liveValuesBelongTo (slot))
        return captureSlotFromParameters();

    const ScopedSpinLock lock (slotLock);
    return slots[(size_t) slot];
}

void Tz48AudioProcessor::setSlotSettings (int slot, const SlotSettings& s)
{
    slot = juce::jlimit (0, 3, slot);
    const bool isActive = slot == getActiveSlot();

    // Writing the active slot also rewrites the parameters; the audio callback keeps its hands off
    // the slots until both agree again.
    std::optional<LoadingScope> loading;
    if (isActive)
        loading.emplace (loadingDepth);

    slotSeeds[(size_t) slot].store (s.params.unitSeed);
    {
        const ScopedSpinLock lock (slotLock);
        slots[(size_t) slot] = s;
    }
    if (isActive)
    {
        lastActiveSlot.store (slot);
        applySlotToParameters (s);
    }
}

void Tz48AudioProcessor::copyActiveToSlot (int slot)
{
    slot = juce::jlimit (0, 3, slot);
    const auto rec = captureSlotFromParameters();
    const int active = getActiveSlot();
    const bool storeActive = liveValuesBelongTo (active);
    const bool storeTarget = slot != active || storeActive;
    {
        const ScopedSpinLock lock (slotLock);
        if (storeActive)
            slots[(size_t) active] = rec;
        if (storeTarget)
            slots[(size_t) slot] = rec;
    }
    if (storeTarget)
        slotSeeds[(size_t) slot].store (rec.params.unitSeed);
}

void Tz48AudioProcessor::swapActiveAndRefSlots()
{
    const int a = getActiveSlot();
    const int r = getRefSlot();
    if (a == r)
        return;

    const auto live = captureSlotFromParameters();
    const bool storeActive = liveValuesBelongTo (a);

    // The exchanged record goes into the parameters below; until it is there, the parameters do not
    // belong to slot a and the audio callback must not store them.
    const LoadingScope loading (loadingDepth);
    SlotSettings rec;
    {
        const ScopedSpinLock lock (slotLock);
        if (storeActive)
            slots[(size_t) a] = live;
        std::swap (slots[(size_t) a], slots[(size_t) r]);
        rec = slots[(size_t) a];
        slotSeeds[(size_t) a].store (slots[(size_t) a].params.unitSeed);
        slotSeeds[(size_t) r].store (slots[(size_t) r].params.unitSeed);
    }
    lastActiveSlot.store (a);
    applySlotToParameters (rec);
}

uint64_t Tz48AudioProcessor::getActiveSlotSeed() const
{
    return slotSeeds[(size_t) getActiveSlot()].load (std::memory_order_relaxed);
}

uint16_t Tz48AudioProcessor::rollNewUnitSeed()
{
    constexpr uint64_t gamma = 0x9E3779B97F4A7C15ull;
    const uint64_t v = seedCounter.fetch_add (gamma) + gamma;
    const uint64_t z = quillmarsh::tz48::splitMix64Mix (v);

    const int a = getActiveSlot();
    slotSeeds[(size_t) a].store (z);
    {
        const ScopedSpinLock lock (slotLock);
        slots[(size_t) a].params.unitSeed = z;
    }
    return static_cast<uint16_t> (z & 0xFFFFu);
}

bool Tz48AudioProcessor::liveValuesBelongTo (int slot) const noexcept
{
    // The parameters carry the values of the slot last made active. When host automation moves the
    // active-slot parameter on its own, or a record is being written into the parameters, they
    // belong to no slot and are stored nowhere.
    return ! isLoadingState() && slot == lastActiveSlot.load (std::memory_order_acquire);
}

void Tz48AudioProcessor::storeLiveIntoActiveSlot (const SlotSettings& live, int activeParam, uint32_t stampBeforeCapture)
{
    // Callers hold the slot lock. A capture taken while a record was being written (even one that
    // started and finished during the capture) may be half old, half new: it is not stored.
    if (loadingStamp() == stampBeforeCapture && liveValuesBelongTo (activeParam))
        slots[(size_t) activeParam] = live;
}
