/*
 * Exercises QM01_Tickloom12Engine directly: its latency and oversampled rate per host rate, the
 * shared smoke and non-finite-settings checks, and NaN or infinite values on both the audio and
 * crosstalk inputs. Later tests tie crosstalk to the profile's crosstalk flag and autoComp to an
 * equivalent output trim. They also check the silent start before the first sampling tick, and
 * that settings pushed every 16 samples keep the output finite. Most units are made by
 * preparedThenSet, which prepares at a rate before the settings are applied.
 */
#include "EngineTestHelpers.h"

#include "engines/QM01_Tickloom12Engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{
using engines::QM01_Tickloom12Engine;

constexpr auto makePrepared = enginetest::preparedThenSet<QM01_Tickloom12Engine>;

TEST (QM01_Tickloom12Engine, LatencyAndWorkingRateFollowTheOversamplingFactor)
{
    struct Case
    {
        double hostRate;
        int latency;
        double osRate;
    };
    // Oversampled rate is host rate times the oversampling factor: 44100 x 4 = 176400, and 48000 x
    // 4, 96000 x 2 and 192000 x 1 all give 192000. Latency rises 2, 5, 11 as the factor falls.
    for (const Case c : { Case { 44100.0, 2, 176400.0 }, Case { 48000.0, 2, 192000.0 }, Case { 96000.0, 5, 192000.0 },
                          Case { 192000.0, 11, 192000.0 } })
    {
        auto engine = std::make_unique<QM01_Tickloom12Engine>(); // the sample memory is too large for the stack
        engine->prepare (c.hostRate, 512);
        EXPECT_EQ (engine->latencySamples(), c.latency) << c.hostRate;
        EXPECT_EQ (engine->oversampledRate(), c.osRate) << c.hostRate;
        EXPECT_EQ (engine->engineId(), 12);
    }
}

TEST (QM01_Tickloom12Engine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke ([] { return std::make_unique<QM01_Tickloom12Engine>(); });
}

TEST (QM01_Tickloom12Engine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults ([] { return std::make_unique<QM01_Tickloom12Engine>(); });
}

TEST (QM01_Tickloom12Engine, NonFiniteInputResetsTheUnitAndTheNextSampleStartsFresh)
{
    // On profiles 1, 6 and 9, NaN, +inf and -inf each follow 3000 samples. The after signal,
    // generated for 96 kHz, is played at 48 kHz and so runs at half pitch. The empty check asks
    // nothing of the unit right after the bad sample.
    for (const uint8_t hw : { uint8_t (1), uint8_t (6), uint8_t (9) })
    {
        SCOPED_TRACE (int (hw));
        EngineParams params;
        params.hw = hw;
        const std::vector<double> before = enginetest::sineAndNoise (48000.0, 3000);
        const std::vector<double> after = enginetest::sineAndNoise (96000.0, 2000);

        enginetest::expectNonFiniteInputStartsFresh<QM01_Tickloom12Engine> (params, 48000.0, before, after,
                                                                 [] (const QM01_Tickloom12Engine&) {});
    }
}

TEST (QM01_Tickloom12Engine, NonFiniteCrosstalkCountsAsSilenceAndDoesNotLatch)
{
    EngineParams params;
    params.hw = 1; // a multiplexed machine: the other channel is mixed in
    params.bleed = 10.0;
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 4000);

    auto clean = makePrepared (params, 48000.0);
    auto dirty = makePrepared (params, 48000.0);
    std::vector<double> a, b;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double other = 0.3 * std::sin (0.01 * static_cast<double> (n));
        // At 700 the clean unit gets 0.0 where the dirty one gets NaN, and at 701 0.0 against
        // -inf. Equal outputs throughout mean a non-finite crosstalk value counts as silence for
        // that sample only and leaves no lasting state.
        clean->setCrosstalkInput (n == 700 || n == 701 ? 0.0 : other);
        dirty->setCrosstalkInput (n == 700 ? std::numeric_limits<double>::quiet_NaN()
                                           : (n == 701 ? -std::numeric_limits<double>::infinity() : other));
        a.push_back (clean->processSample (input[n]));
        b.push_back (dirty->processSample (input[n]));
    }
    enginetest::expectSameSamples (a, b, "non-finite crosstalk");
    enginetest::expectFiniteAndBounded (b, enginetest::smokeBound, "non-finite crosstalk");
}

TEST (QM01_Tickloom12Engine, StereoPairFeedingEachOtherRecoversFromANonFiniteSample)
{
    EngineParams params;
    params.hw = 0;
    params.bleed = 10.0;
    auto left = makePrepared (params, 44100.0);
    // XOR-ing the seed gives the right unit a seed different from the left one's.
    params.unitSeed ^= 0x5249474854ull;
    auto right = makePrepared (params, 44100.0);

    const std::vector<double> input = enginetest::sineAndNoise (44100.0, 6000);
    double l = 0.0, r = 0.0;
    for (size_t n = 0; n < input.size(); ++n)
    {
        // Only the left input carries the NaN, but each output feeds the other unit's crosstalk,
        // so any non-finite value escaping either unit would reach both; every sample must stay
        // finite.
        const double x = n == 1000 ? std::numeric_limits<double>::quiet_NaN() : input[n];
        left->setCrosstalkInput (r);
        right->setCrosstalkInput (l);
        l = left->processSample (x);
        r = right->processSample (-input[n]);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << n;
    }
    // A non-zero final output shows the pair has not fallen silent after the bad sample.
    EXPECT_GT (std::abs (l) + std::abs (r), 0.0);
}

TEST (QM01_Tickloom12Engine, CrosstalkReachesOnlyTheMultiplexedMachines)
{
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 3000);
    for (const uint8_t hw : { uint8_t (0), uint8_t (1), uint8_t (2), uint8_t (8) })
    {
        EngineParams params;
        params.hw = hw;
        params.bleed = 3.0;
        auto quiet = makePrepared (params, 48000.0);
        auto bled = makePrepared (params, 48000.0);
        double difference = 0.0;
        for (const double x : input)
        {
            quiet->setCrosstalkInput (0.0);
            bled->setCrosstalkInput (0.5);
            difference = std::max (difference, std::abs (quiet->processSample (x) - bled->processSample (x)));
        }
        // Profiles whose row has a non-zero crosstalk flag must differ by more than 1e-4 when the
        // other channel is 0.5 instead of 0; the others must match exactly.
        if (converterProfiles[hw].crosstalk != 0)
            EXPECT_GT (difference, 1.0e-4) << int (hw);
        else
            EXPECT_EQ (difference, 0.0) << int (hw);
    }
}

TEST (QM01_Tickloom12Engine, AutomaticCompensationActsOnlyOnPositiveDrive)
{
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 2000);
    struct Case
    {
        double driveDb;
        double equivalentTrimDb;
    };
    // With autoComp set, +12 dB drive must render like the same drive with a -8.64 dB output trim,
    // within a relative 1e-12. At -6 dB drive the compensation must be zero, matching an untrimmed
    // render.
    for (const Case c : { Case { 12.0, -8.64 }, Case { -6.0, 0.0 } })
    {
        EngineParams compensated;
        compensated.driveDb = c.driveDb;
        compensated.autoComp = 1;
        EngineParams trimmed;
        trimmed.driveDb = c.driveDb;
        trimmed.outTrimDb = c.equivalentTrimDb;

        const auto a = enginetest::renderEngine (*makePrepared (compensated, 48000.0), input);
        const auto b = enginetest::renderEngine (*makePrepared (trimmed, 48000.0), input);
        for (size_t n = 0; n < a.size(); ++n)
            ASSERT_NEAR (a[n], b[n], 1.0e-12 * (1.0 + std::abs (b[n]))) << c.driveDb << " at " << n;
    }
}

TEST (QM01_Tickloom12Engine, WithoutNoiseTheOutputStaysSilentUntilTheFirstConversionIsPlayed)
{
    EngineParams params;
    params.noise = 0.0;
    params.bypPost = 1;
    auto engine = makePrepared (params, 192000.0);

    // The memory is primed by the first sampling tick (a few samples in at these clock rates);
    // before that the DAC holds level 0 and nothing else reaches the output.
    std::vector<double> out;
    for (int n = 0; n < 96; ++n)
        out.push_back (engine->processSample (0.5));
    // The first five outputs must be exactly 0.0, and after 96 samples of a constant 0.5 the
    // output must lie between 0.4 and 0.55.
    for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ (out[n], 0.0) << n;
    EXPECT_GT (out.back(), 0.4);
    EXPECT_LT (out.back(), 0.55);
}

TEST (QM01_Tickloom12Engine, ModulatedSettingsKeepTheOutputFinite)
{
    // The converter core pushes modulated settings every 16 samples.
    auto engine = makePrepared (EngineParams {}, 48000.0);
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 8000);
    for (size_t n = 0; n < input.size(); ++n)
    {
        // Each update is a fresh default block with only phBits swept in 6 to 12, pitch in 0 to
        // -12 semitones and cutoff in 2000 to 10000 Hz. Every other field therefore returns to its
        // default at each push.
        if (n % 16 == 0)
        {
            EngineParams p;
            p.phBits = 6.0 + 6.0 * std::abs (std::sin (0.003 * static_cast<double> (n)));
            p.pitchSt = -12.0 * std::abs (std::sin (0.001 * static_cast<double> (n)));
            p.cutoff = 2000.0 + 8000.0 * std::abs (std::sin (0.002 * static_cast<double> (n)));
            engine->setParams (p);
        }
        ASSERT_TRUE (std::isfinite (engine->processSample (input[n]))) << n;
    }
}

} // namespace
} // namespace quillmarsh::tz48
