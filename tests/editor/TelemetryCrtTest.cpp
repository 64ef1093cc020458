/*
 * Tests the telemetry display: its static meter-scale helpers, the way setLevels replaces
 * non-finite input, how refresh copies the processor's telemetry and the blind-trial flag, and how
 * the cached layer images match direct drawing and are rebuilt only when needed. The fixture
 * declares the processor and palette before the display, so both are built first and destroyed
 * last. The display holds a pointer to the fixture's palette, so assigning a new palette to that
 * member changes what it draws.
 */
#include "ImageChecks.h"
#include "TelemetryReference.h"

#include "editor/Tz48CrtPrimitives.h"
#include "editor/Tz48Fonts.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"
#include "processor/Tz48AudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    using Crt = Tz48SubspaceTelemetryCrt;
    // NaN and infinity feed the tests of non-finite levels.
    constexpr float nanValue = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();

    // Decibels to linear amplitude, e.g. -6 dB gives about 0.501.
    float fromDb (float db)
    {
        return std::pow (10.0f, db / 20.0f);
    }

    // getTelemetry returns a const reference; the cast lets the tests store into its atomics the
    // way the audio side would.
    quillmarsh::tz48::ConverterTelemetry& telemetryOf (Tz48AudioProcessor& p)
    {
        // The audio thread's side of the telemetry, written here as the converter core would.
        return const_cast<quillmarsh::tz48::ConverterTelemetry&> (p.converter.getTelemetry());
    }

    struct TelemetryCrtFixture : ::testing::Test
    {
        TelemetryCrtFixture()
        {
            // 450 by 194 is the size the display has in the panel.
            crt.setSize (450, 194);
        }

        Tz48AudioProcessor processor;
        Tz48Palette palette = paletteForHardware (2);
        Crt crt { processor, &palette };
    };
}

TEST (TelemetryCrt, MeterScale)
{
    struct Case
    {
        float level, floorDb;
        int lit;
        const char* text;
    };
    // Each case is a linear level, the meter floor in dB, the expected number of lit segments and
    // the expected text. Zero, negative and tiny levels, including 0.0000009 (about -121 dB, below
    // the floor), all read "-inf".
    const Case cases[] = {
        { 0.0f, -84.0f, 0, "-inf" },
        { 0.0000009f, -84.0f, 0, "-inf" },
        { -1.0f, -84.0f, 0, "-inf" },
        { fromDb (-82.0f), -84.0f, 0, "-82dB" },  // fraction 2/87 is below the first step
        { fromDb (-81.0f), -84.0f, 1, "-81dB" },  // 3/87 lights the lowest segment
        { fromDb (-83.5f), -84.0f, 0, "-inf" },   // within 1 dB of the floor
        { 1.0f, -60.0f, 15, "0dB" },               // 0 dBFS: 60/63, the lower red segment lit
        { fromDb (1.2f), -60.0f, 16, "1dB" },
        { 2.0f, -60.0f, 16, "6dB" },               // above +3 dB every segment, the text keeps growing
        { fromDb (-30.0f), -60.0f, 8, "-30dB" },
        { fromDb (-59.5f), -60.0f, 0, "-inf" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Crt::litSegments (c.level, c.floorDb), c.lit) << c.level << " on " << c.floorDb;
        EXPECT_EQ (Crt::valueText (c.level, c.floorDb), juce::String (c.text)) << c.level << " on " << c.floorDb;
    }
}

TEST (TelemetryCrt, NonFiniteLevelsReadAsSilence)
{
    // Positive infinity is also treated as silence rather than as an over-range level.
    for (float level : { nanValue, inf, -inf, -nanValue })
        for (float floorDb : { -84.0f, -60.0f })
        {
            EXPECT_EQ (Crt::levelToDb (level, floorDb), floorDb);
            EXPECT_EQ (Crt::litSegments (level, floorDb), 0);
            EXPECT_EQ (Crt::valueText (level, floorDb), "-inf");
        }
}

TEST_F (TelemetryCrtFixture, IsOpaqueAndTakesItsLevelsFinite)
{
    EXPECT_TRUE (crt.isOpaque());
    Crt::Levels l;
    // Every non-finite energy or peak must be stored as 0, while finite values such as 0.5 and 1.0
    // pass through unchanged.
    l.energies = { nanValue, inf, 0.5f, -inf, 0.0f };
    l.peaks = { inf, nanValue, 1.0f, -0.0f };
    crt.setLevels (l);
    const auto& shown = crt.getLevels();
    for (float e : shown.energies)
        EXPECT_TRUE (std::isfinite (e));
    for (float p : shown.peaks)
        EXPECT_TRUE (std::isfinite (p));
    EXPECT_EQ (shown.energies[0], 0.0f);
    EXPECT_EQ (shown.energies[1], 0.0f);
    EXPECT_EQ (shown.energies[2], 0.5f);
    EXPECT_EQ (shown.peaks[0], 0.0f);
    EXPECT_EQ (shown.peaks[2], 1.0f);
}

TEST_F (TelemetryCrtFixture, NonFiniteTelemetryDrawsLikeSilence)
{
    // The reference image is the display as constructed, before any telemetry has been read.
    const auto silent = tz48test::renderComponent (crt);

    auto& t = telemetryOf (processor);
    for (auto& e : t.subspaceRms)
        e.store (nanValue);
    t.inPeakL.store (inf);
    t.inPeakR.store (-inf);
    t.outPeakL.store (nanValue);
    t.outPeakR.store (inf);
    crt.refresh();
    const auto garbage = tz48test::renderComponent (crt);

    // A tolerance of 0 means the two images must match exactly, pixel for pixel.
    const auto diff = tz48test::compareImages (silent, garbage, 0);
    EXPECT_EQ (diff.pixelsOver, 0);
}

TEST_F (TelemetryCrtFixture, RefreshCopiesTheTelemetryAndHidesTheEnergiesDuringABlindTrial)
{
    auto& t = telemetryOf (processor);
    // Stores 0.1, 0.2 and so on by index, so the fifth energy (index 4) should read 0.5.
    for (size_t i = 0; i < t.subspaceRms.size(); ++i)
        t.subspaceRms[i].store (0.1f * (float) (i + 1));
    t.inPeakL.store (0.25f);
    t.outPeakR.store (0.75f);

    // refresh reports true when the values it shows have changed, which is the signal to repaint.
    EXPECT_TRUE (crt.refresh());
    EXPECT_FLOAT_EQ (crt.getLevels().energies[4], 0.5f);
    EXPECT_FLOAT_EQ (crt.getLevels().peaks[0], 0.25f);
    EXPECT_FLOAT_EQ (crt.getLevels().peaks[3], 0.75f);
    tz48test::renderComponent (crt);
    EXPECT_FALSE (crt.refresh()); // nothing it shows has changed

    // While the blind-trial flag is set, refresh zeroes every energy but still copies the peaks.
    processor.abxArmed.store (true);
    EXPECT_TRUE (crt.refresh());
    for (float e : crt.getLevels().energies)
        EXPECT_EQ (e, 0.0f);
    EXPECT_FLOAT_EQ (crt.getLevels().peaks[0], 0.25f); // the peak meters keep working
    processor.abxArmed.store (false);
}

TEST_F (TelemetryCrtFixture, CachedFrameMatchesTheDirectDrawing)
{
    Crt::Levels l;
    l.energies = { fromDb (-6.0f), fromDb (-20.0f), fromDb (-45.0f), fromDb (-70.0f), 0.0f };
    l.peaks = { fromDb (-3.0f), 1.0f, fromDb (2.0f), fromDb (-40.0f) };
    crt.setLevels (l);

    // 1161/1320 (about 0.88) and 1.5 are scales that do not map pixels one to one, where seams
    // between the cached layers would show.
    for (float scale : { 1.0f, 2.0f, 1161.0f / 1320.0f, 1.5f })
    {
        const auto cached = tz48test::renderComponent (crt, scale);
        // The direct image is cleared to transparent and has the same size as the cached one, so
        // the two can be compared pixel by pixel.
        juce::Image direct (juce::Image::ARGB, cached.getWidth(), cached.getHeight(), true);
        {
            juce::Graphics g (direct);
            g.addTransform (juce::AffineTransform::scale (scale));
            tz48test::paintTelemetryDirect (g, crt, palette, crt.getLevels());
        }
        // Blending the glass as an image rounds a channel by a step here and there; the pieces of the
        // lit screen meet the dark one without a seam at any scale.
        const auto diff = tz48test::compareImages (cached, direct, 3);
        EXPECT_LE (diff.maxChannel, 3) << scale;
        EXPECT_EQ (diff.pixelsOver, 0) << scale;
    }
}

TEST_F (TelemetryCrtFixture, FramesReuseTheLayersUntilThePaletteOrSizeChanges)
{
    tz48test::renderComponent (crt);
    // The first render builds the four layers from scratch.
    const int built = crt.getLayerBuildCount();
    EXPECT_EQ (built, 4); // base, dark screen, lit screen, glass

    Crt::Levels l;
    l.peaks = { 0.5f, 0.5f, 0.5f, 0.5f };
    for (int frame = 0; frame < 5; ++frame)
    {
        l.energies[0] = 0.1f * (float) frame;
        crt.setLevels (l);
        tz48test::renderComponent (crt);
    }
    // Changing only the levels across five frames must rebuild no layer.
    EXPECT_EQ (crt.getLayerBuildCount(), built);

    palette = paletteForHardware (9);
    // The palette member the display points to is overwritten in place, so setLevels must notice
    // the new colours even though the levels are the same.
    EXPECT_TRUE (crt.setLevels (l)); // a new palette repaints
    tz48test::renderComponent (crt);
    EXPECT_EQ (crt.getLayerBuildCount(), built + 4);

    // A higher pixel scale rebuilds all four layers again.
    tz48test::renderComponent (crt, 2.0f); // a sharper pixel scale builds sharper layers
    EXPECT_EQ (crt.getLayerBuildCount(), built + 8);
}

TEST_F (TelemetryCrtFixture, SmallSizesDrawWithoutFaults)
{
    // Sizes include zero by zero and very short heights; the rendered image must still come out at
    // the width requested.
    for (auto size : { juce::Point<int> (0, 0), { 10, 10 }, { 40, 30 }, { 450, 60 }, { 450, 80 } })
    {
        crt.setSize (size.x, size.y);
        const auto image = tz48test::renderComponent (crt);
        EXPECT_EQ (image.getWidth(), size.x);
    }
}
