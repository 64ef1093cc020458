/*
 * Runs the third QM converter model one oversampled sample at a time through the product's
 * converter path, and splits each output into five components whose weighted sum is returned.
 * processSample hands processKernel to the path's host-rate driver. Each kernel call records the
 * tracked input and lets the path convert ticks into a held-value memory. It then reads that
 * memory back once per playback tick to build a second, held staircase beside the path's own. That
 * staircase, a glitch ring and a lowpassed, delayed input all index their rings by the path's ring
 * counter.
 */
#pragma once

// The third QM converter model as it ran each oversampled sample whole, the output filter's solve
// included, before the next one started. Kept as the reference the product engine must match bit
// for bit; it drives the product's converter path stage by stage exactly as the engine did.

#include "engines/EngineParams.h"
#include "engines/QmConverterPath.h"

#include <array>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::reference
{

class Overtonia12KernelReference
{
public:
    static constexpr int numComponents = 5;

    Overtonia12KernelReference() noexcept { heldMemory.clear(); }

    // The path is prepared first because updateDerived reads its oversampled and clock rates;
    // reset then clears every ring and filter state.
    void prepare (double sampleRate)
    {
        path.prepare (sampleRate);
        updateDerived();
        reset();
    }

    void reset()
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

    void setParams (const EngineParams& newParams)
    {
        path.setParams (newParams);
        updateDerived();
    }

    void setCrosstalkInput (double x) noexcept { path.setCrosstalkInput (x); }

    // Any non-finite input or output resets the whole model and yields 0, so a NaN never stays in
    // the rings or the lowpass state.
    double processSample (double input) noexcept
    {
        if (! std::isfinite (input))
        {
            reset();
            return 0.0;
        }
        const double y = path.processHostSample (input, [this] (double x) noexcept { return processKernel (x); });
        if (! std::isfinite (y))
        {
            reset();
            return 0.0;
        }
        return y;
    }

    const std::array<double, numComponents>& subspaceEnergy() const noexcept { return energies; }

private:
    static constexpr uint32_t heldMemorySize = SampleMemory::size;
    // Read and write positions are 16.16 fixed point, so one entry is 0x10000. primedLead puts the
    // reader two entries behind the writer, and the allowed lead spans one to eight entries.
    static constexpr uint64_t oneEntry = 0x10000;
    static constexpr uint64_t primedLead = 2 * oneEntry;
    static constexpr int64_t minimumLead = 0x10000;
    static constexpr int64_t maximumLead = 0x80000;
    static constexpr uint64_t fractionMask = 0xFFFF;
    static constexpr uint64_t primedFill = 16;
    static constexpr uint32_t cleanDelay = 12;
    // Each new square weighs 0.001, so an energy settles over roughly a thousand kernel calls.
    static constexpr double energyKeep = 0.999;
    static constexpr double energyTake = 0.001;

    class HeldValueMemory
    {
    public:
        void clear() noexcept
        {
            values.fill (0.0);
            writeIndex = 8;
            readPhase = 0;
            primed = false;
        }

        // The first write fills the first 16 slots with its value, restarts the writer at 4 and
        // puts the reader at entry 2, so reads start with a two-entry lead. After that, each write
        // stores at writeIndex and then advances it.
        void write (double held) noexcept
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

        // Returns 0 until primed. The phase used is the one before adding step. Mode 2
        // interpolates; for example, fraction 0x4000 gives t = 0.25, or 0.75 of this entry plus
        // 0.25 of the next. Other modes hold.
        double read (uint8_t mode, uint32_t step, bool resync) noexcept
        {
            if (! primed)
                return 0.0;
            if (resync || step == oneEntry)
            {
                const uint64_t writerPhase = writeIndex << 16;
                // Signed, so a reader that has overtaken the writer gives a negative lead and
                // fails the minimum test; the snap keeps the reader's fraction.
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

    private:
        std::array<double, heldMemorySize> values {};
        uint64_t writeIndex = 8;
        uint64_t readPhase = 0;
        bool primed = false;
    };

    void updateDerived() noexcept
    {
        const auto& p = path.params;
        // A positive phMorph wins; otherwise clock mode 1 selects full morph and any other mode
        // none.
        const double morph = p.phMorph > 0.0 ? p.phMorph : (profileFor (p.hw).clockMode == 1 ? 1.0 : 0.0);
        path.updateDerived (morph);
        const double clockRate = path.clock.clockRate;
        // The -1 initial values force the first computation; after that the coefficient only
        // changes with either rate.
        if (clockRate != lastCleanClockRate || path.osRate != lastCleanOsRate)
        {
            lastCleanClockRate = clockRate;
            lastCleanOsRate = path.osRate;
            // For example, osRate 192000 and clockRate 100000 give 88320 not below 44000, so fc =
            // 44000, k = tan(0.72) ≈ 0.877, and the coefficient ≈ 0.467.
            const double fc = 0.46 * path.osRate < 0.44 * clockRate ? 0.46 * path.osRate : std::max (0.44 * clockRate, 100.0);
            const double k = std::tan (std::numbers::pi * fc / path.osRate);
            cleanLowpassCoeff = k / (1.0 + k);
        }
    }

    double processKernel (double x) noexcept
    {
        const uint32_t p = path.ringCounter;
        const uint32_t i = p & transitionRingMask;
        // heldLevelRing is read at j, so the held level lags by the path's reconstructionDelay.
        const uint32_t j = (p - engines::QmConverterPath::reconstructionDelay) & transitionRingMask;

        inputRing[i] = path.trackInput (x);
        path.convertTicks ([this] (double held) noexcept { heldMemory.write (held); });

        path.applyDroop();
        heldLevel *= path.droop;

        const int n = path.playbackTicks();
        const auto& params = path.params;
        for (int t = 0; t < n; ++t)
        {
            const engines::DacTick& tick = path.dacTicks[static_cast<size_t> (t)];
            const double held = path.applyCrosstalk (
                heldMemory.read (path.profile->clockMode, static_cast<uint32_t> (path.clock.step), params.hot45 != 0));

            insertDacTransition (path.transitionRing, p, tick.fraction, path.dacLevel, tick.level, 0.0, path.slewPerSample, path.osRate);
            insertDacTransition (heldTransitionRing, p, tick.fraction, heldLevel, held, 0.0, path.slewPerSample, path.osRate);
            if (std::abs (tick.glitchArea) > 1.0e-16)
                addPolyphaseKernel (glitchRing, p + 1, tick.fraction, tick.glitchArea * path.osRate, blitKernel);

            // Levels are updated only after insertion, because each transition starts from the
            // previous level.
            path.dacLevel = tick.level;
            heldLevel = held;
        }

        const double r = path.reconstruct (p);
        heldLevelRing[i] = heldLevel;

        const double c = inputRing[(p - cleanDelay) & transitionRingMask];
        // Trapezoidal one-pole lowpass of the input delayed by cleanDelay, using the coefficient
        // from updateDerived.
        const double e = (c - cleanLowpassState) * cleanLowpassCoeff + cleanLowpassState;
        cleanLowpassState = 2.0 * e - cleanLowpassState;
        const double g = heldLevelRing[j] + heldTransitionRing[i];
        const double h = glitchRing[i];
        // The slots are cleared once read so that later additions for that slot start from zero.
        // The counter advances last because every insertion and the reconstruction index from p.
        heldTransitionRing[i] = 0.0;
        glitchRing[i] = 0.0;
        path.ringCounter = p + 1;

        // The first four components telescope to r, and the fifth is the glitch; with every weight
        // at 1, mix is r + h.
        const std::array<double, numComponents> component { c, e - c, g - e, r - g, h };
        for (int k = 0; k < numComponents; ++k)
            energies[k] = energyKeep * energies[k] + energyTake * (component[k] * component[k]);

        const double mix = params.phClean * component[0] + params.phSinc * component[1] + params.phFold * component[2]
                           + params.phQuant * component[3] + params.phGlitch * component[4];

        return path.finish (mix, p);
    }

    engines::QmConverterPath path;
    double cleanLowpassCoeff = 0.1;
    double lastCleanClockRate = -1.0;
    double lastCleanOsRate = -1.0;
    HeldValueMemory heldMemory;
    TransitionRing heldTransitionRing {};
    TransitionRing glitchRing {};
    TransitionRing heldLevelRing {};
    TransitionRing inputRing {};
    double heldLevel = 0.0;
    double cleanLowpassState = 0.0;
    std::array<double, numComponents> energies {};
};

} // namespace quillmarsh::tz48::reference
