/*
 * Checks the ladder DAC table filled by prepare(rate, seed) and rebuild(tolerance, bits, trim). It
 * holds per-bit weights, the level of each of the 4096 words, each word's load capacitance, the
 * glitch table and the settling filter read by settle. expectIdenticalTables compares all of these
 * bit for bit. With it, tests show that stepwise rebuilds equal a fresh one, that the seed alone
 * picks the unit's mismatch, and that non-finite settings fall back to the table as prepared.
 */
#include "engines/blocks/LadderDacTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();

    std::unique_ptr<LadderDacTable> makeTable (double rate, uint64_t seed)
    {
        auto table = std::make_unique<LadderDacTable>();
        table->prepare (rate, seed);
        return table;
    }

    template <typename Array>
    bool sameBits (const Array& a, const Array& b)
    {
        // Suited to std::array of float or double, whose size is exactly its elements; every call
        // here passes one.
        return std::memcmp (a.data(), b.data(), sizeof (a)) == 0;
    }

    // Every word's level as the engines read it.
    std::array<float, 4096> allLevels (const LadderDacTable& t)
    {
        std::array<float, 4096> levels {};
        for (uint32_t w = 0; w < 4096; ++w)
            levels[w] = t.levelOf (static_cast<uint16_t> (w));
        return levels;
    }

    // The settling filter's response to a word sequence: exercises every coefficient table.
    std::vector<double> settleResponse (LadderDacTable& t)
    {
        t.reset();
        std::vector<double> out;
        for (uint32_t n = 0; n < 4096 * 2; ++n)
        {
            // The 32-bit product wraps and only its top 12 bits are kept. Each word therefore lies
            // in 0..4095, and consecutive n jump across the range instead of counting up.
            const auto word = static_cast<uint16_t> ((n * 2654435761u) >> 20);
            // Settle amount 1.0 over 8192 samples after reset, so tables with equal coefficients
            // must give equal sequences.
            out.push_back (t.settle (t.levelOf (static_cast<uint16_t> (word)), word, 1.0));
        }
        return out;
    }

    void expectIdenticalTables (LadderDacTable& a, LadderDacTable& b, const std::string& where)
    {
        EXPECT_TRUE (sameBits (a.weight, b.weight)) << where;
        EXPECT_TRUE (sameBits (allLevels (a), allLevels (b))) << where;
        EXPECT_TRUE (sameBits (a.loadPf, b.loadPf)) << where;
        EXPECT_TRUE (std::memcmp (a.glitch.data(), b.glitch.data(), sizeof (a.glitch)) == 0) << where;
        const auto ra = settleResponse (a);
        const auto rb = settleResponse (b);
        EXPECT_TRUE (std::memcmp (ra.data(), rb.data(), ra.size() * sizeof (double)) == 0) << where;
    }
} // namespace

TEST (LadderDacTable, IdealLadderIsLinearAndDoesNotSettle)
{
    auto t = makeTable (48000.0, defaultUnitSeed);
    t->rebuild (0.0, 12.0, 0.0);
    for (uint32_t w = 0; w < 4096; ++w)
    {
        // Each level must be exactly 2w/4096 - 1: word 0 gives -1, 2048 gives 0 and 4095 gives 1 -
        // 2/4096. Every word's load is the nominal 111 pF.
        ASSERT_EQ (t->levelOf (static_cast<uint16_t> (w)), static_cast<float> (2.0 * w / 4096.0 - 1.0)) << w;
        ASSERT_EQ (t->loadPf[w], 111.0f) << w;
    }
    EXPECT_EQ (t->levelOf (2048), 0.0f);
    EXPECT_EQ (t->levelOf (0), -1.0f);

    for (double x : { 0.3, -0.9, 0.0, 0.7 })
        EXPECT_EQ (t->settle (x, 4095, 1.0), x);

    EXPECT_EQ (t->glitch[0][1], 10.0 * std::ldexp (1.0, -12) * 5.44e-8);
    EXPECT_NEAR (t->glitch[5][15], 10.0 * (15.0 / 16.0) * 1.5e-8, 1.0e-22);
    EXPECT_NEAR (t->glitch[2][8], 10.0 * 0.5 * 5.44e-8, 1.0e-22);
}

TEST (LadderDacTable, BitDepthTaperAndTrim)
{
    auto t = makeTable (48000.0, defaultUnitSeed);

    t->rebuild (0.0, 4.0, 0.0); // only the top nibble speaks
    for (uint32_t w = 0; w < 4096; ++w)
        ASSERT_EQ (t->levelOf (static_cast<uint16_t> (w)), t->levelOf (static_cast<uint16_t> (w & 0xF00))) << w;
    EXPECT_NE (t->levelOf (0x100), t->levelOf (0));

    t->rebuild (0.0, 11.5, 0.0); // bit 0 at half weight
    // A fractional bit count scales the lowest kept bit: 11.5 leaves bit 0 at half its 2^-12
    // weight and bit 1 at full weight.
    EXPECT_EQ (t->weight[0], 0.5 * std::ldexp (1.0, -12));
    EXPECT_EQ (t->weight[1], std::ldexp (1.0, -11));

    t->rebuild (0.0, 10.0, 0.0); // bits 0 and 1 silent
    EXPECT_EQ (t->weight[0], 0.0);
    EXPECT_EQ (t->weight[1], 0.0);
    EXPECT_EQ (t->weight[2], std::ldexp (1.0, -10));

    t->rebuild (0.0, 2.0, 0.0); // clamped to 4 bits
    EXPECT_EQ (t->weight[7], 0.0);
    EXPECT_EQ (t->weight[8], std::ldexp (1.0, -4));

    t->rebuild (0.0, 12.0, 1.0); // +1 LSB on the MSB
    for (uint32_t w = 0; w < 4096; ++w)
    {
        const double ideal = 2.0 * w / 4096.0 - 1.0;
        // One LSB of the 2.0 span is 2/4096, and it is added only to words with bit 11 set (w >=
        // 2048).
        ASSERT_EQ (static_cast<double> (t->levelOf (static_cast<uint16_t> (w))) - ideal, w >= 2048 ? 2.0 / 4096.0 : 0.0) << w;
    }
}

TEST (LadderDacTable, BitsAndTrimUpdateEqualsFullRebuild)
{
    struct Setting
    {
        double bits, trim;
    };
    // The list ends where it began, so the stepped table must also return to the stock 12-bit,
    // untrimmed state after passing 16 bits and trim 64.
    const Setting settings[] = { { 12.0, 0.0 }, { 9.3, 1.5 }, { 4.0, -3.0 }, { 16.0, 64.0 }, { 7.77, -0.25 }, { 11.5, 0.0 }, { 12.0, 0.0 } };

    for (double rate : { 44100.0, 192000.0 })
    {
        for (double tolerance : { 1.0, 0.37, 2.5, 0.0 })
        {
            // One table follows the settings as modulation would push them; each step is compared
            // with a table rebuilt from scratch for the same settings.
            auto modulated = makeTable (rate, defaultUnitSeed);
            for (const auto& s : settings)
            {
                modulated->rebuild (tolerance, s.bits, s.trim);
                auto full = makeTable (rate, defaultUnitSeed);
                full->rebuild (tolerance, s.bits, s.trim);
                expectIdenticalTables (*modulated, *full,
                                       "rate " + std::to_string (rate) + " tolerance " + std::to_string (tolerance)
                                           + " bits " + std::to_string (s.bits) + " trim " + std::to_string (s.trim));
            }
        }
    }
}

TEST (LadderDacTable, ToleranceChangeAfterBitsUpdateRebuildsEverything)
{
    auto modulated = makeTable (96000.0, 99);
    modulated->rebuild (1.0, 10.0, 2.0);
    modulated->rebuild (1.0, 11.0, 2.0);
    modulated->rebuild (0.6, 11.0, 2.0);
    // Bits and trim change again after the tolerance change, yet the result must equal one rebuild
    // at the final setting. No mismatch from the earlier tolerance may survive.
    modulated->rebuild (0.6, 8.0, 0.0);

    auto full = makeTable (96000.0, 99);
    full->rebuild (0.6, 8.0, 0.0);
    expectIdenticalTables (*modulated, *full, "after tolerance change");
}

TEST (LadderDacTable, SameSeedSameUnitOtherSeedOtherUnit)
{
    auto a = makeTable (48000.0, defaultUnitSeed);
    auto b = makeTable (48000.0, defaultUnitSeed);
    auto c = makeTable (48000.0, defaultUnitSeed ^ 1);
    for (auto* t : { a.get(), b.get(), c.get() })
        t->rebuild (1.5, 12.0, 0.0);

    expectIdenticalTables (*a, *b, "same seed");
    EXPECT_FALSE (sameBits (allLevels (*a), allLevels (*c)));

    // Mismatch moves levels by well under a percent of full scale.
    for (uint32_t w = 0; w < 4096; ++w)
        ASSERT_NEAR (a->levelOf (static_cast<uint16_t> (w)), 2.0 * w / 4096.0 - 1.0, 2.0e-3) << w;
}

TEST (LadderDacTable, LoadCapacitanceFollowsTheSetBits)
{
    auto t = makeTable (48000.0, defaultUnitSeed);
    t->rebuild (1.0, 12.0, 0.0);
    // At tolerance 1 the load runs from 70 pF with no bits set to 200 pF with all bits set. Word
    // 0x003 adds 3 pF to the 70, and the MSB alone gives the nominal 111.
    EXPECT_FLOAT_EQ (t->loadPf[0], 70.0f);
    EXPECT_FLOAT_EQ (t->loadPf[4095], 200.0f);
    EXPECT_FLOAT_EQ (t->loadPf[0x800], 111.0f);
    EXPECT_FLOAT_EQ (t->loadPf[0x003], 73.0f);

    t->rebuild (0.5, 12.0, 0.0); // halfway back to the nominal load
    // Halfway means (111 + 70) / 2 = 90.5 and (111 + 200) / 2 = 155.5.
    EXPECT_FLOAT_EQ (t->loadPf[0], 90.5f);
    EXPECT_FLOAT_EQ (t->loadPf[4095], 155.5f);
}

TEST (LadderDacTable, SettlingConvergesAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        // Prepared at four times each audio rate, from 176400 to 768000 Hz.
        auto t = makeTable (rate * 4.0, defaultUnitSeed);
        double y = 0.0;
        for (int n = 0; n < 2000; ++n)
            y = t->settle (0.5, 4095, 1.5);
        EXPECT_NEAR (y, 0.5, 1.0e-9) << rate;

        // The first sample after a step lags the level by at most the settling share.
        t->reset();
        const double first = t->settle (1.0, 0, 1.0);
        EXPECT_LT (first, 1.0) << rate;
        // After reset, a step to 1.0 must come within 6% on its first sample, but not all the way.
        EXPECT_GT (first, 1.0 - 0.06) << rate;
    }
}

TEST (LadderDacTable, NonFiniteInputsDoNotLatch)
{
    auto t = makeTable (48000.0, defaultUnitSeed);
    // A non-finite level returns 0 and leaves no state behind: 500 later samples still settle to
    // 0.25.
    EXPECT_EQ (t->settle (nan, 100, 1.0), 0.0);
    EXPECT_EQ (t->settle (std::numeric_limits<double>::infinity(), 100, 1.0), 0.0);
    double y = 0.0;
    for (int n = 0; n < 500; ++n)
        y = t->settle (0.25, 100, 1.0);
    EXPECT_NEAR (y, 0.25, 1.0e-9);
    EXPECT_EQ (t->settle (0.25, 100, nan), 0.25); // a non-finite amount means no settling

    auto stock = makeTable (48000.0, defaultUnitSeed);
    t->rebuild (0.3, 7.0, 5.0);
    // stock was only prepared and never rebuilt, so a NaN rebuild must reproduce the table's state
    // after prepare.
    t->rebuild (nan, nan, nan); // counts as the stock setting
    expectIdenticalTables (*t, *stock, "non-finite rebuild");
}

TEST (LadderDacTable, RateIsFlooredAndAFreshTableIsReady)
{
    // A NaN rate falls back to 48000 Hz and 1000 Hz is raised to 8000 Hz. A constructed table
    // reports 192000 Hz and must match one prepared at that rate with defaultUnitSeed.
    auto t = makeTable (nan, 1);
    EXPECT_EQ (t->sampleRate(), 48000.0);
    t->prepare (1000.0, 1);
    EXPECT_EQ (t->sampleRate(), 8000.0);
    for (float c : t->loadPf)
        ASSERT_TRUE (std::isfinite (c));

    auto fresh = std::make_unique<LadderDacTable>();
    EXPECT_EQ (fresh->sampleRate(), 192000.0);
    auto prepared = makeTable (192000.0, defaultUnitSeed);
    expectIdenticalTables (*fresh, *prepared, "fresh");
}

} // namespace quillmarsh::tz48
