/*
 * Tests for the 16× oversampled converter engine. They check its working rate and its 12-bit words
 * with and without dither, and that jitter acts only through the noise. They also check that the
 * hold's image is removed by the output filter, and that reset, the unit seed, the drive and trim
 * limits, non-finite input and huge input behave as expected. The shared checks in
 * ConverterRestartChecks.h cover restart, recovery and smoke runs across profiles.
 */
#include "ConverterRestartChecks.h"

#include "engines/E06_Oversampled16xEngine.h"
#include "engines/blocks/Shaping.h"

#include <cmath>
#include <numeric>

namespace quillmarsh::tz48::engines
{
namespace
{

// Factory handed to the helpers that take an engine maker.
std::unique_ptr<ITz48Engine> makeE06() { return std::make_unique<E06_Oversampled16xEngine>(); }

// Unity drive with the anti-alias stage bypassed: the front end hands the input on untouched.
EngineParams transparent (uint8_t hw = 1)
{
    // Profile 1 by default. The restart test passes profiles 4 and 9 too.
    EngineParams p;
    p.hw = hw;
    p.bypAaf = 1;
    return p;
}

double mean (const std::vector<double>& v, size_t start)
{
    // Average of the samples from start to the end, used to skip the settling run. start must be
    // below v.size() or the divisor is zero.
    return std::accumulate (v.begin() + static_cast<long> (start), v.end(), 0.0) / static_cast<double> (v.size() - start);
}

TEST (E06_Oversampled16xEngine, RunsAtSixteenTimesTheFlooredHostRate)
{
    // Each working rate is 16 × host. A 4000 Hz host gives 128000 = 16 × 8000, so the host rate is
    // floored at 8000 Hz, with no cap up to 192 kHz.
    const std::pair<double, double> cases[] = { { 44100.0, 705600.0 }, { 48000.0, 768000.0 }, { 4000.0, 128000.0 },
                                                { 192000.0, 3072000.0 } };
    for (const auto& [host, os] : cases)
    {
        E06_Oversampled16xEngine engine;
        // Before prepare the engine reports 768000, which is 16 × 48000.
        EXPECT_EQ (engine.oversampledRate(), 768000.0);
        engine.prepare (host, 512);
        EXPECT_EQ (engine.oversampledRate(), os) << host;
        EXPECT_EQ (engine.engineId(), 5);
        // Engine id 5 and zero latency hold at every host rate.
        EXPECT_EQ (engine.latencySamples(), 0);
    }
}

TEST (E06_Oversampled16xEngine, WithoutNoiseAConstantSettlesOnItsTwelveBitWord)
{
    EngineParams p = transparent();
    // With noise at 0 there is no dither. With the output filter on or off, the signal must sit on
    // quantize12(0.3) once 3000 samples have passed.
    p.noise = 0.0;
    for (const uint8_t bypPost : { 0, 1 })
    {
        p.bypPost = bypPost;
        const auto y = enginetest::renderPrepared (makeE06, p, 48000.0, std::vector<double> (4000, 0.3));
        for (size_t n = 3000; n < y.size(); ++n)
            ASSERT_NEAR (y[n], quantize12 (0.3), 1.0e-9) << "bypPost " << int (bypPost) << " sample " << n;
    }
}

TEST (E06_Oversampled16xEngine, DitherMovesTheAverageTowardsTheInput)
{
    // 0.3 lies 0.4 of a step above word 614. The triangular dither of half a step each way rounds
    // up with probability (1 - 0.2)^2 / 2 = 0.32, so the average sits at 614.32 steps.
    EngineParams p = transparent();
    // Jitter off, so only the dither moves the words.
    p.jitter = 0.0;
    const auto y = enginetest::renderPrepared (makeE06, p, 48000.0, std::vector<double> (48000, 0.3));
    // The mean in steps must be within 0.03 of 614.32, averaged over 44000 samples after settling.
    EXPECT_NEAR (mean (y, 4000) * 2048.0, 614.32, 0.03);

    // The held words really vary: no single word is played throughout.
    double lo = y[4000], hi = y[4000];
    for (size_t n = 4000; n < y.size(); ++n)
    {
        lo = std::min (lo, y[n]);
        hi = std::max (hi, y[n]);
    }
    // Checks the spread of held words exceeds a tenth of a step.
    EXPECT_GT (hi - lo, 0.1 / 2048.0);
}

TEST (E06_Oversampled16xEngine, JitterNeedsNoiseAndMovesTheSamplingInstants)
{
    std::vector<double> sine;
    enginetest::appendSine (sine, 5000.0, 48000.0, 4000, 0.8);

    // Renders the same 5 kHz sine with the given jitter and noise amounts.
    auto render = [&sine] (double jitter, double noise) {
        EngineParams p;
        p.jitter = jitter;
        p.noise = noise;
        return enginetest::renderPrepared (makeE06, p, 48000.0, sine);
    };

    // Jitter of 5 with no noise must match no jitter at all, so the noise amount gates the jitter.
    enginetest::expectSameSamples (render (0.0, 0.0), render (5.0, 0.0), "jitter without noise");
    EXPECT_NE (render (0.0, 1.0), render (0.0, 0.0)); // dither alone
    EXPECT_NE (render (5.0, 1.0), render (0.0, 1.0)); // jitter on top of it
}

TEST (E06_Oversampled16xEngine, HoldsAtThePlaybackClockAndTheOutputFilterTakesItsImages)
{
    // A 10 kHz tone held at 10 MHz / 384 = 26041.67 Hz leaves an image at 16041.67 Hz, as loud as
    // the hold's sin(x)/x at that frequency; the 8.8 kHz six-pole output filter removes it.
    const double rate = 48000.0;
    const double clock = 10000000.0 / 384.0;
    const double image = clock - 10000.0;
    std::vector<double> sine;
    enginetest::appendSine (sine, 10000.0, rate, 48000, 0.5);

    EngineParams p = transparent();
    p.noise = 0.0;
    p.bypPost = 1;
    const auto raw = enginetest::renderPrepared (makeE06, p, rate, sine);
    p.bypPost = 0;
    const auto filtered = enginetest::renderPrepared (makeE06, p, rate, sine);

    // x = π × 16041.67 / 26041.67 ≈ 1.935 rad, so sin(x)/x ≈ 0.483 and the expected image is about
    // 0.241.
    const double x = std::numbers::pi * image / clock;
    const double holdImage = 0.5 * std::sin (x) / x;
    // Measured from sample 4800 on, to skip the start, and must be within 10% of the hold's
    // prediction.
    EXPECT_NEAR (enginetest::toneAmplitude (raw, image, rate, 4800, raw.size()), holdImage, 0.1 * holdImage);
    // With the filter in, the image must be at least 20 dB below the hold's level.
    EXPECT_LT (enginetest::toneAmplitude (filtered, image, rate, 4800, filtered.size()), 0.1 * holdImage);
}

TEST (E06_Oversampled16xEngine, ResetReseedsTheNoiseWhateverTheDeterministicSwitch)
{
    const auto programme = enginetest::smokeProgramme (48000.0);
    for (const uint8_t detLock : { 0, 1 })
    {
        EngineParams p;
        p.detLock = detLock;
        p.jitter = 3.0;
        // The engine renders with jitter 3 and each deterministic setting, then must repeat itself
        // exactly after reset.
        auto engine = enginetest::preparedEngine (makeE06, p, 48000.0);
        const auto first = enginetest::renderEngine (*engine, programme);
        engine->reset();
        enginetest::expectSameSamples (first, enginetest::renderEngine (*engine, programme), "after reset");
    }
}

TEST (E06_Oversampled16xEngine, TheUnitSeedChoosesTheNoise)
{
    std::vector<double> sine;
    enginetest::appendSine (sine, 1000.0, 48000.0, 2000, 0.5);
    EngineParams a, b;
    b.unitSeed = 0x1234;
    // The same default seed renders twice identically, and seed 0x1234 gives different noise.
    EXPECT_EQ (enginetest::renderPrepared (makeE06, a, 48000.0, sine), enginetest::renderPrepared (makeE06, a, 48000.0, sine));
    EXPECT_NE (enginetest::renderPrepared (makeE06, a, 48000.0, sine), enginetest::renderPrepared (makeE06, b, 48000.0, sine));
}

TEST (E06_Oversampled16xEngine, DriveAndTrimStopAtTheirLimits)
{
    std::vector<double> sine;
    enginetest::appendSine (sine, 300.0, 48000.0, 1000, 0.5);
    EngineParams at, beyond;
    // 48 dB drive must equal 60 dB, and a -96 dB trim must equal -200 dB, so drive is capped at 48
    // dB and trim floored at -96 dB.
    at.driveDb = 48.0;
    beyond.driveDb = 60.0;
    at.outTrimDb = -96.0;
    beyond.outTrimDb = -200.0;
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE06, at, 48000.0, sine),
                                   enginetest::renderPrepared (makeE06, beyond, 48000.0, sine), "beyond the limits");
}

TEST (E06_Oversampled16xEngine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke (makeE06);
}

TEST (E06_Oversampled16xEngine, NonFiniteSampleRestartsTheConverter)
{
    for (const uint8_t hw : { 1, 4, 9 })
        enginetest::expectNonFiniteRestartsEngine (makeE06, transparent (hw), 48000.0);
}

TEST (E06_Oversampled16xEngine, HugeFiniteSamplesLeaveNothingStuck)
{
    // Once with the front end transparent at 48 kHz and once with default settings at 44.1 kHz.
    enginetest::expectRecoversFromHugeInput (makeE06, transparent(), 48000.0);
    enginetest::expectRecoversFromHugeInput (makeE06, EngineParams {}, 44100.0);
}

TEST (E06_Oversampled16xEngine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults (makeE06);
}

} // namespace
} // namespace quillmarsh::tz48::engines
