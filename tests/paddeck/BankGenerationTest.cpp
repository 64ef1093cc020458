/*
 * Checks the deck's bank generation counter. Each way a new bank becomes current must raise
 * `getBankGeneration`: a loaded pad sample, a sliced loop, a revert to the kit, a re-prepare at a
 * new rate, `copyStateFrom`, and a live take finished inside `captureLiveInput`. Reading
 * waveforms, names and lengths, or rendering, must leave the counter unchanged. A third test
 * publishes constant banks through `PadDeckTestAccess` and checks that `getPadLength` agrees with
 * the frame count `getPadWaveform` returns.
 */
#include "paddeck/Tz48Tdm8PadDeck.h"

#include "PadDeckTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace quillmarsh::tz48;

// Views cache names and waveform columns per bank generation, so every way a bank becomes current
// must move the count, including the audio thread's publication of a finished live recording.
TEST (PadDeckBankGeneration, EveryPublicationMovesTheCount)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    uint64_t seen = deck.getBankGeneration();

    // The lambda compares against `seen` and then moves `seen` forward, so each step must raise
    // the count past the step before it, not just past the starting value.
    const auto expectMoved = [&] (const char* what) {
        SCOPED_TRACE (what);
        const uint64_t now = deck.getBankGeneration();
        EXPECT_GT (now, seen);
        seen = now;
    };

    std::vector<float> tone (4000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin (0.01f * (float) i);

    ASSERT_TRUE (deck.loadPadSample (2, tone.data(), nullptr, 4000, 8000.0, "TONE"));
    expectMoved ("pad sample");

    ASSERT_TRUE (deck.autoChopLoop (tone.data(), nullptr, 4000, 8000.0));
    expectMoved ("sliced loop");

    deck.revertToBuiltInKit();
    expectMoved ("back to the kit");

    // 16000 Hz differs from the 8000 Hz of the first prepare, so the kit is synthesised again and
    // becomes a new bank.
    deck.prepare (16000.0, 1);
    expectMoved ("kit synthesised at a new rate");

    Tz48Tdm8PadDeck copy;
    copy.prepare (8000.0, 1);
    // The copy keeps its own counter, so its baseline is taken after its own prepare; only
    // `copyStateFrom` may account for the rise.
    const uint64_t before = copy.getBankGeneration();
    copy.copyStateFrom (deck);
    EXPECT_GT (copy.getBankGeneration(), before);

    // A live recording: armed, triggered and finished by the audio side alone.
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));
    // Read after arming, so the later check covers the publication alone and not the arm.
    const uint64_t armed = deck.getBankGeneration();
    std::vector<float> block (64, 0.3f);
    bool published = false;
    // 200 blocks of 64 give 12800 samples, far more than a 0.25 s take at 8000 Hz (2000 samples).
    // The loop stops at the first block that reports a publication.
    for (int i = 0; i < 200 && ! published; ++i)
        published = deck.captureLiveInput (block.data(), nullptr, 64);
    ASSERT_TRUE (published);
    EXPECT_GT (deck.getBankGeneration(), armed);
}

TEST (PadDeckBankGeneration, ReadingTheBankLeavesTheCount)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    const uint64_t g = deck.getBankGeneration();
    float lo[8], hi[8];
    deck.getPadWaveform (0, lo, hi, 8, nullptr);
    (void) deck.getPadName (3);
    (void) deck.getPadLength (5);
    std::vector<float> l (64), r (64);
    deck.render (l.data(), r.data(), 64, false, 120.0, true, false, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ (deck.getBankGeneration(), g);
}

TEST (PadDeckBankGeneration, PadLengthMatchesTheWaveformFrameCount)
{
    Tz48Tdm8PadDeck deck;
    deck.prepare (8000.0, 1);
    PadDeckTestAccess::publish (deck, constantBank (321, 0.25f));

    for (int pad = 0; pad < Tz48Tdm8PadDeck::numPads; ++pad)
    {
        float lo = 0.0f, hi = 0.0f;
        // One waveform column is asked for, yet the returned value is the pad's full frame count,
        // which must equal `getPadLength`.
        EXPECT_EQ (deck.getPadLength (pad), deck.getPadWaveform (pad, &lo, &hi, 1, nullptr));
        EXPECT_EQ (deck.getPadLength (pad), 321);
    }
    // -1 and 8 lie just outside the pad range and must read as length 0, not fail.
    EXPECT_EQ (deck.getPadLength (-1), 0);
    EXPECT_EQ (deck.getPadLength (8), 0);

    // A bank whose pads all hold zero frames, so a published empty pad reads as length 0.
    auto empty = constantBank (0, 0.0f);
    PadDeckTestAccess::publish (deck, empty);
    EXPECT_EQ (deck.getPadLength (0), 0);
}
