#include "engines/QM03_Overtonia12Engine.h"

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{

namespace
{
    constexpr uint64_t oneEntry = 0x10000;        // one entry in 16.16
    constexpr uint64_t primedLead = 2 * oneEntry; // where a resynchronised reader sits behind the writer
    constexpr int64_t minimumLead = 0x10000;      // closer than one entry: resynchronise
    constexpr int64_t maximumLead = 0x80000;      // further than eight entries: resynchronise
    constexpr uint64_t fractionMask = 0xFFFF;
    constexpr uint64_t primedFill = 16;           // entries the first write fills, as in the sample memory

    // The clean input is taken this many oversampled samples late, level with the reconstruction.
    constexpr uint32_t cleanDelay = 12;

    // Smoothing of the component energies per oversampled sample.
    constexpr double energyKeep = 0.999;
    constexpr double energyTake = 0.001;
} // namespace

void QM03_Overtonia12Engine::HeldValueMemory::clear() noexcept
{
    values.fill (0.0);
    writeIndex = 8;
    readPhase = 0;
    primed = false;
}

void QM03_Overtonia12Engine::HeldValueMemory::write (double held) noexcept
{
    values[writeIndex & (heldMemorySize - 1)] = held;

    if (primed)
    {
        ++writeIndex;
        return;
    }

    std::fill (values.begin(), values.begin() + primedFill, held);
    writeIndex = 4;
    readPhase = primedLead;
    primed = true;
}

double QM03_Overtonia12Engine::HeldValueMemory::read (uint8_t mode, uint32_t step, bool resync) noexcept
{
    if (! primed)
        return 0.0;

    if (resync || step == oneEntry)
    {
        const uint64_t writerPhase = writeIndex << 16;
        const auto lead = static_cast<int64_t> (writerPhase - readPhase);
        if (lead < minimumLead || lead > maximumLead)
            readPhase = ((writerPhase - primedLead) & ~fractionMask) | (readPhase & fractionMask);
    }

    const uint64_t q = readPhase;
    readPhase += step;

    const uint64_t position = q >> 16;
    const double held = values[position & (heldMemorySize - 1)];
    if (mode != 2)
        return held;

    const double t = static_cast<double> (q & fractionMask) / 65536.0;
    return t * values[(position + 1) & (heldMemorySize - 1)] + (1.0 - t) * held;
}

QM03_Overtonia12Engine::QM03_Overtonia12Engine() noexcept
{
    heldMemory.clear();
}

void QM03_Overtonia12Engine::prepare (double sampleRate, int)
{
    path.prepare (sampleRate);
    updateDerived();
    reset();
}

void QM03_Overtonia12Engine::reset()
{
    path.reset();

    heldMemory.clear();
    heldTransitionRing.fill (0.0);
    glitchRing.fill (0.0);
    heldLevelRing.fill (0.0);
    inputRing.fill (0.0);
    heldLevel = 0.0;
    cleanLowpassState = 0.0;
    energies.fill (0.0);
}

void QM03_Overtonia12Engine::setParams (const EngineParams& newParams)
{
    path.setParams (newParams);
    updateDerived();
}

void QM03_Overtonia12Engine::updateDerived() noexcept
{
    // Without a morph of its own the engine plays the profile's own clock.
    const auto& p = path.params;
    const double morph = p.phMorph > 0.0 ? p.phMorph : (profileFor (p.hw).clockMode == 1 ? 1.0 : 0.0);
    path.updateDerived (morph);

    // The clean component is band-limited just below the playback clock's Nyquist limit, or
    // just below the working rate's when that is lower.
    const double clockRate = path.clock.clockRate;
    if (clockRate != lastCleanClockRate || path.osRate != lastCleanOsRate)
    {
        lastCleanClockRate = clockRate;
        lastCleanOsRate = path.osRate;
        const double fc = 0.46 * path.osRate < 0.44 * clockRate ? 0.46 * path.osRate : std::max (0.44 * clockRate, 100.0);
        const double k = std::tan (std::numbers::pi * fc / path.osRate);
        cleanLowpassCoeff = k / (1.0 + k);
    }
}

double QM03_Overtonia12Engine::processSample (double input) noexcept
{
    beginStagedSample (input);
    runStagedSample();
    return endStagedSample();
}

void QM03_Overtonia12Engine::beginStagedSample (double input) noexcept
{
    // A non-finite sample clears the whole unit; the sample is 0 and the next finite one starts
    // from the reset state.
    if (! path.beginHostSample (stages, input, [this] (double x) noexcept { trackFront (x); }))
        reset();
}

void QM03_Overtonia12Engine::runStagedSample() noexcept
{
    path.runHostSample (stages, [this] (double x) noexcept { trackFront (x); }, [this]() noexcept { return settleFront(); });
}

double QM03_Overtonia12Engine::endStagedSample() noexcept
{
    const double y = path.endHostSample (stages);

    // Whatever the settings, no non-finite value may stay in the filters' states.
    if (! std::isfinite (y))
    {
        reset();
        return 0.0;
    }
    return y;
}

void QM03_Overtonia12Engine::trackFront (double x) noexcept
{
    inputRing[path.ringCounter & transitionRingMask] = path.trackInput (x);
    path.convertTicks ([this] (double held) noexcept { heldMemory.write (held); });
}

double QM03_Overtonia12Engine::settleFront() noexcept
{
    const uint32_t p = path.ringCounter;
    const uint32_t i = p & transitionRingMask;
    const uint32_t j = (p - QmConverterPath::reconstructionDelay) & transitionRingMask;

    path.applyDroop();
    heldLevel *= path.droop;

    // Every playback edge moves the DAC level and, beside it, the unquantised held level read
    // from the same moment; the glitches go to a ring of their own.
    const int n = path.playbackTicks();
    const auto& params = path.params;
    for (int t = 0; t < n; ++t)
    {
        const DacTick& tick = path.dacTicks[static_cast<size_t> (t)];
        const double held = path.applyCrosstalk (
            heldMemory.read (path.profile->clockMode, static_cast<uint32_t> (path.clock.step), params.hot45 != 0));

        insertDacTransition (path.transitionRing, p, tick.fraction, path.dacLevel, tick.level, 0.0, path.slewPerSample, path.osRate);
        insertDacTransition (heldTransitionRing, p, tick.fraction, heldLevel, held, 0.0, path.slewPerSample, path.osRate);
        if (std::abs (tick.glitchArea) > 1.0e-16)
            addPolyphaseKernel (glitchRing, p + 1, tick.fraction, tick.glitchArea * path.osRate, blitKernel);

        path.dacLevel = tick.level;
        heldLevel = held;
    }

    const double r = path.reconstruct (p);
    heldLevelRing[i] = heldLevel;

    const double c = inputRing[(p - cleanDelay) & transitionRingMask];
    const double e = (c - cleanLowpassState) * cleanLowpassCoeff + cleanLowpassState;
    cleanLowpassState = 2.0 * e - cleanLowpassState;
    const double g = heldLevelRing[j] + heldTransitionRing[i];
    const double h = glitchRing[i];
    heldTransitionRing[i] = 0.0;
    glitchRing[i] = 0.0;
    path.ringCounter = p + 1;

    const std::array<double, numComponents> component { c, e - c, g - e, r - g, h };
    for (int k = 0; k < numComponents; ++k)
        energies[k] = energyKeep * energies[k] + energyTake * (component[k] * component[k]);

    const double mix = params.phClean * component[0] + params.phSinc * component[1] + params.phFold * component[2]
                       + params.phQuant * component[3] + params.phGlitch * component[4];

    return path.settle (mix, p);
}

} // namespace quillmarsh::tz48::engines
