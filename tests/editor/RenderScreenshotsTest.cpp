// Renders the telemetry display and the panel artwork at their size in the panel for two hardware
// themes into PNG files in the build folder, and fails when an image is blank or a text is missing.

#include "ImageChecks.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"
#include "processor/Tz48AudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Both tests render theme 0 and theme 8.
    const int themes[] = { 0, 8 };

    // Converts decibels to a linear amplitude: -20 dB gives 0.1, 0 dB gives 1.0.
    float fromDb (float db)
    {
        return std::pow (10.0f, db / 20.0f);
    }
}

TEST (RenderScreenshots, TelemetryCrt)
{
    Tz48AudioProcessor processor;
    for (int theme : themes)
    {
        auto palette = paletteForHardware (theme);
        // The display keeps a pointer to this palette, which lives for the whole loop body and so
        // outlasts it.
        Tz48SubspaceTelemetryCrt crt (processor, &palette);
        crt.setSize (450, 194);
        Tz48SubspaceTelemetryCrt::Levels l;
        // The last of the five energies is silent, and one peak lies above 0 dBFS, so both the
        // empty and the overloaded ends of the meters appear in the image.
        l.energies = { fromDb (-4.0f), fromDb (-18.0f), fromDb (-33.0f), fromDb (-52.0f), 0.0f };
        l.peaks = { fromDb (-6.0f), fromDb (-9.0f), fromDb (0.5f), fromDb (-2.0f) };
        crt.setLevels (l);

        // Renders at 1x and 2x, so the pixel checks below must hold at both scales.
        for (float scale : { 1.0f, 2.0f })
        {
            const auto image = tz48test::renderComponent (crt, scale);
            // For example theme 8 at scale 2 is saved as "telemetry_crt_theme8_2x".
            const auto name = "telemetry_crt_theme" + juce::String (theme) + "_" + juce::String ((int) scale) + "x";
            EXPECT_TRUE (tz48test::saveScreenshot (image, name).existsAsFile()) << name;

            // More than 200 distinct colours rules out a blank or flat image.
            EXPECT_GT (tz48test::countDistinctColours (image), 200) << name;
            // Maps a rectangle in design units to image pixels, rounded outward: {14, 10, 290, 16}
            // at 2x becomes {28, 20, 580, 32}.
            const auto px = [scale] (juce::Rectangle<int> r) { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
            // Pixel counts grow with the square of the scale, so every threshold is multiplied by
            // 1 at 1x and by 4 at 2x.
            const int s2 = (int) (scale * scale);
            // Captions, bar labels and value texts.
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 14, 10, 290, 16 }), palette[6], 50), 60 * s2) << name;
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 300, 10, 140, 16 }), palette[5], 50), 30 * s2) << name;
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 14, 168, 290, 14 }), palette[9], 60), 30 * s2) << name;
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 14, 27, 430, 13 }), palette[10], 50), 30 * s2) << name;
            // Lit segments of the CLEAN bar, dark ones of the empty GLITCH bar.
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 20, 60, 36, 100 }), palette[5], 10), 1000 * s2) << name;
            // The empty bar's area must hold no pixel within 30 of colour 6.
            EXPECT_EQ (tz48test::countPixelsNear (image, px ({ 240, 45, 36, 120 }), palette[6], 30), 0) << name;
        }
    }
}

TEST (RenderScreenshots, Chassis)
{
    Tz48AudioProcessor processor;
    for (int theme : themes)
    {
        // Sets the processor's hardware to the theme being drawn, so the texts the chassis reads
        // from the processor match the palette.
        processor.setParameterPlain ("tz48_hardware", (float) theme);
        auto palette = paletteForHardware (theme);
        // The chassis keeps a pointer to this status text, so it has to live as long as the
        // chassis does.
        juce::String status = "Preset loaded: FACTORY 01.";
        Tz48ChassisBackground chassis (processor, &palette, &status);
        chassis.setSize (1320, 880);

        for (float scale : { 1.0f, 2.0f })
        {
            const auto image = tz48test::renderComponent (chassis, scale);
            const auto name = "chassis_theme" + juce::String (theme) + "_" + juce::String ((int) scale) + "x";
            EXPECT_TRUE (tz48test::saveScreenshot (image, name).existsAsFile()) << name;

            const auto px = [scale] (juce::Rectangle<int> r) { return (r.toFloat() * scale).getSmallestIntegerContainer(); };
            const int s2 = (int) (scale * scale);
            // Each region below is a text line drawn in one palette colour and needs a minimum
            // number of matching pixels, scaled by area.
            EXPECT_GT (tz48test::countDistinctColours (image), 200) << name;
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 30, 19, 330, 24 }), palette[5], 40), 400 * s2) << name;   // title
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 30, 44, 330, 18 }), palette[9], 60), 200 * s2) << name;   // converter
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 30, 63, 330, 15 }), palette[10], 40), 100 * s2) << name;  // lineage
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 30, 77, 330, 14 }), palette[6], 60), 60 * s2) << name;    // status
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 40, 108, 700, 17 }), palette[9], 60), 300 * s2) << name;  // box title
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 606, 700, 102, 20 }), palette[6], 60), 40 * s2) << name;  // unit
            EXPECT_GT (tz48test::countPixelsNear (image, px ({ 28, 850, 1264, 22 }), palette[10], 60), 200 * s2) << name; // footer
        }
    }
}
