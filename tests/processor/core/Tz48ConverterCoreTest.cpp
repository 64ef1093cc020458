/*
 * Tests Tz48ConverterCore from the outside: each test prepares a core, passes blocks through
 * runCore (configure, then process, for every block) and checks the output samples or the
 * telemetry atomics. Expected values come either from standalone engines built by standaloneEngine
 * and run sample by sample, or from numbers worked out by hand in the test. The tests cover
 * listen-mode routing, exact nulling and latency alignment, morph, auto gain, the modulation grid,
 * telemetry bounds, non-finite input, mono input, block splitting, seeds, prepare and
 * feedTelemetry. Many comparisons are exact, so any extra gain, smoothing or rounding in the core
 * shows up as a failure.
 */
#include "processor/core/Tz48ConverterCore.h"

#include "CoreTestSignals.h"
#include "engines/EngineFactory.h"
#include "engines/PlaybackClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{

using namespace coretest;

// One rate and block size serve both the core and the standalone engines, so both sides are
// prepared identically.
constexpr double rate = 48000.0;
constexpr int blockSize = 128;

// Default slot on engine E01 with only the output trim changed; trim defaults to 0 dB.
SlotSettings e01Slot (double outTrimDb = 0.0)
{
    SlotSettings s;
    s.engine = engineE01;
    s.params.outTrimDb = outTrimDb;
    return s;
}

// E01 holding every sample: a value on the 12-bit grid passes unchanged.
SlotSettings transparentE01()
{
    SlotSettings s = e01Slot();
    s.params.srOver = 55000.0;
    return s;
}

// An engine standing alone with the history a rack gives it: prepared with its defaults, then set
// up for the slot (seed change: set, prepare, set).
std::unique_ptr<ITz48Engine> standaloneEngine (const SlotSettings& s, uint64_t seedOffset)
{
    // sanitiseEngineParams is applied here as well, so the expected engine sees the same cleaned
    // values. seedOffset is XORed into unitSeed, which lets a right-channel engine be rebuilt with
    // rightSeedOffset. The exact-equality tests depend on this prepare, reset, setParams, prepare,
    // setParams sequence.
    auto engine = createEngine (s.engine);
    EngineParams p = sanitiseEngineParams (s.params);
    p.unitSeed ^= seedOffset;
    engine->prepare (rate, blockSize);
    engine->reset();
    engine->setParams (p);
    engine->prepare (rate, blockSize);
    engine->setParams (p);
    return engine;
}

// An empty right vector stands for mono input; runCore then passes nullptr for the right channel.
struct Stereo
{
    std::vector<float> left, right;
};

// input is taken by value, and process writes its result back into these buffers, so the returned
// copy holds the output. configure runs before every chunk, the way a host resends settings.
// Example: n = 4096 with block = 37 gives 110 full chunks (4070 samples) and a final chunk of 26.
Stereo runCore (Tz48ConverterCore& core, const std::array<SlotSettings, 4>& slots, int active, int ref, ListenMode mode,
                bool autoGain, double morph, bool xIsRef, Stereo input, int block = blockSize)
{
    const size_t n = input.left.size();
    for (size_t start = 0; start < n; start += static_cast<size_t> (block))
    {
        // Only the last chunk can be shorter than block.
        const int len = static_cast<int> (std::min (n - start, static_cast<size_t> (block)));
        core.configure (slots.data(), active, ref, mode, autoGain, morph, xIsRef, 120.0);
        core.process (input.left.data() + start, input.right.empty() ? nullptr : input.right.data() + start, len);
    }
    return input;
}

// Different signals on the two channels, so swapping left and right would be caught.
Stereo testInput (size_t n)
{
    return { sine (n, 220.0, 0.6), noise (n, 7, 0.4f) };
}

// The reference slot has a -6 dB trim and 3 dB of drive, so every listen mode produces a signal
// that can be told apart from the others. Four standalone engines (active and reference, each with
// the left and right seed) give the expected output for each mode, and the core must match it bit
// for bit.
TEST (Tz48ConverterCore, EachListenModeSendsItsSignal)
{
    const SlotSettings active = e01Slot();
    SlotSettings reference = e01Slot (-6.0);
    reference.params.driveDb = 3.0;
    const std::array<SlotSettings, 4> slots { active, reference, active, active };
    const size_t n = 1024;
    const Stereo in = testInput (n);

    // The right-channel engines get rightSeedOffset, matching what
    // RightChannelEnginesGetTheOffsetSeed checks on the core's right rack.
    auto aL = standaloneEngine (active, 0), aR = standaloneEngine (active, Tz48ConverterCore::rightSeedOffset);
    auto rL = standaloneEngine (reference, 0), rR = standaloneEngine (reference, Tz48ConverterCore::rightSeedOffset);
    std::vector<double> eaL (n), eaR (n), erL (n), erR (n);
    for (size_t i = 0; i < n; ++i)
    {
        eaL[i] = aL->processSample (in.left[i]);
        eaR[i] = aR->processSample (in.right[i]);
        erL[i] = rL->processSample (in.left[i]);
        erR[i] = rR->processSample (in.right[i]);
    }

    struct Case
    {
        ListenMode mode;
        bool xIsRef;
    };
    // xIsRef only changes the result in blindAbx. The value 9 lies outside the listen modes and
    // should fall back to the active slot.
    const Case cases[] = {
        { ListenMode::activeSlot, false }, { ListenMode::refSlot, false },   { ListenMode::splitLR, false },
        { ListenMode::delta0dB, false },   { ListenMode::delta18dB, false }, { ListenMode::delta36dB, false },
        { ListenMode::blindAbx, false },   { ListenMode::blindAbx, true },   { static_cast<ListenMode> (9), false },
    };
    for (const Case& c : cases)
    {
        Tz48ConverterCore core;
        core.prepare (rate, blockSize);
        // Mode 9 is not a mode: it plays the active slot, so the two slots must be the same to hear it.
        const int refIndex = static_cast<int> (c.mode) > 6 ? 0 : 1;
        const Stereo out = runCore (core, slots, 0, refIndex, c.mode, false, 0.0, c.xIsRef, in);

        for (size_t i = 0; i < n; ++i)
        {
            // Per-sample difference, active minus reference; all three delta modes are built from
            // it.
            const double dL = eaL[i] - erL[i];
            const double dR = eaR[i] - erR[i];
            double eL = eaL[i], eR = eaR[i];
            switch (c.mode)
            {
                case ListenMode::refSlot: eL = erL[i]; eR = erR[i]; break;
                // The split mode outputs mono sums: the left output is the average of the active
                // engines' two channels and the right output is the average of the reference
                // engines' two channels.
                case ListenMode::splitLR: eL = (eaL[i] + eaR[i]) * 0.5; eR = (erL[i] + erR[i]) * 0.5; break;
                case ListenMode::delta0dB: eL = dL; eR = dR; break;
                // 7.943282347242815 is 10^(18/20), the linear gain of 18 dB. The boosted
                // difference is clamped to ±4; for example, a difference of 0.6 becomes 4.77 and
                // is clamped to 4.
                case ListenMode::delta18dB: eL = std::clamp (dL * 7.943282347242815, -4.0, 4.0); eR = std::clamp (dR * 7.943282347242815, -4.0, 4.0); break;
                // 63.09573444801933 is 10^(36/20), the linear gain of 36 dB, with the same ±4
                // clamp.
                case ListenMode::delta36dB: eL = std::clamp (dL * 63.09573444801933, -4.0, 4.0); eR = std::clamp (dR * 63.09573444801933, -4.0, 4.0); break;
                // Blind ABX plays the active side unless X is the reference.
                case ListenMode::blindAbx: if (c.xIsRef) { eL = erL[i]; eR = erR[i]; } break;
                default: break;
            }
            // The expected value is computed in double and rounded to float once. Exact equality
            // therefore means the core adds nothing of its own for these settings.
            ASSERT_EQ (out.left[i], static_cast<float> (eL)) << "mode " << int (c.mode) << " sample " << i;
            ASSERT_EQ (out.right[i], static_cast<float> (eR)) << "mode " << int (c.mode) << " sample " << i;
        }
        // For the out-of-range mode 9 the reference rack is expected to stay stopped.
        EXPECT_EQ (core.getRackL().isReferenceRunning(), static_cast<int> (c.mode) <= 6);
    }
}

// Two slots with the same settings in different places run two sets of engines; with the sides
// aligned they null exactly, whatever the engine and its latency.
TEST (Tz48ConverterCore, IdenticalSlotsNullToSilenceInEveryDeltaMode)
{
    // The active slot (0) and the reference slot (2) hold the same settings but are separate
    // slots, so two separate sets of engines run. Auto gain is on, so the null also shows that
    // both gains stay equal.
    Tz48ConverterCore core;
    const Stereo in = testInput (4096);
    for (int t = 0; t < numEngineTypes; ++t)
    {
        SlotSettings s;
        s.engine = static_cast<uint8_t> (t);
        for (ListenMode mode : { ListenMode::delta0dB, ListenMode::delta18dB, ListenMode::delta36dB })
        {
            // The core is prepared again before every mode, so each run starts from the same
            // prepared state.
            core.prepare (rate, blockSize);
            const Stereo out = runCore (core, arenaOf (s), 0, 2, mode, true, 0.0, false, in);
            ASSERT_TRUE (core.getRackL().isReferenceRunning());
            for (size_t i = 0; i < out.left.size(); ++i)
            {
                ASSERT_EQ (out.left[i], 0.0f) << "type " << t << " sample " << i;
                ASSERT_EQ (out.right[i], 0.0f) << "type " << t << " sample " << i;
            }
            // -160 dB is the floor reported for an exact null; empty blocks also report it.
            EXPECT_EQ (core.getTelemetry().nullResidualDb.load(), -160.0f);
        }
    }
}

// A click through an engine of any latency on one side and an exact copy of the input on the other:
// with the copy delayed to the engine's latency and the engine side mixed fully dry, the difference is silent.
TEST (Tz48ConverterCore, ClickArrivesAlignedThroughBothSides)
{
    // The click sits at sample 3 of a 512-sample run, far past any latency the telemetry may
    // report (at most 60). Because the engine slot has mix 0, that side outputs its
    // latency-aligned dry signal, so the delta must be exactly zero.
    Tz48ConverterCore core;
    Stereo click { std::vector<float> (512, 0.0f), std::vector<float> (512, 0.0f) };
    click.left[3] = click.right[3] = 0.5f;
    for (int t = 0; t < numEngineTypes; ++t)
    {
        SlotSettings dryEngine;
        dryEngine.engine = static_cast<uint8_t> (t);
        dryEngine.params.mix = 0.0;
        for (bool engineIsActive : { false, true })
        {
            // The engine is placed first on the active side and then on the reference side, so
            // alignment is checked in both directions.
            const std::array<SlotSettings, 4> slots { engineIsActive ? dryEngine : transparentE01(),
                                                      engineIsActive ? transparentE01() : dryEngine,
                                                      SlotSettings {}, SlotSettings {} };
            core.prepare (rate, blockSize);
            const Stereo out = runCore (core, slots, 0, 1, ListenMode::delta0dB, false, 0.0, false, click);
            for (size_t i = 0; i < out.left.size(); ++i)
                ASSERT_EQ (out.left[i], 0.0f) << "type " << t << " sample " << i;

            // The click itself is there, at the rack latency, in the scope of the copied side.
            const int latency = core.getRackL().getLatencySamples();
            EXPECT_EQ (core.getTelemetry().latencySamples.load(), latency);
            // The copied side is whichever side holds the transparent E01. Because the 512 written
            // samples never wrap the ring, a scope index equals the sample index.
            const auto& scope = engineIsActive ? core.getTelemetry().refScope : core.getTelemetry().activeScope;
            EXPECT_EQ (scope[static_cast<size_t> (3 + latency)].load(), 0.5f) << "type " << t;
            EXPECT_EQ (core.getTelemetry().dryScope[static_cast<size_t> (3 + latency)].load(), 0.5f) << "type " << t;
        }
    }
}

// A morph of 0 should play the active slot's settings on the active side, and a morph of 1 the
// reference slot's settings. The reference side plays the reference slot at both ends.
TEST (Tz48ConverterCore, MorphEndpointsPlayTheTwoSlots)
{
    const SlotSettings active = transparentE01();
    SlotSettings reference = transparentE01();
    reference.params.outTrimDb = -6.0;
    reference.params.driveDb = 2.0;
    const std::array<SlotSettings, 4> slots { active, reference, active, reference };

    // Mono-compatible input on both channels so that the split mode puts each side's signal on one output.
    Stereo in { sine (2048, 330.0, 0.5), {} };
    in.right = in.left;

    for (double morph : { 0.0, 1.0 })
    {
        Tz48ConverterCore core;
        core.prepare (rate, blockSize);
        const Stereo out = runCore (core, slots, 0, 1, ListenMode::splitLR, false, morph, false, in);

        // E01 ignores seeds, so in split mode the average of the two identical channels equals one
        // seed-0 engine.
        auto expected = standaloneEngine (morph == 0.0 ? active : reference, 0);
        auto refEngine = standaloneEngine (reference, 0);
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            ASSERT_NEAR (out.left[i], expected->processSample (in.left[i]), 1e-6) << morph << " " << i;
            ASSERT_NEAR (out.right[i], refEngine->processSample (in.left[i]), 1e-6) << morph << " " << i;
        }
    }
}

// Auto gain should undo each side's trim so its level matches the dry input. Example: a -12 dB
// trim calls for +12 dB of gain. In the third case +30 dB and -24 dB would be needed, but the gain
// is limited to 8x and 1/8, which is ±18.06 dB.
TEST (Tz48ConverterCore, AutoGainMatchesTheDryLoudness)
{
    struct Case
    {
        double activeTrimDb, refTrimDb, expectActiveDb, expectRefDb;
    };
    const Case cases[] = {
        { -12.0, 6.0, 12.0, -6.0 },
        { 0.0, -3.0, 0.0, 3.0 },
        { -30.0, 24.0, 20.0 * std::log10 (8.0), 20.0 * std::log10 (0.125) }, // the match stops at 1/8..8
    };
    // Three seconds of audio give the gain match time to settle before the last second is
    // measured.
    const Stereo in = { sine (48000 * 3, 220.0, 0.25), sine (48000 * 3, 330.0, 0.25) };
    for (const Case& c : cases)
    {
        Tz48ConverterCore core;
        core.prepare (rate, blockSize);
        SlotSettings a = transparentE01();
        a.params.outTrimDb = c.activeTrimDb;
        SlotSettings r = transparentE01();
        r.params.outTrimDb = c.refTrimDb;
        const Stereo out = runCore (core, { a, r, a, r }, 0, 1, ListenMode::activeSlot, true, 0.0, false, in);

        const ConverterTelemetry& t = core.getTelemetry();
        EXPECT_NEAR (t.activeGainDb.load(), c.expectActiveDb, 0.25) << c.activeTrimDb;
        EXPECT_NEAR (t.refGainDb.load(), c.expectRefDb, 0.25) << c.refTrimDb;

        // This check only applies when the gain is not clamped. In the clamped case the output
        // stays about 30 - 18.06 = 11.94 dB below the input.
        if (std::abs (c.expectActiveDb) < 18.0)
        {
            // The last second of the matched output is as loud as the input.
            const size_t tail = 48000;
            const size_t from = in.left.size() - tail;
            EXPECT_NEAR (20.0 * std::log10 (rms (out.left.data() + from, tail) / rms (in.left.data() + from, tail)), 0.0, 0.25);
        }
    }
}

// Two seconds of a sine teach the gain +12 dB to make up for the -12 dB trim. A second of silence
// must leave it within 0.1%, and one second with auto gain off must bring both gains back to 0 dB.
TEST (Tz48ConverterCore, GainsGlideHomeWithoutTheMatchAndHoldThroughSilence)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    SlotSettings a = transparentE01();
    a.params.outTrimDb = -12.0;
    const std::array<SlotSettings, 4> slots { a, transparentE01(), a, a };
    runCore (core, slots, 0, 1, ListenMode::activeSlot, true, 0.0, false, { sine (96000, 220.0, 0.3), sine (96000, 220.0, 0.3) });
    const double learned = core.getActiveGain();
    ASSERT_NEAR (20.0 * std::log10 (learned), 12.0, 0.25);

    // Silence freezes the match: the gain keeps what it learned.
    runCore (core, slots, 0, 1, ListenMode::activeSlot, true, 0.0, false, { std::vector<float> (48000, 0.0f), std::vector<float> (48000, 0.0f) });
    EXPECT_NEAR (core.getActiveGain(), learned, 1e-3 * learned);

    // Switched off, both gains return to unity.
    runCore (core, slots, 0, 1, ListenMode::activeSlot, false, 0.0, false, { sine (48000, 220.0, 0.3), sine (48000, 220.0, 0.3) });
    EXPECT_NEAR (core.getTelemetry().activeGainDb.load(), 0.0, 1e-3);
    EXPECT_NEAR (core.getTelemetry().refGainDb.load(), 0.0, 1e-3);
}

TEST (Tz48ConverterCore, Delta36ClampsEachSampleToFour)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    const std::array<SlotSettings, 4> slots { e01Slot(), e01Slot (-40.0), e01Slot(), e01Slot() };
    const Stereo out = runCore (core, slots, 0, 1, ListenMode::delta36dB, false, 0.0, false, testInput (4800));
    float peak = 0.0f;
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_LE (std::abs (out.left[i]), 4.0f);
        ASSERT_LE (std::abs (out.right[i]), 4.0f);
        peak = std::max (peak, std::abs (out.left[i]));
    }
    EXPECT_EQ (peak, 4.0f);
    EXPECT_EQ (core.getTelemetry().outPeakL.load(), 4.0f);
}

// The modulators and the pushes of modulated settings tick at samples 0, 16, 32 ... of every block.
TEST (Tz48ConverterCore, ModulationGridRestartsWithEveryBlock)
{
    SlotSettings s = e01Slot();
    s.params.modDepth = 0.5;
    s.params.modRate = 1.2;
    // One modulator tick advances the phase by modRate × 16 / rate.
    const double step = 1.2 * 16.0 / rate;

    struct Case
    {
        int blockLength;
        int blocks;
        int updates;
    };
    // Ticks fall at samples 0, 16, 32 … of each block. For example, a 17-sample block ticks at 0
    // and 16, so three blocks give 6 ticks. A 40-sample block ticks at 0, 16 and 32, giving 3. A
    // zero-length block gives no ticks.
    const Case cases[] = { { 20, 2, 4 }, { 40, 1, 3 }, { 16, 3, 3 }, { 17, 3, 6 }, { 1, 5, 5 }, { 0, 4, 0 } };
    for (const Case& c : cases)
    {
        Tz48ConverterCore core;
        core.prepare (rate, blockSize);
        // The buffer holds at least one sample, so data() points to storage even for zero-length
        // blocks.
        std::vector<float> l (static_cast<size_t> (std::max (c.blockLength, 1)), 0.1f);
        std::vector<float> r = l;
        for (int b = 0; b < c.blocks; ++b)
        {
            core.configure (arenaOf (s).data(), 0, 0, ListenMode::activeSlot, false, 0.0, false, 120.0);
            core.process (l.data(), r.data(), c.blockLength);
        }
        // These runs are too short for the phase to wrap, so it is simply the number of updates
        // times step.
        EXPECT_NEAR (core.getModulator1().phase, c.updates * step, 1e-12) << c.blockLength << " x " << c.blocks;
        EXPECT_NEAR (core.getModulator2().phase, c.updates * step, 1e-12);
    }
}

// Modulator 1 follows a rate blended linearly between the two slots; morph 0.25 gives 1.5 Hz.
// Modulator 2 stays at the reference rate of 3 Hz. The waveform comes from the active slot below a
// morph of 0.5 and from the reference slot at 0.5 or above.
TEST (Tz48ConverterCore, ModulatorsFollowTheMorphedRatesAndWaves)
{
    SlotSettings a = e01Slot();
    a.params.modRate = 1.0;
    a.params.modWave = 1;
    SlotSettings r = e01Slot();
    r.params.modRate = 3.0;
    r.params.modWave = 0;

    for (double morph : { 0.0, 0.25, 0.75 })
    {
        Tz48ConverterCore core;
        core.prepare (rate, blockSize);
        std::vector<float> l (16, 0.0f);
        core.configure (std::array<SlotSettings, 4> { a, r, a, r }.data(), 0, 1, ListenMode::activeSlot, false, morph, false, 120.0);
        // A 16-sample block has exactly one tick, at sample 0, so each phase advances by one step.
        core.process (l.data(), nullptr, 16);
        const double rate1 = (1.0 - morph) * 1.0 + morph * 3.0;
        EXPECT_NEAR (core.getModulator1().phase, rate1 * 16.0 / rate, 1e-12);
        EXPECT_NEAR (core.getModulator2().phase, 3.0 * 16.0 / rate, 1e-12);
        const double phase = core.getModulator1().phase;
        const double expected = morph >= 0.5 ? std::sin (2.0 * 3.14159265358979323846 * phase) : 4.0 * phase - 1.0;
        EXPECT_NEAR (core.getTelemetry().modValue.load(), expected, 1e-6);
    }
}

// Shared bounds for every telemetry field. samplesWritten is the total number of samples
// processed, which scopeWritePos must equal exactly. The 18.07 dB limit sits just above
// 20·log10(8) ≈ 18.06, and the 60-sample latency limit matches the rack's clamp.
void expectTelemetryInRange (const ConverterTelemetry& t, uint32_t samplesWritten)
{
    for (float v : { t.inPeakL.load(), t.inPeakR.load(), t.outPeakL.load(), t.outPeakR.load() })
    {
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_GE (v, 0.0f);
    }
    EXPECT_GE (t.nullResidualDb.load(), -160.0f);
    EXPECT_LT (t.nullResidualDb.load(), 40.0f);
    for (float g : { t.activeGainDb.load(), t.refGainDb.load() })
    {
        EXPECT_GE (g, -18.07f);
        EXPECT_LE (g, 18.07f);
    }
    EXPECT_GE (t.envLevel.load(), 0.0f);
    EXPECT_LE (t.envLevel.load(), 1.0f);
    EXPECT_GE (t.modValue.load(), -1.0f);
    EXPECT_LE (t.modValue.load(), 1.0f);
    for (const auto& s : t.subspaceRms)
    {
        EXPECT_TRUE (std::isfinite (s.load()));
        EXPECT_GE (s.load(), 0.0f);
    }
    EXPECT_GE (t.latencySamples.load(), 0);
    EXPECT_LE (t.latencySamples.load(), 60);
    EXPECT_TRUE (std::isfinite (t.clockHz.load()));
    EXPECT_GT (t.clockHz.load(), 0.0f);
    EXPECT_EQ (t.scopeWritePos.load(), samplesWritten);
    for (const auto* ring : { &t.activeScope, &t.refScope, &t.dryScope })
        for (const auto& e : *ring)
            ASSERT_TRUE (std::isfinite (e.load()));
}

TEST (Tz48ConverterCore, TelemetryStaysWithinItsRanges)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    std::array<SlotSettings, 4> slots = startingArena();
    slots[0].params.modDepth = 0.8;
    slots[0].params.modWave = 2;
    slots[0].params.decayGrit = 0.6;
    slots[0].params.envFilterSt = 24.0;

    // Seven blocks per mode; the left sine peaks at 0.6, which the inPeakL check below relies on.
    const Stereo in = testInput (static_cast<size_t> (blockSize) * 7);
    uint32_t written = 0;
    for (int mode = 0; mode < numListenModes; ++mode)
    {
        Stereo block = in;
        // Each mode gets different settings: auto gain alternates, morph rises in steps of 0.15,
        // and xIsRef is set for mode 6 only.
        runCore (core, slots, 0, 1, static_cast<ListenMode> (mode), mode % 2 == 0, mode * 0.15, mode == 6, block);
        written += static_cast<uint32_t> (in.left.size());
        expectTelemetryInRange (core.getTelemetry(), written);
        EXPECT_NEAR (core.getTelemetry().inPeakL.load(), 0.6f, 0.01f);
        EXPECT_GT (core.getTelemetry().envLevel.load(), 0.5f);
    }

    // The expected clock comes from computePlaybackClock with profile 1 and slot 0's settings, and
    // is compared exactly after conversion to float.
    const PlaybackClock clock = computePlaybackClock (converterProfiles[1], slots[0].params, -1.0);
    EXPECT_EQ (core.getTelemetry().clockHz.load(), static_cast<float> (clock.clockRate));

    // An empty block reports silence and leaves the rings where they were.
    core.process (nullptr, nullptr, 0);
    // A negative length is handled like an empty block: the scopes do not move and the meters fall
    // to zero.
    core.process (std::vector<float> (4).data(), nullptr, -5);
    expectTelemetryInRange (core.getTelemetry(), written);
    EXPECT_EQ (core.getTelemetry().nullResidualDb.load(), -160.0f);
    EXPECT_EQ (core.getTelemetry().modValue.load(), 0.0f);
    EXPECT_EQ (core.getTelemetry().outPeakL.load(), 0.0f);
}

// Constant inputs make every value easy to predict. The scopes receive the mono average (0.25 -
// 0.125) / 2 = 0.0625, and the reference scope also carries the -6 dB trim. The output follows
// refSlot, so its left channel is 0.25 × 10^(-6/20) ≈ 0.1253.
TEST (Tz48ConverterCore, ScopesShowBothSidesAndTheAlignedDry)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    SlotSettings r = transparentE01();
    r.params.outTrimDb = -6.0;
    const Stereo in { std::vector<float> (300, 0.25f), std::vector<float> (300, -0.125f) };
    const Stereo out = runCore (core, { transparentE01(), r, r, r }, 0, 1, ListenMode::refSlot, false, 0.0, false, in);
    const ConverterTelemetry& t = core.getTelemetry();
    EXPECT_EQ (t.scopeWritePos.load(), 300u);
    EXPECT_FLOAT_EQ (t.activeScope[299].load(), 0.0625f);
    EXPECT_FLOAT_EQ (t.refScope[299].load(), static_cast<float> (0.0625 * std::pow (10.0, -6.0 / 20.0)));
    EXPECT_FLOAT_EQ (t.dryScope[299].load(), 0.0625f);
    EXPECT_FLOAT_EQ (out.left[299], static_cast<float> (0.25 * std::pow (10.0, -6.0 / 20.0)));
}

TEST (Tz48ConverterCore, IdleReferenceFollowsTheActiveSide)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    // Active and reference both point to slot 2, so the reference rack should stop and its side
    // should mirror the active side exactly.
    runCore (core, startingArena(), 2, 2, ListenMode::activeSlot, true, 0.0, false, testInput (2048));
    EXPECT_FALSE (core.getRackL().isReferenceRunning());
    const ConverterTelemetry& t = core.getTelemetry();
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ (t.activeScope[i].load(), t.refScope[i].load());
    EXPECT_EQ (t.nullResidualDb.load(), -160.0f);
    EXPECT_EQ (t.activeGainDb.load(), t.refGainDb.load());
}

// A host sample that is not a number acts as silence: the run equals one with zeros in its place,
// including the envelope-driven settings, and nothing downstream ever turns non-finite.
TEST (Tz48ConverterCore, NonFiniteInputIsCleanedBeforeUse)
{
    std::array<SlotSettings, 4> slots = startingArena();
    for (auto& s : slots)
    {
        s.params.envFilterSt = 24.0;
        s.params.decayGrit = 0.7;
        s.params.modDepth = 0.5;
    }
    Stereo clean = testInput (blockSize * 40);
    Stereo dirty = clean;
    // The bad values go into left samples 200, 237, 274 and right samples 205, 242, 279, and the
    // clean copy has zeros in those same places.
    const float poison[] = { std::nanf (""), INFINITY, -INFINITY };
    for (size_t k = 0; k < 3; ++k)
    {
        const size_t at = 200 + 37 * k;
        dirty.left[at] = poison[k];
        dirty.right[at + 5] = poison[k];
        clean.left[at] = 0.0f;
        clean.right[at + 5] = 0.0f;
    }

    for (ListenMode mode : { ListenMode::activeSlot, ListenMode::delta18dB })
    {
        Tz48ConverterCore a, b;
        a.prepare (rate, blockSize);
        b.prepare (rate, blockSize);
        const Stereo outDirty = runCore (a, slots, 0, 1, mode, true, 0.3, false, dirty);
        const Stereo outClean = runCore (b, slots, 0, 1, mode, true, 0.3, false, clean);
        for (size_t i = 0; i < outClean.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (outDirty.left[i]) && std::isfinite (outDirty.right[i])) << i;
            ASSERT_EQ (outDirty.left[i], outClean.left[i]) << i;
            ASSERT_EQ (outDirty.right[i], outClean.right[i]) << i;
        }
        EXPECT_TRUE (std::isfinite (a.getEnvelope()));
        EXPECT_TRUE (std::isfinite (a.getActiveGain()));
        expectTelemetryInRange (a.getTelemetry(), static_cast<uint32_t> (clean.left.size()));
    }

    // A whole block of garbage still reports finite telemetry.
    Tz48ConverterCore c;
    c.prepare (rate, blockSize);
    std::vector<float> nan (blockSize, std::nanf ("")), inf (blockSize, INFINITY);
    // The last configure argument is NaN here as well; the telemetry must still stay finite.
    c.configure (slots.data(), 0, 1, ListenMode::delta36dB, true, 0.5, false, std::nan (""));
    c.process (nan.data(), inf.data(), blockSize);
    expectTelemetryInRange (c.getTelemetry(), static_cast<uint32_t> (blockSize));
    // With every input sample non-finite and replaced by silence, the input peak is zero.
    EXPECT_EQ (c.getTelemetry().inPeakL.load(), 0.0f);
}

TEST (Tz48ConverterCore, MonoWritesOnlyTheLeftChannel)
{
    const std::array<SlotSettings, 4> slots { e01Slot(), e01Slot (-6.0), e01Slot(), e01Slot() };
    const std::vector<float> signal = sine (1024, 440.0, 0.5);

    Tz48ConverterCore mono;
    mono.prepare (rate, blockSize);
    // A mono run writes nothing to the right channel, and the right input meter copies the left
    // one.
    const Stereo monoOut = runCore (mono, slots, 0, 1, ListenMode::delta0dB, true, 0.0, false, { signal, {} });
    EXPECT_EQ (mono.getTelemetry().outPeakR.load(), 0.0f);
    EXPECT_EQ (mono.getTelemetry().inPeakR.load(), mono.getTelemetry().inPeakL.load());
    EXPECT_GT (mono.getTelemetry().outPeakL.load(), 0.0f);

    // E01 ignores seeds and crosstalk, so a stereo run with both channels equal gives the same left channel.
    Tz48ConverterCore stereo;
    stereo.prepare (rate, blockSize);
    const Stereo stereoOut = runCore (stereo, slots, 0, 1, ListenMode::delta0dB, true, 0.0, false, { signal, signal });
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ (monoOut.left[i], stereoOut.left[i]) << i;
}

// Splitting into 37-sample blocks must match 128-sample blocks bit for bit. Any per-block state,
// such as the smoothers or the gain match, therefore has to carry over unchanged across block
// boundaries.
TEST (Tz48ConverterCore, SplitBlocksEqualOneBlockWithoutModulation)
{
    const Stereo in = testInput (4096);
    Tz48ConverterCore whole, split;
    whole.prepare (rate, blockSize);
    split.prepare (rate, blockSize);
    const Stereo a = runCore (whole, startingArena(), 0, 1, ListenMode::delta18dB, true, 0.2, false, in, 128);
    const Stereo b = runCore (split, startingArena(), 0, 1, ListenMode::delta18dB, true, 0.2, false, in, 37);
    for (size_t i = 0; i < in.left.size(); ++i)
    {
        ASSERT_EQ (a.left[i], b.left[i]) << i;
        ASSERT_EQ (a.right[i], b.right[i]) << i;
    }
}

TEST (Tz48ConverterCore, RightChannelEnginesGetTheOffsetSeed)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    std::array<SlotSettings, 4> slots = startingArena();
    slots[0].params.unitSeed = 0xABCDEF;
    core.configure (slots.data(), 0, 1, ListenMode::activeSlot, false, 0.0, false, 120.0);
    // The left rack keeps the seed as set; the right rack XORs the offset into both slots,
    // including the untouched default seed of slot 1.
    EXPECT_EQ (core.getRackL().getParamsA().unitSeed, 0xABCDEFull);
    EXPECT_EQ (core.getRackR().getParamsA().unitSeed, 0xABCDEFull ^ 0x5249474854ull);
    EXPECT_EQ (core.getRackR().getParamsB().unitSeed, defaultUnitSeed ^ 0x5249474854ull);
}

// Host rates below 8000 Hz are raised to 8000 and a NaN rate becomes 48000. A block size of 0 is
// accepted.
TEST (Tz48ConverterCore, PrepareFloorsTheRateAndSetsTheSmoothers)
{
    for (double host : { 44100.0, 48000.0, 96000.0, 192000.0, 4000.0, std::nan ("") })
    {
        Tz48ConverterCore core;
        core.prepare (host, 0);
        const double expected = std::isfinite (host) ? std::max (host, 8000.0) : 48000.0;
        EXPECT_EQ (core.getSampleRate(), expected);

        // The envelope reaches 1 - 1/e of a step after the 1.2 ms attack time.
        std::vector<float> step (static_cast<size_t> (std::lround (0.0012 * expected)), 1.0f);
        core.configure (arenaOf (e01Slot()).data(), 0, 0, ListenMode::activeSlot, false, 0.0, false, 120.0);
        core.process (step.data(), nullptr, static_cast<int> (step.size()));
        EXPECT_NEAR (core.getEnvelope(), 1.0 - std::exp (-1.0), 0.02) << host;
    }
}

TEST (Tz48ConverterCore, RunsBeforePrepare)
{
    // A core that was never prepared already reports 48 kHz, a latency of 2 and the -160 dB
    // residual floor.
    Tz48ConverterCore core;
    EXPECT_EQ (core.getSampleRate(), 48000.0);
    EXPECT_EQ (core.getTelemetry().latencySamples.load(), 2);
    EXPECT_EQ (core.getTelemetry().nullResidualDb.load(), -160.0f);
    const Stereo out = runCore (core, startingArena(), 0, 1, ListenMode::splitLR, true, 0.5, false, testInput (1024));
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i]));
    expectTelemetryInRange (core.getTelemetry(), 1024u);

    // Without slots the configuration stays as it was.
    core.configure (nullptr, 3, 3, ListenMode::delta36dB, true, 1.0, true, 60.0);
    // The splitLR configuration from runCore is still in place, so the reference rack keeps
    // running.
    EXPECT_TRUE (core.getRackL().isReferenceRunning());
}

TEST (Tz48ConverterCore, FeedTelemetryDescribesThePadBlock)
{
    Tz48ConverterCore core;
    core.prepare (rate, blockSize);
    core.configure (arenaOf (e01Slot()).data(), 0, 0, ListenMode::activeSlot, false, 0.0, false, 120.0);
    const float clockBefore = core.getTelemetry().clockHz.load();
    const int32_t latencyBefore = core.getTelemetry().latencySamples.load();

    std::vector<float> left (64, 0.5f), right (64, -0.25f), reference (64, 0.0f);
    reference[10] = -0.75f;
    // The arguments are the reference, left, right, length, envelope and modulation value. Both
    // side scopes receive the mono average (0.5 - 0.25) / 2 = 0.125. The dry scope and both input
    // peaks come from the reference (|-0.75|), the output peaks from left and right, and the clock
    // and latency must stay unchanged.
    core.feedTelemetry (reference.data(), left.data(), right.data(), 64, 0.4f, -0.3f);
    const ConverterTelemetry& t = core.getTelemetry();
    EXPECT_EQ (t.scopeWritePos.load(), 64u);
    EXPECT_EQ (t.activeScope[5].load(), 0.125f);
    EXPECT_EQ (t.refScope[5].load(), 0.125f);
    EXPECT_EQ (t.dryScope[10].load(), -0.75f);
    EXPECT_EQ (t.inPeakL.load(), 0.75f);
    EXPECT_EQ (t.inPeakR.load(), 0.75f);
    EXPECT_EQ (t.outPeakL.load(), 0.5f);
    EXPECT_EQ (t.outPeakR.load(), 0.25f);
    EXPECT_EQ (t.envLevel.load(), 0.4f);
    EXPECT_EQ (t.modValue.load(), -0.3f);
    EXPECT_EQ (t.nullResidualDb.load(), -160.0f);
    EXPECT_EQ (t.clockHz.load(), clockBefore);
    EXPECT_EQ (t.latencySamples.load(), latencyBefore);

    // diff is 0.125 everywhere but 0.875 at sample 10; delta jumps at 0, 10 and 11.
    const double sumDiff = 63 * 0.125 * 0.125 + 0.875 * 0.875;
    const double sumDelta = 0.125 * 0.125 + 0.75 * 0.75 + 0.75 * 0.75;
    EXPECT_FLOAT_EQ (t.subspaceRms[0].load(), 0.125f);
    EXPECT_FLOAT_EQ (t.subspaceRms[1].load(), static_cast<float> (0.42 * std::sqrt (sumDiff / 64)));
    EXPECT_FLOAT_EQ (t.subspaceRms[2].load(), static_cast<float> (0.55 * std::sqrt (sumDelta / 64)));
    EXPECT_FLOAT_EQ (t.subspaceRms[3].load(), static_cast<float> (0.018 * std::sqrt (sumDiff / 64)));
    EXPECT_FLOAT_EQ (t.subspaceRms[4].load(), static_cast<float> (0.014 * std::sqrt (sumDelta / 64)));

    // No reference: silent dry scope and zero input peaks; no right channel: the left one serves.
    left[3] = std::nanf ("");
    // The second block lands at positions 64 to 127. Left sample 3 (NaN) shows up as 0 at
    // activeScope[67], a missing reference gives a zero dry scope at 70, and a NaN envelope and
    // infinite modulation value still have to stay within range.
    core.feedTelemetry (nullptr, left.data(), nullptr, 64, std::nanf (""), INFINITY);
    EXPECT_EQ (t.inPeakL.load(), 0.0f);
    EXPECT_EQ (t.outPeakR.load(), 0.5f);
    EXPECT_EQ (t.dryScope[70].load(), 0.0f);
    EXPECT_EQ (t.activeScope[67].load(), 0.0f);
    expectTelemetryInRange (t, 128u);
}

} // namespace
} // namespace quillmarsh::tz48
