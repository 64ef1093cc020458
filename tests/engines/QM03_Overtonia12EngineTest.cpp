/*
 * Tests the third converter model, which splits its output into five weighted components (clean,
 * sinc, fold, quant and glitch) and keeps a running energy for each. Several tests tie it to the
 * first model: with default weights and no clock morph it must match QM01 within 1e-12 on every
 * profile, and with its glitch weight at 0 it must match QM01 with glitches off. Others build
 * reference paths from Oversampler and InputStage, or recompute the clock and lowpass coefficient
 * themselves. These check the clean component alone, the quantisation error, the clock morph and
 * the clean lowpass corner. The rest cover reset, repeated setting pushes, latency, energies, and
 * non-finite samples, settings and crosstalk.
 */
#include "EngineTestHelpers.h"

#include "engines/PlaybackClock.h"
#include "engines/QM01_Tickloom12Engine.h"
#include "engines/QM03_Overtonia12Engine.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/Oversampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{
using engines::QM01_Tickloom12Engine;
using engines::QM03_Overtonia12Engine;

template <typename Engine>
std::unique_ptr<Engine> makePrepared (const EngineParams& params, double sampleRate)
{
    // The unit is built on the heap; the latency test notes that this model's memories are too
    // large for the stack.
    auto engine = std::make_unique<Engine>();
    engine->prepare (sampleRate, 512);
    engine->setParams (params); // after prepare, as the racks do, so the unit's own ladders apply
    return engine;
}

// Three parts: a 440 Hz sine at 0.7 for a third, a 5300 Hz sine at 0.9 for a third, then seeded
// noise at 0.6 to fill the rest. Length 4000 gives 1333, 1333 and 1334. The fixed seed makes equal
// arguments give equal signals, so two units fed from separate calls see the same input.
std::vector<double> sineAndNoise (double sampleRate, int length)
{
    std::vector<double> signal;
    enginetest::appendSine (signal, 440.0, sampleRate, length / 3, 0.7);
    enginetest::appendSine (signal, 5300.0, sampleRate, length / 3, 0.9);
    RandomStream noise;
    noise.seed (0xC0FFEE);
    while (signal.size() < static_cast<size_t> (length))
        signal.push_back (0.6 * noise.nextBipolar());
    return signal;
}

// Only a's length is walked, so b must be at least as long as a.
double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double d = 0.0;
    for (size_t n = 0; n < a.size(); ++n)
        d = std::max (d, std::abs (a[n] - b[n]));
    return d;
}

// Exactly one of the five weights becomes 1 and the rest 0, indexed 0 clean to 4 glitch, which
// matches quantComponent and glitchComponent below. All other settings pass through unchanged.
EngineParams onlyComponent (EngineParams p, int component)
{
    p.phClean = component == 0 ? 1.0 : 0.0;
    p.phSinc = component == 1 ? 1.0 : 0.0;
    p.phFold = component == 2 ? 1.0 : 0.0;
    p.phQuant = component == 3 ? 1.0 : 0.0;
    p.phGlitch = component == 4 ? 1.0 : 0.0;
    return p;
}

constexpr int quantComponent = 3;
constexpr int glitchComponent = 4;

TEST (QM03_Overtonia12Engine, AllWeightsAtOneReproduceTheFirstModelOnEveryProfile)
{
    struct Variant
    {
        double pitchSt;
        uint8_t hot45;
        double sampleRate;
    };
    for (const Variant v : { Variant { 0.0, 0, 48000.0 }, Variant { -7.0, 0, 44100.0 }, Variant { 5.0, 1, 96000.0 } })
    {
        const std::vector<double> input = sineAndNoise (v.sampleRate, 6000);
        for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
        {
            SCOPED_TRACE (::testing::Message() << "profile " << int (hw) << ", pitch " << v.pitchSt << ", rate " << v.sampleRate);
            EngineParams params;
            params.hw = hw;
            params.pitchSt = v.pitchSt;
            params.hot45 = v.hot45;
            // Both models get the same per-profile seed, so their random streams can match sample
            // for sample.
            params.unitSeed = 0xABCDEF12ull + hw;
            // A morph of 0 keeps the clock as the first model plays it.
            params.phMorph = 0.0;

            const auto first = enginetest::renderEngine (*makePrepared<QM01_Tickloom12Engine> (params, v.sampleRate), input);
            const auto third = enginetest::renderEngine (*makePrepared<QM03_Overtonia12Engine> (params, v.sampleRate), input);
            // The models may round differently, so they must agree within 1e-12 rather than bit
            // for bit.
            EXPECT_LT (largestDifference (first, third), 1.0e-12);
        }
    }
}

TEST (QM03_Overtonia12Engine, WithoutItsGlitchComponentItMatchesTheFirstModelWithoutGlitches)
{
    const std::vector<double> input = sineAndNoise (48000.0, 4000);
    for (const uint8_t hw : { uint8_t (1), uint8_t (2), uint8_t (7) })
    {
        EngineParams params;
        params.hw = hw;
        params.glitch = 0.0;
        const auto first = enginetest::renderEngine (*makePrepared<QM01_Tickloom12Engine> (params, 48000.0), input);

        // The third model keeps glitches switched on but gives them zero weight. Matching QM01
        // without glitches shows that the weight alone removes their effect.
        params.glitch = 3.0;
        params.phGlitch = 0.0;
        const auto third = enginetest::renderEngine (*makePrepared<QM03_Overtonia12Engine> (params, 48000.0), input);
        EXPECT_LT (largestDifference (first, third), 1.0e-12) << int (hw);
    }
}

TEST (QM03_Overtonia12Engine, DeterministicModeRepeatsTheOutputAfterReset)
{
    const std::vector<double> input = sineAndNoise (48000.0, 5000);
    for (const uint8_t hw : { uint8_t (0), uint8_t (4), uint8_t (5), uint8_t (9) })
    {
        EngineParams params;
        params.hw = hw;
        params.detLock = 1;
        // Fold and quant weights above 1 make those paths contribute strongly, so a reset that
        // missed their state would show.
        params.phFold = 2.0;
        params.phQuant = 3.0;
        auto engine = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
        const auto first = enginetest::renderEngine (*engine, input);
        const auto energies = engine->subspaceEnergy();
        engine->reset();
        enginetest::expectSameSamples (first, enginetest::renderEngine (*engine, input), "after reset");
        // Equal energies after the second pass show that reset also returns the energy trackers to
        // their start.
        EXPECT_EQ (energies, engine->subspaceEnergy());
    }
}

TEST (QM03_Overtonia12Engine, RepeatedSettingsPushesLeaveTheOutputUntouched)
{
    // The converter core pushes the settings every 16 samples; an unchanged block must not
    // disturb any state.
    const std::vector<double> input = sineAndNoise (48000.0, 4000);
    for (const uint8_t hw : { uint8_t (1), uint8_t (2), uint8_t (9) })
    {
        EngineParams params;
        params.hw = hw;
        params.pitchSt = -3.0;
        params.phMorph = 0.3;
        params.phBits = 10.5;
        // Both units get identical settings; one is given them once and the other again every 16
        // samples, and the outputs must match exactly.
        auto once = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
        auto pushed = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
        std::vector<double> a, b;
        for (size_t n = 0; n < input.size(); ++n)
        {
            if (n % 16 == 0)
                pushed->setParams (params);
            a.push_back (once->processSample (input[n]));
            b.push_back (pushed->processSample (input[n]));
        }
        enginetest::expectSameSamples (a, b, "pushed every 16 samples");
    }
}

TEST (QM03_Overtonia12Engine, LatencyFollowsTheOversamplingFactor)
{
    // Latency in host samples: 2 at 44.1 and 48 kHz, 5 at 96 kHz, 11 at 192 kHz.
    for (const auto& [rate, latency] : { std::pair { 44100.0, 2 }, std::pair { 48000.0, 2 }, std::pair { 96000.0, 5 },
                                        std::pair { 192000.0, 11 } })
    {
        auto engine = std::make_unique<QM03_Overtonia12Engine>(); // the memories are too large for the stack
        engine->prepare (rate, 512);
        EXPECT_EQ (engine->latencySamples(), latency) << rate;
        EXPECT_EQ (engine->engineId(), 14);
    }
}

TEST (QM03_Overtonia12Engine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke ([] { return std::make_unique<QM03_Overtonia12Engine>(); });
}

TEST (QM03_Overtonia12Engine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults ([] { return std::make_unique<QM03_Overtonia12Engine>(); });
}

TEST (QM03_Overtonia12Engine, NonFiniteInputResetsTheUnitAndClearsTheEnergies)
{
    EngineParams params;
    params.hw = 3;
    const std::vector<double> before = sineAndNoise (48000.0, 3000);
    const std::vector<double> after = sineAndNoise (44100.0, 2000);

    auto disturbed = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
    enginetest::renderEngine (*disturbed, before);
    // A non-zero clean energy first shows that there is something for the reset to clear.
    EXPECT_GT (disturbed->subspaceEnergy()[0], 0.0);

    // The infinite sample itself must come out exactly 0, and every energy must then read 0.
    EXPECT_EQ (disturbed->processSample (std::numeric_limits<double>::infinity()), 0.0);
    for (const double e : disturbed->subspaceEnergy())
        EXPECT_EQ (e, 0.0);

    auto fresh = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
    enginetest::expectSameSamples (enginetest::renderEngine (*fresh, after), enginetest::renderEngine (*disturbed, after),
                                   "after the non-finite sample");
}

TEST (QM03_Overtonia12Engine, NonFiniteCrosstalkCountsAsSilenceAndDoesNotLatch)
{
    EngineParams params;
    params.hw = 0;
    params.bleed = 10.0;
    const std::vector<double> input = sineAndNoise (48000.0, 3000);

    auto clean = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
    auto dirty = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
    std::vector<double> a, b;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double other = 0.3 * std::sin (0.01 * static_cast<double> (n));
        clean->setCrosstalkInput (n == 900 ? 0.0 : other);
        // One NaN at sample 900 against 0 in the clean unit. Matching output and finite energies
        // afterwards show the NaN reached neither the signal nor the running means.
        dirty->setCrosstalkInput (n == 900 ? std::numeric_limits<double>::quiet_NaN() : other);
        a.push_back (clean->processSample (input[n]));
        b.push_back (dirty->processSample (input[n]));
    }
    enginetest::expectSameSamples (a, b, "non-finite crosstalk");
    for (const double e : dirty->subspaceEnergy())
        EXPECT_TRUE (std::isfinite (e));
}

TEST (QM03_Overtonia12Engine, EnergiesAreRunningMeanSquaresOfTheirComponents)
{
    // A 1 kHz sine at half scale: the clean component carries it (mean square 0.125, a little
    // less after the input stage's soft saturation); the converter's errors stay far below.
    for (const uint8_t hw : { uint8_t (1), uint8_t (3), uint8_t (6) })
    {
        SCOPED_TRACE (int (hw));
        EngineParams params;
        params.hw = hw;
        auto engine = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
        std::vector<double> input;
        enginetest::appendSine (input, 1000.0, 48000.0, 24000, 0.5);
        enginetest::renderEngine (*engine, input);

        const auto& e = engine->subspaceEnergy();
        // A 0.5 sine has mean square 0.125. The window up to 0.13 allows for measurement ripple,
        // and down to 0.09 for the input stage's saturation.
        EXPECT_GT (e[0], 0.09);
        EXPECT_LT (e[0], 0.13);
        for (int k = 1; k < QM03_Overtonia12Engine::numComponents; ++k)
        {
            EXPECT_GE (e[static_cast<size_t> (k)], 0.0) << k;
            // Each error component must stay below a tenth of the clean energy, and quant below
            // 1e-5.
            EXPECT_LT (e[static_cast<size_t> (k)], 0.1 * e[0]) << k;
        }
        EXPECT_LT (e[quantComponent], 1.0e-5);
    }

    // Full-scale noise on every profile: every energy finite, non-negative and below the square
    // of the largest level the path can hold.
    RandomStream noise;
    noise.seed (7);
    std::vector<double> loud;
    for (int n = 0; n < 12000; ++n)
        loud.push_back (noise.nextBipolar());
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
    {
        EngineParams params;
        params.hw = hw;
        // 12 dB of drive on full-scale noise pushes every profile as hard as the path allows.
        params.driveDb = 12.0;
        auto engine = makePrepared<QM03_Overtonia12Engine> (params, 96000.0);
        enginetest::renderEngine (*engine, loud);
        for (const double e : engine->subspaceEnergy())
        {
            EXPECT_TRUE (std::isfinite (e)) << int (hw);
            EXPECT_GE (e, 0.0) << int (hw);
            // 16 is the square of 4, the level bound named above.
            EXPECT_LT (e, 16.0) << int (hw);
        }
    }
}

TEST (QM03_Overtonia12Engine, WithoutCarryGlitchesTheGlitchEnergyStaysZero)
{
    EngineParams params;
    params.hw = 1;
    const std::vector<double> input = sineAndNoise (48000.0, 6000);

    auto glitching = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
    enginetest::renderEngine (*glitching, input);
    EXPECT_GT (glitching->subspaceEnergy()[glitchComponent], 0.0);

    // Switching glitches off lets the measured energy decay towards 0.
    params.glitch = 0.0;
    // Glitches are switched off on the running unit, which keeps its measured energy.
    glitching->setParams (params);
    // 20000 silent samples (about 0.42 s at 48 kHz) must let the glitch energy decay below 1e-20.
    enginetest::renderEngine (*glitching, std::vector<double> (20000, 0.0));
    EXPECT_LT (glitching->subspaceEnergy()[glitchComponent], 1.0e-20);

    auto clean = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
    enginetest::renderEngine (*clean, input);
    // A unit that never had glitches must read exactly 0, so no other path feeds the glitch
    // energy.
    EXPECT_EQ (clean->subspaceEnergy()[glitchComponent], 0.0);
}

TEST (QM03_Overtonia12Engine, CleanComponentAloneIsTheInputStageDelayedByTwelveSamples)
{
    // Without settling, output filter and noise the clean weight alone leaves the input stage's
    // output, twelve oversampled samples late, brought back to the host rate.
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        // Clean weight only, ideal converter, output filter bypassed, noise off and 6 dB of drive,
        // so the output should be just the delayed input stage.
        EngineParams params = onlyComponent (EngineParams {}, 0);
        params.convTol = 0.0;
        params.bypPost = 1;
        params.noise = 0.0;
        params.driveDb = 6.0;
        auto engine = makePrepared<QM03_Overtonia12Engine> (params, rate);

        Oversampler oversampler;
        oversampler.prepare (rate);
        InputStage stage;
        stage.prepare (oversampler.rateHz());
        // The reference uses profile 1's anti-alias corner, scaled by the unit's own playback
        // clock ratio.
        const double aaCorner = converterProfiles[1].aaCornerHz * engine->playbackClock().ratio;
        // A 16-slot ring. Indices are masked with 15, so the unsigned position may wrap freely.
        std::array<double, 16> delay {};
        uint32_t position = 0;

        const std::vector<double> input = sineAndNoise (rate, 3000);
        for (size_t n = 0; n < input.size(); ++n)
        {
            const double expected = oversampler.process (input[n], [&] (double x) {
                // The gain 10^(6/20), about 1.995, is the 6 dB drive set above.
                delay[position & 15u] = stage.process (x, std::pow (10.0, 6.0 / 20.0), aaCorner, 12.0, false);
                // Twelve slots behind the write. At position 3, 3 - 12 wraps and masks to slot 7,
                // which is still zero, so the first twelve outputs are silence.
                const double late = delay[(position - 12u) & 15u];
                ++position;
                return late;
            });
            // Each host sample must match the oversampled reference within 1e-12.
            ASSERT_NEAR (engine->processSample (input[n]), expected, 1.0e-12) << rate << " at " << n;
        }
    }
}

TEST (QM03_Overtonia12Engine, HeldSignalAndDacSignalComeFromTheSameMomentAtAnyReadStep)
{
    // With only the quantisation component audible the output is the difference between the DAC
    // signal and the unquantised held signal: a few LSB at most, whatever the pitch, as long as
    // both are read from the same moment. Long runs let a slow reader fall thousands of words
    // behind the writer, and a fast one overtake it.
    struct Case
    {
        uint8_t hw;
        double pitchSt;
    };
    std::vector<double> input;
    enginetest::appendSine (input, 700.0, 48000.0, 96000, 0.5);

    // Slow readers (pitch -12, -5, -24) fall behind the writer and a fast one (+7) overtakes it,
    // on profiles 1, 4 and 0.
    for (const Case c : { Case { 1, -12.0 }, Case { 1, 7.0 }, Case { 4, -5.0 }, Case { 0, -24.0 } })
    {
        SCOPED_TRACE (::testing::Message() << "profile " << int (c.hw) << ", pitch " << c.pitchSt);
        EngineParams params = onlyComponent (EngineParams {}, quantComponent);
        params.hw = c.hw;
        params.pitchSt = c.pitchSt;
        params.hot45 = 0;
        params.glitch = 0.0;
        params.noise = 0.0;
        params.bypPost = 1;
        auto engine = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);
        ASSERT_NE (engine->playbackClock().step, 65536);

        double peak = 0.0;
        double largestEnergy = 0.0;
        for (size_t n = 0; n < input.size(); ++n)
        {
            const double y = engine->processSample (input[n]);
            // The first 4800 samples (0.1 s at 48 kHz) are skipped so that start-up does not count
            // towards the peak or the energy.
            if (n > 4800)
            {
                peak = std::max (peak, std::abs (y));
                largestEnergy = std::max (largestEnergy, engine->subspaceEnergy()[quantComponent]);
            }
        }
        // The held and DAC signals may differ by only a few LSB, so the peak must stay below 0.01.
        EXPECT_LT (peak, 0.01);
        EXPECT_LT (largestEnergy, 1.0e-5);
    }
}

TEST (QM03_Overtonia12Engine, ClockMorphBlendsTheFixedAndTheVariableClock)
{
    struct Case
    {
        uint8_t hw;
        double phMorph;
        double expectedBlend;
    };
    // Profile 2 plays a variable clock by itself, profile 1 a fixed one; a morph of 2 acts as 1.
    for (const Case c : { Case { 2, 0.0, 1.0 }, Case { 1, 0.0, 0.0 }, Case { 4, 0.0, 0.0 }, Case { 1, 0.5, 0.5 },
                          Case { 2, 0.5, 0.5 }, Case { 1, 2.0, 1.0 }, Case { 10, 1.0, 1.0 } })
    {
        EngineParams params;
        params.hw = c.hw;
        params.pitchSt = -5.0;
        params.phMorph = c.phMorph;
        auto engine = makePrepared<QM03_Overtonia12Engine> (params, 48000.0);

        // The expected clock comes from the same computePlaybackClock with the blend the case
        // names, so rate and step can be compared exactly.
        const PlaybackClock expected = computePlaybackClock (converterProfiles[c.hw], params, c.expectedBlend);
        EXPECT_EQ (engine->playbackClock().clockRate, expected.clockRate) << int (c.hw) << " " << c.phMorph;
        EXPECT_EQ (engine->playbackClock().step, expected.step) << int (c.hw) << " " << c.phMorph;
    }
}

TEST (QM03_Overtonia12Engine, CleanLowpassSitsBelowTheLowerOfTheTwoNyquistLimits)
{
    // One-pole lowpass coefficient with prewarping: k = tan(pi fc / rate), and k / (1 + k) is
    // compared against the unit's.
    const auto coefficientFor = [] (double fc, double rate) {
        const double k = std::tan (std::numbers::pi * fc / rate);
        return k / (1.0 + k);
    };

    // Profile 1 at its stock rate under a 44.1 kHz host: 0.44 of the playback clock.
    auto stock = std::make_unique<QM03_Overtonia12Engine>();
    stock->prepare (44100.0, 512);
    // The playback clock is 10e6/384, about 26042 Hz, and 0.44 of it is about 11458 Hz. That is
    // far below 0.46 of 176.4 kHz (about 81144 Hz), so the clock limit sets the corner.
    EXPECT_DOUBLE_EQ (stock->cleanLowpassCoefficient(), coefficientFor (0.44 * 10000000.0 / 384.0, 176400.0));

    // A 250 kHz playback clock under a 192 kHz host: 0.46 of the working rate.
    EngineParams fast;
    fast.hw = 2;
    fast.srOver = 250000.0;
    auto engine = makePrepared<QM03_Overtonia12Engine> (fast, 192000.0);
    ASSERT_EQ (engine->playbackClock().clockRate, 250000.0);
    // Here 0.44 of the 250 kHz clock would be 110 kHz, above 0.46 of 192 kHz (88320 Hz), so the
    // working-rate limit sets the corner.
    EXPECT_DOUBLE_EQ (engine->cleanLowpassCoefficient(), coefficientFor (88320.0, 192000.0));
}

} // namespace
} // namespace quillmarsh::tz48
