#pragma once

#include "processor/core/SlotSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

using quillmarsh::tz48::SlotSettings;

/** Sets the 41 slot attributes on an element, in the order of the saved document. */
void slotSettingsToXml (const SlotSettings& slot, juce::XmlElement& element);

/** A slot read from an element's attributes: each attribute that is present replaces the fallback's
    field. Reals that are not finite keep the fallback's value and the others are clamped to their
    parameter's range; a cutoff at or below 15 Hz reads as the "unset" marker -1. "seqSwing" is
    clamped even when absent. "index" is not read here. */
SlotSettings slotSettingsFromXml (const SlotSettings& fallback, const juce::XmlElement& element);

namespace tz48state
{
    /** How a slot attribute is written and read. */
    enum class AttributeKind
    {
        engine,   // integer, 0..14
        hardware, // integer, 0..10
        seedHex,  // lower-case hexadecimal without prefix
        real,     // decimal text, clamped to lo..hi
        cutoff,   // real; 15 Hz and below is the "unset" marker -1
        flag,     // 0 or 1
        chanMode, // integer, 0..3
        modWave,  // integer, 0..3
        noteRpt,  // integer, 0..5
    };

    /** One attribute of a stored slot. */
    struct SlotAttribute
    {
        const char* name;
        AttributeKind kind;
        double quillmarsh::tz48::EngineParams::*real;   // real and cutoff kinds
        uint8_t quillmarsh::tz48::EngineParams::*flag;  // flag kind
        double lo, hi;                                  // clamp of a real
        const char* parameterId;                        // the parameter whose range the clamp follows, if any
    };

    inline constexpr int numSlotAttributes = 41;

    /** The slot attributes in document order. */
    extern const std::array<SlotAttribute, numSlotAttributes> slotAttributes;

    /** Shortest decimal text that reads back to the same double with the framework's parsing. */
    juce::String realText (double value);

    /** Shortest decimal text that reads back to the same float. */
    juce::String realText (float value);

    /** Lower-case hexadecimal digits without leading zeros or prefix ("0" for zero). */
    juce::String hexText (uint64_t value);

    /** Leading white space, an optional sign and the leading decimal digits; 0 when there are none.
        Saturates at the int range instead of overflowing. */
    int readInteger (const juce::String& text) noexcept;

    /** The hexadecimal digits of a text in either case, other characters skipped; the last sixteen
        digits win. */
    uint64_t readHex (const juce::String& text) noexcept;

    /** readInteger of a text that begins (after white space and an optional minus) with a digit;
        nothing for a text that is not a number. */
    std::optional<int> readIntegerIfNumber (const juce::String& text) noexcept;

    /** The framework's decimal reading of a text that begins (after white space, a sign and a
        decimal point) with a digit and reads as a finite value; nothing otherwise ("abc", "nan",
        "inf", an empty text). */
    std::optional<double> readRealIfNumber (const juce::String& text) noexcept;

    /** readRealIfNumber of an attribute; the fallback when it is absent or not a finite number. */
    double readReal (const juce::XmlElement& element, juce::StringRef name, double fallback);
}
