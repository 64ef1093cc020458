/*
 * Checks the three band-limited tables (impulse, step residual, ramp residual) and the two
 * routines that write them into the transition ring. Entries are compared with quoted values, with
 * a double-precision rebuild from a Kaiser-windowed sinc, and with their own mirror symmetry and
 * unit area. addPolyphaseKernel is tested for row interpolation, clamping, ring wrap and refusal
 * of tiny or non-finite input. insertDacTransition is tested for its choice of step or ramp,
 * refused inputs and counter wrap, and, through Reconstruction's read, for a transition that comes
 * out centred eight samples after the next position.
 */
#include "engines/blocks/BandLimitedTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
struct TableValue
{
    const BandLimitedTable* table;
    const char* name;
    int row;
    int tap;
    double expected;
};

// Values quoted to seven decimals, so they are met to within half a unit of the last digit.
constexpr double quotedTolerance = 6.0e-8;

/** The three tables rebuilt at run time in double precision straight from the Kaiser-windowed sinc. */
struct ReferenceTables
{
    // Each vector holds 257 rows of 16 taps, row after row, the layout read back as row * 16 + k.
    std::vector<double> blit, blep, blamp;

    ReferenceTables()
    {
        // 4097 points cover t = −8 to 8 in steps of 1/256; both ends stay zero because |t| = 8 is
        // skipped.
        constexpr int points = 4097;
        std::vector<double> h (points), s (points, 0.0), r (points, 0.0);
        for (int i = 0; i < points; ++i)
        {
            const double t = -8.0 + i / 256.0;
            if (std::abs (t) >= 8.0)
                continue;
            // The sinc is stretched by 0.84 and scaled by 0.84, so its integral over all t is 1.
            // It is then shaped by a Kaiser window with beta 11.2 over the half-width 8.
            const double x = 0.84 * t;
            const double sinc = x == 0.0 ? 1.0 : std::sin (std::numbers::pi * x) / (std::numbers::pi * x);
            h[static_cast<size_t> (i)] = 0.84 * sinc * std::cyl_bessel_i (0.0, 11.2 * std::sqrt (1.0 - (t / 8.0) * (t / 8.0)))
                                         / std::cyl_bessel_i (0.0, 11.2);
        }
        // Trapezoid sums turn h into the running step s, which is then divided by the total area
        // so it ends at exactly 1; a second running sum of s gives the ramp r.
        double area = 0.0;
        for (size_t i = 1; i < points; ++i)
        {
            area += 0.5 * (h[i - 1] + h[i]) / 256.0;
            s[i] = area;
        }
        for (auto& v : s)
            v /= area;
        for (size_t i = 1; i < points; ++i)
            r[i] = r[i - 1] + 0.5 * (s[i - 1] + s[i]) / 256.0;

        for (int row = 0; row < 257; ++row)
            for (int k = 0; k < 16; ++k)
            {
                // Tap k of row r reads point (k + 1) * 256 − r, at t = k − 7 − r/256: row 128, tap
                // 7 reads point 1920, where t = −0.5.
                const auto i = static_cast<size_t> ((k + 1) * 256 - row);
                const double t = k - 7 - row / 256.0;
                blit.push_back (h[i] / area);
                // The naive step subtracted here sits at tap 8 on every row, while the naive ramp
                // max(0, t) moves with the row.
                blep.push_back (s[i] - (k >= 8 ? 1.0 : 0.0));
                blamp.push_back (r[i] - std::max (0.0, t));
            }
    }
};

double at (const BandLimitedTable& t, int row, int tap)
{
    return t[static_cast<size_t> (row)][static_cast<size_t> (tap)];
}

TransitionRing zeroRing()
{
    TransitionRing r {};
    r.fill (0.0);
    return r;
}

/** Reads a reconstructed DAC output by the level-ring contract for a run of samples. */
struct Reconstruction
{
    TransitionRing corrections = zeroRing();
    TransitionRing levels = zeroRing();
    uint32_t counter = 0;
    double held = 0.0;

    // Each read stores the held level at the counter and returns the level stored nine reads
    // earlier plus that slot's correction. It then clears the correction so it counts once; a
    // level held from the first read first appears on read 9.
    double read()
    {
        const uint32_t p = counter;
        levels[p & transitionRingMask] = held;
        const double y = levels[(p - 9) & transitionRingMask] + corrections[p & transitionRingMask];
        corrections[p & transitionRingMask] = 0.0;
        counter = p + 1;
        return y;
    }
};
} // namespace

TEST (BandLimitedTables, QuotedValues)
{
    // Row 0 tap 7 and row 256 tap 8 both sit at t = 0, so both carry the impulse's 0.8400016 peak.
    // The step residual there is +0.5 on row 0, where the naive step has not yet risen, and −0.5
    // on row 256, where it has.
    const std::vector<TableValue> cases {
        { &blitKernel, "blit", 0, 7, 0.8400016 },    { &blitKernel, "blit", 0, 6, 0.1410191 },
        { &blitKernel, "blit", 0, 8, 0.1410191 },    { &blitKernel, "blit", 0, 15, 0.0 },
        { &blitKernel, "blit", 128, 7, 0.6038705 },  { &blitKernel, "blit", 128, 8, 0.6038705 },
        { &blitKernel, "blit", 128, 6, -0.1279925 }, { &blitKernel, "blit", 128, 9, -0.1279925 },
        { &blitKernel, "blit", 256, 8, 0.8400016 },  { &blitKernel, "blit", 256, 0, 0.0 },
        { &blepResidual, "blep", 0, 7, 0.5 },        { &blepResidual, "blep", 0, 6, -0.0649721 },
        { &blepResidual, "blep", 0, 8, 0.0649721 },  { &blepResidual, "blep", 128, 7, 0.1209944 },
        { &blepResidual, "blep", 128, 8, -0.1209944 }, { &blepResidual, "blep", 256, 8, -0.5 },
        { &blepResidual, "blep", 256, 7, -0.0649721 }, { &blepResidual, "blep", 256, 9, 0.0649721 },
        { &blampResidual, "blamp", 0, 7, 0.1237172 }, { &blampResidual, "blamp", 0, 6, -0.0307063 },
        { &blampResidual, "blamp", 0, 8, -0.0307063 }, { &blampResidual, "blamp", 128, 7, -0.0265118 },
        { &blampResidual, "blamp", 128, 8, -0.0265118 }, { &blampResidual, "blamp", 256, 8, 0.1237172 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (at (*c.table, c.row, c.tap), c.expected, quotedTolerance)
            << c.name << " row " << c.row << " tap " << c.tap;
}

TEST (BandLimitedTables, EveryEntryFollowsTheKaiserSincRule)
{
    const ReferenceTables ref;
    const std::array<std::pair<const BandLimitedTable*, const std::vector<double>*>, 3> tables {
        { { &blitKernel, &ref.blit }, { &blepResidual, &ref.blep }, { &blampResidual, &ref.blamp } }
    };
    for (const auto& [table, expected] : tables)
        for (int row = 0; row < 257; ++row)
            for (int k = 0; k < 16; ++k)
            {
                const double want = (*expected)[static_cast<size_t> (row * 16 + k)];
                // Equal to the single-precision rounding of the rule, give or take one step.
                const double ulp = std::max (std::abs (want), 1.0e-30) * std::numeric_limits<float>::epsilon();
                ASSERT_NEAR (at (*table, row, k), want, ulp + 1.0e-12) << "row " << row << " tap " << k;
            }
}

TEST (BandLimitedTables, SymmetryAndUnitArea)
{
    for (int row = 0; row <= 256; ++row)
    {
        double sum = 0.0;
        for (int k = 0; k < 16; ++k)
        {
            sum += at (blitKernel, row, k);
            // Row 256 - r mirrors row r about the centre of taps 7 and 8; tap k of row r sits at
            // t = k - 7 - r/256, its mirror at tap 15 - k of row 256 - r.
            EXPECT_NEAR (at (blitKernel, row, k), at (blitKernel, 256 - row, 15 - k), 1.0e-7);
            EXPECT_NEAR (at (blampResidual, row, k), at (blampResidual, 256 - row, 15 - k), 1.0e-7);
            EXPECT_NEAR (at (blepResidual, row, k), -at (blepResidual, 256 - row, 15 - k), 1.0e-7);
        }
        // Each row's 16 taps must sum to 1 within 1e-5, the sampled form of unit area.
        EXPECT_NEAR (sum, 1.0, 1.0e-5) << "row " << row;
    }

    // The step residual's naive step never moves, so row 256 is row 0 one tap later except at tap 8.
    for (int k = 1; k < 16; ++k)
    {
        // The loop starts at tap 1, since tap 0 of row 256 has no earlier tap in row 0.
        const double shifted = at (blepResidual, 0, k - 1);
        if (k == 8)
            EXPECT_FLOAT_EQ (at (blepResidual, 256, k), shifted - 1.0);
        else
            EXPECT_FLOAT_EQ (at (blepResidual, 256, k), shifted);
    }
}

TEST (BandLimitedTables, PolyphaseKernelInterpolatesClampsAndWraps)
{
    struct Case
    {
        double phase;
        int row;
        double frac;
    };
    // Phase 1 is row 255 with fraction 1, i.e. row 256; out-of-range phases clamp.
    const std::array<Case, 6> cases { { { 0.0, 0, 0.0 }, { 0.5, 128, 0.0 }, { 1.0, 255, 1.0 },
                                        { -0.3, 0, 0.0 }, { 1.7, 255, 1.0 }, { 10.5 / 256.0, 10, 0.5 } } };
    for (const auto& c : cases)
    {
        auto ring = zeroRing();
        // Writing at position 60 makes taps 4 to 15 wrap to slots 0 to 11. Each tap must equal the
        // float interpolation between two rows times the amount 2: phase 10.5/256 blends rows 10
        // and 11 half and half.
        addPolyphaseKernel (ring, 60, c.phase, 2.0, blepResidual);
        for (uint32_t k = 0; k < 16; ++k)
        {
            const auto a = blepResidual[static_cast<size_t> (c.row)][k];
            const auto b = blepResidual[static_cast<size_t> (c.row + 1)][k];
            const double want = static_cast<double> (a + (b - a) * static_cast<float> (c.frac)) * 2.0;
            EXPECT_DOUBLE_EQ (ring[(60 + k) & 63], want) << "phase " << c.phase << " tap " << k;
        }
        for (uint32_t k = 16; k < 64; ++k)
            EXPECT_EQ (ring[(60 + k) & 63], 0.0);
    }
}

TEST (BandLimitedTables, PolyphaseKernelIgnoresNegligibleAndNonFiniteInput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::array<std::pair<double, double>, 5> cases { { { 0.3, 9.0e-16 }, { 0.3, -9.0e-16 }, { 0.3, nan },
                                                            { 0.3, inf }, { nan, 1.0 } } };
    // Amounts of ±9e-16 count as negligible, and a NaN or infinite amount, or a NaN phase, writes
    // nothing.
    for (const auto& [phase, amount] : cases)
    {
        auto ring = zeroRing();
        addPolyphaseKernel (ring, 5, phase, amount, blitKernel);
        EXPECT_EQ (ring, zeroRing()) << "phase " << phase << " amount " << amount;
    }
}

TEST (DacTransition, NoChangeWritesOnlyTheGlitch)
{
    auto ring = zeroRing();
    // With no level change and no glitch the ring stays untouched, as it does for a 5e-16 change
    // with a 1e-17 glitch.
    insertDacTransition (ring, 7, 0.25, 0.3, 0.3, 0.0, 0.5, 96000.0);
    insertDacTransition (ring, 7, 0.25, 0.3, 0.3 + 5.0e-16, 1.0e-17, 0.5, 96000.0);
    EXPECT_EQ (ring, zeroRing());

    // The sixth argument, times the rate, becomes an impulse kernel one position later at the same
    // fraction: 2e-9 × 96000 = 1.92e-4.
    insertDacTransition (ring, 7, 0.25, 0.3, 0.3, 2.0e-9, 0.5, 96000.0);
    auto expected = zeroRing();
    addPolyphaseKernel (expected, 8, 0.25, 2.0e-9 * 96000.0, blitKernel);
    EXPECT_EQ (ring, expected);
}

TEST (DacTransition, StepOrRampBySlewTime)
{
    struct Case
    {
        double delta;
        double slew;
        bool ramp;
        double span;
    };
    // A slew limit at or below 0.05 per sample counts as 0.05: changes from 0.00225 ramp; 0.6 and
    // above ramp for exactly 12 samples.
    const std::array<Case, 6> cases { { { 0.002, 0.01, false, 0.04 },
                                        { 0.00225, 0.05, true, 0.045 },
                                        { 0.0022, 0.0, false, 0.044 },
                                        { 0.3, 0.1, true, 3.0 },
                                        { 0.6, 0.05, true, 12.0 },
                                        { -1.5, 0.02, true, 12.0 } } };
    for (const auto& c : cases)
    {
        const uint32_t p = 100;
        const double fraction = 0.3;
        auto ring = zeroRing();
        insertDacTransition (ring, p, fraction, 0.1, 0.1 + c.delta, 0.0, c.slew, 1.0);

        auto expected = zeroRing();
        if (c.ramp)
        {
            // For a ramp the slope is delta over span, with a ramp residual at the start fraction
            // and an opposite one at the end point. The case 0.3 at slew 0.1 spans 3 samples and
            // ends at 3.3, so end = 3 and slots p + 9 to p + 11 get corrections.
            const double slope = c.delta / c.span;
            const double endPoint = fraction + c.span;
            const int end = static_cast<int> (std::floor (endPoint));
            addPolyphaseKernel (expected, p + 1, fraction, slope, blampResidual);
            addPolyphaseKernel (expected, p + static_cast<uint32_t> (end) + 1, endPoint - end, -slope, blampResidual);
            // Because the held level jumps by the whole delta at once, slots inside the ramp carry
            // the naive ramp's progress minus delta.
            for (int i = 9; i <= end + 8; ++i)
                expected[(p + static_cast<uint32_t> (i)) & 63] += (i - 8.0 - fraction) * slope - c.delta;
        }
        else
        {
            // A short change becomes one step residual at its mid-point: 0.3 + 0.04 / 2 = 0.32 for
            // the first case.
            addPolyphaseKernel (expected, p + 1, fraction + c.span * 0.5, c.delta, blepResidual);
        }
        for (size_t i = 0; i < 64; ++i)
            EXPECT_NEAR (ring[i], expected[i], 1.0e-12) << "delta " << c.delta << " slew " << c.slew << " index " << i;
    }
}

TEST (DacTransition, StepPastTheSampleEndMovesToTheNextSample)
{
    // Slew 0.05 and a change of 0.002: span 0.04, mid-point 0.98 + 0.02 = 1.0.
    auto ring = zeroRing();
    insertDacTransition (ring, 3, 0.98, 0.0, 0.002, 0.0, 0.05, 1.0);
    auto expected = zeroRing();
    // The step now starts at position 5, with its naive step at slot 13. Slot 12, which already
    // reads the level held at position 3, therefore takes the 0.002 back.
    addPolyphaseKernel (expected, 5, 0.0, 0.002, blepResidual);
    expected[12] -= 0.002;
    for (size_t i = 0; i < 64; ++i)
        EXPECT_NEAR (ring[i], expected[i], 1.0e-15) << i;
}

TEST (DacTransition, NonFiniteInputsWriteNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::array<std::array<double, 3>, 6> cases { { { nan, 0.0, 1.0 }, { 0.5, nan, 1.0 }, { 0.5, 0.0, nan },
                                                         { inf, 0.0, 1.0 }, { 0.5, -inf, 1.0 }, { 0.5, 0.0, inf } } };
    for (const auto& [fraction, from, to] : cases)
    {
        auto ring = zeroRing();
        insertDacTransition (ring, 0, fraction, from, to, 1.0e-6, 0.5, 96000.0);
        EXPECT_EQ (ring, zeroRing()) << fraction << " " << from << " " << to;
    }

    // Huge finite levels whose difference overflows are refused as well.
    auto ring = zeroRing();
    insertDacTransition (ring, 0, 0.5, -1.0e308, 1.0e308, 0.0, 0.5, 1.0);
    EXPECT_EQ (ring, zeroRing());

    // A NaN slew limit counts as the slowest amplifier rather than poisoning the ring.
    insertDacTransition (ring, 0, 0.5, 0.0, 1.0, 0.0, nan, 1.0);
    for (double v : ring)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (DacTransition, WritesStayAheadOfTheReadPositionAcrossCounterWrap)
{
    // Near the top of the unsigned counter the writes wrap with it and land where they would for
    // the same position modulo 64.
    const uint32_t high = 0xFFFFFFF0u;
    // 0xFFFFFFF0 & 63 is 48, and 2^32 is a multiple of 64, so writes that wrap the counter land in
    // the same slots as writes from 48.
    const uint32_t low = high & 63u;
    for (const double fraction : { 0.0, 0.4, 0.999 })
    {
        auto a = zeroRing();
        auto b = zeroRing();
        insertDacTransition (a, high, fraction, -0.9, 0.9, 1.0e-7, 0.1, 48000.0);
        insertDacTransition (b, low, fraction, -0.9, 0.9, 1.0e-7, 0.1, 48000.0);
        EXPECT_EQ (a, b);
        // Nothing lands on the sample being read now.
        EXPECT_EQ (a[high & 63u], 0.0);
    }
}

TEST (DacTransition, ReconstructedStepAndRampAreCentredEightSamplesLate)
{
    struct Case
    {
        double fraction;
        double slew;
    };
    for (const auto& c : { Case { 0.25, 100.0 }, Case { 0.7, 100.0 }, Case { 0.25, 0.1 } })
    {
        Reconstruction r;
        std::vector<double> out;
        for (int n = 0; n < 48; ++n)
        {
            if (n == 10)
            {
                insertDacTransition (r.corrections, r.counter, c.fraction, 0.0, 1.0, 0.0, c.slew, 1.0);
                r.held = 1.0;
            }
            out.push_back (r.read());
        }
        // Quiet before the kernel's reach, the new level after it.
        for (int n = 0; n < 10; ++n)
            EXPECT_EQ (out[static_cast<size_t> (n)], 0.0);
        EXPECT_NEAR (out.back(), 1.0, 1.0e-6);

        // The half-way point of the transition lies at 10 + 8 + fraction (+ half the ramp).
        const double centre = 18.0 + c.fraction + (c.slew < 1.0 ? 0.5 / c.slew : 0.0);
        // With slew 0.1 the ramp lasts 10 samples, so the centre is 18 + 0.25 + 5 = 23.25. With
        // slew 100 the half-span of 0.005 is left out, well inside the 0.1 tolerance.
        const auto below = static_cast<size_t> (std::floor (centre));
        EXPECT_LT (out[below], 0.5 + 1.0e-3);
        EXPECT_GT (out[below + 1], 0.5 - 1.0e-3);
        // The crossing is interpolated linearly between the two samples that bracket 0.5.
        const double crossing = static_cast<double> (below)
                                + (0.5 - out[below]) / (out[below + 1] - out[below]);
        EXPECT_NEAR (crossing, centre, 0.1) << "fraction " << c.fraction << " slew " << c.slew;
    }
}

TEST (DacTransition, ConstantLevelLeavesTheCorrectionsUntouched)
{
    Reconstruction r;
    r.held = 0.4;
    for (int n = 0; n < 100; ++n)
    {
        // With from equal to to nothing is ever written, and the read shows the held 0.4 only from
        // read 9 on, after the nine-read lag.
        insertDacTransition (r.corrections, r.counter, 0.5, r.held, r.held, 0.0, 0.2, 1.0);
        EXPECT_EQ (r.corrections, zeroRing());
        EXPECT_EQ (r.read(), n >= 9 ? 0.4 : 0.0);
    }
}
