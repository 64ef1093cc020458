// The input stage keeps its slew step and the high-pass denominator between samples instead of
// forming them every sample. It must match the earlier code (tests/engines/reference) bit for bit,
// also while the slew setting, the gain, the corner, the bypass and the rate move under it.

#include "engines/blocks/InputStage.h"

#include "engines/reference/EquivalenceSignals.h"
#include "engines/reference/InputStageReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

// The slew setting as automation moves it: held for a while, stepped, swept, slow enough to limit
// full-scale sines, below the floor, and briefly not finite.
double slewAt (long n)
{
    const long block = n / 16;
    if (block % 23 == 7)
        return std::numeric_limits<double>::quiet_NaN();
    if (block % 11 == 3)
        return 0.001; // below the 0.02 floor at every rate
    if (block % 5 == 0)
        return 0.5 + 0.4 * std::sin (0.3 * static_cast<double> (block));
    return 12.0;
}
} // namespace

TEST (InputStageEquivalence, MatchesThePerSampleSlewStepBitForBit)
{
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal));
            InputStage product;
            reference::InputStage earlier;
            const std::vector<double> input = makeSignal (signal, rate, 4000, 1.6);
            long firstDifferent = -1;
            for (long n = 0; n < static_cast<long> (input.size()); ++n)
            {
                // A second prepare half-way at another rate must drop the step formed for the first.
                if (n == 2000)
                {
                    product.prepare (rate * 2.0);
                    earlier.prepare (rate * 2.0);
                }
                const double gain = n % 700 < 350 ? 1.0 : 2.5;
                const double corner = 11800.0 * (1.0 + 0.5 * std::sin (static_cast<double> (n / 16) * 0.1));
                const bool bypass = n % 1300 > 1200;
                const double slew = slewAt (n);
                const double a = product.process (input[static_cast<size_t> (n)], gain, corner, slew, bypass);
                const double b = earlier.process (input[static_cast<size_t> (n)], gain, corner, slew, bypass);
                if (firstDifferent < 0 && ! sameBits (a, b))
                    firstDifferent = n;
            }
            EXPECT_EQ (firstDifferent, -1);
        }
}
