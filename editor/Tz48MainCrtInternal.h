#pragma once

#include <juce_graphics/juce_graphics.h>

/** Text and rounding helpers of the main CRT's drawing (editor-internal). */
namespace tz48crt
{
    /** A number with exactly `decimals` digits after the point; not-a-number reads as 0. */
    juce::String fixed (double value, int decimals);

    /** `fixed` with a leading "+" when the value exceeds `plusAbove`. */
    juce::String signedFixed (double value, int decimals, double plusAbove);

    /** Nearest integer, halves to even; not-a-number gives 0. */
    int roundEven (double v) noexcept;

    /** Each coordinate rounded to a whole unit. */
    juce::Rectangle<int> wholeUnits (juce::Rectangle<float> r) noexcept;

    /** "NULL <-145dB" at or below -145 dB, else "dAB -12.3dB". */
    juce::String nullText (float nullResidualDb);

    /** " MOD +12%" while the modulator has depth, else " ENV 40%". */
    juce::String modulationText (float modDepth, float modValue, float envLevel);
} // namespace tz48crt
