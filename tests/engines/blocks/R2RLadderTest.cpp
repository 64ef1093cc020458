/*
 * Tests R2RLadder's per-bit output weights against exact binary weights for the nominal ladder and
 * against nodalWeights, an independent nodal solve, for mismatched ladders. Two further tests pin
 * how withMismatch maps 25 tolerance draws to resistors and how fillLadderMismatch groups its
 * seeded draws.
 */
#include "engines/blocks/R2RLadder.h"

#include "engines/blocks/RandomStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace quillmarsh::tz48
{
namespace
{
    // Independent reference: nodal analysis of the eleven ladder nodes by Gaussian elimination,
    // with bit k's source at 1 V and the output node held at virtual ground.
    std::array<double, 12> nodalWeights (const R2RLadder& r)
    {
        std::array<double, 12> result {};
        for (int bit = 0; bit < 12; ++bit)
        {
            // Augmented 11×12 system: conductance matrix in columns 0 to 10, source currents in
            // column 11.
            double a[11][12] {};
            for (int k = 0; k < 11; ++k)
            {
                const double gl = 1.0 / r.legs[static_cast<size_t> (k)];
                a[k][k] += gl;
                if (k == bit)
                    a[k][11] += gl; // current pushed in by the 1 V source
                if (k == 0)
                    a[k][k] += 1.0 / r.termination;
                if (k > 0)
                {
                    const double gs = 1.0 / r.series[static_cast<size_t> (k - 1)];
                    a[k][k] += gs;
                    a[k][k - 1] -= gs;
                }
                const double gUp = 1.0 / r.series[static_cast<size_t> (k)];
                a[k][k] += gUp;
                // Node 10's upper series resistor goes to the virtual-ground output, so it adds no
                // off-diagonal term.
                if (k < 10)
                    a[k][k + 1] -= gUp;
            }
            // Elimination without pivoting works here: each row's diagonal exceeds its
            // off-diagonal magnitudes by at least its leg conductance.
            for (int c = 0; c < 11; ++c)
                for (int row = c + 1; row < 11; ++row)
                {
                    const double f = a[row][c] / a[c][c];
                    for (int j = c; j < 12; ++j)
                        a[row][j] -= f * a[c][j];
                }
            double v[11] {};
            for (int row = 10; row >= 0; --row)
            {
                double s = a[row][11];
                for (int j = row + 1; j < 11; ++j)
                    s -= a[row][j] * v[j];
                v[row] = s / a[row][row];
            }
            // Output current is node 10's voltage over the last series resistor; bit 11's leg goes
            // straight to the output, so its source adds 1/legs[11]. Nominally that is 10000 /
            // 20000 = 0.5, the 2^-1 weight for bit 11.
            double current = v[10] / r.series[10];
            if (bit == 11)
                current += 1.0 / r.legs[11];
            result[static_cast<size_t> (bit)] = 10000.0 * current;
        }
        return result;
    }
} // namespace

TEST (R2RLadder, NominalLadderGivesExactBinaryWeights)
{
    // Weights must equal 2^(k-12) exactly: bit 0 gives 2^-12, bit 11 gives 0.5.
    const auto w = R2RLadder {}.bitWeights();
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ (w[static_cast<size_t> (k)], std::ldexp (1.0, k - 12)) << "bit " << k;
}

TEST (R2RLadder, MismatchedLadderMatchesNodalAnalysis)
{
    for (uint64_t seed : { 1ull, 0x7D4E0059ull, 0xDEADBEEFull })
    {
        for (double width : { 3.8e-4, 4.5e-3, 0.05 })
        {
            double m[25];
            // Twenty-five draws in five groups of five, checked for each of three seeds and three
            // widths.
            fillLadderMismatch (m, 25, 5, seed, 0x1715609F7C746C69ull, width);
            const auto ladder = R2RLadder::withMismatch (m);
            const auto solved = ladder.bitWeights();
            const auto reference = nodalWeights (ladder);
            // Relative tolerance 1e-13 of each reference weight.
            for (size_t k = 0; k < 12; ++k)
                EXPECT_NEAR (solved[k], reference[k], 1.0e-13 * reference[k]) << "seed " << seed << " width " << width << " bit " << k;
        }
    }
}

TEST (R2RLadder, MismatchMapsDrawsToResistors)
{
    double m[25];
    // Draw i is 0.001·(i+1), so each resistor reveals which draw it used: nominal times one plus
    // the draw.
    for (int i = 0; i < 25; ++i)
        m[i] = 0.001 * (i + 1);
    const auto ladder = R2RLadder::withMismatch (m);
    EXPECT_DOUBLE_EQ (ladder.series[0], 10000.0 * 1.001);
    EXPECT_DOUBLE_EQ (ladder.series[10], 10000.0 * 1.011);
    EXPECT_DOUBLE_EQ (ladder.legs[0], 20000.0 * 1.013); // draw 11 is skipped
    EXPECT_DOUBLE_EQ (ladder.legs[11], 20000.0 * 1.024);
    EXPECT_DOUBLE_EQ (ladder.termination, 20000.0 * 1.025);
}

TEST (R2RLadder, MismatchDrawsComeInSeededGroups)
{
    constexpr uint64_t base = 0x1234;
    constexpr uint64_t stride = 0x8D12E6B76C84D11ull;
    double m[26];
    // 26 draws in groups of 13: draw i uses seed base + (i/13)·stride and index i%13, and every
    // draw lies in [-width, width).
    fillLadderMismatch (m, 26, 13, base, stride, 0.5);
    EXPECT_EQ (m[0], toleranceDraw (base, 0, 0.5));
    EXPECT_EQ (m[12], toleranceDraw (base, 12, 0.5));
    EXPECT_EQ (m[13], toleranceDraw (base + stride, 0, 0.5));
    EXPECT_EQ (m[25], toleranceDraw (base + stride, 12, 0.5));
    for (double x : m)
        EXPECT_TRUE (x >= -0.5 && x < 0.5);
}

} // namespace quillmarsh::tz48
