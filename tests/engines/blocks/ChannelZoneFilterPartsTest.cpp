// A sample taken through the channel-zone filter in parts (start, any number of single steps,
// finish) must give exactly what process gives, in every zone, with settings that move, a
// non-finite input and a non-finite setting on the way.

#include "engines/blocks/ChannelZoneFilter.h"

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
// Compares the raw bytes, not the values. Two NaNs with the same payload count as equal here,
// though == would call them unequal. A +0.0 and a -0.0 count as different, though == would call
// them equal.
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }
} // namespace

TEST (ChannelZoneFilterParts, StartStepsAndFinishMatchProcessBitForBit)
{
    for (const uint8_t zone : { uint8_t { 0 }, uint8_t { 1 }, uint8_t { 2 }, uint8_t { 3 }, uint8_t { 7 } })
        for (const int steps : { 0, 1, 2, 9 })
            for (const Signal signal : allSignals)
            {
                SCOPED_TRACE (::testing::Message() << "zone " << int (zone) << ", " << steps << " steps, " << signalName (signal));
                // Both filters get the same rate and seed, so their states can only drift apart
                // through the split path.
                auto whole = std::make_unique<ChannelZoneFilter>();
                auto parts = std::make_unique<ChannelZoneFilter>();
                // The filter is prepared at 192 kHz while the input is built at 48 kHz, four times
                // the signal's rate.
                whole->prepare (192000.0, 0x7D4E0059ull);
                parts->prepare (192000.0, 0x7D4E0059ull);
                const auto input = makeSignal (signal, 48000.0, 4000, 2.5);
                long mismatches = 0;
                for (int n = 0; n < 4000; ++n)
                {
                    double x = input[static_cast<size_t> (n)];
                    // A single infinite sample partway through checks that both paths treat a
                    // non-finite input the same way.
                    if (n == 1000)
                        x = std::numeric_limits<double>::infinity();
                    // The integer division n / 16 holds each setting for 16 samples. For n =
                    // 0..15, d = sin(0) = 0, which gives corner 3000, resonance 0.5 and drive 1.0.
                    // Resonance is NaN whenever (n / 16) % 23 == 5, for the first time at samples
                    // 80..95.
                    const double d = std::sin (0.21 * static_cast<double> (n / 16));
                    const double corner = 3000.0 * (1.0 + 0.7 * d);
                    const double resonance = n / 16 % 23 == 5 ? std::numeric_limits<double>::quiet_NaN() : 0.5 + 0.5 * d;
                    const double drive = 1.0 + 0.4 * d;

                    const double a = whole->process (x, corner, resonance, drive, 0.4, zone, 1.0, 300.15);
                    // A fresh PendingSample is made for each sample. Zero steps means finishing
                    // straight after start.
                    ChannelZoneFilter::PendingSample pending;
                    parts->startSample (pending, x, corner, resonance, drive, 0.4, zone, 1.0, 300.15);
                    for (int s = 0; s < steps; ++s)
                        parts->stepSample (pending);
                    const double b = parts->finishSample (pending);

                    // All four ladder levels are compared as well as the output, so the internal
                    // state must match too, not just the result.
                    mismatches += sameBits (a, b) ? 0 : 1;
                    for (size_t j = 0; j < 4; ++j)
                        mismatches += sameBits (whole->ladderLevels()[j], parts->ladderLevels()[j]) ? 0 : 1;
                }
                EXPECT_EQ (mismatches, 0);
            }
}
