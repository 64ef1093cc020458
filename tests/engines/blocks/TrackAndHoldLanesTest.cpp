// The track-and-hold of several converters runs side by side in vector lanes. Each lane must hold
// exactly what the earlier one-converter hold (tests/engines/reference) holds, with the baseline
// vectors and with AVX2, for full and partial sets of converters, an ideal switch, inputs that are
// not finite and converters at different rates.

#include "engines/blocks/LaneDispatch.h"
#include "engines/blocks/SarConverter.h"

#include "engines/reference/EquivalenceSignals.h"
#include "engines/reference/SarConverterReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace quillmarsh::tz48;
using namespace tz48equivalence;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }

struct ForcedLanes
{
    explicit ForcedLanes (LaneInstructions choice) { setLaneInstructions (choice); }
    ~ForcedLanes() { setLaneInstructions (avx2LanesAvailable() ? LaneInstructions::avx2 : LaneInstructions::portable); }
};

std::vector<LaneInstructions> choices()
{
    std::vector<LaneInstructions> c { LaneInstructions::portable };
    if (avx2LanesAvailable())
        c.push_back (LaneInstructions::avx2);
    return c;
}

// The tolerance as settings pushes move it: mostly stock, swept, ideal, and once not finite.
double toleranceAt (long n)
{
    const long push = n / 16;
    if (push % 37 == 20)
        return std::numeric_limits<double>::quiet_NaN();
    if (push % 9 == 4)
        return 0.0;
    return push % 3 == 0 ? 1.0 + 0.8 * std::sin (0.21 * static_cast<double> (push)) : 1.0;
}

struct Case
{
    const char* name;
    int count;
    bool mixedRates;
};
} // namespace

TEST (TrackAndHoldLanes, EachLaneHoldsExactlyAsTheOneConverterHold)
{
    const Case cases[] = { { "eight", 8, false }, { "five", 5, false }, { "one", 1, false }, { "eight at two rates", 8, true } };
    for (const LaneInstructions choice : choices())
        for (const Case& c : cases)
            for (const double rate : allRates)
            {
                SCOPED_TRACE (::testing::Message() << (choice == LaneInstructions::avx2 ? "avx2, " : "portable, ") << c.name
                                                   << ", " << rate << " Hz");
                const ForcedLanes forced (choice);
                std::vector<std::unique_ptr<SarConverter>> lanes;
                std::vector<std::unique_ptr<reference::SarConverter>> alone;
                SarConverter* converters[SarConverter::maxLanes];
                for (int k = 0; k < c.count; ++k)
                {
                    const double r = c.mixedRates && k == 3 ? rate * 2.0 : rate;
                    lanes.push_back (std::make_unique<SarConverter>());
                    alone.push_back (std::make_unique<reference::SarConverter>());
                    lanes.back()->prepare (r, 11u + static_cast<uint64_t> (k));
                    alone.back()->prepare (r, 11u + static_cast<uint64_t> (k));
                    converters[k] = lanes.back().get();
                }
                const std::vector<double> noise = makeSignal (Signal::noise, rate, 3000, 1.4);
                long firstDifferent = -1;
                for (long n = 0; n < static_cast<long> (noise.size()); ++n)
                {
                    double x[SarConverter::maxLanes];
                    for (int k = 0; k < c.count; ++k)
                        x[k] = noise[static_cast<size_t> (n)] * (1.0 - 0.23 * k) + 0.1 * k;
                    // Stray non-finite inputs on single lanes must not reach the others.
                    if (n % 401 == 100)
                        x[c.count - 1] = std::numeric_limits<double>::quiet_NaN();
                    if (n % 503 == 250)
                        x[0] = std::numeric_limits<double>::infinity();
                    const double tolerance = toleranceAt (n);
                    SarConverter::trackAndHoldLanes (converters, x, c.count, tolerance);
                    for (int k = 0; k < c.count; ++k)
                        alone[static_cast<size_t> (k)]->trackAndHold (x[k], tolerance);
                    // Read at tolerance 0, the held values come back without the amplifier's offset.
                    for (int k = 0; k < c.count && firstDifferent < 0; ++k)
                        for (const double fraction : { 0.0, 0.5, 1.0 })
                            if (! sameBits (lanes[static_cast<size_t> (k)]->readHeld (fraction, 0.0),
                                            alone[static_cast<size_t> (k)]->readHeld (fraction, 0.0)))
                                firstDifferent = n;
                }
                EXPECT_EQ (firstDifferent, -1);
            }
}
