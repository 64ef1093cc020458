#include "paddeck/LoopSlicing.h"
#include "paddeck/Tz48Tdm8PadDeck.h"

#include "PadDeckTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
    SlicePoints equalPoints (int frames)
    {
        const int step = std::max (8, frames / 8);
        SlicePoints p {};
        for (int k = 0; k < 8; ++k)
            p[(size_t) k] = std::min (k * step, frames);
        p[8] = frames;
        return p;
    }

    /** Silence (or a low floor) with a DC burst from 2200 to 2400: an onset just past the first
        equal point of a 16384-frame loop. */
    std::vector<float> burstLoop (int frames, float floorLevel = 0.0f)
    {
        std::vector<float> x ((size_t) frames, floorLevel);
        for (int i = 2200; i < 2400 && i < frames; ++i)
            x[(size_t) i] = 0.5f;
        return x;
    }
} // namespace

TEST (LoopSlicing, ShortLoopsKeepEqualDivisions)
{
    // 100 frames: step 12, remainder in slice 8.
    std::vector<float> hundred (100, 0.3f);
    const SlicePoints expected100 { 0, 12, 24, 36, 48, 60, 72, 84, 100 };
    EXPECT_EQ (findSlicePoints (hundred.data(), nullptr, 100, 48000.0), expected100);

    // Below 64 frames the step stays 8 and points stop at the end.
    const SlicePoints expected20 { 0, 8, 16, 20, 20, 20, 20, 20, 20 };
    EXPECT_EQ (findSlicePoints (hundred.data(), nullptr, 20, 48000.0), expected20);

    // The onset of the burst is not searched for below 16384 frames.
    const auto loop = burstLoop (16383);
    EXPECT_EQ (findSlicePoints (loop.data(), nullptr, 16383, 48000.0), equalPoints (16383));

    // No left channel, or nothing at all.
    EXPECT_EQ (findSlicePoints (nullptr, nullptr, 40000, 48000.0), equalPoints (40000));
    EXPECT_EQ (findSlicePoints (nullptr, nullptr, -5, 48000.0), equalPoints (0));
}

TEST (LoopSlicing, PointsMoveOntoOnsetsAndQuietSamples)
{
    struct Case
    {
        const char* what;
        std::vector<float> left;
        std::vector<float> right;
        int32_t expectedPoint1;
    };

    auto withQuietSample = burstLoop (16384, 0.01f);
    withQuietSample[2150] = 0.0f;
    auto cancelling = burstLoop (16384);
    std::vector<float> inverted (cancelling.size());
    for (size_t i = 0; i < cancelling.size(); ++i)
        inverted[i] = -cancelling[i];

    const Case cases[] = {
        // The largest rise of 64-sample energy at a 32-sample hop is the window starting at 2176,
        // whose first sample is already silent.
        { "onset on silence", burstLoop (16384), {}, 2176 },
        // On a low floor the cut moves to the one strictly quieter sample within 48 frames.
        { "quietest sample", withQuietSample, {}, 2150 },
        // The mono source is the mean of both channels: an inverted right channel cancels the burst.
        { "stereo cancels", cancelling, inverted, 2048 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto points = findSlicePoints (c.left.data(), c.right.empty() ? nullptr : c.right.data(), 16384, 48000.0);
        auto expected = equalPoints (16384);
        expected[1] = c.expectedPoint1;
        EXPECT_EQ (points, expected);
    }
}

TEST (LoopSlicing, SilentLoopsKeepEqualDivisionsAtAnyLengthAndRate)
{
    for (int frames : { 16384, 50000, 480000 })
        for (double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, std::numeric_limits<double>::quiet_NaN(), 1.0e300 })
        {
            std::vector<float> silence ((size_t) frames, 0.0f);
            EXPECT_EQ (findSlicePoints (silence.data(), silence.data(), frames, rate), equalPoints (frames))
                << frames << " frames at " << rate;
        }
}

TEST (LoopSlicing, ResamplingAndFades)
{
    // A ramp read at ratio 2 with a half-step offset lands between frames.
    std::vector<float> ramp (10);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;
    std::vector<float> out (8);
    resampleImport (ramp.data(), nullptr, 10, 1, 1.5, out.data(), 8);
    const float expected[] = { 1.0f, 2.5f, 4.0f, 5.5f, 7.0f, 8.5f, 9.0f, 9.0f }; // held at the last frame
    for (size_t j = 0; j < out.size(); ++j)
        EXPECT_FLOAT_EQ (out[j], expected[j]) << j;

    // Samples that are not numbers import as silence.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> bad { nan, 1.0f, inf, 1.0f };
    resampleImport (bad.data(), nullptr, 4, 0, 1.0, out.data(), 4);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[2], 0.0f);

    // An absurd ratio cannot run the index past the end.
    resampleImport (ramp.data(), nullptr, 10, 0, 1.0e300, out.data(), 3);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 9.0f);

    std::vector<float> ones (16, 1.0f);
    applyImportFades (ones.data(), 16, true);
    const float faded[] = { 0.0f, 0.5f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5f, 0.0f };
    for (size_t j = 0; j < ones.size(); ++j)
        EXPECT_FLOAT_EQ (ones[j], faded[j]) << j;
}

TEST (LoopSlicing, AutoChopCutsEightSlicesOfAtLeastSixteenSamples)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);

    std::vector<float> ones (100, 1.0f);
    ASSERT_TRUE (deck.autoChopLoop (ones.data(), nullptr, 100, 48000.0));
    EXPECT_TRUE (deck.userBankEngaged.load());

    for (int pad = 0; pad < 8; ++pad)
    {
        EXPECT_EQ (deck.getPadName (pad), "SLICE " + std::to_string (pad + 1));
        const auto slice = readPad (deck, pad);
        ASSERT_EQ (slice.size(), 16u) << pad;
        // Fades of two samples at both ends.
        EXPECT_FLOAT_EQ (slice[0], 0.0f);
        EXPECT_FLOAT_EQ (slice[1], 0.5f);
        EXPECT_FLOAT_EQ (slice[8], 1.0f);
        EXPECT_FLOAT_EQ (slice[14], 0.5f);
        EXPECT_FLOAT_EQ (slice[15], 0.0f);
    }
}

TEST (LoopSlicing, AutoChopResamplesAndCapsSlicesAtFourSeconds)
{
    // A 96 kHz loop on a 48 kHz deck reads two source frames per slice sample.
    {
        Tz48Tdm8PadDeck deck;
        deck.prepare (48000.0, 1);
        const int frames = 16000;
        std::vector<float> ramp ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            ramp[(size_t) i] = (float) i / (float) frames;
        ASSERT_TRUE (deck.autoChopLoop (ramp.data(), nullptr, frames, 96000.0));
        const auto slice = readPad (deck, 3);
        ASSERT_EQ (slice.size(), 1000u); // 2000 source frames
        EXPECT_NEAR (slice[500], (6000.0f + 1000.0f) / (float) frames, 1.0e-6f);
    }

    // Slices longer than 4 s of the deck's rate are cut there.
    {
        Tz48Tdm8PadDeck deck;
        deck.prepare (8000.0, 1);
        const int frames = 8 * 80000; // 80000 source frames per slice at 16 kHz: 5 s of the deck
        std::vector<float> quiet ((size_t) frames, 0.0f);
        ASSERT_TRUE (deck.autoChopLoop (quiet.data(), quiet.data(), frames, 16000.0));
        for (int pad = 0; pad < 8; ++pad)
            EXPECT_EQ (readPad (deck, pad).size(), 32000u) << pad;
    }
}

TEST (LoopSlicing, AutoChopRejectsWhatItCannotCut)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    std::vector<float> x (63, 0.5f);

    EXPECT_FALSE (deck.autoChopLoop (x.data(), nullptr, 63, 48000.0));
    EXPECT_FALSE (deck.autoChopLoop (nullptr, x.data(), 1000, 48000.0));
    EXPECT_FALSE (deck.userBankEngaged.load());
    EXPECT_EQ (deck.getPadName (0), "KICK");
}

TEST (LoopSlicing, PadSampleKeepsTheOtherPadsAndReportsFailures)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (48000.0, 1);
    std::vector<float> ones (4000, 1.0f);
    ASSERT_TRUE (deck.autoChopLoop (ones.data(), nullptr, 4000, 48000.0));

    ASSERT_TRUE (deck.loadPadSample (2, ones.data(), nullptr, 1000, 48000.0, ""));
    EXPECT_EQ (deck.getPadName (2), "USER P3");
    for (int pad : { 0, 1, 3, 4, 5, 6, 7 })
        EXPECT_EQ (deck.getPadName (pad), "SLICE " + std::to_string (pad + 1));

    // Fade-out only.
    const auto pad2 = readPad (deck, 2);
    ASSERT_EQ (pad2.size(), 1000u);
    EXPECT_FLOAT_EQ (pad2[0], 1.0f);
    EXPECT_FLOAT_EQ (pad2[999], 0.0f);

    EXPECT_FALSE (deck.loadPadSample (2, ones.data(), nullptr, 15, 48000.0, "SHORT"));
    EXPECT_FALSE (deck.loadPadSample (8, ones.data(), nullptr, 1000, 48000.0, "PAD"));
    EXPECT_FALSE (deck.loadPadSample (-1, ones.data(), nullptr, 1000, 48000.0, "PAD"));
    EXPECT_FALSE (deck.loadPadSample (2, nullptr, nullptr, 1000, 48000.0, "NULL"));
    EXPECT_EQ (deck.getPadName (2), "USER P3");

    // A pad sample is capped at 5 s of the deck's rate.
    std::vector<float> longer (96000 * 6, 0.25f);
    ASSERT_TRUE (deck.loadPadSample (1, longer.data(), nullptr, (int) longer.size(), 96000.0, "LONG"));
    EXPECT_EQ (readPad (deck, 1).size(), 240000u);
}
