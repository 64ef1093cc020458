// The converter clock keeps the ripple and pulse phase steps and starts its edge search at 1 (the
// phase never leaves [0, 1)). Its edges must match the clock that formed both on every period
// (tests/engines/reference) bit for bit: at every working rate, for tick rates from far below to
// above the working rate, with jitter off, on and extreme, the crystal tolerance on and off, a
// rate that is not finite, and resets with and without reseeding.

#include "engines/blocks/ConverterClock.h"

#include "engines/reference/ConverterClockReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace quillmarsh::tz48;

namespace
{
bool sameBits (double a, double b) { return std::memcmp (&a, &b, sizeof (double)) == 0; }
} // namespace

TEST (ConverterClockEquivalence, EdgesMatchTheClockThatFormedItsStepsEveryPeriod)
{
    for (const double rate : { 88200.0, 192000.0, 384000.0, 8000.0 })
        for (const double jitter : { 0.0, 1.0, 250.0 })
        {
            SCOPED_TRACE (::testing::Message() << rate << " Hz, jitter " << jitter);
            ConverterClock product;
            reference::ConverterClock earlier;
            product.prepare (rate, 0x7D4E0059ull);
            earlier.prepare (rate, 0x7D4E0059ull);

            long mismatches = 0;
            for (int n = 0; n < 60000; ++n)
            {
                if (n == 20000 || n == 40000)
                {
                    product.reset (n == 20000);
                    earlier.reset (n == 20000);
                }
                // Tick rates sweep from 100 Hz to 1.5 x the working rate; now and then one is not finite.
                double tickRate = 100.0 * std::pow (1.5 * rate / 100.0, 0.5 + 0.5 * std::sin (0.0011 * n));
                if (n % 977 == 3)
                    tickRate = std::numeric_limits<double>::quiet_NaN();
                const bool tolerance = (n / 5000) % 2 == 1;

                ClockTick a[ConverterClock::maxTicks] {}, b[ConverterClock::maxTicks] {};
                const int na = product.advance (tickRate, jitter, a, tolerance);
                const int nb = earlier.advance (tickRate, jitter, b, tolerance);
                mismatches += na == nb ? 0 : 1;
                for (int t = 0; t < std::min (na, nb); ++t)
                    mismatches += sameBits (a[t].fraction, b[t].fraction) && a[t].slot == b[t].slot ? 0 : 1;
            }
            EXPECT_EQ (mismatches, 0);
        }
}

TEST (ConverterClockEquivalence, UnpreparedClocksAgree)
{
    ConverterClock product;
    reference::ConverterClock earlier;
    long mismatches = 0;
    for (int n = 0; n < 5000; ++n)
    {
        ClockTick a[ConverterClock::maxTicks] {}, b[ConverterClock::maxTicks] {};
        const int na = product.advance (31250.0, 1.0, a, true);
        const int nb = earlier.advance (31250.0, 1.0, b, true);
        mismatches += na == nb ? 0 : 1;
        for (int t = 0; t < std::min (na, nb); ++t)
            mismatches += sameBits (a[t].fraction, b[t].fraction) ? 0 : 1;
    }
    EXPECT_EQ (mismatches, 0);
}
