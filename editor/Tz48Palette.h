#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The fifteen colours of one panel theme, by index:
    0..4 panel and body greys (4 the darkest), 5 primary accent, 6 second accent, 7 third accent (REF
    trace), 8 fourth accent (captions), 9 bright text, 10 dim text, 11 very dark accent tint (CRT screen
    base), 12 dark accent tint (graticule), 13 neutral grey (thumbs and knobs), 14 the primary accent
    again. Every drawing of the editor names its colours by these indices. */
struct Tz48Palette
{
    static constexpr int numColours = 15;

    std::array<juce::Colour, numColours> colours {};

    /** Colour by index; an index outside 0..14 reads the nearest end. */
    juce::Colour operator[] (int index) const noexcept
    {
        return colours[(size_t) juce::jlimit (0, numColours - 1, index)];
    }

    bool operator== (const Tz48Palette& other) const noexcept { return colours == other.colours; }
    bool operator!= (const Tz48Palette& other) const noexcept { return ! operator== (other); }
};

/** The theme of a hardware profile; an index below 0 gives theme 0, above 10 theme 10. */
Tz48Palette paletteForHardware (int hardwareIndex);

/** Colour by colour, `from` moved towards `to` by t (JUCE's colour interpolation): t <= 0 gives
    `from`, t >= 1 gives `to`. */
Tz48Palette blendPalettes (const Tz48Palette& from, const Tz48Palette& to, float t);

/** The texts of one hardware profile: its button label and the chassis' converter description. */
struct HardwareEntry
{
    const char* label;     ///< hardware button text, e.g. "H01  27.5K SAR"
    const char* shortName;
    const char* lineage;
    const char* chipChain;
};

/** One row per hardware profile 0..10. */
extern const std::array<HardwareEntry, 11> hardwareEntries;

/** The row of a hardware profile index, clamped to 0..10. */
const HardwareEntry& hardwareEntryFor (int hardwareIndex) noexcept;
