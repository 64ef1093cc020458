/*
 * Tests E10_CycleExactBusEngine by rendering sample vectors through the enginetest helpers and
 * checking stored levels, held-sample staircases, filter energy and how settings are read. Two
 * local helpers derive the expectations: topValue asks encodeConverterWord for a profile's stored
 * top code, and heldFraction measures how often the output repeats itself. Each test builds its
 * own EngineParams. The test that drives the engine by hand calls setParams, then prepare, then
 * processSample, and changes settings between samples.
 */
#include "EngineTestHelpers.h"

#include "engines/E10_CycleExactBusEngine.h"
#include "engines/blocks/ConverterWord.h"

#include <cmath>
#include <limits>

namespace quillmarsh::tz48::engines
{
namespace
{

// Factory passed to the enginetest helpers in place of a concrete engine.
std::unique_ptr<ITz48Engine> makeE10() { return std::make_unique<E10_CycleExactBusEngine>(); }

/** The value the machine stores for a full-scale positive conversion (code 4095, sample 32767). */
double topValue (uint8_t hw)
{
    // A zero starting state stands for a freshly started encoder, and dividing the 16-bit stored
    // value by 32768 puts it on the output's ±1 scale.
    double state = 0.0;
    return encodeConverterWord (state, profileFor (hw).encoderKind, 4095, 32767).value / 32768.0;
}

/** Fraction of samples that repeat the previous one: a playback staircase without a smoothing filter. */
double heldFraction (const std::vector<double>& y)
{
    // Counts exact repeats over the size() − 1 neighbouring pairs, so a filtered output scores
    // near 0 and a held level near 1.
    size_t held = 0;
    for (size_t n = 1; n < y.size(); ++n)
        held += y[n] == y[n - 1] ? 1u : 0u;
    return static_cast<double> (held) / static_cast<double> (y.size() - 1);
}

TEST (E10_CycleExactBusEngine, FullScaleInputPlaysTheTopCodeOnEveryEncoding)
{
    // Profile 6 is left out: its predictive encoding only approaches the top value.
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
    {
        if (hw == 6)
            continue;
        for (const double rate : { 48000.0, 192000.0 })
        {
            SCOPED_TRACE (::testing::Message() << "hw " << int (hw) << " rate " << rate);
            EngineParams p;
            p.hw = hw;
            // bypPost = 1 takes the output filter out of the path, so the last sample is the
            // played level itself rather than a filtered approach to it.
            p.bypPost = 1;
            // 3000 samples of constant full-scale input give the decimation filters time to settle
            // before y.back() is read.
            const auto y = enginetest::renderPrepared (makeE10, p, rate, std::vector<double> (3000, 1.0));
            // At 48 kHz the resampling filters leave rounding residue, hence the 1e-9 tolerance
            // instead of exact equality.
            if (rate == 192000.0)
                EXPECT_EQ (y.back(), topValue (hw)); // no oversampling filters
            else
                EXPECT_NEAR (y.back(), topValue (hw), 1.0e-9);
        }
    }
    // Pins one concrete number: profile 1 stores 32752 = 2047 × 16, so its output tops out
    // 16/32768 ≈ 0.00049 below 1.0.
    EXPECT_EQ (topValue (1), 32752.0 / 32768.0); // linear code 4095
}

// One row per profile and bypass setting, with whether the output should hold samples (true) or
// move on every sample.
struct StaircaseCase
{
    uint8_t hw;
    uint8_t bypPost;
    bool staircase;
};

TEST (E10_CycleExactBusEngine, EndsInTheFilterChipOrTheOnePole)
{
    // At 192 kHz nothing is oversampled: a bare playback staircase repeats samples between ticks,
    // while the one-pole moves on every sample.
    const StaircaseCase cases[] = {
        { 1, 0, false }, { 3, 0, false }, { 4, 0, false }, // one-pole
        { 9, 0, true }, { 10, 0, true },                   // the chip's output, no one-pole after it
        { 1, 1, true }, { 9, 1, true },                    // bypassed: the played level
    };

    // 20000 samples of a 1300 Hz sine at 0.8. At 192 kHz a cycle spans about 148 samples, so a
    // filtered output almost never repeats a value, while a held level repeats between ticks.
    std::vector<double> sine;
    enginetest::appendSine (sine, 1300.0, 192000.0, 20000, 0.8);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "hw " << int (c.hw) << " bypass " << int (c.bypPost));
        EngineParams p;
        p.hw = c.hw;
        p.bypPost = c.bypPost;
        // The thresholds leave a wide gap: a staircase must repeat more than 75 % of its samples,
        // and a filtered output fewer than 1 %.
        const double held = heldFraction (enginetest::renderPrepared (makeE10, p, 192000.0, sine));
        if (c.staircase)
            EXPECT_GT (held, 0.75);
        else
            EXPECT_LT (held, 0.01);
    }
}

TEST (E10_CycleExactBusEngine, ChipCutoffAndResonanceShapeTheChipProfiles)
{
    std::vector<double> sine;
    // A 3 kHz sine at 0.5. The dark setting puts the cutoff at 800 Hz, well below it, so the
    // chip's filter should strip most of the sine's energy.
    enginetest::appendSine (sine, 3000.0, 48000.0, 8000, 0.5);
    for (const uint8_t hw : { uint8_t (9), uint8_t (10) })
    {
        EngineParams p;
        p.hw = hw;
        EngineParams dark = p;
        dark.cutoff = 800.0;
        dark.res = 0.9;
        const auto a = enginetest::renderPrepared (makeE10, p, 48000.0, sine);
        const auto b = enginetest::renderPrepared (makeE10, dark, 48000.0, sine);
        double energyA = 0.0, energyB = 0.0;
        // Energy is summed only from sample 4000 on, so start-up transients of either filter do
        // not count.
        for (size_t n = 4000; n < sine.size(); ++n)
        {
            energyA += a[n] * a[n];
            energyB += b[n] * b[n];
        }
        // The darkened render must keep less than a tenth of the stock energy, a drop of more than
        // 10 dB.
        EXPECT_LT (energyB, 0.1 * energyA) << "hw " << int (hw);
    }
}

TEST (E10_CycleExactBusEngine, OnePoleCornerIsLimitedTo40HzAndBelowNyquist)
{
    std::vector<double> input;
    enginetest::appendSine (input, 200.0, 48000.0, 4000, 0.9);
    // Renders a 200 Hz sine through profile 2 with only the cutoff changed, so equal outputs mean
    // equal corners.
    const auto render = [&input] (double cutoff) {
        EngineParams p;
        p.hw = 2;
        p.cutoff = cutoff;
        return enginetest::renderPrepared (makeE10, p, 48000.0, input);
    };

    // 15 Hz and below select the profile's corner; above, the corner stays within 40 Hz .. 0.46 x 192 kHz.
    enginetest::expectSameSamples (render (40.0), render (20.0), "20 Hz");
    // Any cutoff of 15 Hz or below, a negative one included, takes the profile's own corner, so −1
    // Hz and 10 Hz render alike.
    enginetest::expectSameSamples (render (-1.0), render (10.0), "10 Hz");
    // 0.46 × 192000 = 88320 Hz. A request for 150 kHz is clamped to that same corner even though
    // the host runs at 48 kHz.
    enginetest::expectSameSamples (render (0.46 * 192000.0), render (150000.0), "150 kHz");
}

TEST (E10_CycleExactBusEngine, UnitSeedMistunesTheTwoClocks)
{
    std::vector<double> ramp;
    // A sawtooth from −500/1024 to 499/1024 in steps of 1/1024 that repeats every 1000 samples, so
    // the converter is fed a changing input throughout.
    for (int n = 0; n < 48000; ++n)
        ramp.push_back (((n % 1000) - 500) / 1024.0);

    EngineParams a;
    a.bypPost = 1;
    EngineParams b = a;
    // Any seed other than the default. Both renders bypass the output filter, so the differences
    // come from the converter clocks.
    b.unitSeed = 0x1234567ull;
    const auto ya = enginetest::renderPrepared (makeE10, a, 48000.0, ramp);
    const auto yb = enginetest::renderPrepared (makeE10, b, 48000.0, ramp);

    size_t differing = 0;
    for (size_t n = 0; n < ya.size(); ++n)
        differing += ya[n] != yb[n] ? 1u : 0u;
    // More than 100 differing samples out of 48000 shows the clocks drift apart. The 1.2 bound
    // then checks that the mistuned unit stays finite and near full scale.
    EXPECT_GT (differing, 100u);
    enginetest::expectFiniteAndBounded (yb, 1.2, "second unit");
}

TEST (E10_CycleExactBusEngine, IgnoresJitterNoiseToleranceAndTheAnalogSettings)
{
    EngineParams p;
    p.hw = 8;
    p.driveDb = 5.0;
    // withUnreadFieldsMoved changes the fields the engine should ignore. The unit seed is copied
    // back because this engine does read it, as the previous test shows. detLock and bypAaf are
    // moved on top.
    EngineParams moved = enginetest::withUnreadFieldsMoved (p);
    moved.unitSeed = p.unitSeed;
    moved.detLock = 1;
    moved.bypAaf = 1;

    const auto programme = enginetest::smokeProgramme (48000.0);
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE10, p, 48000.0, programme),
                                enginetest::renderPrepared (makeE10, moved, 48000.0, programme), "moved settings");
}

TEST (E10_CycleExactBusEngine, FollowsSettingsChangedBetweenSamples)
{
    // The bus reads its settings every host sample: a drive change takes effect at once.
    E10_CycleExactBusEngine engine;
    EngineParams p;
    p.hw = 3;
    p.bypPost = 1;
    engine.setParams (p);
    // 192 kHz with the output filter bypassed, so the played level follows the drive change
    // without a filter's lag.
    engine.prepare (192000.0, 512);
    for (int n = 0; n < 2000; ++n)
        engine.processSample (0.25);
    const double quiet = engine.processSample (0.25);

    // 6.0206 dB is 20·log10(2), a doubling, so 0.25 should become 0.5.
    p.driveDb = 6.0206;
    engine.setParams (p);
    double loud = 0.0;
    // 40 samples at 192 kHz is about 0.2 ms, so the new drive must already show in the played
    // level by then.
    for (int n = 0; n < 40; ++n)
        loud = engine.processSample (0.25);
    // 1/2048 is one step of a 12-bit converter spanning −1..1, the rounding the played level can
    // carry.
    EXPECT_NEAR (quiet, 0.25, 1.0 / 2048.0);
    EXPECT_NEAR (loud, 0.5, 1.0 / 2048.0);
}

TEST (E10_CycleExactBusEngine, NonFiniteSampleRestartsTheEngineWhichThenRecovers)
{
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        for (const double bad : { std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity() })
        {
            SCOPED_TRACE (::testing::Message() << "rate " << rate << " sample " << bad);
            EngineParams p;
            p.hw = 9;
            std::vector<double> input;
            enginetest::appendSine (input, 700.0, rate, 3000, 0.9);
            // The helper puts the bad value at sample 1500 of the sine, then checks that the
            // engine restarts and plays normally afterwards.
            enginetest::expectNonFiniteSampleRestartsEngine (makeE10, p, rate, input, 1500, bad);
        }
    }
}

TEST (E10_CycleExactBusEngine, HugeFiniteInputStaysFiniteAndClipsAtFullScale)
{
    EngineParams p;
    p.bypPost = 1;
    // −1e300 tests conversion of an input far beyond any drive range.
    const auto y = enginetest::renderPrepared (makeE10, p, 48000.0, std::vector<double> (3000, -1.0e300));
    // The decimation filters ring on the full-scale step; the level settles on the bottom code.
    enginetest::expectFiniteAndBounded (y, 1.5, "huge input");
    // After the ringing, the last of 3000 samples must sit on −1.0, the stored bottom code.
    EXPECT_NEAR (y.back(), -1.0, 1.0e-9);
}

TEST (E10_CycleExactBusEngine, PlaysBeforePrepareAsPreparedAtTheDefaultRate)
{
    const auto programme = enginetest::smokeProgramme (48000.0);
    auto unprepared = makeE10();
    // An engine rendered without prepare must match, sample for sample, one prepared at 48 kHz
    // with default params.
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE10, EngineParams {}, 48000.0, programme),
                                   enginetest::renderEngine (*unprepared, programme), "before prepare");
}

TEST (E10_CycleExactBusEngine, SurvivesTheSmokeProgrammeAndNonFiniteSettingsOnEveryProfile)
{
    // Both shared checks take the factory and run over every profile.
    enginetest::expectEngineSurvivesSmoke (makeE10);
    enginetest::expectNonFiniteSettingsActAsDefaults (makeE10);
}

} // namespace
} // namespace quillmarsh::tz48::engines
