/*
 * Checks the SAR converter's ladder weights, code decisions, track-and-hold reads and seed
 * handling. Most tests build an ideal converter with zero tolerance and trim, where codes follow
 * the binary weights exactly. Other tests compare seeded units with each other, or recover from
 * non-finite inputs, settings and rates.
 */
#include "engines/blocks/SarConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmarsh::tz48
{
namespace
{
    // Rebuilding with zero tolerance and zero trim after prepare gives the exact binary weights
    // 2^(k-12) that the next test checks.
    SarConverter idealConverter (double rate = 48000.0)
    {
        SarConverter sar;
        sar.prepare (rate, defaultUnitSeed);
        sar.rebuildLadder (0.0, 0.0);
        return sar;
    }

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST (SarConverter, IdealLadderConvertsToTheLargestCodeBelowTheInput)
{
    auto sar = idealConverter();
    for (size_t k = 0; k < 12; ++k)
        EXPECT_EQ (sar.bitWeights()[k], std::ldexp (1.0, static_cast<int> (k) - 12));

    // Codes span 0..4095 with 2048 at zero input; inputs beyond ±1 clamp to the end codes.
    EXPECT_EQ (sar.convert (0.0, 0.0, 0.0), 2048);
    EXPECT_EQ (sar.convert (-1.0, 0.0, 0.0), 0);
    EXPECT_EQ (sar.convert (0.9999, 0.0, 0.0), 4095);
    EXPECT_EQ (sar.convert (5.0, 0.0, 0.0), 4095);
    EXPECT_EQ (sar.convert (-5.0, 0.0, 0.0), 0);

    for (int c = 1; c < 4096; c += 7)
    {
        // The threshold for code c is 2c/4096 - 1; for c = 1 that is -0.99951171875. At the
        // threshold the converter returns c, and just below it returns c-1, so each code is the
        // largest whose level does not exceed the input.
        const double threshold = 2.0 * c / 4096.0 - 1.0;
        EXPECT_EQ (sar.convert (threshold, 0.0, 0.0), c);
        EXPECT_EQ (sar.convert (threshold - 1.0e-7, 0.0, 0.0), c - 1);
    }
}

TEST (SarConverter, MismatchedConverterStaysCloseToIdeal)
{
    SarConverter sar;
    // prepare alone leaves a mismatched unit: every weight differs from ideal, but by under 0.2
    // percent.
    sar.prepare (96000.0, defaultUnitSeed);
    double worst = 0.0;
    for (size_t k = 0; k < 12; ++k)
    {
        const double ideal = std::ldexp (1.0, static_cast<int> (k) - 12);
        EXPECT_NE (sar.bitWeights()[k], ideal);
        worst = std::max (worst, std::abs (sar.bitWeights()[k] / ideal - 1.0));
    }
    EXPECT_LT (worst, 2.0e-3);

    for (double x : { -0.9, -0.3, 0.0, 0.25, 0.8 })
    {
        // With tolerance 1 the mismatch moves codes by at most 3 from (x + 1) x 2048.
        const int code = sar.convert (x, 1.0, 0.0);
        EXPECT_NEAR (code, (x + 1.0) * 2048.0, 3.0) << x;
    }
}

TEST (SarConverter, LadderRebuildsOnlyWhenAnInputMoves)
{
    SarConverter sar;
    sar.prepare (48000.0, defaultUnitSeed);
    const auto stock = sar.bitWeights();

    // A move of 5e-10 in tolerance and trim counts as no move, so the weights stay identical.
    sar.rebuildLadder (1.0 + 5.0e-10, 5.0e-10); // below the tolerance: nothing rebuilt
    EXPECT_EQ (sar.bitWeights(), stock);

    // A trim of +4 LSB, passed as -0.25 x trim, lowers the MSB by one LSB.
    sar.rebuildLadder (1.0, 4.0 * -0.25);
    for (size_t k = 0; k < 11; ++k)
        EXPECT_EQ (sar.bitWeights()[k], stock[k]);
    // Only the MSB weight moves, and by 1/4096, which is one LSB because weight 0 is 2^-12.
    EXPECT_NEAR (sar.bitWeights()[11] - stock[11], -1.0 / 4096.0, 1.0e-15);

    sar.rebuildLadder (nan, nan); // non-finite settings count as stock
    EXPECT_EQ (sar.bitWeights(), stock);
}

TEST (SarConverter, SameSeedSameUnitOtherSeedOtherUnit)
{
    // Each run rebuilds, holds and converts the same sine with noise. It returns the weights and
    // 256 codes, so the seed must fix both the mismatch and the comparator noise.
    const auto run = [] (uint64_t seed) {
        SarConverter sar;
        sar.prepare (44100.0, seed);
        sar.rebuildLadder (2.0, 0.5);
        std::array<int, 256> codes {};
        for (size_t n = 0; n < codes.size(); ++n)
        {
            const double x = 0.9 * std::sin (0.05 * static_cast<double> (n));
            sar.trackAndHold (x, 2.0);
            codes[n] = sar.convert (sar.readHeld (0.3, 2.0), 2.0, 1.0);
        }
        return std::pair { sar.bitWeights(), codes };
    };

    EXPECT_EQ (run (defaultUnitSeed), run (defaultUnitSeed));
    EXPECT_NE (run (defaultUnitSeed).first, run (defaultUnitSeed ^ 257).first);
    EXPECT_NE (run (defaultUnitSeed).second, run (defaultUnitSeed ^ 257).second);
}

TEST (SarConverter, ResetWithReseedRepeatsTheComparatorNoise)
{
    SarConverter sar;
    sar.prepare (48000.0, 42);
    const auto sequence = [&sar] {
        std::array<int, 64> codes {};
        for (auto& c : codes)
            c = sar.convert (0.1, 1.0, 10.0);
        return codes;
    };
    const auto first = sequence();
    sar.reset (true);
    EXPECT_EQ (sequence(), first);
    sar.reset (false);
    EXPECT_NE (sequence(), first);
}

TEST (SarConverter, HoldWithoutToleranceReadsBetweenTheFourthAndThirdLastWrite)
{
    auto sar = idealConverter();
    // The hold receives 1, 4, 9 ... 100, so reads can be checked against squares.
    for (int n = 1; n <= 10; ++n)
        sar.trackAndHold (static_cast<double> (n * n), 0.0);

    EXPECT_EQ (sar.readHeld (0.0, 0.0), 49.0);  // written four writes ago
    EXPECT_EQ (sar.readHeld (1.0, 0.0), 64.0);  // three writes ago
    // An exact 56.25 halfway between 49 and 64 shows that the interpolation is exact on a
    // quadratic, not linear.
    EXPECT_NEAR (sar.readHeld (0.5, 0.0), 7.5 * 7.5, 1.0e-12); // exact on a quadratic
    EXPECT_EQ (sar.readHeld (-3.0, 0.0), 49.0); // positions outside 0..1 are clamped
    EXPECT_EQ (sar.readHeld (nan, 0.0), 49.0);
}

TEST (SarConverter, HoldTracksDcAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SarConverter sar;
        sar.prepare (rate, defaultUnitSeed);
        for (int n = 0; n < 64; ++n)
            sar.trackAndHold (0.5, 1.0);
        // At every rate the held DC sits slightly above the input, by an offset scaled by the
        // tolerance with a part proportional to the input. Here that gives 0.5000925.
        const double expected = 0.5 + 1.0 * (4.5e-5 * 0.5 + 7e-5);
        EXPECT_NEAR (sar.readHeld (0.5, 1.0), expected, 1.0e-9) << rate;
    }
}

TEST (SarConverter, NonFiniteInputsDoNotLatch)
{
    SarConverter sar;
    sar.prepare (48000.0, defaultUnitSeed);
    for (double bad : { nan, std::numeric_limits<double>::infinity() })
    {
        // A NaN or infinity written once must not stick; 32 good writes bring the read back within
        // 2e-4 of 0.25.
        sar.trackAndHold (bad, 1.0);
        for (int n = 0; n < 32; ++n)
            sar.trackAndHold (0.25, 1.0);
        EXPECT_NEAR (sar.readHeld (0.5, 1.0), 0.25, 2.0e-4);
    }

    auto ideal = idealConverter();
    // A NaN input converts to the mid code 2048, and a NaN noise amount acts as no noise, so 0.5
    // still gives 3072.
    EXPECT_EQ (ideal.convert (nan, 0.0, 0.0), 2048);
    EXPECT_EQ (ideal.convert (0.5, 0.0, nan), 3072);
}

TEST (SarConverter, RateIsFlooredAndAFreshConverterIsReady)
{
    SarConverter sar;
    // A default-constructed converter runs at 192000 Hz, a NaN rate falls back to 48000, and 100
    // Hz is raised to the 8000 floor.
    EXPECT_EQ (sar.sampleRate(), 192000.0);
    sar.prepare (nan, 1);
    EXPECT_EQ (sar.sampleRate(), 48000.0);
    sar.prepare (100.0, 1);
    EXPECT_EQ (sar.sampleRate(), 8000.0);

    SarConverter fresh, prepared;
    prepared.prepare (192000.0, defaultUnitSeed);
    // A fresh converter must behave as if prepared at 192000 Hz with defaultUnitSeed, in weights
    // and in codes.
    EXPECT_EQ (fresh.bitWeights(), prepared.bitWeights());
    EXPECT_EQ (fresh.convert (0.37, 1.0, 1.0), prepared.convert (0.37, 1.0, 1.0));
}

} // namespace quillmarsh::tz48
