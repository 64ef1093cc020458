/*
 * Tests the second converter model as a black box, through its prepared rates and latency, its
 * handling of non-finite samples, settings and crosstalk, its reset and rest behaviour, and the
 * per-sample circuit event list it exposes. Most tests build a unit with makePrepared, feed host
 * samples through processSample, and then check outputs, node voltages, integration counts or
 * lastEvents(). The event tests run at a 192 kHz host rate through visitEvents. There one host
 * sample is one working-rate sample, so each event time can be checked against a single period of
 * 1/192000 s. The last group tests CircuitEventList directly: it takes eight events, refuses a
 * ninth, sorts stably by time and clears.
 */
#include "EngineTestHelpers.h"

#include "engines/QM02_Waferfen12Engine.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace quillmarsh::tz48
{
namespace
{
using engines::CircuitEvent;
using engines::CircuitEventList;
using engines::QM02_Waferfen12Engine;

// Every test below that needs a configured unit builds it through this one shared helper, so all
// of them take their settings in the same order relative to prepare.
constexpr auto makePrepared = enginetest::preparedThenSet<QM02_Waferfen12Engine>;

/** An ideal converter without noise: a constant input gives one constant word. */
EngineParams idealConverter (uint8_t hw)
{
    EngineParams params;
    params.hw = hw;
    params.convTol = 0.0;
    params.noise = 0.0;
    // With bleed at 0 the other channel never reaches the output (see the bleed test below), so
    // tests using this need not set any crosstalk.
    params.bleed = 0.0;
    return params;
}

TEST (QM02_Waferfen12Engine, LatencyAndWorkingRateFollowTheOversamplingFactor)
{
    struct Case
    {
        double hostRate;
        int latency;
        double osRate;
    };
    // Each host rate is raised by a whole factor towards 192 kHz: 44.1 and 48 kHz four times
    // (176.4 and 192 kHz), 96 kHz twice, and 192 kHz not at all. Only that last case reports three
    // host samples of latency instead of one.
    for (const Case c : { Case { 44100.0, 1, 176400.0 }, Case { 48000.0, 1, 192000.0 }, Case { 96000.0, 1, 192000.0 },
                          Case { 192000.0, 3, 192000.0 } })
    {
        QM02_Waferfen12Engine engine;
        engine.prepare (c.hostRate, 512);
        EXPECT_EQ (engine.latencySamples(), c.latency) << c.hostRate;
        EXPECT_EQ (engine.oversampledRate(), c.osRate) << c.hostRate;
        EXPECT_EQ (engine.engineId(), 13);
    }
}

TEST (QM02_Waferfen12Engine, SurvivesFullScaleSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    // The factory lets the shared smoke check build a fresh unit for each profile and signal it
    // tries.
    enginetest::expectEngineSurvivesSmoke ([] { return std::make_unique<QM02_Waferfen12Engine>(); });
}

TEST (QM02_Waferfen12Engine, NonFiniteSettingsActAsTheDefaults)
{
    enginetest::expectNonFiniteSettingsActAsDefaults ([] { return std::make_unique<QM02_Waferfen12Engine>(); });
}

TEST (QM02_Waferfen12Engine, NonFiniteInputResetsTheUnitAndTheNextSampleStartsFresh)
{
    for (const uint8_t hw : { uint8_t (1), uint8_t (6), uint8_t (9) })
    {
        SCOPED_TRACE (int (hw));
        EngineParams params;
        params.hw = hw;
        // The second signal is generated for 96 kHz only to make it differ from the first; the
        // unit itself runs at 48 kHz throughout.
        const std::vector<double> before = enginetest::sineAndNoise (48000.0, 2000);
        const std::vector<double> after = enginetest::sineAndNoise (96000.0, 1500);

        // After the reset the callback also requires the unit to report itself settled.
        enginetest::expectNonFiniteInputStartsFresh<QM02_Waferfen12Engine> (params, 48000.0, before, after,
                                                                 [] (const QM02_Waferfen12Engine& unit) { EXPECT_TRUE (unit.isSettled()); });
    }
}

TEST (QM02_Waferfen12Engine, ACircuitStepThatIsNotFiniteResetsTheUnitWhichThenRecovers)
{
    // A finite but absurd other channel, coupled onto the amplifier output when the switch opens,
    // drives the circuit beyond what a double can hold.
    EngineParams params;
    params.hw = 1;
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 3000);

    auto disturbed = makePrepared (params, 48000.0);
    size_t n = 0;
    for (; n < 500; ++n)
        disturbed->processSample (input[n]);

    bool resetSeen = false;
    // The largest double is fed in as crosstalk on every sample until one output comes out exactly
    // 0.0, which the test takes as the reset; it allows up to 200 samples.
    for (; n < 700 && ! resetSeen; ++n)
    {
        disturbed->setCrosstalkInput (std::numeric_limits<double>::max());
        resetSeen = disturbed->processSample (input[n]) == 0.0;
    }
    ASSERT_TRUE (resetSeen);

    // When the reset is seen, the loop's ++n has already run, so the remainder starts one sample
    // after the zero output. Matching a fresh unit on it shows that the reset left no state
    // behind.
    const std::vector<double> rest (input.begin() + static_cast<std::ptrdiff_t> (n), input.end());
    auto fresh = makePrepared (params, 48000.0);
    enginetest::expectSameSamples (enginetest::renderEngine (*fresh, rest), enginetest::renderEngine (*disturbed, rest),
                                   "after the failed circuit step");
}

TEST (QM02_Waferfen12Engine, NonFiniteCrosstalkCountsAsSilence)
{
    EngineParams params;
    params.hw = 1;
    params.bleed = 10.0;
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 2000);

    auto clean = makePrepared (params, 48000.0);
    auto dirty = makePrepared (params, 48000.0);
    std::vector<double> a, b;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double other = 0.3 * std::sin (0.01 * static_cast<double> (n));
        // For samples 700 to 719 the clean unit gets 0 while the dirty one alternates NaN (even n)
        // and -inf (odd n). Identical output throughout, including after the hole, means
        // non-finite crosstalk is treated as 0 and leaves no trace.
        const bool hole = n >= 700 && n < 720;
        clean->setCrosstalkInput (hole ? 0.0 : other);
        dirty->setCrosstalkInput (hole ? (n % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity())
                                       : other);
        a.push_back (clean->processSample (input[n]));
        b.push_back (dirty->processSample (input[n]));
    }
    enginetest::expectSameSamples (a, b, "non-finite crosstalk");
}

TEST (QM02_Waferfen12Engine, WithoutDeterministicModeResetLetsTheRandomStreamsRunOn)
{
    EngineParams params;
    params.detLock = 0;
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 1500);
    auto engine = makePrepared (params, 48000.0);
    const auto first = enginetest::renderEngine (*engine, input);
    engine->reset();
    const auto second = enginetest::renderEngine (*engine, input);
    // EXPECT_NE on the whole vectors passes if even one sample differs, which is enough to show
    // that reset did not reseed the random streams.
    EXPECT_NE (first, second);
}

TEST (QM02_Waferfen12Engine, ASilentIdealConverterStaysAtRestWithoutIntegrating)
{
    // A ladder machine, a sample-value machine and a multiplexed one with its bleed off.
    for (const uint8_t hw : { uint8_t (1), uint8_t (2), uint8_t (4) })
    {
        SCOPED_TRACE (int (hw));
        EngineParams params = idealConverter (hw);
        params.bypAaf = 1;  // the input stage's own offsets aside,
        params.bypPost = 1; // and the output filters', the output is exactly 0
        auto engine = makePrepared (params, 48000.0);
        // Every playback tick is still an event, but none moves a node.
        for (int n = 0; n < 2000; ++n)
            ASSERT_EQ (engine->processSample (0.0), 0.0) << n;
        // Zero integration steps proves the solver never ran, which is stronger than the output
        // merely rounding to 0.
        EXPECT_EQ (engine->integrationSteps(), 0u);
    }
}

TEST (QM02_Waferfen12Engine, AHeldLevelSettlesTheOutputAtThatLevel)
{
    // With the converter ideal, 0.5002 converts to word 3072, whose ladder level is exactly 0.5;
    // the amplifier then holds 2.5 V, and the window and the sharpener both sum to 1.
    for (const uint8_t hw : { uint8_t (0), uint8_t (1), uint8_t (2), uint8_t (3), uint8_t (7), uint8_t (8) })
    {
        for (const double rate : { 44100.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (::testing::Message() << "profile " << int (hw) << ", rate " << rate);
            EngineParams params = idealConverter (hw);
            params.bypAaf = 1;
            params.bypPost = 1;
            auto engine = makePrepared (params, rate);

            double y = 0.0;
            // 0.05 s of host samples: 2205 at 44.1 kHz, 4800 at 96 kHz, 9600 at 192 kHz.
            for (int n = 0; n < static_cast<int> (0.05 * rate); ++n)
                y = engine->processSample (0.5002);
            EXPECT_NEAR (y, 0.5, 1.0e-4);
            // The amplifier node settles at five times the output level: 2.5 V for 0.5.
            EXPECT_NEAR (engine->nodeVoltages().vOut, 2.5, 5.0e-4);
            EXPECT_TRUE (engine->isSettled());
        }
    }
}

/** Runs a tone at 192 kHz (one kernel call per host sample) and hands each sample's events over. */
template <typename Visit>
void visitEvents (const EngineParams& params, int length, Visit&& visit)
{
    // At 192 kHz the working rate equals the host rate (see the latency test), so each
    // processSample is one kernel call, and every event time lies within one period of about
    // 5.21e-6 s.
    auto engine = makePrepared (params, 192000.0);
    std::vector<double> input;
    enginetest::appendSine (input, 1300.0, 192000.0, length, 0.9);
    for (int n = 0; n < length; ++n)
    {
        engine->processSample (input[static_cast<size_t> (n)]);
        // The list is read straight after its sample, so visit sees only the events of sample n.
        visit (n, engine->lastEvents());
    }
}

TEST (QM02_Waferfen12Engine, WithoutGlitchEachWordAppliesItsFinalCurrentAtOnce)
{
    EngineParams params;
    params.hw = 0;
    params.glitch = 0.0;
    int words = 0;
    visitEvents (params, 3000, [&] (int, const CircuitEventList& events) {
        for (uint32_t i = 0; i < events.size(); ++i)
        {
            // With glitch at 0 no glitchEnd may appear, and each word's step values must equal its
            // settle values because there is no intermediate word.
            ASSERT_NE (events[i].kind, CircuitEvent::glitchEnd);
            if (events[i].kind == CircuitEvent::newWord)
            {
                ++words;
                EXPECT_EQ (events[i].stepCurrent, events[i].settleCurrent);
                EXPECT_EQ (events[i].stepCapacitance, events[i].settleCapacitance);
            }
        }
    });
    // 3000 samples of a 1300 Hz tone at 0.9 amplitude must change the word more than 300 times, so
    // the equality checks above actually ran.
    EXPECT_GT (words, 300);
}

TEST (QM02_Waferfen12Engine, ACarryGlitchHoldsTheIntermediateWordForItsDuration)
{
    EngineParams params;
    params.hw = 0;
    params.glitch = 1.0;
    const double glitchTime = params.glitch * componentSets[0][7]; // 1.8e-8 s
    const double period = 1.0 / 192000.0;
    int glitches = 0, intermediate = 0;
    visitEvents (params, 3000, [&] (int, const CircuitEventList& events) {
        for (uint32_t i = 0; i < events.size(); ++i)
        {
            const CircuitEvent& e = events[i];
            // Only words whose glitch ends inside the same period are checked here; later ends are
            // carried into the next sample, as the next test covers.
            if (e.kind != CircuitEvent::newWord || e.time + glitchTime > period)
                continue;
            ASSERT_LT (i + 1, events.size());
            const CircuitEvent& end = events[i + 1];
            EXPECT_EQ (end.kind, CircuitEvent::glitchEnd);
            // Exact equality holds because the end time is the word's time plus the glitch
            // duration, computed the same way.
            EXPECT_EQ (end.time, e.time + glitchTime);
            EXPECT_EQ (end.settleCurrent, e.settleCurrent);
            EXPECT_EQ (end.settleCapacitance, e.settleCapacitance);
            ++glitches;
            intermediate += e.stepCurrent != e.settleCurrent ? 1 : 0;
        }
    });
    EXPECT_GT (glitches, 300);
    // A glitched word whose intermediate current equals its final one still counts as a glitch. At
    // least half of them must step through a different current.
    EXPECT_GT (intermediate, glitches / 2);
}

TEST (QM02_Waferfen12Engine, AGlitchEndBeyondTheSampleIsCarriedIntoTheNext)
{
    EngineParams params;
    params.hw = 1;
    // Ten times the glitch duration makes many glitch ends cross the sample boundary.
    params.glitch = 10.0;
    params.bleed = 0.0; // no reconnect events beside the glitch ends
    const double glitchTime = params.glitch * componentSets[1][7]; // 3.94e-7 s
    const double period = 1.0 / 192000.0;

    int carried = 0;
    bool expectCarry = false;
    CircuitEvent cause;
    visitEvents (params, 6000, [&] (int, const CircuitEventList& events) {
        // This check runs before the current list is scanned, because the carried end must be the
        // first event of the sample after its cause.
        if (expectCarry)
        {
            ASSERT_GT (events.size(), 0u);
            EXPECT_EQ (events[0].kind, CircuitEvent::glitchEnd);
            // Carried times count from the next sample's start. For example, a word at 5.0e-6 s
            // with a 3.94e-7 s glitch and a period of about 5.208e-6 s ends at about 1.86e-7 s
            // into the next sample.
            EXPECT_EQ (events[0].time, cause.time + glitchTime - period);
            EXPECT_EQ (events[0].settleCurrent, cause.settleCurrent);
            ++carried;
            expectCarry = false;
        }
        for (uint32_t i = 0; i < events.size(); ++i)
        {
            if (events[i].kind == CircuitEvent::newWord && events[i].time + glitchTime > period)
            {
                expectCarry = true;
                // If several words in one sample cross the boundary, cause keeps only the last
                // one, and that is the one the next sample must carry.
                cause = events[i];
            }
        }
    });
    EXPECT_GT (carried, 5);
}

TEST (QM02_Waferfen12Engine, TheMultiplexedMachinesOpenTheSwitchAtEveryWordTransfer)
{
    struct Case
    {
        uint8_t hw;
        double bleed;
        bool opens;
    };
    // Profiles 0 and 1 open the switch when bleed is on; profile 1 with bleed 0 and profile 2
    // never open it.
    for (const Case c : { Case { 0, 1.0, true }, Case { 1, 2.0, true }, Case { 1, 0.0, false }, Case { 2, 1.0, false } })
    {
        SCOPED_TRACE (::testing::Message() << "profile " << int (c.hw) << ", bleed " << c.bleed);
        EngineParams params;
        params.hw = c.hw;
        params.bleed = c.bleed;
        params.glitch = 0.0;
        const double delay = componentSets[c.hw][8]; // 4.1e-7 s on profile 0, 3.8e-7 s on profile 1
        const double period = 1.0 / 192000.0;
        int words = 0, reconnects = 0;
        visitEvents (params, 2000, [&] (int, const CircuitEventList& events) {
            for (uint32_t i = 0; i < events.size(); ++i)
            {
                const CircuitEvent& e = events[i];
                reconnects += e.kind == CircuitEvent::switchReconnect ? 1 : 0;
                if (e.kind != CircuitEvent::newWord)
                    continue;
                ++words;
                EXPECT_EQ (e.opensSwitch != 0, c.opens);
                // A reconnect must directly follow its word only when it lands inside the same
                // period; later reconnects are carried.
                if (c.opens && e.time + delay <= period)
                {
                    ASSERT_LT (i + 1, events.size());
                    EXPECT_EQ (events[i + 1].kind, CircuitEvent::switchReconnect);
                    EXPECT_EQ (events[i + 1].time, e.time + delay);
                }
            }
        });
        EXPECT_GT (words, 100);
        // The tolerance of one allows for a last word whose reconnect falls beyond the end of the
        // run.
        if (c.opens)
            EXPECT_NEAR (reconnects, words, 1);
        else
            EXPECT_EQ (reconnects, 0);
    }
}

TEST (QM02_Waferfen12Engine, TheOtherChannelReachesOnlyTheMultiplexedMachinesWithBleed)
{
    const std::vector<double> input = enginetest::sineAndNoise (48000.0, 2000);
    struct Case
    {
        uint8_t hw;
        double bleed;
        bool reaches;
    };
    for (const Case c : { Case { 0, 1.0, true }, Case { 1, 1.0, true }, Case { 1, 0.0, false }, Case { 2, 3.0, false },
                          Case { 8, 3.0, false } })
    {
        EngineParams params;
        params.hw = c.hw;
        params.bleed = c.bleed;
        auto quiet = makePrepared (params, 48000.0);
        auto bled = makePrepared (params, 48000.0);
        double difference = 0.0;
        for (const double x : input)
        {
            quiet->setCrosstalkInput (0.0);
            // Only the units' crosstalk differs, 0 against 0.5, so any output difference comes
            // from the other channel.
            bled->setCrosstalkInput (0.5);
            difference = std::max (difference, std::abs (quiet->processSample (x) - bled->processSample (x)));
        }
        // Profiles the other channel must not reach have to match exactly, even with bleed at 3.
        if (c.reaches)
            EXPECT_GT (difference, 1.0e-4) << int (c.hw);
        else
            EXPECT_EQ (difference, 0.0) << int (c.hw);
    }
}

TEST (QM02_Waferfen12Engine, EventsOfEqualTimeKeepTheOrderInWhichTheyWereAdded)
{
    CircuitEventList list;
    // The times contain ties: three at 1e-6, two at 2e-6, two at 3e-6, and one at 0.
    const double times[] = { 3.0e-6, 1.0e-6, 2.0e-6, 1.0e-6, 3.0e-6, 0.0, 1.0e-6, 2.0e-6 };
    for (int i = 0; i < 8; ++i)
    {
        CircuitEvent e;
        e.time = times[i];
        e.settleCurrent = i; // the order of addition
        EXPECT_TRUE (list.add (e));
    }
    // Eight events filled the list, so the ninth add returns false.
    EXPECT_FALSE (list.add (CircuitEvent {})) << "a ninth event has no room";
    ASSERT_EQ (list.size(), 8u);

    list.sortByTime();
    // Sorted order: index 5 (at 0 s), then 1, 3, 6 (at 1e-6 s) in the order they were added, then
    // 2, 7, then 0, 4. This shows the sort is stable.
    const double expectedOrder[] = { 5, 1, 3, 6, 2, 7, 0, 4 };
    for (uint32_t i = 0; i < list.size(); ++i)
        EXPECT_EQ (list[i].settleCurrent, expectedOrder[i]) << i;

    list.clear();
    EXPECT_TRUE (list.empty());
}

TEST (QM02_Waferfen12Engine, TicksThatFindTheEventListFullAreDropped)
{
    // A 250 kHz playback clock seen from an 8 kHz working rate brings the clock's limit of four
    // ticks into every sample; with glitch and switch each tick needs three events, so only two fit.
    EngineParams params;
    params.hw = 1;
    params.srOver = 250000.0;
    // A 2 kHz host rate raised four times gives the 8 kHz working rate asserted next.
    auto engine = makePrepared (params, 2000.0);
    ASSERT_EQ (engine->oversampledRate(), 8000.0);

    std::vector<double> input;
    enginetest::appendSine (input, 100.0, 2000.0, 200, 0.8);
    for (size_t n = 0; n < input.size(); ++n)
    {
        // Even with half the ticks dropped, every output must stay finite and within the smoke
        // bound.
        enginetest::expectFiniteAndBounded ({ engine->processSample (input[n]) }, enginetest::smokeBound, "dense ticks");
        const CircuitEventList& events = engine->lastEvents();
        int words = 0;
        for (uint32_t i = 0; i < events.size(); ++i)
            words += events[i].kind == CircuitEvent::newWord ? 1 : 0;
        ASSERT_EQ (words, 2) << n;
        // Each kept tick brings its word, glitch end and reconnect, so two words mean at least six
        // events; dropped ticks add none.
        ASSERT_GE (events.size(), 6u) << n;
        ASSERT_LE (events.size(), CircuitEventList::capacity) << n;
    }
}

TEST (QM02_Waferfen12Engine, EventsOfOneSampleAreAppliedInTimeOrder)
{
    EngineParams params;
    params.hw = 1;
    // Long glitches and strong jitter push events across each other and across sample boundaries,
    // which puts the sort to work.
    params.glitch = 10.0;
    params.jitter = 10.0;
    visitEvents (params, 4000, [&] (int n, const CircuitEventList& events) {
        ASSERT_LE (events.size(), CircuitEventList::capacity);
        // Within each sample, times must never decrease, ties included.
        for (uint32_t i = 1; i < events.size(); ++i)
            ASSERT_LE (events[i - 1].time, events[i].time) << "sample " << n;
    });
}

} // namespace
} // namespace quillmarsh::tz48
