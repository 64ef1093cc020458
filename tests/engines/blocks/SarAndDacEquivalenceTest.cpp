// The SAR converter's decision and the DAC table's word levels were reordered for speed (a select
// instead of a branch; levels summed from the bit weights as words are played instead of a table
// refilled on every rebuild). Both must match the earlier code (tests/engines/reference) bit for bit,
// also while modulation rebuilds their ladders every 16 samples.

#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/SarConverter.h"

#include "engines/reference/EquivalenceSignals.h"
#include "engines/reference/LadderDacTableReference.h"
#include "engines/reference/SarConverterReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

// Tolerance, MSB trim and bit depth as modulation and automation move them; most pushes leave the
// tolerance where it was, so both the partial and the full rebuild are exercised, and some set it
// to 0 (the ideal converter).
struct Push
{
    double tolerance, trim, bits;
};
Push pushAt (long n)
{
    const double d = std::sin (0.37 * static_cast<double> (n / 16));
    const long push = n / 16;
    const double tolerance = push % 8 == 4 ? 0.0 : (push % 4 == 0 ? 1.0 + 0.3 * d : 1.0);
    return { tolerance, 2.0 * d, 12.0 - 3.2 * std::max (d, 0.0) - 4.0 * std::max (-d, 0.0) };
}
} // namespace

TEST (SarConverterEquivalence, CodesAndNoiseMatchTheBranchingDecisionBitForBit)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
            for (const double noise : { 0.0, 1.0, 4.0 })
            {
                SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal) << ", noise " << noise);
                auto product = std::make_unique<SarConverter>();
                auto earlier = std::make_unique<reference::SarConverter>();
                product->prepare (rate, 0x7D4E0059ull);
                earlier->prepare (rate, 0x7D4E0059ull);
                const auto input = makeSignal (signal, rate, 6000, 1.02);
                long mismatches = 0;
                for (long n = 0; n < static_cast<long> (input.size()); ++n)
                {
                    const Push p = pushAt (n);
                    if (n % 16 == 0)
                    {
                        product->rebuildLadder (p.tolerance, p.trim);
                        earlier->rebuildLadder (p.tolerance, p.trim);
                    }
                    product->trackAndHold (input[static_cast<size_t> (n)], p.tolerance);
                    earlier->trackAndHold (input[static_cast<size_t> (n)], p.tolerance);
                    const double fraction = static_cast<double> (n % 7) / 7.0;
                    const double held = product->readHeld (fraction, p.tolerance);
                    mismatches += sameBits (held, earlier->readHeld (fraction, p.tolerance)) ? 0 : 1;
                    mismatches += product->convert (held, p.tolerance, noise) == earlier->convert (held, p.tolerance, noise) ? 0 : 1;
                }
                EXPECT_EQ (mismatches, 0);
                // The comparator streams were drawn alike.
                EXPECT_TRUE (sameBits (product->comparatorNoise.nextBipolar(), earlier->comparatorNoise.nextBipolar()));
            }
}

// The hold's gain is taken from a cached value while the switch's bandwidth stays at its cap. Hot
// signals, tolerances up to 3 and working rates up to where the cap no longer holds at all move the
// signal factor across that limit on both sides; every held value must still match bit for bit.
TEST (SarConverterEquivalence, HoldMatchesAcrossTheBandwidthCap)
{
    for (const double rate : { 8000.0, 44100.0, 192000.0, 768000.0, 1.2e6, 1.55e6, 1.58e6, 1.6e6, 4.0e6 })
        for (const double amplitude : { 1.02, 4.0, 12.0, 40.0 })
            for (const double tolerance : { 0.5, 1.0, 3.0 })
            {
                SCOPED_TRACE (::testing::Message() << rate << " Hz, amplitude " << amplitude << ", tolerance " << tolerance);
                auto product = std::make_unique<SarConverter>();
                auto earlier = std::make_unique<reference::SarConverter>();
                product->prepare (rate, 0x7D4E0059ull);
                earlier->prepare (rate, 0x7D4E0059ull);
                long mismatches = 0;
                uint64_t state = 0x9E3779B97F4A7C15ull;
                for (long n = 0; n < 20000; ++n)
                {
                    // A slow sweep over the whole swing with a little noise on it, so the signal
                    // factor passes the limit in fine steps.
                    state = state * 6364136223846793005ull + 1442695040888963407ull;
                    const double jitter = static_cast<double> (state >> 11) * 0x1.0p-53 - 0.5;
                    const double x = amplitude * (std::sin (1.0e-3 * static_cast<double> (n)) + 1.0e-3 * jitter);
                    product->trackAndHold (x, tolerance);
                    earlier->trackAndHold (x, tolerance);
                    for (const double fraction : { 0.0, 0.5 })
                        mismatches += sameBits (product->readHeld (fraction, tolerance), earlier->readHeld (fraction, tolerance)) ? 0 : 1;
                }
                EXPECT_EQ (mismatches, 0);
            }
}

// The reference's droop per trial is kept between conversions while the tolerance stays; a
// rebuild that moves only the trim must still reach the conversions. Large trims and tolerances
// make the droop move codes, so a stale droop shows.
TEST (SarConverterEquivalence, ConversionsFollowEveryLadderRebuild)
{
    for (const double tolerance : { 1.0, 8.0, 40.0 })
    {
        SCOPED_TRACE (::testing::Message() << "tolerance " << tolerance);
        auto product = std::make_unique<SarConverter>();
        auto earlier = std::make_unique<reference::SarConverter>();
        product->prepare (192000.0, 0x7D4E0059ull);
        earlier->prepare (192000.0, 0x7D4E0059ull);
        long mismatches = 0;
        for (long n = 0; n < 40000; ++n)
        {
            if (n % 16 == 0)
            {
                // The trim alone moves; every fourth push moves nothing.
                const double trim = (n / 16) % 4 == 3 ? 0.0 : 600.0 * std::sin (0.9 * static_cast<double> (n / 16));
                product->rebuildLadder (tolerance, trim);
                earlier->rebuildLadder (tolerance, trim);
            }
            const double x = std::sin (2.3e-3 * static_cast<double> (n)) * 0.999;
            mismatches += product->convert (x, tolerance, 0.0) == earlier->convert (x, tolerance, 0.0) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0);
    }
}

TEST (LadderDacTableEquivalence, WordLevelsMatchTheFilledTableBitForBitUnderModulation)
{
    for (const double rate : allRates)
    {
        SCOPED_TRACE (::testing::Message() << rate << " Hz");
        auto product = std::make_unique<LadderDacTable>();
        auto earlier = std::make_unique<reference::LadderDacTable>();
        product->prepare (rate, 0x7D4E0059ull ^ static_cast<uint64_t> (rate));
        earlier->prepare (rate, 0x7D4E0059ull ^ static_cast<uint64_t> (rate));

        long mismatches = 0;
        for (long n = 0; n < 16 * 160; n += 16)
        {
            const Push p = pushAt (n);
            product->rebuild (p.tolerance, p.bits, p.trim);
            earlier->rebuild (p.tolerance, p.bits, p.trim);
            for (uint32_t w = 0; w < 4096; ++w)
            {
                mismatches += sameBits (product->levelOf (static_cast<uint16_t> (w)), earlier->level[w]) ? 0 : 1;
                mismatches += sameBits (product->loadPf[w], earlier->loadPf[w]) ? 0 : 1;
            }
            mismatches += std::memcmp (product->glitch.data(), earlier->glitch.data(), sizeof (product->glitch)) == 0 ? 0 : 1;
            mismatches += std::memcmp (product->weight.data(), earlier->weight.data(), sizeof (product->weight)) == 0 ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0);
        // Words above 12 bits read their low 12 bits, as the table index did.
        EXPECT_TRUE (sameBits (product->levelOf (0xF123), earlier->level[0x123]));
    }
}

TEST (LadderDacTableEquivalence, PlayedSignalsSettleAlike)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal));
            auto product = std::make_unique<LadderDacTable>();
            auto earlier = std::make_unique<reference::LadderDacTable>();
            product->prepare (rate, 0x7D4E0059ull);
            earlier->prepare (rate, 0x7D4E0059ull);
            const auto input = makeSignal (signal, rate, 6000);
            long mismatches = 0;
            for (long n = 0; n < static_cast<long> (input.size()); ++n)
            {
                if (n % 16 == 0)
                {
                    const Push p = pushAt (n);
                    product->rebuild (p.tolerance, p.bits, p.trim);
                    earlier->rebuild (p.tolerance, p.bits, p.trim);
                }
                const double v = std::clamp (input[static_cast<size_t> (n)], -1.0, 1.0);
                const auto word = static_cast<uint16_t> (std::clamp (std::floor ((v + 1.0) * 2048.0), 0.0, 4095.0));
                const double a = product->settle (product->levelOf (word), word, 1.0);
                const double b = earlier->settle (earlier->level[word], word, 1.0);
                mismatches += sameBits (a, b) ? 0 : 1;
            }
            EXPECT_EQ (mismatches, 0);
        }
}
