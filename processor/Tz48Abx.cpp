// The blind ABX trial: a hidden X that is either the active or the reference slot, and the score of
// the listener's guesses.

#include "processor/Tz48AudioProcessor.h"

#include "engines/blocks/RandomStream.h"

using namespace tz48params;

void Tz48AudioProcessor::startAbxTrial()
{
    constexpr uint64_t gamma = 0x9E3779B97F4A7C15ull;
    abxRngState += gamma;
    const uint64_t z = quillmarsh::tz48::splitMix64Mix (abxRngState);

    abxXIsRef.store ((z & 1u) != 0);
    abxArmed.store (true);
    setParameterPlain (listenMode, 6.0f); // Blind ABX (X)
}

juce::String Tz48AudioProcessor::submitAbxGuess (bool guessIsRef)
{
    const bool xIsRef = abxXIsRef.load();
    const bool hit = guessIsRef == xIsRef;

    const int trials = abxTrials.fetch_add (1) + 1;
    const int hits = abxHits.fetch_add (hit ? 1 : 0) + (hit ? 1 : 0);

    abxArmed.store (false);

    // Reveal X: the listener now hears the slot it was.
    setParameterPlain (listenMode, xIsRef ? 1.0f : 0.0f);

    const juce::String letters ("ABCD");
    const auto label = xIsRef ? "REF [" + letters.substring (getRefSlot(), getRefSlot() + 1) + "]"
                              : "ACTIVE [" + letters.substring (getActiveSlot(), getActiveSlot() + 1) + "]";

    return juce::String (hit ? "ABX HIT! X was " : "ABX MISS: X was ") + label + "  (Score: " + juce::String (hits) + "/"
           + juce::String (trials) + ")";
}
