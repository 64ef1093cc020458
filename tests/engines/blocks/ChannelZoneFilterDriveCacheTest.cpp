// The channel-zone filter keeps the ladder's drive factors and loop gain between samples and forms
// them again only when resonance, drive or temperature move. Its output must match the solve that
// formed them on every sample (tests/engines/reference) bit for bit, through settings that move
// every 16 samples, zone changes, non-finite settings and the paired solve.

#include "engines/blocks/ChannelZoneFilter.h"

#include "engines/reference/ChannelZoneFilterNewtonReference.h"
#include "engines/reference/EquivalenceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
using Earlier = reference::channelZoneNewton::ChannelZoneFilter;

bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

struct Settings
{
    double corner, resonance, drive, tolerance, temperature;
    uint8_t zone;
};

// Most pushes move one setting a little; some hold everything, some cross a zone, a few carry a
// value that is not finite.
Settings settingsAt (long n)
{
    const long push = n / 16;
    const double d = std::sin (0.61 * static_cast<double> (push));
    Settings s { 2200.0 * (1.0 + 0.8 * d), 0.64 + 0.36 * d, 1.0 + 0.5 * d, 0.4 + 0.2 * d, 300.15 + 20.0 * d, 0 };
    if (push % 5 == 1)
        s.resonance = push % 10 == 1 ? 0.0 : 1.0;
    if (push % 7 == 3)
        s.drive = 6.0;
    if (push % 11 == 5)
        s.temperature = 360.0;
    if (push % 13 == 7)
        s.zone = static_cast<uint8_t> (1 + push % 3);
    if (push % 17 == 9)
        s.resonance = std::numeric_limits<double>::quiet_NaN();
    if (push % 19 == 4)
        s.temperature = std::numeric_limits<double>::infinity();
    if (push % 4 == 2)
    {
        // The push before with one setting moved, or none.
        s = settingsAt (n - 16);
        switch (push % 5)
        {
            case 0:  s.temperature += 7.0; break;
            case 1:  s.drive *= 1.1; break;
            case 2:  s.resonance *= 0.9; break;
            case 3:  s.corner *= 1.2; break;
            default: break;
        }
    }
    return s;
}
} // namespace

TEST (ChannelZoneFilterDriveCache, MatchesTheSolveThatFormsItsFactorsEverySample)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal));
            auto product = std::make_unique<ChannelZoneFilter>();
            auto earlier = std::make_unique<Earlier>();
            product->prepare (rate * 4.0, 0x7D4E0059ull);
            earlier->prepare (rate * 4.0, 0x7D4E0059ull);
            const auto input = makeSignal (signal, rate, 8000, 1.3);
            long mismatches = 0;
            for (long n = 0; n < static_cast<long> (input.size()); ++n)
            {
                const Settings s = settingsAt (n);
                const double x = input[static_cast<size_t> (n)];
                const double a = product->process (x, s.corner, s.resonance, s.drive, s.tolerance, s.zone, 1.0, s.temperature);
                const double b = earlier->process (x, s.corner, s.resonance, s.drive, s.tolerance, s.zone, 1.0, s.temperature);
                mismatches += sameBits (a, b) ? 0 : 1;
                for (size_t j = 0; j < 4; ++j)
                    mismatches += sameBits (product->ladderLevels()[j], earlier->ladderLevels()[j]) ? 0 : 1;
            }
            EXPECT_EQ (mismatches, 0);
        }
}

TEST (ChannelZoneFilterDriveCache, PairedSolveMatchesBitForBit)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal));
            auto product = std::make_unique<std::array<ChannelZoneFilter, 2>>();
            auto earlier = std::make_unique<std::array<Earlier, 2>>();
            for (size_t i = 0; i < 2; ++i)
            {
                (*product)[i].prepare (rate * 4.0, 0x7D4E0059ull + i);
                (*earlier)[i].prepare (rate * 4.0, 0x7D4E0059ull + i);
            }
            const auto input = makeSignal (signal, rate, 8000, 1.3);
            long mismatches = 0;
            for (long n = 0; n < static_cast<long> (input.size()); ++n)
            {
                const Settings s = settingsAt (n);
                const double x[2] = { input[static_cast<size_t> (n)], -0.7 * input[static_cast<size_t> (n)] };
                double a[2] {}, b[2] {};
                ChannelZoneFilter::processLadderPair ((*product)[0], (*product)[1], x, s.corner, s.resonance, s.drive,
                                                      s.tolerance, 1.0, s.temperature, a);
                Earlier::processLadderPair ((*earlier)[0], (*earlier)[1], x, s.corner, s.resonance, s.drive,
                                            s.tolerance, 1.0, s.temperature, b);
                for (size_t i = 0; i < 2; ++i)
                    mismatches += sameBits (a[i], b[i]) ? 0 : 1;
            }
            EXPECT_EQ (mismatches, 0);
        }
}

// Each closed solve now starts with every unknown extrapolated from the last two solves, where it
// used to start from the stages' last levels and an output estimate, and eliminates the loop over
// running products of the stage denominators instead of a reciprocal per stage. Both stop once no unknown
// moves by more than 1e-7, and Newton's convergence is quadratic, so the two settle on the same
// ladder to far below that: at every resonance up to 1 (measured at most 2.7e-12), and through the
// pushes above that jump the resonance, drive and temperature, cross zones and carry values that
// are not finite (at most 3.4e-11).
TEST (ChannelZoneFilterDriveCache, TodaysSolveSettlesOnTheSameLadderAsTheEarlierOne)
{
    constexpr double movingSettings = -1.0;
    for (const double resonance : { 0.08, 0.32, 0.64, 0.9, 1.0, movingSettings })
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
            {
                SCOPED_TRACE (::testing::Message() << "resonance " << resonance << ", " << rate << " Hz, " << signalName (signal));
                auto product = std::make_unique<ChannelZoneFilter>();
                auto earlier = std::make_unique<Earlier>();
                earlier->earlierSolve = true;
                product->prepare (rate * 4.0, 0x7D4E0059ull);
                earlier->prepare (rate * 4.0, 0x7D4E0059ull);
                const auto input = makeSignal (signal, rate, 8000, 1.3);
                double largest = 0.0;
                for (long n = 0; n < static_cast<long> (input.size()); ++n)
                {
                    // At a fixed resonance the corner and drive still move with every push.
                    Settings s = settingsAt (n);
                    if (resonance != movingSettings)
                        s = { s.corner, resonance, 1.0 + 0.5 * std::sin (0.61 * static_cast<double> (n / 16)), 0.4, 300.15, 0 };
                    const double x = input[static_cast<size_t> (n)];
                    const double a = product->process (x, s.corner, s.resonance, s.drive, s.tolerance, s.zone, 1.0, s.temperature);
                    const double b = earlier->process (x, s.corner, s.resonance, s.drive, s.tolerance, s.zone, 1.0, s.temperature);
                    largest = std::max (largest, std::abs (a - b));
                    for (size_t j = 0; j < 4; ++j)
                        largest = std::max (largest, std::abs (product->ladderLevels()[j] - earlier->ladderLevels()[j]));
                }
                EXPECT_LE (largest, 1.0e-10);
            }
}
