// View geometry, axis mappings, the transform and the filter-response model of the main CRT.

#include "MainCrtTestSupport.h"

#include "engines/PlaybackClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

using namespace tz48crt;
using tz48test::designBounds;

namespace
{
const Rect designArea = viewArea (designBounds);
}

TEST (MainCrtGeometry, ViewAreaAtTheDesignSizeAndWhenTooSmall)
{
    EXPECT_EQ (designArea, (Rect { 10.0f, 36.0f, 430.0f, 226.0f }));
    EXPECT_EQ (viewArea ({ 0.0f, 0.0f, 12.0f, 40.0f }), (Rect { 10.0f, 36.0f, 0.0f, 0.0f }));
}

TEST (MainCrtGeometry, PadCellsAtTheDesignSize)
{
    // cw = (430 - 27) / 4 = 100.75, ch = (226 - 14) / 2 = 106
    const struct { int pad; Rect expected; } cases[] = {
        { 0, { 13.0f, 39.0f, 100.75f, 106.0f } },
        { 3, { 13.0f + 3 * 107.75f, 39.0f, 100.75f, 106.0f } },
        { 4, { 13.0f, 39.0f + 114.0f, 100.75f, 106.0f } },
        { 7, { 13.0f + 3 * 107.75f, 153.0f, 100.75f, 106.0f } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pad);
        const Rect r = padCellArea (designArea, c.pad);
        EXPECT_FLOAT_EQ (r.getX(), c.expected.getX());
        EXPECT_FLOAT_EQ (r.getY(), c.expected.getY());
        EXPECT_FLOAT_EQ (r.getWidth(), c.expected.getWidth());
        EXPECT_FLOAT_EQ (r.getHeight(), c.expected.getHeight());
    }
}

TEST (MainCrtGeometry, PadIndexAtIsHalfOpenAndIgnoresTheGaps)
{
    const Rect c0 = padCellArea (designArea, 0);
    const Rect c5 = padCellArea (designArea, 5);
    const struct { juce::Point<float> p; int pad; const char* what; } cases[] = {
        { c0.getTopLeft(), 0, "top-left corner is inside" },
        { { c0.getRight() - 0.01f, c0.getBottom() - 0.01f }, 0, "just inside bottom-right" },
        { { c0.getRight(), c0.getCentreY() }, -1, "right edge misses (gap follows)" },
        { { c0.getRight() + 3.5f, c0.getCentreY() }, -1, "inside the 7-unit gap" },
        { { c0.getCentreX(), c0.getBottom() }, -1, "bottom edge misses" },
        { { c0.getCentreX(), c0.getBottom() + 4.0f }, -1, "inside the 8-unit row gap" },
        { c5.getCentre(), 5, "centre of pad 6" },
        { { 2.0f, 2.0f }, -1, "the tube's rim" },
        { { 200.0f, 20.0f }, -1, "the header" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (padIndexAt (designBounds, c.p), c.pad) << c.what;

    // The file drop and the wheel use the same hit test through the display class.
    EXPECT_EQ (Tz48MainCrtDisplay::padIndexAt (designBounds, c5.getCentre()), 5);
}

TEST (MainCrtGeometry, SeqCellsLeaveAGapAfterEveryFourthStep)
{
    const Rect s3 = seqStepCellArea (designArea, 0, 3);
    const Rect s4 = seqStepCellArea (designArea, 0, 4);
    const float sw = (430.0f - 2.0f - 60.0f - 10.5f) / 16.0f;
    EXPECT_FLOAT_EQ (s3.getWidth(), sw - 2.0f);
    EXPECT_FLOAT_EQ (s4.getX() - s3.getX(), sw + 3.5f);
    EXPECT_FLOAT_EQ (seqStepCellArea (designArea, 7, 0).getY(), 36.0f + 14.0f + 7.0f * (226.0f - 16.0f) / 8.0f + 1.0f);

    const Rect label = seqRowLabelArea (designArea, 2);
    EXPECT_FLOAT_EQ (label.getX(), 12.0f);
    EXPECT_FLOAT_EQ (label.getWidth(), 54.0f);
    EXPECT_FLOAT_EQ (label.getY(), seqStepCellArea (designArea, 2, 9).getY());

    // The last step ends inside the view area.
    EXPECT_LE (seqStepCellArea (designArea, 0, 15).getRight(), designArea.getRight());
}

TEST (MainCrtGeometry, ChopControls)
{
    EXPECT_EQ (chopPadTabArea (designArea, 7), (Rect { 12.0f + 283.5f, 38.0f, 37.5f, 20.0f }));
    EXPECT_EQ (chopRevButtonArea (designArea), (Rect { 341.0f, 38.0f, 48.0f, 20.0f }));
    EXPECT_EQ (chopTrigButtonArea (designArea), (Rect { 392.0f, 38.0f, 46.0f, 20.0f }));
    EXPECT_EQ (chopWaveArea (designArea), (Rect { 12.0f, 63.0f, 426.0f, 180.0f }));
    // Tabs end before the REV button.
    EXPECT_LT (chopPadTabArea (designArea, 7).getRight(), chopRevButtonArea (designArea).getX());
}

TEST (MainCrtMappings, FftAndBodeAxes)
{
    const Rect a = designArea;
    EXPECT_FLOAT_EQ (fftFreqToX (a, 40.0f), a.getX());
    EXPECT_FLOAT_EQ (fftFreqToX (a, 22000.0f), a.getRight());
    EXPECT_FLOAT_EQ (fftFreqToX (a, 10.0f), a.getX());
    EXPECT_FLOAT_EQ (fftFreqToX (a, 96000.0f), a.getRight());
    EXPECT_NEAR (fftFreqToX (a, 40.0f * std::sqrt (550.0f)), a.getCentreX(), 1.0e-3f);
    EXPECT_FLOAT_EQ (fftFreqToX (a, std::numeric_limits<float>::quiet_NaN()), a.getX());

    EXPECT_FLOAT_EQ (bodeFreqToX (a, 20.0f), a.getX());
    EXPECT_FLOAT_EQ (bodeFreqToX (a, 22000.0f), a.getRight());
    EXPECT_NEAR (bodeFreqToX (a, 20.0f * std::sqrt (1100.0f)), a.getCentreX(), 1.0e-3f);

    const struct { float db, y; } levels[] = {
        { 18.0f, a.getY() }, { 40.0f, a.getY() }, { -42.0f, a.getBottom() }, { -100.0f, a.getBottom() },
        { -12.0f, a.getCentreY() }, { std::numeric_limits<float>::quiet_NaN(), a.getBottom() },
        { -std::numeric_limits<float>::infinity(), a.getBottom() },
    };
    for (const auto& l : levels)
        EXPECT_FLOAT_EQ (bodeDbToY (a, l.db), l.y) << l.db;
}

TEST (MainCrtMappings, FftBinsOnTheAxisPerRate)
{
    const auto firstAndLast = [] (float rate) {
        int first = -1, last = -1;
        for (int k = 1; k <= 255; ++k)
            if (fftBinShown (k, rate))
            {
                first = first < 0 ? k : first;
                last = k;
            }
        return std::pair { first, last };
    };
    EXPECT_EQ (firstAndLast (8000.0f), (std::pair { 3, 255 }));   // 46.9 Hz .. 3984 Hz
    EXPECT_EQ (firstAndLast (48000.0f), (std::pair { 1, 234 }));   // 93.75 Hz .. 21.9 kHz
    EXPECT_EQ (firstAndLast (192000.0f), (std::pair { 1, 58 }));   // 375 Hz .. 21750 Hz
    EXPECT_FALSE (fftBinShown (0, 48000.0f));
    EXPECT_FALSE (fftBinShown (256, 48000.0f));
}

// The transform against the plain DFT it replaces (same single-precision input).
TEST (MainCrtMappings, Fft512MatchesADirectTransform)
{
    std::vector<std::complex<float>> x (512);
    for (int n = 0; n < 512; ++n)
        x[(size_t) n] = { 0.6f * std::sin (0.37f * (float) n) + 0.2f * std::cos (1.9f * (float) n), 0.0f };

    std::vector<std::complex<double>> reference (512);
    for (int k = 0; k < 512; ++k)
        for (int n = 0; n < 512; ++n)
            reference[(size_t) k] += std::complex<double> (x[(size_t) n]) * std::polar (1.0, -2.0 * M_PI * k * n / 512.0);

    fft512 (x.data());
    for (int k = 0; k < 512; ++k)
        EXPECT_NEAR (std::abs (std::complex<double> (x[(size_t) k]) - reference[(size_t) k]), 0.0, 2.0e-3) << k;
}

TEST (MainCrtMappings, FullScaleSineOnABinReadsAboutZeroDb)
{
    std::vector<std::complex<float>> x (512);
    for (int n = 0; n < 512; ++n)
    {
        const double w = (1.0 - std::cos (2.0 * M_PI * n / 511.0)) / 2.0;
        x[(size_t) n] = { (float) (w * std::sin (2.0 * M_PI * 32.0 * n / 512.0)), 0.0f };
    }
    fft512 (x.data());
    EXPECT_NEAR (20.0 * std::log10 (std::abs (x[32]) / 128.0), 0.0, 0.1);
}

TEST (MainCrtBode, BypassedPostFilterIsTheApertureAlone)
{
    SlotSettings s;
    s.params.bypPost = 1;
    s.params.phSinc = 0.0;
    for (float f : { 20.0f, 1000.0f, 12000.0f, 22000.0f })
        EXPECT_FLOAT_EQ (bodeResponseDb (s, f, 0.5f), 0.0f) << f;

    s.params.phSinc = 1.0;
    EXPECT_LT (bodeResponseDb (s, 12000.0f, 0.0f), -1.0f); // the hold's sinc droop near Nyquist
}

TEST (MainCrtBode, UnsetCutoffModulatesTheProfileCorner)
{
    // Profile 1, cutoff unset (-1), full modulator depth, modulator at its centre: the curve must be
    // the unmodulated one, not a 25 Hz low-pass.
    SlotSettings s;
    s.params.hw = 1;
    s.params.cutoff = -1.0;
    s.params.modDepth = 1.0;
    const SlotSettings centred = bodeModulatedSlot (s, 0.0f);
    EXPECT_DOUBLE_EQ (centred.params.cutoff, quillmarsh::tz48::profileFor (1).outputCornerHz);
    EXPECT_NEAR (bodeResponseDb (centred, 1000.0f, 0.0f), bodeResponseDb (s, 1000.0f, 0.0f), 1.0e-4f);
    EXPECT_GT (bodeResponseDb (centred, 1000.0f, 0.0f), -3.0f);

    // One octave of modulation per half swing at depth 1: +12 semitones moves the corner up an octave.
    const SlotSettings up = bodeModulatedSlot (s, 0.5f);
    EXPECT_NEAR (up.params.cutoff, 2.0 * quillmarsh::tz48::profileFor (1).outputCornerHz, 1.0e-6);

    // A set cutoff is moved from its own value and clamped to 25..22000 Hz.
    s.params.cutoff = 1000.0;
    EXPECT_NEAR (bodeModulatedSlot (s, -0.5f).params.cutoff, 500.0, 1.0e-9);
    EXPECT_DOUBLE_EQ (bodeModulatedSlot (s, -1.0f).params.cutoff, 250.0);
    s.params.cutoff = 20000.0;
    EXPECT_DOUBLE_EQ (bodeModulatedSlot (s, 1.0f).params.cutoff, 22000.0);

    // No depth: the record is unchanged apart from the unset cutoff taking the corner.
    s.params.modDepth = 0.0;
    s.params.cutoff = 3000.0;
    EXPECT_DOUBLE_EQ (bodeModulatedSlot (s, 1.0f).params.cutoff, 3000.0);

    // A modulator value that is not a number leaves the corner where it is.
    s.params.modDepth = 1.0;
    EXPECT_DOUBLE_EQ (bodeModulatedSlot (s, std::numeric_limits<float>::quiet_NaN()).params.cutoff, 3000.0);
}

TEST (MainCrtBode, FilterKindsAndClockOverload)
{
    // Every profile gives finite levels across the band, and the precomputed clock gives the same
    // curve as computing it per point.
    for (uint8_t hw = 0; hw <= 10; ++hw)
    {
        SlotSettings s;
        s.params.hw = hw;
        s.params.twoPole = (uint8_t) (hw % 2);
        s.params.res = 0.5;
        const double clock = bodePlaybackClockHz (s);
        EXPECT_DOUBLE_EQ (clock, quillmarsh::tz48::computePlaybackClock (quillmarsh::tz48::profileFor (hw), s.params, -1.0).clockRate);
        for (float f : { 20.0f, 200.0f, 2000.0f, 20000.0f })
        {
            const float db = bodeResponseDb (s, clock, f, 0.3f);
            EXPECT_TRUE (std::isfinite (db)) << int (hw) << " " << f;
            EXPECT_FLOAT_EQ (db, bodeResponseDb (s, f, 0.3f));
        }
        // A low-pass: far above the corner is well below the pass band.
        EXPECT_LT (bodeResponseDb (s, clock, 20000.0f, 0.0f), bodeResponseDb (s, clock, 100.0f, 0.0f)) << int (hw);
    }

    // Profile 2 (filter kind 1): base - 10 log10(r^12 + 1); at the corner r = 1 that is -3.01 dB
    // plus the aperture.
    SlotSettings s;
    s.params.hw = 2;
    s.params.cutoff = 4000.0;
    s.params.phSinc = 0.0;
    EXPECT_NEAR (bodeResponseDb (s, 4000.0f, 0.0f), -3.0103f, 1.0e-3f);

    // The envelope moves the corner by envFilterSt semitones at full level.
    s.params.envFilterSt = 12.0;
    EXPECT_NEAR (bodeResponseDb (s, 8000.0f, 1.0f), -3.0103f, 1.0e-3f);
}

TEST (MainCrtMouseRules, StepCycleVelocityAndNames)
{
    EXPECT_EQ (nextStepValue (0, false), 98);
    EXPECT_EQ (nextStepValue (98, false), 125);
    EXPECT_EQ (nextStepValue (125, false), 60);
    EXPECT_EQ (nextStepValue (60, false), 0);
    for (uint8_t v : { 0, 1, 74, 75, 111, 112, 127 })
        EXPECT_EQ (nextStepValue (v, true), 0);

    const struct { int v; const char* name; } names[] = { { 0, "OFF" }, { 1, "GHOST" }, { 74, "GHOST" }, { 75, "NORM" },
                                                          { 111, "NORM" }, { 112, "ACCENT" }, { 127, "ACCENT" } };
    for (const auto& n : names)
        EXPECT_STREQ (stepName (n.v), n.name);

    const Rect c { 0.0f, 100.0f, 50.0f, 100.0f };
    EXPECT_FLOAT_EQ (padVelocityAt (c, 100.0f), 1.0f);
    EXPECT_NEAR (padVelocityAt (c, 199.99f), 0.35f, 1.0e-3f);
    EXPECT_FLOAT_EQ (padVelocityAt (c, 500.0f), 0.35f);
    EXPECT_FLOAT_EQ (padVelocityAt ({ 0.0f, 0.0f, 10.0f, 0.0f }, 5.0f), 0.35f);
}

TEST (MainCrtMouseRules, WheelNotchesFromMouseAndTouchpad)
{
    WheelAccumulator acc;
    // A mouse wheel: one notch per event, one step each.
    EXPECT_EQ (acc.add (WheelAccumulator::notch, 0), 1);
    EXPECT_EQ (acc.add (-WheelAccumulator::notch, 0), -1);
    EXPECT_EQ (acc.add (2.0f * WheelAccumulator::notch, 0), 2);

    // A touchpad: ten tenths of a notch make exactly one step.
    acc.reset();
    int steps = 0;
    for (int i = 0; i < 10; ++i)
        steps += acc.add (WheelAccumulator::notch / 10.0f, 1);
    EXPECT_EQ (steps, 1);
    for (int i = 0; i < 25; ++i)
        steps += acc.add (WheelAccumulator::notch / 10.0f, 1);
    EXPECT_EQ (steps, 3);

    // A reversal and a new target start afresh.
    EXPECT_EQ (acc.add (-WheelAccumulator::notch * 0.6f, 1), 0);
    EXPECT_EQ (acc.add (-WheelAccumulator::notch * 0.6f, 1), -1);
    EXPECT_EQ (acc.add (-WheelAccumulator::notch * 0.9f, 2), 0);
    EXPECT_EQ (acc.add (std::numeric_limits<float>::quiet_NaN(), 2), 0);
}
