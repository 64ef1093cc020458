#pragma once

#include "engines/EngineParams.h"
#include "engines/PlaybackClock.h"
#include "engines/blocks/BandLimitedTables.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/ConverterWord.h"
#include "engines/blocks/DacWordLevel.h"
#include "engines/blocks/DecibelGain.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/OutputFilterBank.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/SampleMemory.h"
#include "engines/blocks/SarConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** One edge of the playback clock inside an oversampled sample: where it falls, the DAC level it
    sets (crosstalk included), the signed area of the carry glitch it causes and the word it loads. */
struct DacTick
{
    double fraction = 0.0;
    double level = 0.0;
    double glitchArea = 0.0;
    uint16_t word = 2048;
};

/** A complete 12-bit sampler path at the oversampled rate, shared by the QM converter
    engines: analog input stage, track-and-hold and SAR converter on a jittered sampling clock, the
    machine's sample encoding and sample memory, a second jittered clock playing the memory back
    through the R-2R ladder DAC (or the machine's digital filter chip), carry glitches, crosstalk
    and hold droop on the multiplexed machines, band-limited reconstruction of the DAC staircase
    with slew limiting, per-word ladder settling and the machine's output filter.

    `processKernel` is the whole path for one oversampled sample. Engines that take the path apart
    call its stages in the same order: `trackInput`, `convertTicks`, `applyDroop`, `playbackTicks`
    (then `insertDacTransition` per tick), `reconstruct` and `finish` (`settle`, then the output
    filter and noise floor, which `runHostSample` runs beside the next sample's front).

    Everything is held by value; nothing allocates after construction. Derived state is rebuilt
    only by `setParams`, `prepare` and `updateDerived`, and only where its inputs moved. */
class QmConverterPath
{
public:
    /** Oversampled samples by which the reconstruction delays the DAC level. */
    static constexpr uint32_t reconstructionDelay = 9;

    QmConverterPath() noexcept;

    /** Rate, oversampling factor, seeds and stock ladders for a host rate. The owner follows with
        updateDerived and reset. */
    void prepare (double sampleRate) noexcept;

    /** Clears all processing state; with deterministic mode the clocks, comparator and output
        noise restart from the unit seed. */
    void reset() noexcept;

    /** Takes a sanitised copy of the settings and rebuilds the SAR and DAC ladders where their
        inputs moved. The owner follows with updateDerived. */
    void setParams (const EngineParams& newParams) noexcept;

    /** Playback clock (with the given fixed/variable clock blend, negative for the profile's own),
        gains, output cutoff, slew and droop, each recomputed only when its inputs moved. */
    void updateDerived (double clockMorph) noexcept;

    /** Stores the other channel's sample; a non-finite one counts as silence so it cannot latch. */
    void setCrosstalkInput (double x) noexcept { params.crosstalkIn = std::isfinite (x) ? x : 0.0; }

    /** Latency in host samples: the oversampler's and the reconstruction's delay. */
    int latencySamples() const noexcept { return std::max (1, 11 / oversampler.factor()); }

    /** One host sample through a kernel at the oversampled rate, with the output trim applied. */
    template <typename Kernel>
    double processHostSample (double x, Kernel&& kernel) noexcept
    {
        return oversampler.process (boundedHostInput (x), kernel) * outputGain;
    }

    /** One host sample on its way through the stages below. */
    struct HostSampleStages
    {
        double buffer[Oversampler::maxFactor];
        int count = 0;
        bool inputFinite = true;
        OutputFilterBank::PendingSample pending;
    };

    /** One host sample through a kernel given as the two parts of its front, `trackPart`
        (double -> void, as `trackFront`) and `settlePart` (-> double, as `settleFront`), followed
        by the output filter and noise floor, in three stages: beginHostSample, runHostSample and
        endHostSample. The result, with the output trim applied, is exactly processHostSample's
        with the kernel x -> { trackPart (x); return filterOutput (settlePart()); }.

        The output filter's ladder solve is a long chain of dependent Newton steps. The next
        oversampled sample's front shares no state with it, so the solve's first step is placed
        before that front's first part and the next step between its two parts: the processor then
        works on the solve and the front at once instead of one after the other. The last solve of
        the host sample is left after its first step at the end of runHostSample, so the owner can
        place work of its own beside it.

        The first stage runs the first oversampled sample's `trackPart` only (which reads no
        crosstalk); it returns false, and the other stages do nothing, for an input that is not
        finite (the owner clears itself, and the sample is 0). */
    template <typename TrackPart>
    bool beginHostSample (HostSampleStages& stages, double x, TrackPart&& trackPart) noexcept
    {
        stages.inputFinite = std::isfinite (x);
        if (! stages.inputFinite)
            return false;
        stages.count = oversampler.upsample (boundedHostInput (x), stages.buffer);
        trackPart (stages.buffer[0]);
        return true;
    }

    /** The second stage: everything up to the last oversampled sample's output filter solve, which
        is left after its first step. */
    template <typename TrackPart, typename SettlePart>
    void runHostSample (HostSampleStages& stages, TrackPart&& trackPart, SettlePart&& settlePart) noexcept
    {
        if (! stages.inputFinite)
            return;
        for (int i = 0; i < stages.count; ++i)
        {
            if (i > 0)
            {
                trackPart (stages.buffer[i]);
                outputFilters.stepSample (stages.pending);
            }
            const double y = settlePart();
            if (i > 0)
                stages.buffer[i - 1] = finishOutput (stages.pending);
            outputFilters.startSample (stages.pending, y, *profile, params);
            outputFilters.stepSample (stages.pending);
        }
    }

    /** The last stage: completes the last solve and brings the samples down, with the output trim. */
    double endHostSample (HostSampleStages& stages) noexcept
    {
        if (! stages.inputFinite || stages.count == 0)
            return 0.0;
        stages.buffer[stages.count - 1] = finishOutput (stages.pending);
        stages.count = 0;
        return oversampler.downsample (stages.buffer) * outputGain;
    }

    /** The whole path for one oversampled sample. */
    double processKernel (double x) noexcept
    {
        trackFront (x);
        return filterOutput (settleFront());
    }

    /** The first part of the path's front for one oversampled sample: the input stage and the
        conversions of this sample's sampling-clock edges. */
    void trackFront (double x) noexcept
    {
        trackInput (x);
        convertTicks ([] (double) noexcept {});
    }

    /** The second part of the path's front: droop, the playback edges and their transitions, the
        reconstruction and the word's settling; returns what enters the output filter. */
    double settleFront() noexcept
    {
        applyDroop();

        const int n = playbackTicks();
        const uint32_t p = ringCounter;
        for (int t = 0; t < n; ++t)
        {
            const DacTick& tick = dacTicks[static_cast<size_t> (t)];
            insertDacTransition (transitionRing, p, tick.fraction, dacLevel, tick.level, tick.glitchArea, slewPerSample, osRate);
            dacLevel = tick.level;
        }

        const double y = reconstruct (p);
        ringCounter = p + 1;
        return settle (y, p);
    }

    /** The analog input stage and one sample into the track-and-hold; returns the stage's output. */
    double trackInput (double x) noexcept
    {
        const double y = inputStage.process (x, inputGain, profile->aaCornerHz * clock.ratio, slewVPerUs, params.bypAaf != 0);
        sar.trackAndHold (y, params.convTol);
        return y;
    }

    /** Converts and stores every sampling-clock edge of this sample; heldSink receives each
        edge's held value before dither and offset. */
    template <typename HeldSink>
    void convertTicks (HeldSink&& heldSink) noexcept
    {
        const int n = adcClock.advance (clock.baseRate, params.jitter * params.noise, clockTicks.data(), false);
        for (int t = 0; t < n; ++t)
        {
            const double held = sar.readHeld (clockTicks[static_cast<size_t> (t)].fraction, params.convTol);
            const uint16_t code = sar.convert (held, params.convTol, params.noise);

            // The comparator's noise also dithers the 16-bit conversion that the encoders store.
            const double dither = params.noise > 0.0 ? sar.comparatorNoise.nextGauss3() * ditherScale * params.noise : 0.0;
            const double d = held + dither + params.convTol * 2.0e-5;
            const double scaled = std::floor ((std::clamp (d, -1.0, largestSample16) + 1.0) * 32768.0 + 0.5);
            const auto sample16 = static_cast<int32_t> (scaled) - 32768;

            memory.write (encodeConverterWord (encoderState, profile->encoderKind, code, sample16));
            heldSink (held);
        }
    }

    /** The held DAC level sags between words on the multiplexed machines. */
    void applyDroop() noexcept { dacLevel *= droop; }

    /** Reads the memory at every playback-clock edge of this sample and forms each edge's DAC
        level and carry glitch into dacTicks, advancing the DAC word; returns the number of edges.
        The caller enters the levels into the reconstruction in order. */
    int playbackTicks() noexcept
    {
        const int n = dacClock.advance (clock.clockRate, params.jitter * params.noise, clockTicks.data(), false);
        for (int t = 0; t < n; ++t)
        {
            const SampleWord w = memory.read (profile->clockMode, static_cast<uint32_t> (clock.step), params.hot45 != 0);
            const uint16_t word = w.word & 0xFFFu;

            DacTick& tick = dacTicks[static_cast<size_t> (t)];
            tick.fraction = clockTicks[static_cast<size_t> (t)].fraction;
            tick.word = word;
            tick.level = applyCrosstalk (dacLevelFor (w));
            tick.glitchArea = carryGlitchArea (word);
            lastDacWord = word;
        }
        return n;
    }

    /** The level of a word: the ladder's per-word level, or on the machines that store a sample
        value (and on those with a digital filter chip) the value itself, through the chip. */
    double dacLevelFor (const SampleWord& w) noexcept
    {
        return dacLevelForWord (w, levelFromSampleValue, ladder, outputFilters, *profile, params, cutoffHz, clock.clockRate);
    }

    /** True when the DAC plays the stored sample value rather than the ladder's level of the word. */
    bool playsSampleValue() const noexcept { return levelFromSampleValue; }

    /** Bleed of the other channel over the multiplexed bus, with the bus's offset. */
    double applyCrosstalk (double level) const noexcept
    {
        if (profile->crosstalk == 0)
            return level;
        const double v = std::clamp (params.bleed * 0.001, 0.0, 0.05);
        return level * (1.0 - v) + v * params.crosstalkIn + params.bleed * 5.0e-5;
    }

    /** Stores this sample's held level and word and returns the reconstructed DAC output of the
        sample nine samples back with its band-limited corrections (the correction slot is cleared). */
    double reconstruct (uint32_t p) noexcept
    {
        const uint32_t i = p & transitionRingMask;
        levelRing[i] = dacLevel;
        wordRing[i] = lastDacWord;
        const double y = levelRing[(p - reconstructionDelay) & transitionRingMask] + transitionRing[i];
        transitionRing[i] = 0.0;
        return y;
    }

    /** Settling of the word the delayed level belongs to, the output filter and the analog noise floor. */
    double finish (double y, uint32_t p) noexcept { return filterOutput (settle (y, p)); }

    /** Settling of the word the delayed level belongs to. */
    double settle (double y, uint32_t p) noexcept
    {
        return ladder.settle (y, wordRing[(p - reconstructionDelay) & transitionRingMask], (*components)[10]);
    }

    /** The output filter and the analog noise floor. */
    double filterOutput (double y) noexcept
    {
        OutputFilterBank::PendingSample pending;
        outputFilters.startSample (pending, y, *profile, params);
        return finishOutput (pending);
    }

    /** Completes a sample started through the output filter and adds the analog noise floor. The
        filter models and the noise stream are read by nothing before them on the path (the
        digital chips that form DAC levels are other models of the bank). */
    double finishOutput (OutputFilterBank::PendingSample& pending) noexcept
    {
        double y = outputFilters.finishSample (pending);
        if (params.noise > 0.0)
            y += outputNoise.nextGauss3() * params.noise * outputNoiseScale;
        return y;
    }

    /** Working copy of the settings (sanitised). */
    EngineParams params;
    /** The converter's clocks and read step. */
    PlaybackClock clock;
    /** Profile row and component row of params.hw. */
    const ConverterProfile* profile = &profileFor (1);
    const std::array<double, 11>* components = &componentsFor (1);

    double osRate = 192000.0;
    double inputGain = 1.0;
    double outputGain = 1.0;
    double cutoffHz = 18000.0;
    double slewVPerUs = 12.0;
    double slewPerSample = 12.5;
    double droop = 1.0;

    Oversampler oversampler;
    InputStage inputStage;
    ConverterClock adcClock;
    ConverterClock dacClock;
    SarConverter sar;
    double encoderState = 0.0;
    SampleMemory memory;
    LadderDacTable ladder;
    OutputFilterBank outputFilters;
    RandomStream outputNoise;

    /** Band-limited corrections, held DAC levels and words of the last 64 oversampled samples. */
    TransitionRing transitionRing {};
    TransitionRing levelRing {};
    std::array<uint16_t, 64> wordRing {};
    uint32_t ringCounter = 0;
    double dacLevel = 0.0;
    uint16_t lastDacWord = 2048;

    /** The edges of the current sample as playbackTicks formed them. */
    std::array<DacTick, ConverterClock::maxTicks> dacTicks {};

private:
    /** Far beyond any real signal, yet small enough that the half-band states cannot overflow and
        leave the converter silently stuck until the next reset. */
    static double boundedHostInput (double x) noexcept
    {
        constexpr double hostInputLimit = 1.0e6;
        return x > hostInputLimit ? hostInputLimit : (x < -hostInputLimit ? -hostInputLimit : x);
    }

    static constexpr double ditherScale = 1.068115234375e-5;   // 0.35 of a 16-bit step
    static constexpr double largestSample16 = 0.999969482421875; // 32767 / 32768
    static constexpr double outputNoiseScale = 3.98e-5;

    /** Carry glitch of a word change: bits switching off charge through the rows with the smaller
        factor, bits switching on through those with the larger one. */
    double carryGlitchArea (uint16_t word) const noexcept
    {
        if (word == lastDacWord || ! (params.glitch > 0.0))
            return 0.0;
        const uint32_t on = word & ~static_cast<uint32_t> (lastDacWord);
        const uint32_t off = lastDacWord & ~static_cast<uint32_t> (word);
        const auto& g = ladder.glitch;
        const double offSum = g[3][off & 15u] + g[4][(off >> 4) & 15u] + g[5][(off >> 8) & 15u];
        const double onSum = g[0][on & 15u] + g[1][(on >> 4) & 15u] + g[2][(on >> 8) & 15u];
        return (offSum - onSum) * params.glitch / 5.0 * (*components)[9];
    }

    // Edges reported by a clock for the current sample (kept here so no call re-initialises them).
    std::array<ClockTick, ConverterClock::maxTicks> clockTicks {};

    DecibelGain inputDb;
    DecibelGain outputDb;
    bool levelFromSampleValue = false;

    // Inputs of the current playback clock; values no input takes force the first computation.
    double lastClockMorph = -999.0;
    double lastSrOver = -1.0;
    double lastPitchSt = -999.0;
    uint8_t lastHot45 = 255;
    uint8_t lastHw = 255;
};

} // namespace quillmarsh::tz48::engines
