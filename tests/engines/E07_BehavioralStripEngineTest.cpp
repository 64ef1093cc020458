#include "ConverterRestartChecks.h"

#include "engines/E07_BehavioralStripEngine.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>

namespace quillmarsh::tz48::engines
{
namespace
{

std::unique_ptr<ITz48Engine> makeE07() { return std::make_unique<E07_BehavioralStripEngine>(); }

// Unity drive with the anti-alias stage bypassed: the front end hands the input on untouched.
EngineParams transparent (uint8_t hw = 1)
{
    EngineParams p;
    p.hw = hw;
    p.bypAaf = 1;
    return p;
}

// Gain of the playback clock's hold at a frequency: sin(x) / x.
double holdDroopDb (double frequency, double clockRate)
{
    const double x = std::numbers::pi * frequency / clockRate;
    return 20.0 * std::log10 (std::sin (x) / x);
}

TEST (E07_BehavioralStripEngine, WorkingRateFollowsTheOversamplingFactor)
{
    const std::pair<double, double> cases[] = { { 44100.0, 176400.0 }, { 48000.0, 192000.0 }, { 96000.0, 192000.0 },
                                                { 192000.0, 192000.0 }, { 4000.0, 16000.0 } };
    for (const auto& [host, os] : cases)
    {
        // The sample memory makes an engine too large for the stack.
        auto engine = std::make_unique<E07_BehavioralStripEngine>();
        EXPECT_EQ (engine->oversampledRate(), 192000.0);
        engine->prepare (host, 512);
        EXPECT_EQ (engine->oversampledRate(), os) << host;
        EXPECT_EQ (engine->engineId(), 6);
        EXPECT_EQ (engine->latencySamples(), 0);
    }
}

TEST (E07_BehavioralStripEngine, BypassedFilterPlaysTheRawWordsFromTheFirstSample)
{
    // At 192 kHz the oversampler runs at factor 1, so the host sees the strip's staircase itself.
    EngineParams p = transparent();
    p.bypPost = 1;
    // A sawtooth that moves by several words per playback tick, starting at 0.5.
    std::vector<double> ramp (192000);
    for (size_t n = 0; n < ramp.size(); ++n)
        ramp[n] = std::fmod (1.4 + 0.0004 * static_cast<double> (n), 1.8) - 0.9;

    const auto y = enginetest::renderPrepared (makeE07, p, 192000.0, ramp);
    EXPECT_EQ (y[0], 0.5); // both clocks fire on the first sample: word 3072

    int changes = 0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        ASSERT_EQ (y[n] * 2048.0, std::round (y[n] * 2048.0)) << n; // a 12-bit level
        changes += n > 0 && y[n] != y[n - 1] ? 1 : 0;
    }
    // One new word per playback tick of 10 MHz / 384 (the ramp moves by more than a word per tick).
    EXPECT_NEAR (changes, 10000000.0 / 384.0, 2.0);
}

TEST (E07_BehavioralStripEngine, FullScaleAndHugeInputsKeepTheirSign)
{
    enginetest::expectHugeInputsKeepTheirSign (makeE07, { 1, 4, 5, 9 });
}

TEST (E07_BehavioralStripEngine, ButterworthOnTheSwitchedCapacitorMachinesIsDown3dBAtTheCutoff)
{
    for (const uint8_t hw : { 2, 3 })
    {
        EngineParams p = transparent (hw);
        p.cutoff = 2000.0;
        const double clock = computePlaybackClock (profileFor (hw), p, -1.0).clockRate;
        const double droop = holdDroopDb (2000.0, clock);
        EXPECT_NEAR (enginetest::sineGainDb (makeE07, p, 192000.0, 2000.0, 0.5), -3.0103 + droop, 0.1) << int (hw);
        EXPECT_NEAR (enginetest::sineGainDb (makeE07, p, 192000.0, 500.0, 0.5), holdDroopDb (500.0, clock), 0.1);
        // Six poles: two octaves up, about 72 dB down.
        EXPECT_LT (enginetest::sineGainDb (makeE07, p, 192000.0, 8000.0, 0.5), -60.0);
    }
}

TEST (E07_BehavioralStripEngine, LadderWithoutResonanceIsFourOnePoleStages)
{
    // Small signals keep the tanh stages linear: four times (1 - m) / (1 - m e^-jw).
    const double fs = 192000.0;
    const double clock = 10000000.0 / 384.0;
    EngineParams p = transparent (1);
    p.cutoff = 2000.0;
    p.res = 0.0;
    const double m = std::exp (-2.0 * std::numbers::pi * 2000.0 / fs);
    for (const double f : { 500.0, 2000.0, 5000.0 })
    {
        const std::complex<double> z = std::polar (1.0, -2.0 * std::numbers::pi * f / fs);
        const double stageDb = 20.0 * std::log10 (std::abs ((1.0 - m) / (1.0 - m * z)));
        EXPECT_NEAR (enginetest::sineGainDb (makeE07, p, fs, f, 0.05), 4.0 * stageDb + holdDroopDb (f, clock), 0.15) << f;
    }
}

TEST (E07_BehavioralStripEngine, FullResonanceRingsAndNoResonanceDoesNot)
{
    auto overshoot = [] (double res) {
        EngineParams p = transparent (1);
        p.cutoff = 1000.0;
        p.res = res;
        const auto y = enginetest::renderPrepared (makeE07, p, 192000.0, std::vector<double> (96000, 0.25));
        const double settled = std::accumulate (y.end() - 4800, y.end(), 0.0) / 4800.0;
        return *std::max_element (y.begin(), y.end()) / settled - 1.0;
    };
    EXPECT_LT (overshoot (0.0), 0.01);
    EXPECT_GT (overshoot (1.0), 0.3);
}

TEST (E07_BehavioralStripEngine, CutoffIsLimitedPerFilter)
{
    std::vector<double> noise (4000);
    RandomStream r;
    r.seed (7);
    for (double& v : noise)
        v = 0.7 * r.nextBipolar();

    auto render = [&noise] (uint8_t hw, double cutoff, double rate) {
        EngineParams p;
        p.hw = hw;
        p.cutoff = cutoff;
        p.res = 0.6;
        return enginetest::renderPrepared (makeE07, p, rate, noise);
    };

    for (const uint8_t hw : { 1, 2 }) // ladder, Butterworth
    {
        SCOPED_TRACE (int (hw));
        enginetest::expectSameSamples (render (hw, 25.0, 48000.0), render (hw, 20.0, 48000.0), "20 Hz acts as 25 Hz");
        // A cutoff of 15 Hz or less is no setting at all: the profile's own corner plays.
        enginetest::expectSameSamples (render (hw, -1.0, 48000.0), render (hw, 10.0, 48000.0), "10 Hz is unset");
        // At 176.4 kHz both corners lie above 0.46 fs = 81144 Hz (0.42 fs = 74088 Hz for the ladder).
        enginetest::expectSameSamples (render (hw, 90000.0, 44100.0), render (hw, 100000.0, 44100.0), "above the limit");
        EXPECT_NE (render (hw, 70000.0, 44100.0), render (hw, 100000.0, 44100.0));
    }
}

TEST (E07_BehavioralStripEngine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke (makeE07);
}

TEST (E07_BehavioralStripEngine, NonFiniteSampleRestartsTheConverter)
{
    for (const uint8_t hw : { 1, 2, 4, 6 })
    {
        EngineParams p;
        p.hw = hw;
        enginetest::expectNonFiniteRestartsEngine (makeE07, p, 48000.0);
    }
}

TEST (E07_BehavioralStripEngine, HugeFiniteSamplesLeaveNothingStuck)
{
    enginetest::expectRecoversFromHugeInput (makeE07, transparent(), 48000.0);
    enginetest::expectRecoversFromHugeInput (makeE07, EngineParams {}, 96000.0);
}

TEST (E07_BehavioralStripEngine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults (makeE07);
}

} // namespace
} // namespace quillmarsh::tz48::engines
