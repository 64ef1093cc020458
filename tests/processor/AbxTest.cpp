/*
 * Checks the blind ABX trial. startAbxTrial draws the hidden X from a seeded SplitMix64 stream,
 * arms the trial and switches the listen mode to the blind choice. submitAbxGuess scores the guess
 * and returns the reveal text. It also disarms the trial and leaves the listen mode on the slot
 * that X was. Each processor counts its trials from construction, so two fresh processors draw the
 * same sequence.
 */
#include "ProcessorTestHelpers.h"

#include "engines/blocks/RandomStream.h"

using namespace tz48test;

namespace
{
    /** The hidden X of trial k after construction: the low bit of draw k of the trial's SplitMix64 stream. */
    bool xIsRefOfTrial (uint64_t k) { return (quillmarsh::tz48::splitMix64Draw (0xab51200cafeull, k) & 1u) != 0; }
}

TEST (BlindAbx, DrawsFollowTheSeededStream)
{
    Tz48AudioProcessor a, b;
    for (uint64_t k = 0; k < 64; ++k)
    {
        a.startAbxTrial();
        b.startAbxTrial();
        // Both processors have started k trials, so each reads draw k, and they agree with each
        // other.
        EXPECT_EQ (a.abxXIsRef.load(), xIsRefOfTrial (k)) << k;
        EXPECT_EQ (a.abxXIsRef.load(), b.abxXIsRef.load()) << k;
        EXPECT_TRUE (a.abxArmed.load());
        // While a trial is armed the listen mode sits on 6, the blind choice.
        EXPECT_EQ (plainValue (a, "tz48_listen_mode"), 6.0f);
    }
}

TEST (BlindAbx, GuessesAreScoredAndRevealX)
{
    Tz48AudioProcessor p;
    p.setRefSlot (1);
    int hits = 0;
    for (int trial = 1; trial <= 12; ++trial)
    {
        p.startAbxTrial();
        const bool xIsRef = p.abxXIsRef.load();
        // Trials 3, 6, 9 and 12 guess against X, so after twelve trials the expected score reads
        // 8/12.
        const bool guess = trial % 3 == 0 ? ! xIsRef : xIsRef; // every third guess is wrong
        hits += guess == xIsRef ? 1 : 0;

        const auto text = p.submitAbxGuess (guess);
        const juce::String expected = juce::String (guess == xIsRef ? "ABX HIT! X was " : "ABX MISS: X was ")
                                      + (xIsRef ? "REF [B]" : "ACTIVE [A]") + "  (Score: " + juce::String (hits) + "/"
                                      + juce::String (trial) + ")";
        EXPECT_EQ (text, expected) << trial;
        EXPECT_FALSE (p.abxArmed.load());
        // After the reveal the listen mode plays X's slot: 1 for the reference, 0 for the active
        // slot.
        EXPECT_EQ (plainValue (p, "tz48_listen_mode"), xIsRef ? 1.0f : 0.0f);
        EXPECT_EQ (p.abxHits.load(), hits);
        EXPECT_EQ (p.abxTrials.load(), trial);
    }
}

TEST (BlindAbx, PublishedExamples)
{
    Tz48AudioProcessor p;
    // Storing abxXIsRef directly sets X without starting a trial, and the guess is still scored
    // against it.
    p.abxXIsRef.store (false);
    EXPECT_EQ (p.submitAbxGuess (false), "ABX HIT! X was ACTIVE [A]  (Score: 1/1)");
    EXPECT_EQ (p.parameters.getParameter ("tz48_listen_mode")->getCurrentValueAsText(), "Active Slot");

    p.abxHits.store (2);
    p.abxTrials.store (3);
    p.abxXIsRef.store (true);
    EXPECT_EQ (p.submitAbxGuess (true), "ABX HIT! X was REF [B]  (Score: 3/4)");

    // A wrong guess raises only the trial count; the letters follow the slot parameters.
    p.setActiveSlot (3);
    p.setRefSlot (2);
    p.abxXIsRef.store (true);
    // The bracketed letter names the slot index from zero: reference 2 reads C, and active 3 reads
    // D in the next guess.
    EXPECT_EQ (p.submitAbxGuess (false), "ABX MISS: X was REF [C]  (Score: 3/5)");
    EXPECT_EQ (p.parameters.getParameter ("tz48_listen_mode")->getCurrentValueAsText(), "Ref Slot");
    p.abxXIsRef.store (false);
    EXPECT_EQ (p.submitAbxGuess (true), "ABX MISS: X was ACTIVE [D]  (Score: 3/6)");
}
