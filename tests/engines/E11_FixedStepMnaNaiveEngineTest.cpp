/*
 * Tests E11_FixedStepMnaNaiveEngine through its rendered output and the values it exposes. Most
 * tests build engines with preparedThenSet or the enginetest helpers, feed a fixed signal and
 * compare the rendered vectors sample for sample. Others read accessors such as latencySamples,
 * engineId, opAmpSlewFactor and nodeVoltages after setParams or prepare. The tolerance test relies
 * on the unit seed taking effect at the next prepare.
 */
#include "EngineTestHelpers.h"

#include "engines/E11_FixedStepMnaNaiveEngine.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{
using engines::E11_FixedStepMnaNaiveEngine;

// Shorthand used below for an engine built by preparedThenSet from params and a rate.
constexpr auto makePrepared = enginetest::preparedThenSet<E11_FixedStepMnaNaiveEngine>;

TEST (E11_FixedStepMnaNaiveEngine, HasNoLatencyAtAnyRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        E11_FixedStepMnaNaiveEngine engine;
        engine.prepare (rate, 512);
        // Zero latency at each of the four host rates, and the id stays 10 whatever the rate.
        EXPECT_EQ (engine.latencySamples(), 0) << rate;
        EXPECT_EQ (engine.engineId(), 10);
    }
}

TEST (E11_FixedStepMnaNaiveEngine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke ([] { return std::make_unique<E11_FixedStepMnaNaiveEngine>(); });
}

TEST (E11_FixedStepMnaNaiveEngine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults ([] { return std::make_unique<E11_FixedStepMnaNaiveEngine>(); });
}

TEST (E11_FixedStepMnaNaiveEngine, NonFiniteInputResetsTheUnitAndTheNextSampleStartsFresh)
{
    for (const uint8_t hw : { uint8_t (1), uint8_t (6), uint8_t (10) })
    {
        SCOPED_TRACE (int (hw));
        EngineParams params;
        params.hw = hw;
        // before and after are generated at different rates, so they are different signals; the
        // engine itself is prepared at 44.1 kHz.
        const std::vector<double> before = enginetest::sineAndNoise (44100.0, 2000);
        const std::vector<double> after = enginetest::sineAndNoise (96000.0, 1500);

        // The empty lambda adds no engine-specific state check on top of the helper's own.
        enginetest::expectNonFiniteInputStartsFresh<E11_FixedStepMnaNaiveEngine> (params, 44100.0, before, after,
                                                                 [] (const E11_FixedStepMnaNaiveEngine&) {});
    }
}

TEST (E11_FixedStepMnaNaiveEngine, AHeldLevelSettlesTheOutputAtThatLevel)
{
    // An ideal ladder: 0.5002 converts to word 3072, whose level is exactly 0.5; the amplifier's
    // virtual ground then puts 2.5 V on its output (and, through the closed switch, on the hold
    // capacitor of the multiplexed machines).
    for (const uint8_t hw : { uint8_t (0), uint8_t (1), uint8_t (2), uint8_t (3), uint8_t (7), uint8_t (8) })
    {
        for (const double rate : { 44100.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (::testing::Message() << "profile " << int (hw) << ", rate " << rate);
            EngineParams params;
            params.hw = hw;
            // convTol 0 makes the ladder ideal, and bypAaf and bypPost take both filters out, so
            // the settled output is the ladder level itself.
            params.convTol = 0.0;
            params.bypAaf = 1;
            params.bypPost = 1;
            auto engine = makePrepared (params, rate);

            double y = 0.0;
            // 0.05 s of held input (2205 samples at 44.1 kHz, 9600 at 192 kHz) gives the output
            // and the hold capacitor time to settle.
            for (int n = 0; n < static_cast<int> (0.05 * rate); ++n)
                y = engine->processSample (0.5002);
            // The output must be within 1e-4 of 0.5 and the node voltages within 0.5 mV of 2.5 V,
            // so an output of 1.0 corresponds to 5 V on the amplifier.
            EXPECT_NEAR (y, 0.5, 1.0e-4);
            EXPECT_NEAR (engine->nodeVoltages().vOut, 2.5, 5.0e-4);
            EXPECT_NEAR (engine->nodeVoltages().vHold, 2.5, 5.0e-4);
        }
    }
}

TEST (E11_FixedStepMnaNaiveEngine, TheOpAmpIsAlwaysTheMachinesOwn)
{
    // The expected slew factor for each profile. The opSlew override must not move it.
    struct Case
    {
        uint8_t hw;
        double slewFactor;
    };
    // Profile 1 keeps a factor of 1 and the other profiles differ, so a factor taken from the
    // wrong profile fails the check.
    for (const Case c : { Case { 1, 1.0 }, Case { 8, 7.0 / 12.0 }, Case { 5, 7.5 / 12.0 }, Case { 9, 13.0 / 12.0 } })
    {
        for (const double opSlew : { 0.0, 0.3, 40.0 })
        {
            EngineParams params;
            params.hw = c.hw;
            params.opSlew = opSlew;
            E11_FixedStepMnaNaiveEngine engine;
            engine.setParams (params);
            // Read straight after setParams without prepare, so the factor must come from params
            // alone.
            EXPECT_DOUBLE_EQ (engine.opAmpSlewFactor(), c.slewFactor) << int (c.hw) << " " << opSlew;
        }
    }
}

TEST (E11_FixedStepMnaNaiveEngine, IgnoresTheSettingsItDoesNotModel)
{
    // Slew override, jitter, noise, glitch, bleed, MSB trim, automatic compensation and the other
    // channel leave the reference untouched.
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 2500);
    for (const uint8_t hw : { uint8_t (0), uint8_t (1), uint8_t (4), uint8_t (9) })
    {
        SCOPED_TRACE (int (hw));
        EngineParams stock;
        stock.hw = hw;
        // Both engines share driveDb 6, so the only differences between them are the fields moved
        // below.
        stock.driveDb = 6.0;

        EngineParams moved = stock;
        moved.opSlew = 30.0;
        moved.jitter = 9.0;
        moved.noise = 10.0;
        moved.glitch = 8.0;
        moved.bleed = 6.0;
        moved.msbTrim = -40.0;
        moved.autoComp = 1;
        moved.phBits = 8.0;

        auto a = makePrepared (stock, 48000.0);
        auto b = makePrepared (moved, 48000.0);
        std::vector<double> outA, outB;
        for (const double x : input)
        {
            // Only b gets a crosstalk input, fed before each sample, so the other channel's signal
            // is covered too.
            b->setCrosstalkInput (0.7);
            outA.push_back (a->processSample (x));
            outB.push_back (b->processSample (x));
        }
        enginetest::expectSameSamples (outA, outB, "unmodelled settings");
    }
}

TEST (E11_FixedStepMnaNaiveEngine, ComponentToleranceAndUnitSeedShapeTheLadder)
{
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 2000);
    EngineParams stock;
    // Default settings keep a non-zero component tolerance, so the stock render must differ from
    // the ideal ladder.
    EngineParams ideal = stock;
    ideal.convTol = 0.0;
    EngineParams otherUnit = stock;
    otherUnit.unitSeed = 0x1234ull;

    // The unit seed takes effect at the next prepare.
    const auto make = [] { return std::make_unique<E11_FixedStepMnaNaiveEngine>(); };
    const auto a = enginetest::renderPrepared (make, stock, 48000.0, input);
    // EXPECT_NE compares whole vectors, so a single differing sample is enough to pass.
    EXPECT_NE (a, enginetest::renderPrepared (make, ideal, 48000.0, input));
    EXPECT_NE (a, enginetest::renderPrepared (make, otherUnit, 48000.0, input));
}

} // namespace
} // namespace quillmarsh::tz48
