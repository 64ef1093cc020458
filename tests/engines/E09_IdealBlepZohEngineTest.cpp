/*
 * Tests for the ideal band-limited zero-order-hold engine. ConverterClock reproduces its clock's
 * tick positions. The tests check that a constant settles at its quantised level and that each
 * tick holds the input interpolated at its position. They check that a single step is centred 8.5
 * samples after its tick once its band-limited corrections are spent, and that the reported
 * latency follows the host rate. They also check that unread converter settings change nothing,
 * and recovery from non-finite and huge input and playing before prepare.
 */
#include "EngineTestHelpers.h"

#include "engines/E09_IdealBlepZohEngine.h"
#include "engines/PlaybackClock.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/Shaping.h"

#include <cmath>
#include <limits>

namespace quillmarsh::tz48::engines
{
namespace
{

// Factory handed to the helpers that take an engine maker.
std::unique_ptr<ITz48Engine> makeE09() { return std::make_unique<E09_IdealBlepZohEngine>(); }

/** One converter tick: the oversampled sample it falls in and its position inside that sample. */
struct TickAt
{
    size_t sample;
    // Position within that sample, taken from the ClockTick's fraction.
    double fraction;
};

/** The ticks of the engine's perfect clock over a run at a working rate that needs no oversampling. */
std::vector<TickAt> perfectClockTicks (const EngineParams& params, double rate, size_t length)
{
    // Prepared with the engine's rate and unit seed, so its ticks line up with the engine's.
    ConverterClock clk;
    clk.prepare (rate, params.unitSeed);
    const double clockRate = computePlaybackClock (profileFor (params.hw), params, -1.0).clockRate;
    std::vector<TickAt> ticks;
    ClockTick out[ConverterClock::maxTicks];
    for (size_t n = 0; n < length; ++n)
    {
        // One advance per sample at the profile's clock rate; each call may return up to maxTicks
        // ticks.
        const int count = clk.advance (clockRate, 0.0, out, false);
        for (int i = 0; i < count; ++i)
            ticks.push_back ({ n, out[i].fraction });
    }
    return ticks;
}

// One constant-input run: host rate, profile, drive, input level and whether the output filter is
// bypassed.
struct ConstantCase
{
    double rate;
    uint8_t hw;
    double driveDb;
    double level;
    uint8_t bypPost;
};

TEST (E09_IdealBlepZohEngine, ConstantSettlesAtItsQuantisedLevel)
{
    const ConstantCase cases[] = {
        { 192000.0, 1, 0.0, 0.3, 1 },    // no oversampling: exact
        { 192000.0, 4, 6.0, -0.41, 1 },  // the drive gains before quantising
        { 192000.0, 9, 0.0, 1.0, 1 },    // the top of the 12-bit range
        { 192000.0, 2, 0.0, -1.7, 1 },   // the bottom
        { 48000.0, 1, 0.0, 0.3, 1 },
        { 96000.0, 7, -3.0, 0.123, 1 },
        { 44100.0, 0, 0.0, 0.77, 0 },    // through the six-pole output filter
        { 192000.0, 5, 0.0, -0.25, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "rate " << c.rate << " hw " << int (c.hw) << " level " << c.level
                                           << " bypass " << int (c.bypPost));
        EngineParams p;
        p.hw = c.hw;
        p.driveDb = c.driveDb;
        p.outTrimDb = -6.0;
        p.bypPost = c.bypPost;
        // Quantise after the drive, then apply the -6 dB trim. For example -0.41 at +6 dB becomes
        // about -0.818 before quantising.
        const double expected = quantize12 (c.level * std::pow (10.0, c.driveDb / 20.0)) * std::pow (10.0, -6.0 / 20.0);

        const auto y = enginetest::renderPrepared (makeE09, p, c.rate, std::vector<double> (6000, c.level));
        // Exact only when there is no oversampling and no output filter; otherwise within 1e-9.
        if (c.rate == 192000.0 && c.bypPost != 0)
            EXPECT_DOUBLE_EQ (y.back(), expected);
        else
            EXPECT_NEAR (y.back(), expected, 1.0e-9);
    }
}

TEST (E09_IdealBlepZohEngine, HoldsTheInputInterpolatedAtEachTickPosition)
{
    // A slow clock and a ramp: a tick at fraction f of sample p holds the input at p - 3 + f,
    // which the interpolation reproduces exactly for a straight line.
    EngineParams p;
    p.hw = 1;
    p.srOver = 2000.0; // 10 MHz / 5000
    p.bypPost = 1;
    // 192 kHz needs no oversampling, so tick samples are host samples.
    const double rate = 192000.0;
    const size_t length = 20000;

    std::vector<double> ramp;
    for (size_t n = 0; n < length; ++n)
        ramp.push_back (-0.9 + 1.7 * static_cast<double> (n) / length);

    const auto y = enginetest::renderPrepared (makeE09, p, rate, ramp);
    const auto ticks = perfectClockTicks (p, rate, length);
    // A 2000 Hz clock over 20000 samples at 192 kHz gives about 208 ticks.
    ASSERT_GT (ticks.size(), 150u);

    // Skips the first and last ticks; the last may sit within 20 samples of the end.
    for (size_t i = 1; i + 1 < ticks.size(); ++i)
    {
        // A tick at sample 100 with fraction 0.25 holds the input at 97.25.
        const double position = static_cast<double> (ticks[i].sample) - 3.0 + ticks[i].fraction;
        const double held = quantize12 (-0.9 + 1.7 * position / length);
        // The band-limited corrections of a step are spent 17 samples after its tick.
        ASSERT_NEAR (y[ticks[i].sample + 20], held, 1.0e-12) << "tick " << i << " fraction " << ticks[i].fraction;
    }
}

TEST (E09_IdealBlepZohEngine, CentresASingleStepEightSamplesAfterItsTick)
{
    // Three slow clock rates, each giving a different tick fraction.
    for (const double srOver : { 500.0, 650.0, 1000.0 })
    {
        SCOPED_TRACE (::testing::Message() << "converter rate " << srOver);
        EngineParams p;
        p.hw = 1;
        p.srOver = srOver;
        p.bypPost = 1;
        const double rate = 192000.0;
        const size_t length = 3000;
        const auto ticks = perfectClockTicks (p, rate, length);
        ASSERT_GE (ticks.size(), 2u);

        // The input steps between two ticks, so that exactly one tick sees the new level on all
        // six interpolation points.
        const size_t stepAt = ticks[0].sample + 20;
        // Guarantees the second tick comes at least five samples after the step.
        ASSERT_GE (ticks[1].sample, stepAt + 5);
        std::vector<double> input (length, 0.0);
        for (size_t n = stepAt; n < length; ++n)
            input[n] = 0.5;

        const auto y = enginetest::renderPrepared (makeE09, p, rate, input);

        // The step is band-limited around sample p + 8 + f: its differences have their centre of
        // mass half a sample later.
        double sum = 0.0, moment = 0.0;
        // The differences sum to the whole step of 0.5, and their first moment divided by that sum
        // gives the step's centre.
        for (size_t n = 1; n < ticks[1].sample + 40; ++n)
        {
            const double d = y[n] - y[n - 1];
            sum += d;
            moment += d * static_cast<double> (n);
        }
        EXPECT_DOUBLE_EQ (sum, 0.5);
        EXPECT_NEAR (moment / sum, static_cast<double> (ticks[1].sample) + 8.0 + ticks[1].fraction + 0.5, 2.0e-3);
        // Nothing of the step shows at the tick's own sample.
        EXPECT_EQ (y[ticks[1].sample], 0.0);
        // By 17 samples after the tick the output has fully reached 0.5.
        EXPECT_DOUBLE_EQ (y[ticks[1].sample + 17], 0.5);
    }
}

TEST (E09_IdealBlepZohEngine, ReportsTheReconstructionDelayInHostSamples)
{
    // Latency is 2 below 64 kHz, 5 from 64 kHz up to 96 kHz, and 11 at 176.4 kHz and above; a NaN
    // rate gives 11.
    const std::pair<double, int> cases[] = {
        { 8000.0, 2 }, { 44100.0, 2 }, { 48000.0, 2 }, { 63999.0, 2 }, { 64000.0, 5 }, { 96000.0, 5 },
        { 176400.0, 11 }, { 192000.0, 11 }, { std::numeric_limits<double>::quiet_NaN(), 11 },
    };

    // Before prepare the engine reports 2. One instance is re-prepared for each case, so prepare
    // must recompute the latency every time.
    E09_IdealBlepZohEngine engine;
    EXPECT_EQ (engine.latencySamples(), 2);
    for (const auto& [rate, latency] : cases)
    {
        engine.prepare (rate, 512);
        EXPECT_EQ (engine.latencySamples(), latency) << "rate " << rate;
    }
}

TEST (E09_IdealBlepZohEngine, IgnoresJitterNoiseToleranceAndTheOtherConverterSettings)
{
    EngineParams p;
    p.hw = 3;
    p.driveDb = 4.0;
    p.cutoff = 9000.0;
    // Keeps profile 3, 4 dB drive and a 9000 Hz cutoff, and moves every unread field plus detLock
    // and bypAaf.
    EngineParams moved = enginetest::withUnreadFieldsMoved (p);
    moved.detLock = 1;
    moved.bypAaf = 1;

    const auto programme = enginetest::smokeProgramme (48000.0);
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE09, p, 48000.0, programme),
                                enginetest::renderPrepared (makeE09, moved, 48000.0, programme), "moved settings");
}

TEST (E09_IdealBlepZohEngine, NonFiniteSampleRestartsTheEngineWhichThenRecovers)
{
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        {
            SCOPED_TRACE (::testing::Message() << "rate " << rate << " sample " << bad);
            EngineParams p;
            p.hw = 6;
            std::vector<double> input;
            enginetest::appendSine (input, 900.0, rate, 3000, 0.9);
            // The helper puts the bad value at sample 1234 of the 900 Hz sine on profile 6.
            enginetest::expectNonFiniteSampleRestartsEngine (makeE09, p, rate, input, 1234, bad);
        }
    }
}

TEST (E09_IdealBlepZohEngine, HugeFiniteInputStaysFiniteAndClipsAtFullScale)
{
    EngineParams p;
    p.bypPost = 1;
    const double rate = 192000.0;
    // A constant 1e300 must stay within ±1.1 and end exactly on the top word 2047/2048.
    const auto y = enginetest::renderPrepared (makeE09, p, rate, std::vector<double> (400, 1.0e300));
    enginetest::expectFiniteAndBounded (y, 1.1, "huge input");
    EXPECT_DOUBLE_EQ (y.back(), 2047.0 / 2048.0);
}

TEST (E09_IdealBlepZohEngine, PlaysBeforePrepareAsPreparedAtTheDefaultRate)
{
    const auto programme = enginetest::smokeProgramme (48000.0);
    // Never prepared, yet it must match a render prepared at 48 kHz.
    auto unprepared = makeE09();
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE09, EngineParams {}, 48000.0, programme),
                                   enginetest::renderEngine (*unprepared, programme), "before prepare");
}

TEST (E09_IdealBlepZohEngine, SurvivesTheSmokeProgrammeAndNonFiniteSettingsOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke (makeE09);
    // Non-finite settings must behave as their defaults.
    enginetest::expectNonFiniteSettingsActAsDefaults (makeE09);
}

} // namespace
} // namespace quillmarsh::tz48::engines
