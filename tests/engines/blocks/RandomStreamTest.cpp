/*
 * Checks that the seeded random stream is repeatable and stays in range, and checks the shaping
 * helpers softClip, fastTanh and quantize12 against fixed reference values. The stream tests cover
 * seeding, reseeding and the range and spread of the bipolar and Gauss draws. They also cover the
 * per-index tolerance draws.
 */
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/Shaping.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quillmarsh::tz48;

TEST (RandomStream, SeedZeroStartsAtTheFirstSplitMixOutput)
{
    RandomStream r;
    r.seed (0);
    // After seeding with 0, the stream's state must equal the stateless draw for seed 0 and index
    // 0, so the seeded stream and the helper use one mapping.
    EXPECT_EQ (r.state (0), 0xE220A8397B1DCDAFull);
    EXPECT_EQ (splitMix64Draw (0, 0), 0xE220A8397B1DCDAFull);
}

TEST (RandomStream, ReseedingRepeatsAndSeedsDiffer)
{
    RandomStream a, b;
    a.seed (0x7D4E0059ull);
    // The two seeds differ only by an XOR, which is enough to change the first draw; reseeding `a`
    // with its first seed must then restart its sequence.
    b.seed (0x7D4E0059ull ^ 0x9015Eull);
    const double a0 = a.nextBipolar();
    EXPECT_NE (a0, b.nextBipolar());

    a.seed (0x7D4E0059ull);
    EXPECT_EQ (a.nextBipolar(), a0);
}

TEST (RandomStream, BipolarAndGaussStayInRange)
{
    RandomStream r;
    r.seed (12345);
    double sumSq = 0.0;
    constexpr int n = 200000;
    for (int i = 0; i < n; ++i)
    {
        const double b = r.nextBipolar();
        ASSERT_GE (b, -1.0);
        ASSERT_LT (b, 1.0);
        const double g = r.nextGauss3();
        ASSERT_GE (g, -3.0);
        ASSERT_LT (g, 3.0);
        sumSq += g * g;
    }
    // The mean of g squared over 200000 draws near 1 shows that the clamped Gauss draws keep about
    // unit spread.
    EXPECT_NEAR (sumSq / n, 1.0, 0.02);
}

TEST (RandomStream, ToleranceDrawsAreSymmetric)
{
    for (uint64_t k = 0; k < 64; ++k)
    {
        // Each index k with a fixed seed gives its own draw, which must stay inside [-bound,
        // bound) for a bound of 2.8e-5.
        const double t = toleranceDraw (0xABCDEFull, k, 2.8e-5);
        EXPECT_GE (t, -2.8e-5);
        EXPECT_LT (t, 2.8e-5);
    }
}

TEST (Shaping, SoftClipReferenceValues)
{
    // A knee of 0 clips hard, so inputs beyond the rails land exactly on them.
    EXPECT_EQ (softClip (5.0, -1.0, 1.0, 0.0), 1.0);
    EXPECT_EQ (softClip (-5.0, -1.0, 1.0, 0.0), -1.0);
    EXPECT_EQ (softClip (0.5, -1.0, 1.0, 0.2), 0.5);
    // With a knee of 0.2 the curve is linear up to 0.8. The input 0.9 is 0.1 past that, which is
    // 0.5 knee widths, so the result is 0.8 + 0.2 tanh(0.5).
    EXPECT_NEAR (softClip (0.9, -1.0, 1.0, 0.2), 0.8 + 0.2 * std::tanh (0.5), 1e-15);
    EXPECT_NEAR (softClip (0.9, -1.0, 1.0, 0.2), 0.892423, 1e-6);
    EXPECT_EQ (softClip (3.0, -1.0, 1.0, 1.0), 1.0);
    // Inside the knee the rail is approached but not reached at 1.2.
    EXPECT_LT (softClip (1.2, -1.0, 1.0, 0.2), 1.0);
}

TEST (Shaping, FastTanh)
{
    // fastTanh saturates to exactly ±1 at ±4.9 and stays within 2.5e-3 of std::tanh across ±4.8.
    EXPECT_EQ (fastTanh (4.9), 1.0);
    EXPECT_EQ (fastTanh (-4.9), -1.0);
    EXPECT_EQ (fastTanh (0.0), 0.0);
    for (double x = -4.8; x <= 4.8; x += 0.05)
        EXPECT_NEAR (fastTanh (x), std::tanh (x), 2.5e-3);
}

TEST (Shaping, Quantize12)
{
    struct Case { double in, out; };
    // The grid has 4096 steps of 1/2048 from -1 to 2047/2048; 1.0 lands on the top step. Inputs
    // round to the nearest step, with the half step at about 0.00024414. Values outside the grid
    // clamp to its ends.
    const Case cases[] = {
        { 1.0, 0.99951171875 },
        { -1.2, -1.0 },
        { 0.00024414, 0.0 },
        { 0.000245, 1.0 / 2048.0 },
        { 2047.5 / 2048.0, 2047.0 / 2048.0 },
        { -0.5, -0.5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantize12 (c.in), c.out) << c.in;
}
