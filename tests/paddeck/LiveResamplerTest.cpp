#include "paddeck/Tz48Tdm8PadDeck.h"

#include "PadDeckTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
    /** Feeds a constant level in blocks; returns how many blocks reported a published recording. */
    int feed (Tz48Tdm8PadDeck& deck, int numSamples, float level, int blockSize = 64, bool stereo = false)
    {
        std::vector<float> l ((size_t) blockSize, level), r ((size_t) blockSize, level);
        int published = 0;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const int n = std::min (blockSize, numSamples - done);
            published += deck.captureLiveInput (l.data(), stereo ? r.data() : nullptr, n) ? 1 : 0;
        }
        return published;
    }
} // namespace

TEST (LiveResampler, ArmLengthsThresholdsAndSliceStoragePerRate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        double rate;
        double seconds;
        float threshold;
        int expectedLength;
        float expectedThreshold;
    };
    const Case cases[] = {
        { 48000.0, 10.0, 1.0f, 240000, 0.5f },      // the 5 s cap
        { 48000.0, 0.001, 0.0f, 12000, 0.0005f },   // the 0.25 s floor
        { 48000.0, 2.5, 0.008f, 120000, 0.008f },
        { 44100.0, 2.5, 0.008f, 110250, 0.008f },
        { 96000.0, 2.5, 0.008f, 240000, 0.008f },
        { 192000.0, 2.5, 0.008f, 480000, 0.008f },
        { 8000.0, 0.25, 0.008f, 2000, 0.008f },
        { 48000.0, std::nan (""), nan, 12000, 0.008f }, // not a number: the shortest take, the stock level
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (c.seconds) + " s");
        Tz48Tdm8PadDeck deck;
        deck.prepare (c.rate, 1);
        ASSERT_TRUE (deck.armLiveResampler (c.seconds, c.threshold));

        EXPECT_EQ (deck.recordLength, c.expectedLength);
        EXPECT_EQ ((int) deck.recordBuffer.size(), c.expectedLength);
        EXPECT_FLOAT_EQ (deck.resamplerThreshold.load(), c.expectedThreshold);
        EXPECT_EQ (deck.resamplerState.load(), 1);
        EXPECT_EQ (deck.resamplerProgress.load(), 0.0f);
        EXPECT_EQ (deck.recordedCount, 0);
        ASSERT_NE (deck.recordBank, nullptr);
        for (size_t k = 0; k < 8; ++k)
        {
            EXPECT_EQ (deck.recordBank->names[k], "REC CHOP" + std::to_string (k + 1));
            EXPECT_EQ ((int) deck.recordBank->samples[k].size(), std::max (64, c.expectedLength / 4));
        }
    }
}

TEST (LiveResampler, ThresholdNeverReachedKeepsWaiting)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));

    EXPECT_EQ (feed (deck, 8000, 0.0079f), 0);
    // Input that is not a number counts as silence and does not start the take.
    EXPECT_EQ (feed (deck, 640, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ (feed (deck, 640, std::numeric_limits<float>::infinity()), 0);

    EXPECT_EQ (deck.resamplerState.load(), 1);
    EXPECT_EQ (deck.resamplerProgress.load(), 0.0f);
    EXPECT_EQ (deck.recordedCount, 0);
    EXPECT_EQ (deck.getPadName (0), "KICK");
}

TEST (LiveResampler, RecordsFromTheFirstLoudSampleAndChopsOntoThePads)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.095f)); // 2000 samples

    // Quiet, then a ramp that crosses the threshold at sample 10 of the block.
    std::vector<float> block (64);
    for (int i = 0; i < 64; ++i)
        block[(size_t) i] = 0.01f * (float) i;
    EXPECT_FALSE (deck.captureLiveInput (block.data(), nullptr, 64));
    EXPECT_EQ (deck.resamplerState.load(), 2);
    EXPECT_EQ (deck.recordedCount, 54);
    EXPECT_EQ (deck.recordBuffer[0], block[10]);
    EXPECT_FLOAT_EQ (deck.resamplerProgress.load(), 54.0f / 2000.0f);

    // A stereo input records the mean of both channels.
    std::vector<float> l (64, 0.2f), r (64, 0.4f);
    EXPECT_FALSE (deck.captureLiveInput (l.data(), r.data(), 64));
    EXPECT_FLOAT_EQ (deck.recordBuffer[54], 0.3f);

    // The block that fills the take publishes it; the rest of that block is not recorded.
    int published = 0;
    int blocks = 0;
    while (deck.resamplerState.load() != 0 && blocks++ < 100)
        published += feed (deck, 64, 0.25f);
    EXPECT_EQ (published, 1);
    EXPECT_EQ (deck.recordedCount, 2000);
    EXPECT_EQ (deck.resamplerProgress.load(), 1.0f);
    EXPECT_TRUE (deck.userBankEngaged.load());

    // Equal slices of 250 samples (a short take), within the 500-sample storage, faded at both ends.
    for (int pad = 0; pad < 8; ++pad)
    {
        EXPECT_EQ (deck.getPadName (pad), "REC CHOP" + std::to_string (pad + 1));
        const auto slice = readPad (deck, pad);
        ASSERT_EQ (slice.size(), 250u) << pad;
        EXPECT_EQ (slice[0], 0.0f);
        EXPECT_FLOAT_EQ (slice[125], pad == 0 ? deck.recordBuffer[125] : 0.25f);
        EXPECT_EQ (slice[249], 0.0f);
    }

    // Idle again: later blocks do nothing.
    EXPECT_EQ (feed (deck, 640, 0.5f), 0);
}

TEST (LiveResampler, SlicesStayWithinTheStorageReservedAtArming)
{
    for (double rate : { 8000.0, 44100.0, 48000.0 })
    {
        Tz48Tdm8PadDeck deck;
        deck.prepare (rate, 1);
        ASSERT_TRUE (deck.armLiveResampler (2.5, 0.008f));
        const int length = deck.recordLength;
        const int capacity = length / 4;
        std::vector<const float*> storage;
        for (const auto& s : deck.recordBank->samples)
            storage.push_back (s.data());

        // Loud bursts at irregular places so the cut points move onto onsets.
        std::vector<float> take ((size_t) length, 0.0f);
        for (int i = 0; i < length; ++i)
            take[(size_t) i] = (i % 7919) < 400 ? 0.6f * std::sin (0.3f * (float) i) : 0.001f;
        take[0] = 0.5f;
        int published = 0;
        for (int done = 0; done < length; done += 512)
            published += deck.captureLiveInput (take.data() + done, nullptr, std::min (512, length - done)) ? 1 : 0;
        ASSERT_EQ (published, 1) << rate;

        for (size_t k = 0; k < 8; ++k)
        {
            const auto& slice = deck.recordBank->samples[k];
            EXPECT_LE ((int) slice.size(), capacity);
            EXPECT_GE ((int) slice.size(), 16);
            EXPECT_EQ (slice.data(), storage[k]) << "slice " << k << " was reallocated";
        }
    }
}

TEST (LiveResampler, CancelDuringRecordingStopsEverything)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));
    feed (deck, 1000, 0.5f);
    EXPECT_EQ (deck.resamplerState.load(), 2);
    EXPECT_GT (deck.resamplerProgress.load(), 0.0f);

    deck.cancelLiveResampler();
    EXPECT_EQ (deck.resamplerState.load(), 0);
    EXPECT_EQ (deck.resamplerProgress.load(), 0.0f);
    EXPECT_EQ (feed (deck, 4000, 0.5f), 0);
    EXPECT_EQ (deck.getPadName (0), "KICK");
    EXPECT_FALSE (deck.userBankEngaged.load());
    // The storage stays until the next arm.
    EXPECT_EQ ((int) deck.recordBuffer.size(), 2000);

    // Arming again starts over with a fresh take.
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));
    EXPECT_EQ (deck.recordedCount, 0);
    EXPECT_EQ (feed (deck, 2048, 0.5f), 1);
    EXPECT_EQ (deck.getPadName (0), "REC CHOP1");
}

TEST (LiveResampler, AFinishedTakeWaitingForTheBankFlagIsDroppedByCancel)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    auto& exchange = PadDeckTestAccess::exchange (deck);

    // Fill the retire list from the audio side so that an audio-side publication finds no room.
    exchange.publishUserBank (constantBank (100, 0.1f));
    exchange.acquireForBlock();
    exchange.tryPublishUserBankFromAudio (constantBank (100, 0.2f));
    exchange.acquireForBlock();
    ASSERT_EQ (exchange.retiredCount(), 3);

    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));
    // Arming freed the retired banks; fill the list again. (A message-side visit such as
    // userBank() would free it, so the published bank is kept here instead.)
    const std::shared_ptr<const SampleBank> before = constantBank (100, 0.4f);
    exchange.tryPublishUserBankFromAudio (constantBank (100, 0.3f));
    exchange.acquireForBlock();
    exchange.tryPublishUserBankFromAudio (before);
    exchange.acquireForBlock();
    ASSERT_GE (exchange.retiredCount(), 3);

    // The take fills but cannot be published: it waits, recording nothing more.
    EXPECT_EQ (feed (deck, 2048, 0.5f), 0);
    EXPECT_EQ (deck.resamplerState.load(), 2);
    EXPECT_EQ (deck.resamplerProgress.load(), 1.0f);

    deck.cancelLiveResampler();
    exchange.collectRetired(); // room again: a take still waiting would publish now
    EXPECT_EQ (feed (deck, 640, 0.5f), 0);
    EXPECT_EQ (exchange.userBank(), before);
    EXPECT_EQ (deck.resamplerState.load(), 0);
}

TEST (LiveResampler, AWaitingTakeIsPublishedOnceRoomIsFree)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    auto& exchange = PadDeckTestAccess::exchange (deck);
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));

    exchange.tryPublishUserBankFromAudio (constantBank (100, 0.3f));
    exchange.acquireForBlock();
    exchange.tryPublishUserBankFromAudio (constantBank (100, 0.4f));
    exchange.acquireForBlock();

    EXPECT_EQ (feed (deck, 2048, 0.5f), 0);
    exchange.collectRetired();
    EXPECT_EQ (feed (deck, 64, 0.5f), 1);
    EXPECT_EQ (deck.resamplerState.load(), 0);
    EXPECT_EQ (deck.getPadName (3), "REC CHOP4");
}

TEST (LiveResampler, ABlockDuringArmingIsSkippedWithoutWaiting)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));

    deck.captureLock.store (1); // the editor is arming at this moment
    EXPECT_FALSE (deck.captureLiveInput (std::vector<float> (64, 0.5f).data(), nullptr, 64));
    EXPECT_EQ (deck.recordedCount, 0);
    EXPECT_EQ (deck.resamplerState.load(), 1);
    deck.captureLock.store (0);

    // Null input, empty blocks and an idle resampler change nothing.
    EXPECT_FALSE (deck.captureLiveInput (nullptr, nullptr, 64));
    EXPECT_FALSE (deck.captureLiveInput (std::vector<float> (1, 0.5f).data(), nullptr, 0));
    EXPECT_EQ (deck.recordedCount, 0);
}
