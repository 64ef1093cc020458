/*
 * These tests check a single ChannelZoneFilter in each zone against analytic or bounded
 * expectations. Zone 3 is a linear range with a soft clip above ±4.25 and a limit of 4.5. Zones 1
 * and 2 are measured at their corners, and zone 0 is a four-pole ladder whose small-signal
 * response is checked against a pre-warped formula. Other tests cover self-oscillation, huge or
 * non-finite inputs and settings, seed spread under tolerance, and fallback working rates. The
 * last test checks that the paired ladder solve reproduces two separate filters.
 */
#include "engines/blocks/ChannelZoneFilter.h"

#include "ToneFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr uint64_t seed = 0x7D4E0059ull;

// Output filter bank's fixed arguments: drive 1, gain 1, room temperature.
double run (ChannelZoneFilter& f, double x, uint8_t zone, double cutoff = 8800.0, double res = 0.0, double tol = 0.0)
{
    // Argument order, as this helper uses it: input, cutoff, resonance, drive, tolerance, zone,
    // gain, temperature.
    return f.process (x, cutoff, res, 1.0, tol, zone, 1.0, 300.15);
}

// Pre-warped analog magnitude of the small-signal ladder at resonance 0 (four equal poles)
// followed by its 9.5 Hz output coupling.
double ladderDb (double f, double cutoff, double rate)
{
    // Uses bilinear pre-warping: t = tan(πf/rate), and w is t divided by the warped cutoff. At f
    // equal to the cutoff, w = 1 and each pole gives 1/√2, so four poles give 0.25, about -12.04
    // dB. This is then multiplied by the high-pass coupling, which is close to 1 well above 9.5
    // Hz.
    const double t = std::tan (std::numbers::pi * f / rate);
    const double w = t / std::tan (std::numbers::pi * cutoff / rate);
    const double wh = t / std::tan (std::numbers::pi * 9.5 / rate);
    const double pole = 1.0 / std::abs (std::complex<double> (1.0, w));
    return tz48test::toDb (std::pow (pole, 4.0) * wh / std::hypot (1.0, wh));
}
} // namespace

// Zone 3 must pass inputs up to ±4.25 unchanged. Above that, output must lie in (4.25, 4.5] and
// keep odd symmetry.
TEST (ChannelZoneFilter, RawZoneIsLinearBelowTheKneeAndBoundedAbove)
{
    ChannelZoneFilter f;
    f.prepare (48000.0, seed);
    for (const double x : { -4.25, -3.0, -0.001, 0.0, 0.5, 4.0, 4.25 })
        EXPECT_EQ (run (f, x, 3), x);
    for (const double x : { 4.4, 10.0, 1.0e6 })
    {
        const double y = run (f, x, 3);
        EXPECT_GT (y, 4.25);
        EXPECT_LE (y, 4.5);
        EXPECT_EQ (run (f, -x, 3), -y);
    }
    // A very large input drives the clip to within 1e-9 of its 4.5 limit.
    EXPECT_NEAR (run (f, 1.0e6, 3), 4.5, 1.0e-9);
    // The zone's gain applies before the clip.
    EXPECT_EQ (f.process (1.5, 8800.0, 0.0, 1.0, 0.0, 3, 2.0, 300.15), 3.0);
}

// The target is twice the -3.01 dB of √0.5, that is -6.02 dB at each listed corner. A 100 Hz tone
// must stay within 0.01 dB of unity.
TEST (ChannelZoneFilter, RcZonesAreSixDecibelsDownAtTheirCorners)
{
    struct Case
    {
        double rate;
        uint8_t zone;
        double cornerHz;
    };
    // A low working rate pulls the corner to 0.46 x rate; the dark corner stays below that even at 8 kHz.
    const Case cases[] = {
        { 8000.0, 1, 3450.0 },   { 8000.0, 2, 3680.0 },   { 44100.0, 1, 3450.0 }, { 44100.0, 2, 7250.0 },
        { 48000.0, 1, 3450.0 },  { 48000.0, 2, 7250.0 },  { 96000.0, 1, 3450.0 }, { 96000.0, 2, 7250.0 },
        { 192000.0, 1, 3450.0 }, { 192000.0, 2, 7250.0 },
    };
    ChannelZoneFilter f; // one filter across rates: the RC coefficients must follow each prepare
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz zone " << int (c.zone));
        f.prepare (c.rate, seed);
        const double corner = tz48test::toneGainDb ([&] (double x) { return run (f, x, c.zone); }, c.cornerHz, c.rate, 0.5);
        EXPECT_NEAR (corner, 2.0 * tz48test::toDb (std::sqrt (0.5)), 0.01);

        // Reset so the 100 Hz measurement does not start from the state left by the corner tone.
        f.reset();
        const double low = tz48test::toneGainDb ([&] (double x) { return run (f, x, c.zone); }, 100.0, c.rate, 0.5);
        EXPECT_NEAR (low, 0.0, 0.01);
    }
}

TEST (ChannelZoneFilter, LadderSmallSignalResponseIsFourPoles)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 176400.0, 192000.0 })
    {
        for (const double f : { 40.0, 1000.0, 4400.0, 8800.0, 17600.0 })
        {
            if (f > 0.45 * rate)
                continue;
            SCOPED_TRACE (testing::Message() << rate << " Hz, tone " << f);
            ChannelZoneFilter filter;
            filter.prepare (rate, seed);
            // The 1e-3 input level keeps the ladder in its small-signal range, which is what
            // ladderDb models.
            const double gain = tz48test::toneGainDb ([&] (double x) { return run (filter, x, 0, 8800.0); }, f, rate, 1.0e-3);
            EXPECT_NEAR (gain, ladderDb (f, 8800.0, rate), 0.02);
        }
    }
}

TEST (ChannelZoneFilter, FullResonanceSelfOscillatesAndStaysBounded)
{
    for (const double res : { 0.0, 1.0 })
    {
        ChannelZoneFilter f;
        f.prepare (96000.0, seed);
        // A single 0.5 sample kicks the filter, then it runs on silence for one second at 96 kHz.
        run (f, 0.5, 0, 2000.0, res);
        double peak = 0.0;
        for (int n = 0; n < 96000; ++n)
        {
            const double y = run (f, 0.0, 0, 2000.0, res);
            ASSERT_LE (std::abs (y), 4.5);
            // The peak is taken over the last 9600 samples (0.1 s). With resonance 0 it must have
            // decayed below 1e-6; with resonance 1 it must still exceed 0.1.
            if (n > 86400)
                peak = std::max (peak, std::abs (y));
        }
        if (res == 0.0)
            EXPECT_LT (peak, 1.0e-6);
        else
            EXPECT_GT (peak, 0.1);
    }
}

TEST (ChannelZoneFilter, HugeInputsAndSettingsStayBoundedInEveryZone)
{
    for (uint8_t zone : { 0, 1, 2, 3, 7 })
    {
        ChannelZoneFilter f;
        f.prepare (44100.0, seed);
        for (int n = 0; n < 5000; ++n)
        {
            const double x = (n % 3 == 0 ? 1.0e12 : -3.0e11) * std::sin (0.3 * n);
            // Inputs up to 1e12, cutoff alternating between 1e9 and -5, resonance 1 to 5, drive
            // 100, tolerance 2 and temperature 1000 must still give finite output within 4.5.
            const double y = f.process (x, n % 2 ? 1.0e9 : -5.0, 1.0 + n % 5, 100.0, 2.0, zone, 1.0, 1000.0);
            ASSERT_TRUE (std::isfinite (y));
            ASSERT_LE (std::abs (y), 4.5);
        }
    }
}

TEST (ChannelZoneFilter, SeedSpreadsTheStagesOnlyWithTolerance)
{
    for (const double tol : { 0.0, 0.4 })
    {
        ChannelZoneFilter a, b;
        a.prepare (48000.0, seed);
        // The two filters differ only in seed. With zero tolerance their outputs must be
        // identical; with 0.4 they must differ by more than 1e-4.
        b.prepare (48000.0, seed ^ 0x1234567ull);
        double maxDiff = 0.0;
        for (int n = 0; n < 4800; ++n)
        {
            const double x = 0.8 * std::sin (0.05 * n);
            maxDiff = std::max (maxDiff, std::abs (run (a, x, 0, 3000.0, 0.6, tol) - run (b, x, 0, 3000.0, 0.6, tol)));
        }
        if (tol == 0.0)
            EXPECT_EQ (maxDiff, 0.0);
        else
            EXPECT_GT (maxDiff, 1.0e-4);
    }
}

TEST (ChannelZoneFilter, NonFiniteInputClearsTheFilter)
{
    for (uint8_t zone : { 0, 1, 2, 3 })
    {
        ChannelZoneFilter f, fresh;
        f.prepare (96000.0, seed);
        fresh.prepare (96000.0, seed);
        for (int n = 0; n < 500; ++n)
            run (f, 0.9 * std::sin (0.02 * n), zone, 3000.0, 0.7, 0.4);
        // NaN and infinity each give exactly 0.0.
        EXPECT_EQ (run (f, notANumber, zone, 3000.0, 0.7, 0.4), 0.0);
        EXPECT_EQ (run (f, std::numeric_limits<double>::infinity(), zone, 3000.0, 0.7, 0.4), 0.0);
        // Afterwards the filter must match a freshly prepared one with the same seed on every
        // sample. This shows the 500 samples of history were fully discarded.
        for (int n = 0; n < 200; ++n)
        {
            const double x = 0.5 * std::cos (0.03 * n);
            ASSERT_EQ (run (f, x, zone, 3000.0, 0.7, 0.4), run (fresh, x, zone, 3000.0, 0.7, 0.4)) << int (zone);
        }
    }
}

TEST (ChannelZoneFilter, BrokenSettingsDoNotLatch)
{
    ChannelZoneFilter f;
    f.prepare (48000.0, seed);
    for (int n = 0; n < 100; ++n)
        run (f, 0.5 * std::sin (0.1 * n), 0, 3000.0, 0.5);
    // A NaN resonance, and then a NaN gain in zone 2, each give 0.0 for that sample.
    EXPECT_EQ (run (f, 0.5, 0, 3000.0, notANumber), 0.0);
    EXPECT_EQ (f.process (0.5, 3000.0, 0.5, 1.0, 0.0, 2, notANumber, 300.15), 0.0);
    // A NaN cutoff must still give finite output. The final loop checks that normal settings
    // afterwards are finite too.
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE (std::isfinite (run (f, 0.5 * std::sin (0.1 * n), 0, notANumber, 0.5)));
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE (std::isfinite (run (f, 0.5 * std::sin (0.1 * n), 0, 3000.0, 0.5)));
}

TEST (ChannelZoneFilter, WorkingRateIsValidBeforePrepareAndForBrokenRates)
{
    ChannelZoneFilter unprepared, at192k, broken, atDefault, tiny, atFloor;
    at192k.prepare (192000.0, seed);
    broken.prepare (notANumber, seed);
    atDefault.prepare (48000.0, seed);
    tiny.prepare (100.0, seed);
    atFloor.prepare (8000.0, seed);
    for (uint8_t zone : { 0, 1, 2 })
    {
        for (int n = 0; n < 1000; ++n)
        {
            const double x = 0.6 * std::sin (0.04 * n);
            // Without tolerance the drawn spread does not matter, so the unprepared filter matches.
            ASSERT_EQ (run (unprepared, x, zone, 5000.0, 0.3), run (at192k, x, zone, 5000.0, 0.3));
            // A NaN rate must behave exactly like 48 kHz, and a 100 Hz rate exactly like the 8 kHz
            // floor, with tolerance on.
            ASSERT_EQ (run (broken, x, zone, 5000.0, 0.3, 0.4), run (atDefault, x, zone, 5000.0, 0.3, 0.4));
            ASSERT_EQ (run (tiny, x, zone, 3000.0, 0.3, 0.4), run (atFloor, x, zone, 3000.0, 0.3, 0.4));
        }
    }
}

// Two ladders solved side by side give each exactly what it gives alone, whatever the other does:
// different units and signals, a non-finite sample in one of them, every resonance.
TEST (ChannelZoneFilter, LadderPairMatchesTwoSingleFiltersBitForBit)
{
    for (const double res : { 0.0, 0.08, 0.64, 1.0 })
        for (const double rate : { 44100.0 * 4, 96000.0 * 2, 192000.0 })
        {
            SCOPED_TRACE (testing::Message() << "resonance " << res << " at " << rate);
            ChannelZoneFilter a, b, singleA, singleB;
            a.prepare (rate, seed);
            // The second unit's seed differs, so the pair solves two differently spread ladders.
            b.prepare (rate, seed ^ 8260u);
            singleA.prepare (rate, seed);
            singleB.prepare (rate, seed ^ 8260u);
            long mismatches = 0;
            for (int n = 0; n < 6000; ++n)
            {
                // The second input is a short pulse of 5 samples every 700. The first is a sine
                // that turns NaN at sample 2500, while the cutoff rises by 1 Hz per sample.
                double x[2] = { std::sin (0.01 * n) * 1.2, n % 700 < 5 ? 1.0 : 0.0 };
                if (n == 2500)
                    x[0] = notANumber;
                double y[2];
                ChannelZoneFilter::processLadderPair (a, b, x, 3000.0 + n, res, 1.0, 0.4, 1.0, 300.15, y);
                // The single filters run in zone 0, so the pair is compared with the ladder path.
                const double ya = singleA.process (x[0], 3000.0 + n, res, 1.0, 0.4, 0, 1.0, 300.15);
                const double yb = singleB.process (x[1], 3000.0 + n, res, 1.0, 0.4, 0, 1.0, 300.15);
                mismatches += (y[0] == ya ? 0 : 1) + (y[1] == yb ? 0 : 1);
            }
            EXPECT_EQ (mismatches, 0);
        }
}
