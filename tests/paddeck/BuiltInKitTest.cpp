/*
 * Checks the synthesised built-in kit: per-pad frame counts at several rates, including a
 * 64-sample floor, and that `prepare` builds the kit at the deck's rate. Synthesis must be
 * bit-identical whatever ran before, and the kick's first sample must follow the stated formula.
 * Every pad must be finite and peak between 0.1 and 1. A bank taken from the exchange must stay
 * unchanged after the kit is replaced.
 */
#include "PadDeckTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

using namespace quillmarsh::tz48;

namespace
{
// One rate paired with the expected frame count of each of the eight pads.
struct KitLengthCase
{
    double rate;
    std::array<int, 8> frames;
};
} // namespace

TEST (BuiltInKit, SampleCountsFollowTheRate)
{
    // Counts scale with the rate: pad 1 has 3360 frames at 8000 Hz (0.42 s), and 0.42 s at 48000
    // Hz is 20160. At 100 Hz that would be 42 frames, so the floor of 64 applies. Pad 3 lasts 5440
    // / 8000 = 0.68 s, which is 68 frames at 100 Hz and above the floor.
    const KitLengthCase cases[] = {
        { 8000.0, { 3360, 4400, 5440, 2400, 2880, 1280, 960, 3840 } },
        { 48000.0, { 20160, 26400, 32640, 14400, 17280, 7680, 5760, 23040 } },
        { 100.0, { 64, 64, 68, 64, 64, 64, 64, 64 } }, // the 64-sample floor; the 0.68 s sub still has 68
    };

    for (const auto& c : cases)
    {
        Tz48Tdm8PadDeck deck;
        deck.synthesiseBuiltInKit (c.rate);
        for (int pad = 0; pad < 8; ++pad)
        {
            float lo = 0.0f, hi = 0.0f;
            // Only the returned frame count is checked, so a single column is enough.
            EXPECT_EQ (deck.getPadWaveform (pad, &lo, &hi, 1, nullptr), c.frames[(size_t) pad])
                << "rate " << c.rate << " pad " << pad + 1;
        }
    }
}

TEST (BuiltInKit, PrepareSynthesisesTheKitAtTheDeckRate)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    double lengthMs = 0.0;
    float lo = 0.0f, hi = 0.0f;
    EXPECT_EQ (deck.getPadWaveform (0, &lo, &hi, 1, &lengthMs), 3360);
    // 3360 frames at 8000 Hz is 3360 / 8 = 420 ms.
    EXPECT_NEAR (lengthMs, 420.0, 1e-9);
}

TEST (BuiltInKit, TwoPreparesGiveBitIdenticalKits)
{
    Tz48Tdm8PadDeck a, b;
    a.prepare (48000.0, 1);
    b.prepare (96000.0, 1);
    // b was prepared at 96000 Hz first and is now prepared with a different second argument, yet
    // it must match a byte for byte.
    b.prepare (48000.0, 7); // the noise generator restarts, whatever ran before
    for (int pad = 0; pad < 8; ++pad)
    {
        const auto x = readPad (a, pad);
        const auto y = readPad (b, pad);
        ASSERT_EQ (x.size(), y.size());
        EXPECT_EQ (0, std::memcmp (x.data(), y.data(), x.size() * sizeof (float))) << "pad " << pad + 1;
    }
}

TEST (BuiltInKit, FirstKickSampleCarriesTheSweptPhase)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        Tz48Tdm8PadDeck deck;
        deck.synthesiseBuiltInKit (fs);
        const auto kick = readPad (deck, 0);
        // The first kick sample is the sine of one phase step at 222 Hz (2π·222/fs), offset by
        // 0.35, driven by 1.45 into tanh and scaled by 0.92; the phase step depends on fs, hence
        // three rates.
        const double expected = std::tanh ((std::sin (2.0 * std::numbers::pi * 222.0 / fs) + 0.35) * 1.45) * 0.92;
        EXPECT_FLOAT_EQ (kick[0], static_cast<float> (expected)) << fs;
    }
}

TEST (BuiltInKit, EverySoundIsBoundedAndAudible)
{
    Tz48Tdm8PadDeck deck;
    deck.synthesiseBuiltInKit (48000.0);
    for (int pad = 0; pad < 8; ++pad)
    {
        float peak = 0.0f;
        for (const float x : readPad (deck, pad))
        {
            ASSERT_TRUE (std::isfinite (x));
            peak = std::max (peak, std::abs (x));
        }
        // Each pad must stay within full scale and still reach above 0.1 so it is audible.
        EXPECT_LE (peak, 1.0f) << pad;
        EXPECT_GT (peak, 0.1f) << pad;
    }
}

TEST (BuiltInKit, ReplacingTheKitLeavesAReaderHoldingTheOldOne)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    // `old` holds the bank that was current before the second prepare, and it is read after that
    // prepare.
    auto old = PadDeckTestAccess::exchange (deck).currentBank();
    const auto before = old->samples[0];
    deck.prepare (8000.0, 1);
    EXPECT_EQ (old->samples[0], before); // still alive and unchanged
    // The new current bank is the 8000 Hz kit, whose pad 1 has 3360 frames.
    EXPECT_EQ (readPad (deck, 0).size(), 3360u);
}
