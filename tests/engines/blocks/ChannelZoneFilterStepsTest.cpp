// The channel-zone ladder's Newton steps: a sample taken through the filter in parts (start, any
// number of single steps, finish) must give exactly what process gives, and the steps on vector
// lanes exactly what the scalar steps give (single and paired solves), in every zone, at every
// working rate, with settings that move, a non-finite input and a non-finite setting on the way.

#include "engines/blocks/ChannelZoneFilter.h"

#include "engines/reference/EquivalenceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <array>
#include <memory>
#include <vector>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
// Bitwise comparison, so matching NaNs and the sign of zero are both checked exactly.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

struct Settings
{
    double corner, resonance, drive, tolerance, temperature;
};

// Settings pushed every 16 samples; now and then a resonance that is not a number.
Settings settingsAt (int n)
{
    // Same 16-sample schedule as the parts test, but tolerance (0.4 ± 0.3) and temperature (300.15
    // ± 25) also move with d. This exercises paths the fixed 0.4 and 300.15 never reach.
    const double d = std::sin (0.21 * static_cast<double> (n / 16));
    const double resonance = n / 16 % 23 == 5 ? std::numeric_limits<double>::quiet_NaN() : 0.5 + 0.5 * d;
    return { 3000.0 * (1.0 + 0.7 * d), resonance, 1.0 + 0.4 * d, 0.4 + 0.3 * d, 300.15 + 25.0 * d };
}

double inputAt (const std::vector<double>& input, int n)
{
    // Only sample 1000 is replaced with infinity; every other sample comes from the generated
    // signal.
    return n == 1000 ? std::numeric_limits<double>::infinity() : input[static_cast<size_t> (n)];
}

// Restores the vector lanes however a test ends.
struct ScalarSteps
{
    // allowVectorLanes is called through the class, not an instance, so it switches lanes for
    // every filter. The destructor switches them back on.
    ScalarSteps() { ChannelZoneFilter::allowVectorLanes (false); }
    ~ScalarSteps() { ChannelZoneFilter::allowVectorLanes (true); }
};

// Runs the filters with vector lanes and with scalar steps in turn on the same input.
template <typename Run>
long compareLanesWithScalar (Run&& run)
{
    // For each sample, run is called once with lanes and once, inside the ScalarSteps scope,
    // without them. Each of the two filter sets therefore advances exactly once per sample.
    long mismatches = 0;
    for (int n = 0; n < 4000; ++n)
    {
        // Both slots start at zero, so a slot the callback leaves unwritten compares equal on both
        // sides.
        double a[2] {}, b[2] {};
        run (n, true, a);
        {
            const ScalarSteps scalar;
            run (n, false, b);
        }
        for (size_t i = 0; i < 2; ++i)
            mismatches += sameBits (a[i], b[i]) ? 0 : 1;
    }
    return mismatches;
}
} // namespace

// The same check as the parts test: start, 0 to 9 steps, then finish, compared bit for bit with
// process.
TEST (ChannelZoneFilterSteps, StartStepsAndFinishMatchProcessBitForBit)
{
    for (const uint8_t zone : { uint8_t { 0 }, uint8_t { 1 }, uint8_t { 2 }, uint8_t { 3 }, uint8_t { 7 } })
        for (const int steps : { 0, 1, 2, 9 })
            for (const Signal signal : allSignals)
            {
                SCOPED_TRACE (::testing::Message() << "zone " << int (zone) << ", " << steps << " steps, " << signalName (signal));
                auto whole = std::make_unique<ChannelZoneFilter>();
                auto parts = std::make_unique<ChannelZoneFilter>();
                whole->prepare (192000.0, 0x7D4E0059ull);
                parts->prepare (192000.0, 0x7D4E0059ull);
                const auto input = makeSignal (signal, 48000.0, 4000, 2.5);
                long mismatches = 0;
                for (int n = 0; n < 4000; ++n)
                {
                    double x = input[static_cast<size_t> (n)];
                    if (n == 1000)
                        x = std::numeric_limits<double>::infinity();
                    const double d = std::sin (0.21 * static_cast<double> (n / 16));
                    const double corner = 3000.0 * (1.0 + 0.7 * d);
                    const double resonance = n / 16 % 23 == 5 ? std::numeric_limits<double>::quiet_NaN() : 0.5 + 0.5 * d;
                    const double drive = 1.0 + 0.4 * d;

                    const double a = whole->process (x, corner, resonance, drive, 0.4, zone, 1.0, 300.15);
                    ChannelZoneFilter::PendingSample pending;
                    parts->startSample (pending, x, corner, resonance, drive, 0.4, zone, 1.0, 300.15);
                    for (int s = 0; s < steps; ++s)
                        parts->stepSample (pending);
                    const double b = parts->finishSample (pending);

                    mismatches += sameBits (a, b) ? 0 : 1;
                    for (size_t j = 0; j < 4; ++j)
                        mismatches += sameBits (whole->ladderLevels()[j], parts->ladderLevels()[j]) ? 0 : 1;
                }
                EXPECT_EQ (mismatches, 0);
            }
}

// Both filters are prepared at four times the signal's rate. Zones 0, 2 and 5 are covered.
TEST (ChannelZoneFilterSteps, VectorLanesMatchScalarStepsBitForBit)
{
    for (const double rate : allRates)
        for (const uint8_t zone : { uint8_t { 0 }, uint8_t { 2 }, uint8_t { 5 } })
            for (const Signal signal : allSignals)
            {
                SCOPED_TRACE (::testing::Message() << rate << " Hz, zone " << int (zone) << ", " << signalName (signal));
                auto lanes = std::make_unique<ChannelZoneFilter>();
                auto scalar = std::make_unique<ChannelZoneFilter>();
                lanes->prepare (rate * 4.0, 0x5249474854ull);
                scalar->prepare (rate * 4.0, 0x5249474854ull);
                const auto input = makeSignal (signal, rate, 4000, 3.0);
                const long mismatches = compareLanesWithScalar ([&] (int n, bool onLanes, double* y) {
                    const Settings s = settingsAt (n);
                    ChannelZoneFilter& f = onLanes ? *lanes : *scalar;
                    y[0] = f.process (inputAt (input, n), s.corner, s.resonance, s.drive, s.tolerance, zone, 1.0, s.temperature);
                    // The second slot records the last ladder stage's level, so stage state is
                    // compared alongside the output.
                    y[1] = f.ladderLevels()[3];
                });
                EXPECT_EQ (mismatches, 0);
            }
}

TEST (ChannelZoneFilterSteps, PairedSolveOnVectorLanesMatchesScalarStepsBitForBit)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal));
            // Each side holds two filters, seeded 11 and 12, prepared at twice the signal's rate.
            auto lanes = std::make_unique<std::array<ChannelZoneFilter, 2>>();
            auto scalar = std::make_unique<std::array<ChannelZoneFilter, 2>>();
            for (size_t i = 0; i < 2; ++i)
            {
                (*lanes)[i].prepare (rate * 2.0, 11 + i);
                (*scalar)[i].prepare (rate * 2.0, 11 + i);
            }
            const auto input = makeSignal (signal, rate, 4000, 3.0);
            const auto other = makeSignal (Signal::noise, rate, 4000, 0.7);
            const long mismatches = compareLanesWithScalar ([&] (int n, bool onLanes, double* y) {
                const Settings s = settingsAt (n);
                auto& f = onLanes ? *lanes : *scalar;
                // The infinite sample goes into the first filter only. The second gets its own
                // noise signal, so the two lanes carry different data.
                const double x[2] = { inputAt (input, n), other[static_cast<size_t> (n)] };
                // processLadderPair takes no zone argument. Both filters run with the same moving
                // settings, and y receives both outputs.
                ChannelZoneFilter::processLadderPair (f[0], f[1], x, s.corner, s.resonance, s.drive, s.tolerance, 1.0,
                                                      s.temperature, y);
            });
            EXPECT_EQ (mismatches, 0);
        }
}
