/*
 * Tests for the static INL lookup engine, using the behavioral strip engine as the reference. Each
 * test renders through the enginetest helpers and compares the output with E07, a mismatched
 * ladder or a formula. They check the working rate and the ladder table's rate. They check that an
 * ideal ladder plays the stored levels, that mismatch bends levels by a few steps and that the
 * ladder follows the tolerance and the unit seed. They also check the two one-pole sections'
 * response, the cutoff limits, and the shared checks for huge, non-finite and smoke input.
 */
#include "ConverterRestartChecks.h"

#include "engines/E07_BehavioralStripEngine.h"
#include "engines/E08_StaticInlLutEngine.h"

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{
namespace
{

// The E07 engine is the reference: with an ideal ladder E08 must match it.
std::unique_ptr<ITz48Engine> makeE07() { return std::make_unique<E07_BehavioralStripEngine>(); }
std::unique_ptr<ITz48Engine> makeE08() { return std::make_unique<E08_StaticInlLutEngine>(); }

// Unity drive with the anti-alias stage bypassed: the front end hands the input on untouched.
EngineParams transparent (uint8_t hw = 1)
{
    EngineParams p;
    p.hw = hw;
    p.bypAaf = 1;
    return p;
}

std::vector<double> testSine (double rate)
{
    std::vector<double> sine;
    // A 1234.5 Hz, 0.9-amplitude sine of 6000 samples.
    enginetest::appendSine (sine, 1234.5, rate, 6000, 0.9);
    return sine;
}

TEST (E08_StaticInlLutEngine, WorkingRateFollowsTheOversamplingFactor)
{
    // 44.1 and 48 kHz run ×4, 96 kHz runs ×2 and 192 kHz runs ×1, so the working rate stops at
    // 192000.
    const std::pair<double, double> cases[] = { { 44100.0, 176400.0 }, { 48000.0, 192000.0 }, { 96000.0, 192000.0 },
                                                { 192000.0, 192000.0 } };
    for (const auto& [host, os] : cases)
    {
        // The sample memory makes an engine too large for the stack.
        auto engine = std::make_unique<E08_StaticInlLutEngine>();
        engine->prepare (host, 512);
        EXPECT_EQ (engine->oversampledRate(), os) << host;
        // The ladder table is prepared at the same working rate as the engine.
        EXPECT_EQ (engine->ladderTable().sampleRate(), os) << host;
        EXPECT_EQ (engine->engineId(), 7);
        EXPECT_EQ (engine->latencySamples(), 0);
    }
}

TEST (E08_StaticInlLutEngine, IdealLadderPlaysTheSameLevelsAsTheStoredValues)
{
    // Without mismatch the ladder's level of a linear word is the stored value itself; on the
    // floating-point machine the ladder is not used at all, whatever its tolerance.
    const std::vector<double> sine = testSine (192000.0);
    // Walks every profile, skipping encoder kinds above 2.
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
    {
        const uint8_t encoder = profileFor (hw).encoderKind;
        if (encoder > 2)
            continue;
        SCOPED_TRACE (::testing::Message() << "profile " << int (hw));
        EngineParams p = transparent (hw);
        p.bypPost = 1;
        // Encoder kind 2 gets tolerance 5 so its output shows the ladder is ignored. The others
        // get 0, an ideal ladder.
        p.convTol = encoder == 2 ? 5.0 : 0.0;
        enginetest::expectSameSamples (enginetest::renderPrepared (makeE07, p, 192000.0, sine),
                                       enginetest::renderPrepared (makeE08, p, 192000.0, sine), "against the stored values");
    }
}

TEST (E08_StaticInlLutEngine, LadderMismatchBendsTheLevelsByAFewSteps)
{
    const std::vector<double> sine = testSine (192000.0);
    EngineParams p = transparent (1);
    p.bypPost = 1;
    // Tolerance 0 gives the ideal reference and tolerance 3 the mismatched run.
    p.convTol = 0.0;
    const auto ideal = enginetest::renderPrepared (makeE08, p, 192000.0, sine);
    p.convTol = 3.0;
    const auto bent = enginetest::renderPrepared (makeE08, p, 192000.0, sine);

    double largest = 0.0;
    for (size_t n = 0; n < ideal.size(); ++n)
        largest = std::max (largest, std::abs (bent[n] - ideal[n]));
    // The largest deviation must lie between 0.05 and 8 steps of 1/2048.
    EXPECT_GT (largest, 0.05 / 2048.0);
    EXPECT_LT (largest, 8.0 / 2048.0);
}

TEST (E08_StaticInlLutEngine, TheLadderFollowsTheSettingsAndTheUnitSeed)
{
    EngineParams p;
    p.convTol = 0.0;

    // Settings given before prepare, as the smoke run and a fresh converter core do, keep their tolerance.
    auto engine = std::make_unique<E08_StaticInlLutEngine>();
    engine->setParams (p);
    engine->prepare (48000.0, 512);
    // An ideal ladder maps word w to 2w/4096 - 1: word 0 is -1, word 2048 is 0 and word 4095 is
    // about 0.99951.
    for (const int w : { 0, 1, 2047, 2048, 3000, 4095 })
        EXPECT_FLOAT_EQ (engine->ladderTable().levelOf (static_cast<uint16_t> (w)), 2.0 * w / 4096.0 - 1.0) << w;

    p.convTol = 1.0;
    // setParams after prepare rebuilds the ladder, so word 2048 no longer sits exactly at 0.
    engine->setParams (p);
    const float stock = engine->ladderTable().levelOf (2048);
    EXPECT_NE (stock, 0.0f);

    // Same tolerance with another unit seed must give a different level for word 2048, so the
    // mismatch is drawn from the seed.
    p.unitSeed = 0xABCDEF;
    auto other = std::make_unique<E08_StaticInlLutEngine>();
    other->setParams (p);
    other->prepare (48000.0, 512);
    EXPECT_NE (other->ladderTable().levelOf (2048), stock);
}

TEST (E08_StaticInlLutEngine, TwoOnePoleSectionsAreDown6dBAtTheCutoff)
{
    EngineParams p = transparent (1);
    p.convTol = 0.0;
    p.cutoff = 2000.0;
    const double clock = 10000000.0 / 384.0;
    for (const double f : { 500.0, 2000.0, 8000.0 })
    {
        // Each trapezoidal one-pole: 1 / |1 + j tan(pi f / fs) / tan(pi fc / fs)|.
        const double ratio = std::tan (std::numbers::pi * f / 192000.0) / std::tan (std::numbers::pi * 2000.0 / 192000.0);
        // Two identical sections multiply, so the gain is 1/(1+ratio²). At the cutoff the ratio is
        // 1, giving about -6.02 dB.
        const double filterDb = -20.0 * std::log10 (1.0 + ratio * ratio);
        const double x = std::numbers::pi * f / clock;
        // The playback clock's hold droop adds to the filter's loss.
        const double droopDb = 20.0 * std::log10 (std::sin (x) / x);
        EXPECT_NEAR (enginetest::sineGainDb (makeE08, p, 192000.0, f, 0.5), filterDb + droopDb, 0.1) << f;
    }
}

TEST (E08_StaticInlLutEngine, CutoffIsLimitedTo30HzAnd046TimesTheWorkingRate)
{
    std::vector<double> noise (4000);
    RandomStream r;
    r.seed (11);
    for (double& v : noise)
        v = 0.7 * r.nextBipolar();

    auto render = [&noise] (double cutoff, double rate) {
        EngineParams p;
        p.cutoff = cutoff;
        return enginetest::renderPrepared (makeE08, p, rate, noise);
    };
    // The cutoff floors at 30 Hz, 10 Hz counts as unset like -1, and above 0.46 × 176400 = 81144
    // Hz the setting stops mattering.
    enginetest::expectSameSamples (render (30.0, 48000.0), render (20.0, 48000.0), "20 Hz acts as 30 Hz");
    enginetest::expectSameSamples (render (-1.0, 48000.0), render (10.0, 48000.0), "10 Hz is unset");
    enginetest::expectSameSamples (render (90000.0, 44100.0), render (100000.0, 44100.0), "above 81144 Hz");
    // 80000 Hz lies below that limit, so it still changes the output.
    EXPECT_NE (render (80000.0, 44100.0), render (100000.0, 44100.0));
}

TEST (E08_StaticInlLutEngine, FullScaleAndHugeInputsKeepTheirSign)
{
    // Profiles 1, 4, 5 and 6.
    enginetest::expectHugeInputsKeepTheirSign (makeE08, { 1, 4, 5, 6 });
}

TEST (E08_StaticInlLutEngine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke (makeE08);
}

TEST (E08_StaticInlLutEngine, NonFiniteSampleRestartsTheConverter)
{
    for (const uint8_t hw : { 1, 4, 5, 6 })
    {
        EngineParams p;
        p.hw = hw;
        enginetest::expectNonFiniteRestartsEngine (makeE08, p, 48000.0);
    }
}

TEST (E08_StaticInlLutEngine, HugeFiniteSamplesLeaveNothingStuck)
{
    enginetest::expectRecoversFromHugeInput (makeE08, transparent(), 48000.0);
    // Once with the front end transparent at 48 kHz and once with default settings at 44.1 kHz.
    enginetest::expectRecoversFromHugeInput (makeE08, EngineParams {}, 44100.0);
}

TEST (E08_StaticInlLutEngine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults (makeE08);
}

} // namespace
} // namespace quillmarsh::tz48::engines
