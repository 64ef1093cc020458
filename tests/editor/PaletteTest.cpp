/*
 * Checks the hardware themes against fixed expectations: exact colours at chosen places in the
 * table, rules every theme keeps, the clamping of out-of-range hardware indices, how two palettes
 * blend, and the layout of each hardware entry's texts. Each test calls paletteForHardware,
 * blendPalettes or hardwareEntryFor directly and shares no state with the others.
 */
#include "editor/Tz48Palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
    // Sums the three channels (0 to 765) to rank colours by lightness; alpha is left out, which is
    // fine because every theme colour is checked to be opaque.
    int brightness (juce::Colour c)
    {
        return c.getRed() + c.getGreen() + c.getBlue();
    }
}

TEST (Palette, SpotValuesOfTheThemeTable)
{
    struct Case
    {
        int theme, index;
        uint32_t argb;
    };
    // Each case is a theme, a colour index and the exact ARGB expected there, so any edit to those
    // table cells fails here.
    const Case cases[] = {
        { 0, 0, 0xFF2C3138 }, { 0, 5, 0xFFF5A623 }, { 0, 13, 0xFF2A2D33 },
        { 1, 5, 0xFFFF7A24 }, { 1, 6, 0xFF58A6FF }, { 1, 11, 0xFF110B07 },
        { 4, 8, 0xFFD93829 }, { 7, 10, 0xFF9E9388 }, { 9, 5, 0xFFA6F238 },
        { 10, 0, 0xFF2C2B2E }, { 10, 12, 0xFF3D220F }, { 10, 14, 0xFFFF8C2E },
    };
    for (const auto& c : cases)
        EXPECT_EQ (paletteForHardware (c.theme)[c.index].getARGB(), c.argb) << "theme " << c.theme << " colour " << c.index;
}

TEST (Palette, EveryThemeIsOpaqueWithTheAccentRepeatedAndTheDarkestGreyAtFour)
{
    std::set<uint32_t> accents;
    // Themes 0 through 10 are the eleven the table holds, the same count as the hardware entries
    // checked below.
    for (int theme = 0; theme <= 10; ++theme)
    {
        const auto p = paletteForHardware (theme);
        for (int i = 0; i < Tz48Palette::numColours; ++i)
            EXPECT_TRUE (p[i].isOpaque()) << theme << "/" << i;
        // Colour 14 must be the same colour as colour 5 in every theme.
        EXPECT_EQ (p[14], p[5]) << theme;
        // Colour 4 must be strictly darker than each of colours 0 to 3.
        for (int i = 0; i < 4; ++i)
            EXPECT_LT (brightness (p[4]), brightness (p[i])) << theme << "/" << i;
        accents.insert (p[5].getARGB());
    }
    // With eleven themes, at least ten distinct accents allows at most one pair of themes to share
    // one.
    EXPECT_GE (accents.size(), 10u); // the themes really differ
}

TEST (Palette, HardwareIndexOutsideTheTableTakesTheNearestTheme)
{
    // Indices below 0 clamp to the first theme and indices above 10 to the last, even far out of
    // range.
    EXPECT_EQ (paletteForHardware (-1), paletteForHardware (0));
    EXPECT_EQ (paletteForHardware (-100000), paletteForHardware (0));
    EXPECT_EQ (paletteForHardware (11), paletteForHardware (10));
    EXPECT_EQ (paletteForHardware (1 << 30), paletteForHardware (10));
    // Two neighbouring themes must differ, so clamping is not simply returning one palette for
    // everything.
    EXPECT_NE (paletteForHardware (3), paletteForHardware (4));
}

TEST (Palette, BlendEndsAreExactAndAPaletteBlendedWithItselfStays)
{
    const auto a = paletteForHardware (2), b = paletteForHardware (8);
    // A position at or below 0 gives exactly the first palette, and one at or above 1 gives
    // exactly the second, so the position is clamped before blending.
    for (float t : { -1.0f, 0.0f })
        EXPECT_EQ (blendPalettes (a, b, t), a) << t;
    for (float t : { 1.0f, 1.5f })
        EXPECT_EQ (blendPalettes (a, b, t), b) << t;
    for (float t : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
        EXPECT_EQ (blendPalettes (a, a, t), a) << t;
    // A morph position that is not a number keeps the start colours.
    EXPECT_EQ (blendPalettes (a, b, std::numeric_limits<float>::quiet_NaN()), a);
}

TEST (Palette, BlendMovesEachChannelByTheFrameworkRule)
{
    const auto a = paletteForHardware (0), b = paletteForHardware (10);
    for (float t : { 0.14f, 0.5f, 0.9f })
    {
        const auto m = blendPalettes (a, b, t);
        // The position becomes a step count from 0 to 255; for example t = 0.14 gives 35.7, which
        // rounds to 36.
        const int n = juce::roundToInt (t * 255.0f);
        for (int i = 0; i < Tz48Palette::numColours; ++i)
        {
            // Opaque colours: each channel moves by n / 256 of the difference, truncated towards the start.
            const auto channel = [n] (int from, int to) { return from + (((to - from) * n) >> 8); };
            // Worked example: a channel going from 0 to 200 with n = 36 gives (200 * 36) >> 8 =
            // 7200 >> 8 = 28; at t = 0.5, n = 128 gives exactly 100.
            EXPECT_EQ (m[i].getRed(), channel (a[i].getRed(), b[i].getRed())) << t << "/" << i;
            EXPECT_EQ (m[i].getGreen(), channel (a[i].getGreen(), b[i].getGreen())) << t << "/" << i;
            EXPECT_EQ (m[i].getBlue(), channel (a[i].getBlue(), b[i].getBlue())) << t << "/" << i;
            // Blending two opaque palettes must keep full alpha.
            EXPECT_EQ (m[i].getAlpha(), 255);
        }
    }
}

TEST (Palette, HardwareTexts)
{
    // Eleven entries, one for each theme index 0 through 10.
    ASSERT_EQ (hardwareEntries.size(), 11u);
    EXPECT_STREQ (hardwareEntries[0].label, "H01  27.5K SAR");
    EXPECT_STREQ (hardwareEntries[1].shortName, "26K TDM LADDER");
    EXPECT_STREQ (hardwareEntries[4].chipChain, "PCM77P -> L4003 (1s,3e,8m) -> PCM54HP 16B");
    EXPECT_STREQ (hardwareEntries[9].lineage, "CIRCUIT-DERIVED (TIER C1) // HISTORICAL REF: 1987 RACK DIGITAL FILTER");
    EXPECT_STREQ (hardwareEntries[10].label, "H11  30K TVF-20");
    EXPECT_STREQ (hardwareEntries[10].chipChain, "30 kHz 12-BIT + 20-BIT SATURATING TVF");

    for (size_t i = 0; i < hardwareEntries.size(); ++i)
    {
        const auto& e = hardwareEntries[i];
        // "Hnn", two spaces, the rest.
        const auto number = juce::String ("H") + juce::String ((int) i + 1).paddedLeft ('0', 2) + "  ";
        EXPECT_TRUE (juce::String (e.label).startsWith (number)) << e.label;
        // Index 5 is the first character after the two spaces, so a third space there fails.
        EXPECT_NE (e.label[5], ' ') << e.label;
        EXPECT_GT (std::strlen (e.shortName), 0u);
        EXPECT_TRUE (juce::String (e.lineage).startsWith ("CIRCUIT-DERIVED (TIER C")) << e.lineage;
        EXPECT_GT (std::strlen (e.chipChain), 0u);
    }

    // The entry lookup clamps the way the palette does and returns a reference into the table
    // itself, which the address comparison proves.
    EXPECT_EQ (&hardwareEntryFor (-3), &hardwareEntries[0]);
    EXPECT_EQ (&hardwareEntryFor (5), &hardwareEntries[5]);
    EXPECT_EQ (&hardwareEntryFor (99), &hardwareEntries[10]);
}
