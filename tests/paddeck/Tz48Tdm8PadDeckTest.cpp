/*
 * Tests the eight-pad deck's settings, sample bank and step patterns through its public atomics
 * and methods. Setters sanitise their input on the calling thread: pads outside 0..7 are ignored,
 * values are clamped, and non-finite numbers fall back to neutral values. Triggers are queued as
 * pending velocities until render starts the voice. Sample loading resamples to the prepared rate,
 * cuts names by bytes and switches the deck to a user bank, which copyStateFrom carries over to
 * another deck. Waveform reads reduce a pad's sample to min/max columns.
 */
#include "PadDeckTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quillmarsh::tz48;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();
constexpr float infF = std::numeric_limits<float>::infinity();
// Each test runs on one thread, so relaxed loads see the setters' stores.
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

TEST (PadDeckSettings, ChopClamps)
{
    struct Case { float start, end, wantStart, wantEnd; };
    // The expected values show the start held within 0..0.96 and the end kept between start + 0.02
    // and 1. For example, 0.2..0.1 becomes 0.2..0.22, and an infinite start, like NaN, opens at 0.
    const Case cases[] = {
        { 0.99f, 0.5f, 0.96f, 0.98f },
        { 0.5f, 2.0f, 0.5f, 1.0f },
        { -1.0f, 0.0f, 0.0f, 0.02f },
        { 0.2f, 0.1f, 0.2f, 0.22f },
        { nanF, 0.5f, 0.0f, 0.5f },   // a start that is not a number opens from the beginning
        { 0.3f, nanF, 0.3f, 1.0f },
        { nanF, nanF, 0.0f, 1.0f },   // the whole sample
        { infF, -infF, 0.0f, 0.02f },
    };
    Tz48Tdm8PadDeck deck;
    for (const auto& c : cases)
    {
        deck.setPadChop (3, c.start, c.end);
        EXPECT_FLOAT_EQ (deck.padChopStart[3].load (relaxed), c.wantStart) << c.start << " " << c.end;
        EXPECT_FLOAT_EQ (deck.padChopEnd[3].load (relaxed), c.wantEnd) << c.start << " " << c.end;
    }
}

TEST (PadDeckSettings, TuneAndGainClampAndNeutraliseNonFiniteValues)
{
    struct Case { float in, tune, gainDb; };
    // Tune clamps to −24..12 semitones and gain to −24..6 dB, so 20 gives 12 and 6; any non-finite
    // value resets both to 0.
    const Case cases[] = {
        { 7.0f, 7.0f, 6.0f },
        { -30.0f, -24.0f, -24.0f },
        { 20.0f, 12.0f, 6.0f },
        { nanF, 0.0f, 0.0f },
        { infF, 0.0f, 0.0f },
        { -infF, 0.0f, 0.0f },
    };
    Tz48Tdm8PadDeck deck;
    for (const auto& c : cases)
    {
        deck.setPadTune (2, c.in);
        deck.setPadGain (2, c.in);
        EXPECT_FLOAT_EQ (deck.padTuneSemitones[2].load (relaxed), c.tune) << c.in;
        // The ratio is derived as 2^(semitones/12): −24 gives 0.25 and 12 gives 2.
        EXPECT_FLOAT_EQ (deck.padTuneRatio[2].load (relaxed), std::exp2 (c.tune / 12.0f)) << c.in;
        EXPECT_FLOAT_EQ (deck.padGainDb[2].load (relaxed), c.gainDb) << c.in;
        EXPECT_FLOAT_EQ (deck.padGainLinear[2].load (relaxed), std::pow (10.0f, c.gainDb / 20.0f)) << c.in;
    }
}

TEST (PadDeckSettings, OutOfRangePadsAreIgnored)
{
    Tz48Tdm8PadDeck deck;
    // 8 is the first index past the eight pads, and every call below must leave every pad at its
    // defaults.
    for (const int pad : { -1, 8, 100 })
    {
        deck.triggerPad (pad, 1.0f);
        deck.setPadTune (pad, 5.0f);
        deck.setPadChop (pad, 0.5f, 0.6f);
        deck.setPadGain (pad, -6.0f);
        deck.setPadReverse (pad, true);
        deck.setPadHeld (pad, 1.0f);
        deck.noteOn (pad, 1.0f);
        deck.noteOff (pad);
    }
    for (int pad = 0; pad < 8; ++pad)
    {
        EXPECT_EQ (deck.pendingVelocity[(size_t) pad].load (relaxed), 0.0f);
        EXPECT_EQ (deck.padTuneSemitones[(size_t) pad].load (relaxed), 0.0f);
        EXPECT_EQ (deck.padChopStart[(size_t) pad].load (relaxed), 0.0f);
        EXPECT_EQ (deck.padGainDb[(size_t) pad].load (relaxed), 0.0f);
        EXPECT_FALSE (deck.padReverse[(size_t) pad].load (relaxed));
        EXPECT_EQ (deck.uiHeld[(size_t) pad].load (relaxed), 0.0f);
        EXPECT_FALSE (deck.voices[(size_t) pad].active);
    }
}

TEST (PadDeckSettings, TriggerAndHoldLevels)
{
    Tz48Tdm8PadDeck deck;
    // Trigger velocity clamps to 0.05..1, and NaN takes the floor of 0.05, so a trigger is never
    // silent.
    deck.triggerPad (0, 0.0f);
    EXPECT_FLOAT_EQ (deck.pendingVelocity[0].load (relaxed), 0.05f);
    deck.triggerPad (1, 3.0f);
    EXPECT_FLOAT_EQ (deck.pendingVelocity[1].load (relaxed), 1.0f);
    deck.triggerPad (2, nanF);
    EXPECT_FLOAT_EQ (deck.pendingVelocity[2].load (relaxed), 0.05f);

    // A nonzero hold below 0.05 is raised to 0.05, while 0, negative values and NaN all mean
    // released.
    deck.setPadHeld (3, 0.01f);
    EXPECT_FLOAT_EQ (deck.uiHeld[3].load (relaxed), 0.05f);
    deck.setPadHeld (3, 0.0f);
    EXPECT_EQ (deck.uiHeld[3].load (relaxed), 0.0f);
    deck.setPadHeld (3, 0.7f);
    deck.setPadHeld (3, -1.0f);
    EXPECT_EQ (deck.uiHeld[3].load (relaxed), 0.0f);
    deck.setPadHeld (3, nanF);
    EXPECT_EQ (deck.uiHeld[3].load (relaxed), 0.0f);

    deck.noteOn (4, 0.5f);
    EXPECT_FLOAT_EQ (deck.midiHeld[4].load (relaxed), 0.5f);
    deck.setPadHeld (5, 0.6f);
    deck.allNotesOff();
    EXPECT_EQ (deck.midiHeld[4].load (relaxed), 0.0f);
    EXPECT_EQ (deck.uiHeld[5].load (relaxed), 0.0f);
    // allNotesOff only clears the held levels; voices already started keep sounding.
    EXPECT_TRUE (deck.voices[4].active); // voices play on
}

TEST (PadDeckSettings, PendingTriggerStartsThePadOnce)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    deck.triggerPad (0, 0.0f);
    // Rendering one sample consumes the pending velocity, starts the voice and counts that sample
    // since the trigger.
    renderDry (deck, 1);
    EXPECT_TRUE (deck.voices[0].active);
    EXPECT_FLOAT_EQ (deck.voices[0].velocity, 0.05f);
    EXPECT_EQ (deck.pendingVelocity[0].load (relaxed), 0.0f);
    EXPECT_EQ (deck.samplesSinceTrigger[0], 1u);
}

TEST (PadDeckSettings, ClosedHatChokesOpenHatOnly)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    // Pad 7 is the open hat (its name is OP-HAT*). Starting pad 6 afterwards chokes it, but pad 6
    // is never choked, whatever the order.
    deck.noteOn (7, 1.0f);
    deck.noteOn (6, 1.0f);
    EXPECT_TRUE (deck.voices[7].choked);
    EXPECT_FALSE (deck.voices[6].choked);

    Tz48Tdm8PadDeck other;
    other.prepare (48000.0, 1);
    other.noteOn (6, 1.0f);
    other.noteOn (7, 1.0f);
    EXPECT_FALSE (other.voices[6].choked);
    EXPECT_FALSE (other.voices[7].choked);
}

TEST (PadDeckBank, NamesClampThePadAndFollowTheBank)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    // Pad indices clamp to 0..7, so 9 names pad 7 and −3 names pad 0.
    EXPECT_EQ (deck.getPadName (9), "OP-HAT*");
    EXPECT_EQ (deck.getPadName (-3), "KICK");
    EXPECT_EQ (deck.getPadName (2), "808 SUB");

    std::vector<float> tone (1000, 0.25f);
    // An empty name falls back to USER P plus the one-based pad number, and the load engages a
    // user bank.
    deck.loadPadSample (2, tone.data(), nullptr, 1000, 48000.0, "");
    EXPECT_EQ (deck.getPadName (2), "USER P3");
    EXPECT_TRUE (deck.userBankEngaged.load());
    deck.loadPadSample (0, tone.data(), nullptr, 1000, 48000.0, "KICK DRUM BIG ONE");
    // Names are cut to ten bytes: KICK DRUM BIG ONE becomes KICK DRUM with its trailing space.
    EXPECT_EQ (deck.getPadName (0), "KICK DRUM ");
    EXPECT_EQ (deck.getPadName (2), "USER P3"); // the other pads of the current bank stay

    deck.revertToBuiltInKit();
    EXPECT_EQ (deck.getPadName (0), "KICK");
    EXPECT_FALSE (deck.userBankEngaged.load());
}

TEST (PadDeckBank, NameIsCutWithoutSplittingACharacter)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    std::vector<float> tone (100, 0.25f);
    // Nine ASCII bytes then a two-byte character: ten bytes would split it.
    deck.loadPadSample (1, tone.data(), nullptr, 100, 48000.0, "ABCDEFGHI\xC3\xA9XYZ");
    EXPECT_EQ (deck.getPadName (1), "ABCDEFGHI");
    deck.loadPadSample (1, tone.data(), nullptr, 100, 48000.0, "ABCDEFGH\xC3\xA9XYZ");
    EXPECT_EQ (deck.getPadName (1), "ABCDEFGH\xC3\xA9");
}

TEST (PadDeckBank, WaveformColumns)
{
    Tz48Tdm8PadDeck deck; // not prepared: the built-in bank is still empty
    std::vector<float> lo (176, 9.0f), hi (176, 9.0f);
    double ms = -1.0;
    // An empty pad returns zero frames, reports zero milliseconds and zero-fills every column,
    // overwriting the 9.0 sentinels.
    EXPECT_EQ (deck.getPadWaveform (0, lo.data(), hi.data(), 176, &ms), 0);
    EXPECT_EQ (ms, 0.0);
    for (size_t c = 0; c < 176; ++c)
        EXPECT_TRUE (lo[c] == 0.0f && hi[c] == 0.0f);

    auto bank = std::make_shared<SampleBank>();
    bank->samples[4] = { 0.1f, -0.5f, 0.7f };
    PadDeckTestAccess::publish (deck, bank);
    EXPECT_EQ (deck.getPadWaveform (4, lo.data(), hi.data(), 176, &ms), 3);
    // The unprepared deck times the three frames at 48 kHz: 3 × 1000 / 48000 = 0.0625 ms.
    EXPECT_NEAR (ms, 3000.0 / 48000.0, 1e-12);
    for (size_t c = 0; c < 176; ++c)
    {
        // With fewer frames than columns each column repeats one sample, frame c × 3 / 176; column
        // 100 maps to 300 / 176 = 1, so lo and hi are both −0.5.
        const float want = bank->samples[4][c * 3 / 176];
        EXPECT_EQ (lo[c], want) << c;
        EXPECT_EQ (hi[c], want) << c;
    }

    // Guards: bad pad, null outputs, no columns.
    EXPECT_EQ (deck.getPadWaveform (8, lo.data(), hi.data(), 176, &ms), 0);
    EXPECT_EQ (deck.getPadWaveform (4, nullptr, hi.data(), 176, &ms), 0);
    EXPECT_EQ (deck.getPadWaveform (4, lo.data(), hi.data(), 0, &ms), 0);
    EXPECT_EQ (ms, 0.0);
}

TEST (PadDeckBank, WaveformColumnsTakeMinAndMax)
{
    Tz48Tdm8PadDeck deck;
    auto bank = std::make_shared<SampleBank>();
    // The pattern −1.5, −0.5, 0.5, 1.5 repeats four times, so each column of eight frames spans
    // the full range.
    for (int i = 0; i < 16; ++i)
        bank->samples[0].push_back (static_cast<float> (i % 4) - 1.5f);
    PadDeckTestAccess::publish (deck, bank);
    float lo[2], hi[2];
    EXPECT_EQ (deck.getPadWaveform (0, lo, hi, 2, nullptr), 16);
    EXPECT_EQ (lo[0], -1.5f);
    EXPECT_EQ (hi[0], 1.5f);
    EXPECT_EQ (lo[1], -1.5f);
    EXPECT_EQ (hi[1], 1.5f);
}

TEST (PadDeckBank, LoadPadSampleResamplesAndFadesOut)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);

    std::vector<float> left (9600), right (9600);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = static_cast<float> (i) / 9600.0f;
        right[i] = 0.0f;
    }
    deck.loadPadSample (5, left.data(), right.data(), 9600, 96000.0, "RAMP");
    const auto s = readPad (deck, 5);
    // A 96 kHz source on a 48 kHz deck keeps every other frame: 9600 becomes 4800.
    ASSERT_EQ (s.size(), 4800u); // ratio 2
    // Channels are averaged, and the right one is silent, so output frame 100 is source frame 200
    // halved.
    EXPECT_FLOAT_EQ (s[100], left[200] * 0.5f);
    EXPECT_EQ (s.back(), 0.0f);                                      // fade-out reaches silence
    // Output frame 4767 is 32 frames before the end of a 64-frame fade-out, so it carries half
    // gain on top of the channel halving.
    EXPECT_FLOAT_EQ (s[4800 - 33], left[9534] * 0.5f * 32.0f / 64.0f); // fade of 64 samples

    // Non-finite samples of a decoded file arrive as silence.
    std::vector<float> bad (64, nanF);
    deck.loadPadSample (6, bad.data(), nullptr, 64, 48000.0, "BAD");
    for (const float x : readPad (deck, 6))
        EXPECT_EQ (x, 0.0f);

    // Guards: too short, no data, bad pad; a non-finite source rate plays at the default rate.
    const auto before = readPad (deck, 5);
    // 15 frames is refused as too short. The null data and pad 9 are refused as well, so pad 5
    // keeps the ramp.
    deck.loadPadSample (5, left.data(), nullptr, 15, 48000.0, "SHORT");
    deck.loadPadSample (5, nullptr, nullptr, 1000, 48000.0, "NULL");
    deck.loadPadSample (9, left.data(), nullptr, 1000, 48000.0, "PAD");
    EXPECT_EQ (readPad (deck, 5), before);
    // A NaN source rate plays at the 48 kHz default, which matches the deck's rate, so all 1000
    // frames are kept unresampled.
    deck.loadPadSample (3, left.data(), nullptr, 1000, std::nan (""), "NAN RATE");
    EXPECT_EQ (readPad (deck, 3).size(), 1000u);
}

TEST (PadDeckBank, LongFilesAreCappedAtFiveSeconds)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    std::vector<float> data (48000 * 7, 0.1f);
    // Seven seconds at 48 kHz become eight-thousandths of the frames, and the cap of five seconds
    // at the deck's 8 kHz keeps 40000 of them.
    deck.loadPadSample (0, data.data(), nullptr, (int) data.size(), 48000.0, "LONG");
    EXPECT_EQ (readPad (deck, 0).size(), 40000u);
}

TEST (PadDeckBank, CopyStateFrom)
{
    Tz48Tdm8PadDeck live;
    live.prepare (48000.0, 1);
    std::vector<float> tone (500, 0.3f);
    live.loadPadSample (1, tone.data(), nullptr, 500, 48000.0, "TONE");
    live.setPadTune (0, -5.0f);
    live.setPadChop (1, 0.25f, 0.75f);
    live.setPadGain (2, -12.0f);
    live.setPadReverse (3, true);
    live.loadPatternPreset (2);
    // 200 is beyond the step velocity range and is expected back as 127 after the copy.
    live.stepGrid[4][3].store (200, relaxed);

    Tz48Tdm8PadDeck offline;
    offline.prepare (48000.0, 1);
    // The copy carries the user bank, pattern index, pad settings and step grid, including the
    // preset steps that were not edited.
    offline.copyStateFrom (live);
    EXPECT_EQ (offline.getPadName (1), "TONE");
    EXPECT_TRUE (offline.userBankEngaged.load());
    EXPECT_EQ (offline.patternIndex.load(), 2);
    EXPECT_FLOAT_EQ (offline.padTuneSemitones[0].load(), -5.0f);
    EXPECT_FLOAT_EQ (offline.padTuneRatio[0].load(), std::exp2 (-5.0f / 12.0f));
    EXPECT_FLOAT_EQ (offline.padChopStart[1].load(), 0.25f);
    EXPECT_FLOAT_EQ (offline.padChopEnd[1].load(), 0.75f);
    EXPECT_FLOAT_EQ (offline.padGainDb[2].load(), -12.0f);
    EXPECT_TRUE (offline.padReverse[3].load());
    EXPECT_EQ (offline.stepGrid[4][3].load(), 127);
    EXPECT_EQ (offline.stepGrid[6][0].load(), patternPresets[2][6][0]);

    // A deck on the built-in kit hands on no user bank.
    live.revertToBuiltInKit();
    // After the revert, the live deck holds the built-in kit, and the copy drops its user bank as
    // well.
    offline.copyStateFrom (live);
    EXPECT_FALSE (offline.userBankEngaged.load());
    EXPECT_EQ (offline.getPadName (1), "MIN9 EP");
}

TEST (PadDeckPatterns, PresetsAndNames)
{
    EXPECT_STREQ (Tz48Tdm8PadDeck::getPatternPresetName (0), "PAT 1: 93 BOOM-BAP");
    EXPECT_STREQ (Tz48Tdm8PadDeck::getPatternPresetName (3), "PAT 4: 808 BOUNCE");
    // Preset indices clamp to the five presets, so −2 names the first and 9 names the last.
    EXPECT_STREQ (Tz48Tdm8PadDeck::getPatternPresetName (-2), "PAT 1: 93 BOOM-BAP");
    EXPECT_STREQ (Tz48Tdm8PadDeck::getPatternPresetName (9), "PAT 5: CLEAR GRID");

    Tz48Tdm8PadDeck deck;
    EXPECT_EQ (deck.patternIndex.load(), 0);
    // A new deck starts on preset 0, so its grid already holds the boom-bap steps.
    EXPECT_EQ (deck.stepGrid[0][0].load(), 118);
    EXPECT_EQ (deck.stepGrid[6][13].load(), 72);

    // Loading index 7 clamps to preset 4, the clear grid, which zeroes every step.
    deck.loadPatternPreset (7);
    EXPECT_EQ (deck.patternIndex.load(), 4);
    for (const auto& row : deck.stepGrid)
        for (const auto& v : row)
            EXPECT_EQ (v.load(), 0);

    deck.loadPatternPreset (3);
    EXPECT_EQ (deck.stepGrid[4][8].load(), 125);
    EXPECT_EQ (deck.stepGrid[7][14].load(), 108);
}
