/*
 * Checks the CRT drawing helpers by drawing into small images and comparing pixels. It covers the
 * graticule's division counts, glass over tubes too small for a screen, the layered glow of a
 * phosphor stroke and the cache that rebuilds a layer only when its inputs change. drawn() gives
 * each case a cleared transparent image, and same() compares two images exactly. Every test uses
 * the one palette of hardware 5 except where a second palette must differ.
 */
#include "ImageChecks.h"

#include "editor/Tz48CrtPrimitives.h"

#include <gtest/gtest.h>

namespace
{
    // The true argument clears the new ARGB image to transparent, so anything not drawn stays at
    // alpha 0.
    template <typename Draw>
    juce::Image drawn (int w, int h, Draw&& draw)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        draw (g);
        return image;
    }

    // Tolerance 0: a single differing pixel makes the images different.
    bool same (const juce::Image& a, const juce::Image& b)
    {
        return tz48test::compareImages (a, b, 0).pixelsOver == 0;
    }

    const Tz48Palette palette = paletteForHardware (5);
}

TEST (CrtPrimitives, GraticuleNeedsTwoDivisionsAndRoomForItsLines)
{
    // Each call draws on a fresh 220 by 120 image, so two calls with the same arguments must give
    // identical images.
    const auto tube = [] (juce::Rectangle<float> area, int columns, int rows)
    {
        return drawn (220, 120, [&] (juce::Graphics& g) { drawCrtTube (g, area, palette, columns, rows); });
    };
    const juce::Rectangle<float> area (10.0f, 10.0f, 200.0f, 100.0f);
    const auto plain = tube (area, 1, 1);
    // Fewer than two divisions draw no lines: 0 and negative counts look exactly like 1.
    EXPECT_TRUE (same (plain, tube (area, 0, 0)));
    EXPECT_TRUE (same (plain, tube (area, -4, -2)));
    // Four columns or three rows add lines, so the image differs from the plain tube.
    EXPECT_FALSE (same (plain, tube (area, 4, 1)));
    EXPECT_FALSE (same (plain, tube (area, 1, 3)));

    // A screen 6 units high has no room for vertical lines, one 6 units wide none for horizontal ones.
    const juce::Rectangle<float> low (10.0f, 10.0f, 200.0f, 16.0f), narrow (10.0f, 10.0f, 16.0f, 100.0f);
    // In the 16-unit-high area extra columns change nothing, while a second row still adds a line.
    EXPECT_TRUE (same (tube (low, 1, 1), tube (low, 8, 1)));
    EXPECT_FALSE (same (tube (low, 1, 1), tube (low, 1, 2)));
    EXPECT_TRUE (same (tube (narrow, 1, 1), tube (narrow, 1, 8)));
}

TEST (CrtPrimitives, GlassOverATubeWithoutAScreenDrawsNothing)
{
    // Both areas are too small to hold a screen, so the image keeps its single transparent colour.
    for (const auto area : { juce::Rectangle<float> (5.0f, 5.0f, 10.0f, 10.0f), juce::Rectangle<float> (5.0f, 5.0f, 4.0f, 60.0f) })
    {
        const auto image = drawn (80, 80, [&] (juce::Graphics& g) { drawCrtGlass (g, area, palette); });
        EXPECT_EQ (tz48test::countDistinctColours (image), 1) << area.toString();
    }
    // A screen one unit high gets no scanline (the first sits one unit below its top).
    const auto flat = drawn (80, 40, [&] (juce::Graphics& g) { drawCrtGlass (g, { 5.0f, 5.0f, 60.0f, 11.0f }, palette); });
    // Only exactly black pixels count, in the one row where a scanline would fall.
    EXPECT_EQ (tz48test::countPixelsNear (flat, { 12, 11, 40, 1 }, juce::Colours::black, 0), 0);
}

TEST (CrtPrimitives, PhosphorPathGlowsAroundItsCore)
{
    // An empty path must leave the image untouched, glow included.
    juce::Path empty;
    const auto nothing = drawn (40, 40, [&] (juce::Graphics& g) { drawPhosphorPath (g, empty, juce::Colours::white, 2.0f); });
    EXPECT_EQ (tz48test::countDistinctColours (nothing), 1);

    juce::Path line;
    line.startNewSubPath (5.0f, 20.0f);
    line.lineTo (75.0f, 20.0f);
    const auto colour = juce::Colour (0x80FFFFFF); // the core keeps the colour's own alpha
    const auto image = drawn (80, 40, [&] (juce::Graphics& g) { drawPhosphorPath (g, line, colour, 2.0f); });

    // Centre: all three strokes; 3 units off: only the widest (thickness x 5) halo.
    const auto alphaOf = [] (std::initializer_list<float> layers)
    {
        // Stacks the layers' alphas as coverage: each lets through 1 - a/255. For 26, 61 and 128
        // that is 0.898 * 0.761 * 0.498, about 0.340, which gives an alpha of about 168.
        float clear = 1.0f;
        for (float a : layers)
            clear *= 1.0f - a / 255.0f;
        return (1.0f - clear) * 255.0f;
    };
    // On the line's centre row all three strokes overlap; tolerance 3 allows for rounding in each
    // blend.
    EXPECT_NEAR (image.getPixelAt (40, 20).getAlpha(), alphaOf ({ 26.0f, 61.0f, 128.0f }), 3.0f);
    // Three units from the centre only the widest halo reaches, so only its 26 is left.
    EXPECT_NEAR (image.getPixelAt (40, 23).getAlpha(), alphaOf ({ 26.0f }), 3.0f);
    // Ten units away the glow is gone altogether.
    EXPECT_EQ (image.getPixelAt (40, 30).getAlpha(), 0);
}

TEST (CrtPrimitives, CachedLayerRebuildsOnlyWhenItsKeyChanges)
{
    Tz48CachedLayer layer;
    int renders = 0;
    juce::Image target (juce::Image::RGB, 200, 100, true);
    const auto draw = [&] (juce::Graphics& g, const Tz48Palette& p, int w, uint64_t key)
    {
        // Each rebuild runs the lambda, so renders counts the rebuilds, not the draws.
        layer.draw (g, w, 100, p, key, true, [&] (juce::Graphics& lg) { ++renders; lg.fillAll (p[4]); });
    };
    {
        juce::Graphics g (target);
        draw (g, palette, 200, 0);
        // Same palette, width and key a second time: the cached image is reused.
        draw (g, palette, 200, 0);
        EXPECT_EQ (renders, 1);
        // A new palette, then a new width, then a new key each force one rebuild, bringing the
        // count from 1 to 4.
        draw (g, paletteForHardware (6), 200, 0);
        draw (g, paletteForHardware (6), 150, 0);
        draw (g, paletteForHardware (6), 150, 7);
        EXPECT_EQ (renders, 4);
        // invalidate() forces a rebuild even though palette, width and key are unchanged.
        layer.invalidate();
        draw (g, paletteForHardware (6), 150, 7);
        EXPECT_EQ (renders, 5);
        // A zero width builds nothing and leaves the target as it was.
        draw (g, paletteForHardware (6), 0, 7); // nothing to draw
        EXPECT_EQ (renders, 5);
    }
    // Pixel (100, 50) lies inside the 150-wide layer last built with palette 6, whose colour 4
    // fills it.
    EXPECT_EQ (target.getPixelAt (100, 50), paletteForHardware (6)[4]);
}
