#include "engines/blocks/AccurateTanh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

using namespace quillmarsh::tz48;

/** Distance in units in the last place between two finite doubles (of any signs). */
uint64_t ulpDistance (double a, double b)
{
    auto ordered = [] (double v) {
        const auto bits = std::bit_cast<int64_t> (v);
        return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
    };
    const int64_t x = ordered (a), y = ordered (b);
    return x > y ? static_cast<uint64_t> (x - y) : static_cast<uint64_t> (y - x);
}

// Every binade from 2^-40 to 2^6, both signs, a dense walk through each plus its edges: the
// inline tanh stays within two ulps of the library's.
TEST (AccurateTanhTest, WithinTwoUlpsOfTheLibraryOverAWideRange)
{
    uint64_t worstTanh = 0;
    double worstAt = 0.0;
    for (int exponent = -40; exponent <= 6; ++exponent)
    {
        const double low = std::ldexp (1.0, exponent);
        constexpr int steps = 20000;
        for (int i = 0; i <= steps; ++i)
        {
            const double magnitude = low * (1.0 + static_cast<double> (i) / steps);
            for (const double x : { magnitude, -magnitude, std::nextafter (magnitude, 0.0) })
            {
                const uint64_t d = ulpDistance (accurateTanh (x), std::tanh (x));
                if (d > worstTanh)
                {
                    worstTanh = d;
                    worstAt = x;
                }
            }
        }
    }
    EXPECT_LE (worstTanh, 2u) << "at " << worstAt;
}

TEST (AccurateTanhTest, EdgesOfTheRange)
{
    EXPECT_EQ (accurateTanh (0.0), 0.0);
    EXPECT_TRUE (std::signbit (accurateTanh (-0.0)));
    EXPECT_EQ (accurateTanh (1.0e-300), 1.0e-300);
    EXPECT_EQ (accurateTanh (22.0), 1.0);
    EXPECT_EQ (accurateTanh (1.0e300), 1.0);
    EXPECT_EQ (accurateTanh (-std::numeric_limits<double>::infinity()), -1.0);
    EXPECT_TRUE (std::isnan (accurateTanh (std::numeric_limits<double>::quiet_NaN())));
    for (const double x : { 0.5, 0.99999999, 1.0, 1.00000001, 3.0, 15.0, 21.9 })
        EXPECT_LE (ulpDistance (accurateTanh (x), std::tanh (x)), 2u) << x;
}

} // namespace
