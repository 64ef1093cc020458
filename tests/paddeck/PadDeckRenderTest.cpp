/*
 * Checks the pad deck sample by sample: sequencer step timing under tempo and swing limits,
 * note-repeat spacing, the hat choke, voice bounds under extreme chops and tunes, and render
 * bookkeeping such as meters, modulator phase, panning and block splitting. Each test prepares a
 * deck through setUp, drives it with renderDry or render, and reads the deck's public voices,
 * meters and display atomics directly. The expected positions are worked out from 48 kHz, where a
 * sixteenth lasts 48000 × 60 / bpm / 4 samples.
 */
#include "PadDeckTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
// Used only where a test stores straight into the chop and tune atomics, going past the setters
// and their clamping.
constexpr auto relaxed = std::memory_order_relaxed;

/** A deck at 48 kHz on the dry path with the given sequencer and repeat settings. */
void setUp (Tz48Tdm8PadDeck& deck, double swingPercent = 50.0, int noteRepeat = 0, double rate = 48000.0)
{
    deck.prepare (rate, 1);
    // Every other converter parameter keeps its default, so only swing and note repeat differ
    // between tests.
    EngineParams p;
    p.seqSwing = swingPercent;
    p.noteRpt = noteRepeat;
    deck.setConverterParams (p);
}

/** Sample indices at which the sequencer moved to a new step, over n samples. */
std::vector<std::pair<int, int>> stepChanges (Tz48Tdm8PadDeck& deck, int n, double bpm)
{
    // Rendering one sample per call places each change at an exact sample index; each entry is the
    // index and the step it moved to. The entry at index 0 appears whenever displayStep started at
    // something other than step 0.
    std::vector<std::pair<int, int>> changes;
    int shown = deck.displayStep.load();
    for (int i = 0; i < n; ++i)
    {
        renderDry (deck, 1, true, bpm);
        const int step = deck.displayStep.load();
        if (step != shown)
            changes.emplace_back (i, step);
        shown = step;
    }
    return changes;
}
} // namespace

// At 120 BPM a sixteenth is 6000 samples and a pair of them 12000. Swing 75 % puts the off-beat
// step at 0.75 × 12000 = 9000, step 2 lands back on the grid at 12000, and the next pair repeats
// at 21000 and 24000. Rendering 24001 samples includes the change at 24000.
TEST (PadDeckSequencer, SwungStepPositionsAt120Bpm)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck, 75.0);
    deck.loadPatternPreset (4);
    const auto changes = stepChanges (deck, 24001, 120.0);
    ASSERT_GE (changes.size(), 5u);
    EXPECT_EQ (changes[0], std::make_pair (0, 0));
    EXPECT_EQ (changes[1], std::make_pair (9000, 1));
    EXPECT_EQ (changes[2], std::make_pair (12000, 2));
    EXPECT_EQ (changes[3], std::make_pair (21000, 3));
    EXPECT_EQ (changes[4], std::make_pair (24000, 4));
}

TEST (PadDeckSequencer, TempoAndSwingAreClamped)
{
    struct Case { double bpm, swing; int secondStepAt; };
    // Worked positions: 40 BPM gives 48000 × 60 / 40 / 4 = 18000, 240 BPM gives 3000, swing 50 %
    // gives 6000, 75 % gives 9000, and 93 BPM gives 7741.9, first reached at sample 7742. Exactly
    // two changes within secondStepAt + 1 samples means nothing else moved the step earlier.
    const Case cases[] = {
        { 20.0, 50.0, 18000 },   // behaves as 40 BPM: a sixteenth of 18000 samples
        { 300.0, 50.0, 3000 },   // behaves as 240 BPM
        { 120.0, 40.0, 6000 },   // swing 40 % behaves as 50 %
        { 120.0, 90.0, 9000 },   // swing 90 % behaves as 75 %
        { std::numeric_limits<double>::quiet_NaN(), 50.0, 7742 }, // no tempo: 93 BPM
    };
    for (const auto& c : cases)
    {
        Tz48Tdm8PadDeck deck;
        setUp (deck, c.swing);
        const auto changes = stepChanges (deck, c.secondStepAt + 1, c.bpm);
        ASSERT_EQ (changes.size(), 2u) << c.bpm << " " << c.swing;
        EXPECT_EQ (changes[1].first, c.secondStepAt) << c.bpm << " " << c.swing;
    }
}

TEST (PadDeckSequencer, EachPatternPlaysItsHitsOncePerBar)
{
    for (int pattern = 0; pattern < numPatternPresets; ++pattern)
    {
        Tz48Tdm8PadDeck deck;
        setUp (deck, 62.0);
        deck.loadPatternPreset (pattern);

        std::array<int, 8> starts {};
        // A beat at 240 BPM is 12000 samples, so four beats make one bar of sixteen 3000-sample
        // steps.
        const int bar = 4 * 12000; // 240 BPM
        for (int i = 0; i < bar; ++i)
        {
            renderDry (deck, 1, true, 240.0);
            // A pad counts as started on each sample where samplesSinceTrigger reads 0. The
            // expected count is the number of nonzero cells in that pad's preset row, so swing at
            // 62 % must neither add nor drop a hit.
            for (size_t pad = 0; pad < 8; ++pad)
                starts[pad] += deck.samplesSinceTrigger[pad] == 0 ? 1 : 0;
        }
        for (size_t pad = 0; pad < 8; ++pad)
        {
            int expected = 0;
            for (const auto v : patternPresets[(size_t) pattern][pad])
                expected += v != 0 ? 1 : 0;
            EXPECT_EQ (starts[pad], expected) << "pattern " << pattern + 1 << " pad " << pad + 1;
        }
    }
}

TEST (PadDeckSequencer, StepVelocityIsTheGridValue)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    // The first playing sample fires step 0 on pad 0 at velocity 118 / 127. Rendering while
    // stopped puts displayStep back to -1.
    renderDry (deck, 1, true, 120.0);
    EXPECT_FLOAT_EQ (deck.voices[0].velocity, 118.0f / 127.0f);
    EXPECT_EQ (deck.displayStep.load(), 0);
    renderDry (deck, 1, false, 120.0);
    EXPECT_EQ (deck.displayStep.load(), -1);
}

TEST (PadDeckNoteRepeat, RollRetriggersAtTickSpacing)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck, 50.0, 5); // "1/32 Roll": a sixteenth at 93 BPM, two ticks per cycle
    deck.setPadHeld (0, 0.8f);

    // At 93 BPM the sixteenth is 7741.94 samples. Two ticks per cycle give a tick every 3870.97
    // samples, so restarts fall at ceil of 3870.97, 7741.94 and so on: 3871, 7742, 11613, 15484,
    // 19355.
    const double period = 48000.0 * 60.0 / 93.0 * 0.25;
    std::vector<int> restarts;
    for (int i = 0; i < 20000; ++i)
    {
        renderDry (deck, 1, false, 93.0);
        // The test treats a voice position of exactly 1.0 after a one-sample render as a restart
        // on that sample.
        if (deck.voices[0].active && deck.voices[0].position == 1.0) // restarted this sample
            restarts.push_back (i);
    }
    ASSERT_GE (restarts.size(), 4u);
    for (size_t k = 0; k < restarts.size(); ++k)
        EXPECT_EQ (restarts[k], static_cast<int> (std::ceil ((double) (k + 1) * period * 0.5))) << k;
    EXPECT_FLOAT_EQ (deck.voices[0].velocity, 0.8f);
    EXPECT_NEAR (period, 7741.94, 0.01);
}

TEST (PadDeckNoteRepeat, FreshlyStartedPadIsSkippedUntilTheSpacing)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck, 50.0, 5);
    deck.setPadHeld (0, 0.8f);
    renderDry (deck, 3000, false, 93.0); // holds from sample 0; no tick yet
    // The trigger lands 871 samples before the tick at 3871. That is closer than the spacing of
    // 1935, a quarter of the sixteenth, so that tick must not restart the pad.
    deck.triggerPad (0, 0.5f);           // started at 3000: 871 samples before the tick at 3871
    std::vector<int> restarts;
    for (int i = 3000; i < 8000; ++i)
    {
        renderDry (deck, 1, false, 93.0);
        if (deck.voices[0].position == 1.0)
            restarts.push_back (i);
    }
    ASSERT_EQ (restarts.size(), 2u);
    EXPECT_EQ (restarts[0], 3000); // the trigger itself
    EXPECT_EQ (restarts[1], 7742); // the next tick; the one at 3871 was skipped (spacing 1935)
}

TEST (PadDeckNoteRepeat, ReleaseStopsRepeating)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck, 50.0, 5);
    deck.setPadHeld (0, 1.0f);
    // 4000 samples passes the first tick at 3871, so repeating has begun. A hold at velocity 0
    // then clears repeatActive within the next sample.
    renderDry (deck, 4000, false, 93.0);
    EXPECT_TRUE (deck.repeatActive);
    deck.setPadHeld (0, 0.0f);
    renderDry (deck, 1, false, 93.0);
    EXPECT_FALSE (deck.repeatActive);
}

TEST (PadDeckVoices, ClosedHatChokesOpenHatWithinItsFade)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    deck.triggerPad (7, 1.0f);
    renderDry (deck, 100);
    ASSERT_TRUE (deck.voices[7].active);
    deck.triggerPad (6, 1.0f);

    // Per-sample decay of the choked open hat: a time constant of 48000 × 0.0014 = 67.2 samples.
    // The loop checks that the voice gain follows this product exactly on every sample while the
    // voice stays active.
    const float coefficient = static_cast<float> (std::exp (-1.0 / (48000.0 * 0.0014)));
    float gain = 1.0f;
    int samples = 0;
    while (deck.voices[7].active && samples < 5000)
    {
        renderDry (deck, 1);
        gain *= coefficient;
        ++samples;
        if (deck.voices[7].active)
        {
            ASSERT_FLOAT_EQ (deck.voices[7].gain, gain);
        }
    }
    EXPECT_LT (gain, 1.0e-4f);
    // The voice stops once its gain falls below 1e-4, after about ln(1e4) × 67.2 ≈ 619 samples.
    // The closed hat on pad 6 keeps playing.
    EXPECT_NEAR (samples, 619, 2); // ln(1e-4) x 67.2 samples
    EXPECT_TRUE (deck.voices[6].active);
}

TEST (PadDeckVoices, ThreeFrameSampleNeverSounds)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    auto bank = constantBank (64, 0.5f);
    bank->samples[2] = { 0.9f, 0.9f, 0.9f };
    PadDeckTestAccess::publish (deck, bank);

    // The direct buffer is prefilled with 1.0, so the zero checks show that render overwrote it
    // rather than leaving it untouched.
    std::vector<float> direct (16, 1.0f);
    std::array<float*, 8> directs {};
    directs[2] = direct.data();
    deck.triggerPad (2, 1.0f);
    renderDry (deck, 16, false, 120.0, directs.data());
    EXPECT_FALSE (deck.voices[2].active);
    for (const float x : direct)
        EXPECT_EQ (x, 0.0f);
    EXPECT_EQ (deck.meterLevel[2].load(), 0.0f);
    EXPECT_EQ (deck.playhead[2].load(), -1.0f);
}

TEST (PadDeckVoices, ExtremeChopsStayInsideTheSample)
{
    // Every window, even a start past the end written straight into the fields, must play from
    // inside the sample.
    const std::pair<float, float> windows[] = {
        { 0.0f, 1.0f }, { 0.96f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 0.0f }, { 0.0f, 0.0f }, { -5.0f, 7.0f },
        { 1.0e30f, -1.0e30f }, { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() },
    };
    // Covers every frame count, chop window and direction, with tune +12 and the start and end
    // values written straight into the fields. Each 500-sample block must keep the position finite
    // and inside [-2, frames + 1], and the output no louder than the 0.5 sample level. By the end
    // of the 2000 samples the voice must have stopped.
    for (const size_t frames : { 4u, 5u, 17u, 1000u })
    {
        for (const auto& [start, end] : windows)
        {
            for (const bool reverse : { false, true })
            {
                Tz48Tdm8PadDeck deck;
                setUp (deck);
                PadDeckTestAccess::publish (deck, constantBank (frames, 0.5f));
                deck.padChopStart[0].store (start, relaxed);
                deck.padChopEnd[0].store (end, relaxed);
                deck.setPadReverse (0, reverse);
                deck.setPadTune (0, 12.0f);
                deck.noteOn (0, 1.0f);
                std::vector<float> l (2000), r (2000);
                for (int block = 0; block < 4; ++block)
                {
                    deck.render (l.data(), r.data(), 500, false, 120.0, true, false, nullptr, nullptr, nullptr, nullptr);
                    const double pos = deck.voices[0].position;
                    EXPECT_TRUE (std::isfinite (pos));
                    EXPECT_GE (pos, -2.0) << frames << " " << start << " " << end;
                    EXPECT_LE (pos, (double) frames + 1.0) << frames << " " << start << " " << end;
                    for (int i = 0; i < 500; ++i)
                        ASSERT_LE (std::abs (l[(size_t) i]), 0.5f);
                }
                EXPECT_FALSE (deck.voices[0].active);
            }
        }
    }
}

TEST (PadDeckVoices, NonFiniteTuneNeverIndexesTheSample)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    // A NaN tune sent through the setter falls back to a ratio of 1.
    deck.setPadTune (0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (deck.padTuneRatio[0].load(), 1.0f);

    // A ratio that is not a number (written past the setter) stops the voice at once.
    for (const float ratio : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        deck.padTuneRatio[1].store (ratio, relaxed);
        deck.noteOn (1, 1.0f);
        std::vector<float> l (64), r (64);
        deck.render (l.data(), r.data(), 64, false, 120.0, true, true, nullptr, nullptr, nullptr, nullptr);
        EXPECT_FALSE (deck.voices[1].active);
        for (const float x : l)
            EXPECT_TRUE (std::isfinite (x));
    }

    // A NaN pitch in the converter parameters likewise leaves pitchRatio at 1.
    EngineParams p;
    p.pitchSt = std::numeric_limits<double>::quiet_NaN();
    deck.setConverterParams (p);
    EXPECT_EQ (deck.pitchRatio, 1.0);
}

TEST (PadDeckVoices, ReversedPadStartsAtWindowEndSilently)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    PadDeckTestAccess::publish (deck, constantBank (1001, 0.5f));
    // With 1001 frames the window runs from 0.2 × 1000 = 200 to 0.6 × 1000 = 600. Played in
    // reverse, it starts at 600 and steps back one frame per sample, reaching 598 after two
    // samples. The second output sample is one sixteenth of 0.5, the first step of a 16-sample
    // edge fade.
    deck.setPadChop (0, 0.2f, 0.6f);
    deck.setPadReverse (0, true);
    deck.triggerPad (0, 1.0f);
    std::array<float, 2> out {};
    std::array<float*, 8> directs { out.data() };
    renderDry (deck, 2, false, 120.0, directs.data());
    EXPECT_EQ (out[0], 0.0f);            // fade 0 at the window edge
    EXPECT_NEAR (out[1], 0.5f / 16.0f, 1e-6f);
    EXPECT_DOUBLE_EQ (deck.voices[0].position, 598.0);
}

TEST (PadDeckRender, EmptyBlockStillDecaysTheMeters)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    deck.noteOn (0, 1.0f);
    renderDry (deck, 256);
    const float level = deck.meterLevel[0].load();
    ASSERT_GT (level, 0.0f);
    float l = 0.0f, env = 5.0f, mod = 5.0f;
    // A zero-length block still applies one meter decay step of 0.86 and writes 0 to the env and
    // mod outputs, which start at 5.
    deck.render (&l, nullptr, 0, false, 120.0, true, true, nullptr, &env, &mod, nullptr);
    EXPECT_FLOAT_EQ (deck.meterLevel[0].load(), level * 0.86f);
    EXPECT_EQ (env, 0.0f);
    EXPECT_EQ (mod, 0.0f);
}

TEST (PadDeckRender, ModulatorRunsEverySixteenSamplesFromTheBlockStart)
{
    // The modulator steps at samples 0, 16, 32 and so on of each block. A 100-sample block
    // therefore steps ceil(100 / 16) = 7 times and a 512-sample block 32 times. At modRate 1 the
    // phase advances 16 / 48000 per step.
    for (const auto& [block, steps] : { std::pair { 100, 7 }, std::pair { 512, 32 } })
    {
        Tz48Tdm8PadDeck deck;
        setUp (deck);
        EngineParams p;
        p.modRate = 1.0;
        deck.setConverterParams (p);
        std::vector<float> l ((size_t) block);
        deck.render (l.data(), nullptr, block, false, 120.0, true, true, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NEAR (deck.modPhase, steps * 16.0 / 48000.0, 1e-12) << block;
    }
}

TEST (PadDeckRender, AddingPathLeavesOutputsUntouchedWhenSilent)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    std::vector<float> l (64, 0.25f), r (64, -0.25f), d (64, 3.0f);
    std::array<float*, 8> directs { nullptr, d.data() };
    // With no voice sounding, this call leaves l and r exactly as they were, while the direct
    // output passed for pad 1 is still cleared to zero.
    deck.render (l.data(), r.data(), 64, false, 120.0, false, true, nullptr, nullptr, nullptr, directs.data());
    for (size_t i = 0; i < 64; ++i)
    {
        EXPECT_EQ (l[i], 0.25f);
        EXPECT_EQ (r[i], -0.25f);
        EXPECT_EQ (d[i], 0.0f);
    }
}

TEST (PadDeckRender, DryPathPansAndMatchesDirectOutputs)
{
    Tz48Tdm8PadDeck deck;
    setUp (deck);
    PadDeckTestAccess::publish (deck, constantBank (1000, 0.5f));
    deck.noteOn (6, 1.0f); // pan -0.55
    std::vector<float> l (64), r (64), mono (64), d (64);
    std::array<float*, 8> directs {};
    directs[6] = d.data();
    deck.render (l.data(), r.data(), 64, false, 120.0, true, false, mono.data(), nullptr, nullptr, directs.data());
    // Past the 16-sample edge fade the voice is 0.5.
    EXPECT_FLOAT_EQ (d[40], 0.5f);
    // At pan -0.55 the left gain is (1 + 0.55) × 0.5 and the right gain (1 - 0.55) × 0.5. Mono is
    // their mean: (0.3875 + 0.1125) / 2 = 0.25.
    EXPECT_FLOAT_EQ (l[40], 0.5f * 1.55f * 0.5f);
    EXPECT_FLOAT_EQ (r[40], 0.5f * 0.45f * 0.5f);
    EXPECT_FLOAT_EQ (mono[40], 0.25f);
    EXPECT_FLOAT_EQ (deck.meterLevel[6].load(), 0.5f);
    EXPECT_FLOAT_EQ (deck.meterVelocity[6].load(), 1.0f);
    // After 64 samples on a 1000-frame sample, the playhead reads the position divided by the last
    // index, 999.
    EXPECT_NEAR (deck.playhead[6].load(), 64.0f / 999.0f, 1e-6f);
}

TEST (PadDeckRender, ConverterPathKeepsTailsRunningAndSplitsLikeOneBlock)
{
    auto run = [] (int blockSize) {
        Tz48Tdm8PadDeck deck;
        setUp (deck);
        deck.triggerPad (0, 1.0f);
        deck.triggerPad (4, 0.7f);
        std::vector<float> out;
        std::vector<float> l ((size_t) blockSize), r ((size_t) blockSize);
        for (int done = 0; done < 4096; done += blockSize)
        {
            deck.render (l.data(), r.data(), blockSize, false, 120.0, true, true, nullptr, nullptr, nullptr, nullptr);
            out.insert (out.end(), l.begin(), l.end());
        }
        return out;
    };
    const auto whole = run (4096);
    // Sixteen 256-sample blocks must reproduce the single 4096-sample block bit for bit. The
    // energy check confirms that both voices actually sounded.
    const auto split = run (256); // a multiple of 16: the modulator grid is the same
    ASSERT_EQ (whole.size(), split.size());
    double energy = 0.0;
    for (size_t i = 0; i < whole.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (whole[i]));
        EXPECT_EQ (whole[i], split[i]) << i;
        energy += (double) whole[i] * whole[i];
    }
    EXPECT_GT (energy, 1.0);
}
