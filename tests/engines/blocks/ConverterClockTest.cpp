/*
 * Checks ConverterClock's edges: after prepare(rate, seed), each advance(tickRate, jitter, out,
 * tolerance) covers one working-rate period and writes up to maxTicks ticks, each with a fraction
 * into that period and a slot. The collect helper flattens many calls into records so whole
 * sequences can be compared exactly. Tests cover tick placement, the limits on tick and working
 * rates, slot cycling, the seed-driven crystal tolerance, jitter determinism and drift, reset, and
 * values that are not finite.
 */
#include "engines/blocks/ConverterClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
constexpr uint64_t seed = 0x7D4E0059ull;

// Defaulted == compares call, fraction and slot exactly, so EXPECT_EQ on two vectors demands
// identical fractions, not near ones.
struct TickRecord
{
    int call;
    double fraction;
    int slot;

    bool operator== (const TickRecord&) const = default;
};

// Tags each tick with its call index; out is reused without clearing because only the first n
// entries of each call are read.
std::vector<TickRecord> collect (ConverterClock& clock, int calls, double rateHz, double jitter, bool tolerance)
{
    std::vector<TickRecord> ticks;
    ClockTick out[ConverterClock::maxTicks];
    for (int c = 0; c < calls; ++c)
    {
        const int n = clock.advance (rateHz, jitter, out, tolerance);
        EXPECT_GE (n, 0);
        EXPECT_LE (n, ConverterClock::maxTicks);
        for (int i = 0; i < n; ++i)
            ticks.push_back ({ c, out[i].fraction, out[i].slot });
    }
    return ticks;
}
} // namespace

TEST (ConverterClock, TickAtTheWorkingRateLandsThreeQuartersIntoEachPeriod)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        ConverterClock clock;
        clock.prepare (rate, seed);
        // After prepare the phase sits at 0.25, so at one tick per period each call crosses 1 at
        // 0.75 of its period.
        const auto ticks = collect (clock, 10000, rate, 0.0, false);
        ASSERT_EQ (ticks.size(), 10000u);
        for (size_t i = 0; i < ticks.size(); ++i)
        {
            ASSERT_EQ (ticks[i].call, static_cast<int> (i));
            ASSERT_NEAR (ticks[i].fraction, 0.75, 1.0e-9);
        }
    }
}

TEST (ConverterClock, HalfRateTicksOnEverySecondCall)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        ConverterClock clock;
        clock.prepare (rate, seed);
        // Half rate adds 0.5 per call: call 0 reaches 0.75, call 1 crosses 1 halfway through at
        // fraction 0.5, and the pattern repeats on odd calls.
        const auto ticks = collect (clock, 1000, rate / 2.0, 0.0, false);
        ASSERT_EQ (ticks.size(), 500u);
        for (size_t i = 0; i < ticks.size(); ++i)
        {
            EXPECT_EQ (ticks[i].call, static_cast<int> (2 * i + 1));
            EXPECT_NEAR (ticks[i].fraction, 0.5, 1.0e-9);
        }
    }
}

TEST (ConverterClock, JitterFreeTicksSitOnTheNominalGrid)
{
    // Tick k falls at (k + 1 - 0.25) / r * rate periods after prepare.
    const double rate = 176400.0, r = 26041.666667;
    ConverterClock clock;
    clock.prepare (rate, seed);
    const auto ticks = collect (clock, 20000, r, 0.0, false);
    ASSERT_FALSE (ticks.empty());
    for (size_t k = 0; k < ticks.size(); ++k)
    {
        const double at = ticks[k].call + ticks[k].fraction;
        // At 176400 / 26041.67 ≈ 6.77 periods per tick, matching to 1e-6 over about 2950 ticks
        // shows the edges gather no error.
        ASSERT_NEAR (at, (static_cast<double> (k) + 0.75) * rate / r, 1.0e-6);
    }
}

TEST (ConverterClock, TickRateIsLimitedToTheWorkingRange)
{
    const double rate = 48000.0;
    ConverterClock high, limit, silent, broken;
    high.prepare (rate, seed);
    limit.prepare (rate, seed);
    silent.prepare (rate, seed);
    broken.prepare (rate, seed);

    // Above 3.5 x rate: 3.5 ticks per period, never more than four out of one call.
    const auto fast = collect (high, 1000, 1.0e9, 0.0, false);
    // Whole vectors are compared, so a clamped rate gives the same fractions as 3.5 × rate, not
    // merely the same count.
    EXPECT_EQ (fast, collect (limit, 1000, 3.5 * rate, 0.0, false));
    EXPECT_EQ (fast.size(), 3500u);

    // A rate of 0 (or one that is not finite) runs at 200 Hz.
    EXPECT_EQ (collect (silent, 48000, 0.0, 0.0, false).size(), 200u);
    // 48000 calls at 48 kHz span one second, so 200 Hz gives 200 ticks.
    EXPECT_EQ (collect (broken, 48000, std::numeric_limits<double>::quiet_NaN(), 0.0, false).size(), 200u);

    // The phase survived the broken rate.
    EXPECT_EQ (collect (broken, 100, rate, 0.0, false).size(), 100u);
}

TEST (ConverterClock, SlotsCycleThroughEightChannelsFromZero)
{
    ConverterClock clock;
    clock.prepare (96000.0, seed);
    // At 3.1 × rate a call can yield up to four ticks; slots must run 0 to 7 and wrap across
    // calls.
    auto ticks = collect (clock, 500, 3.1 * 96000.0, 1.0, false);
    for (size_t i = 0; i < ticks.size(); ++i)
        ASSERT_EQ (ticks[i].slot, static_cast<int> (i % 8));

    for (const bool reseed : { true, false })
    {
        // Either kind of reset restarts slot numbering at 0.
        clock.reset (reseed);
        ticks = collect (clock, 37, 1.7 * 96000.0, 1.0, false);
        for (size_t i = 0; i < ticks.size(); ++i)
            ASSERT_EQ (ticks[i].slot, static_cast<int> (i % 8));
    }
}

TEST (ConverterClock, CrystalToleranceDependsOnlyOnTheSeed)
{
    const uint64_t seeds[] = { 0, 1, seed, seed ^ 0xDAC01200ull, ~uint64_t { 0 } };
    for (const uint64_t s : seeds)
    {
        // One seeded draw scaled to ±2.8e-5; a factor of 1 + 2.8e-5 would put the first tick at
        // 0.75 / 1.000028 ≈ 0.749979.
        const double expected = 1.0 + (2.0 * unitDraw (s ^ 0x517CC1B727220A95ull, 0) - 1.0) * 2.8e-5;
        for (const double rate : { 44100.0, 192000.0 })
        {
            ConverterClock clock;
            clock.prepare (rate, s);
            ClockTick out[ConverterClock::maxTicks];
            ASSERT_EQ (clock.advance (rate, 0.0, out, true), 1);
            // Phase 0.25 reaches the next tick after 0.75 / (tolerance factor) of the period.
            const double factor = 0.75 / out[0].fraction;
            EXPECT_NEAR (factor, expected, 1.0e-12);
            EXPECT_LE (std::abs (factor - 1.0), 2.8e-5 + 1.0e-12);
        }
    }
}

TEST (ConverterClock, JitterIsDeterministicPerSeed)
{
    const double rate = 176400.0, r = 26041.666667;
    ConverterClock a, b, other, plain;
    a.prepare (rate, seed);
    b.prepare (rate, seed);
    other.prepare (rate, seed ^ 0xDAC01200ull);
    plain.prepare (rate, seed);

    // Same seed, same ticks; another seed or zero jitter must change the sequence.
    const auto ta = collect (a, 20000, r, 1.0, false);
    EXPECT_EQ (ta, collect (b, 20000, r, 1.0, false));

    const auto tOther = collect (other, 20000, r, 1.0, false);
    const auto tPlain = collect (plain, 20000, r, 0.0, false);
    ASSERT_EQ (ta.size(), tOther.size());
    EXPECT_NE (ta, tOther);
    EXPECT_NE (ta, tPlain);

    // Jitter moves edges by a tiny fraction of a period at the stock amount.
    double maxShift = 0.0;
    // Pairs the k-th tick of each run; at jitter 1 no edge moves by a thousandth of a period.
    for (size_t k = 0; k < std::min (ta.size(), tPlain.size()); ++k)
        maxShift = std::max (maxShift, std::abs ((ta[k].call + ta[k].fraction) - (tPlain[k].call + tPlain[k].fraction)));
    EXPECT_GT (maxShift, 0.0);
    EXPECT_LT (maxShift, 1.0e-3);
}

TEST (ConverterClock, JitterDoesNotAccumulateIntoADrift)
{
    const double rate = 192000.0;
    ConverterClock clock;
    clock.prepare (rate, seed);
    // Even a very large jitter amount leaves the long-run tick count on the nominal rate.
    const auto ticks = collect (clock, 192000, rate / 2.0, 1000.0, false);
    // Half of 192 kHz over one second expects 96000 ticks, give or take one.
    EXPECT_NEAR (static_cast<double> (ticks.size()), 96000.0, 1.0);
}

TEST (ConverterClock, ResetWithReseedRepeatsTheSequence)
{
    const double rate = 96000.0, r = 0.37 * rate;
    ConverterClock clock;
    clock.prepare (rate, seed);
    const auto first = collect (clock, 5000, r, 2.0, false);

    clock.reset (true);
    // Reseeding restores phase and jitter stream, so the same 5000 calls repeat exactly.
    EXPECT_EQ (collect (clock, 5000, r, 2.0, false), first);

    // Without reseeding the phase runs on, so the sequence does not restart.
    clock.reset (false);
    EXPECT_NE (collect (clock, 5000, r, 2.0, false), first);
}

TEST (ConverterClock, NonFiniteJitterAmountLeavesTheNominalStep)
{
    ConverterClock clock, plain;
    clock.prepare (48000.0, seed);
    plain.prepare (48000.0, seed);
    const auto ticks = collect (clock, 1000, 12000.0, std::numeric_limits<double>::infinity(), false);
    // An infinite jitter amount is dropped: ticks equal those at jitter 0, and a NaN amount
    // afterwards still gives one tick per call.
    EXPECT_EQ (ticks, collect (plain, 1000, 12000.0, 0.0, false));
    EXPECT_EQ (collect (clock, 100, 48000.0, std::numeric_limits<double>::quiet_NaN(), false).size(), 100u);
}

TEST (ConverterClock, WorkingRateIsValidBeforePrepareAndForBrokenRates)
{
    struct Case
    {
        double requested;
        double used;
    };
    const Case cases[] = {
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 },
        { 1000.0, 8000.0 },
        { -5.0, 8000.0 },
    };
    for (const auto& c : cases)
    {
        ConverterClock clock;
        clock.prepare (c.requested, seed);
        // Driving at the expected working rate must give one tick per call at 0.75: NaN and
        // infinity fall back to 48000 Hz, and rates below 8000 Hz are raised to it.
        const auto ticks = collect (clock, 100, c.used, 0.0, false);
        ASSERT_EQ (ticks.size(), 100u) << c.requested;
        EXPECT_NEAR (ticks.back().fraction, 0.75, 1.0e-9);
    }

    // Before prepare the clock runs at 192 kHz.
    ConverterClock unprepared;
    const auto ticks = collect (unprepared, 100, 192000.0, 0.0, false);
    ASSERT_EQ (ticks.size(), 100u);
    EXPECT_NEAR (ticks.front().fraction, 0.75, 1.0e-12);
    // Unprepared, the phase also starts at 0.25; at half the 192 kHz default, 100 calls give 50
    // ticks.
    EXPECT_EQ (collect (unprepared, 100, 96000.0, 0.0, false).size(), 50u);
}
