/*
 * Tests the engine that takes a 12-bit word from the drive-scaled input and holds it for a whole
 * number of host samples. The hold is the host rate over the working rate, rounded and never below
 * one. The tests cover when words are taken, the gains around the quantiser, fallbacks for bad
 * settings, reset and mid-hold setting changes. Hold lengths are measured with runLengths on
 * renders of a distinctRamp, so a change of output marks each new word.
 */
#include "EngineTestHelpers.h"

#include "engines/E01_NaiveHostCrushEngine.h"
#include "engines/blocks/Shaping.h"

#include <cmath>

namespace quillmarsh::tz48::engines
{
namespace
{

std::unique_ptr<ITz48Engine> makeE01() { return std::make_unique<E01_NaiveHostCrushEngine>(); }

/** Lengths of the runs of equal samples, the last (possibly cut) run left out. */
std::vector<int> runLengths (const std::vector<double>& y)
{
    std::vector<int> runs;
    // Starts at one because y[0] opens the first run; an empty or one-sample y yields no runs at
    // all.
    int length = 1;
    for (size_t n = 1; n < y.size(); ++n)
    {
        if (y[n] == y[n - 1])
            ++length;
        else
        {
            // A run is recorded only when a change closes it: y {1, 1, 2, 2, 2, 3} gives {2, 3}.
            runs.push_back (length);
            length = 1;
        }
    }
    // The open last run is never pushed, since the end of the render may have cut it short.
    return runs;
}

// One rate case: host rate, profile, rate override, pitch in semitones, and the hold length every
// completed run must have.
struct HoldCase
{
    double rate;
    uint8_t hw;
    double srOver;
    double pitchSt;
    int hold;
};

TEST (E01_NaiveHostCrushEngine, HoldsEachWordForTheRoundedRateRatio)
{
    const HoldCase cases[] = {
        { 48000.0, 1, 0.0, 0.0, 2 },        // 48000 / 26041.67
        { 48000.0, 1, 8000.0, 0.0, 6 },     // rate override
        { 48000.0, 1, 0.0, -24.0, 7 },      // quarter speed: 48000 / 6510.42
        { 44100.0, 1, 55000.0, 12.0, 1 },   // 0.4 rounds to 0, held for one sample anyway
        { 44100.0, 1, 0.0, 0.0, 2 },
        { 96000.0, 1, 0.0, 0.0, 4 },
        { 192000.0, 1, 0.0, 0.0, 7 },
        { 96000.0, 10, 0.0, 0.0, 3 },       // 96000 / 30000
        { 96000.0, 200, 0.0, 0.0, 3 },      // past the table: the last profile
        { 4000.0, 1, 2000.0, 0.0, 4 },      // the working rate is floored at 8000
        { 48000.0, 1, 100.0, 0.0, 2 },      // an override of 100 is ignored
        { 48000.0, 1, 0.0, -48.0, 29 },     // the pitch is not clamped: 48000 / 1627.6
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "rate " << c.rate << " hw " << int (c.hw) << " srOver " << c.srOver << " pitch " << c.pitchSt);
        EngineParams p;
        p.hw = c.hw;
        p.srOver = c.srOver;
        p.pitchSt = c.pitchSt;
        const auto y = enginetest::renderPrepared (makeE01, p, c.rate, enginetest::distinctRamp (3000));

        const auto runs = runLengths (y);
        // Requiring more than 20 runs keeps a render that never changes from passing with an empty
        // list.
        ASSERT_GT (runs.size(), 20u);
        for (const int run : runs)
            ASSERT_EQ (run, c.hold);
    }
}

TEST (E01_NaiveHostCrushEngine, TakesTheFirstWordAtOnceWithBothGains)
{
    EngineParams p;
    p.driveDb = 6.0;
    p.outTrimDb = -6.0;
    // +6 dB is a factor of about 1.995 and -6 dB about 0.501. The expected word is the trim times
    // the quantised, driven input.
    const double in = std::pow (10.0, 6.0 / 20.0);
    const double out = std::pow (10.0, -6.0 / 20.0);

    const auto y = enginetest::renderPrepared (makeE01, p, 48000.0, { 0.3, 0.3, -0.7, -0.7 });
    EXPECT_DOUBLE_EQ (y[0], out * quantize12 (in * 0.3));
    // At 48 kHz the default hold is 2, so the first word fills samples 0 and 1, and the next word
    // is taken at sample 2.
    EXPECT_DOUBLE_EQ (y[1], y[0]);
    EXPECT_DOUBLE_EQ (y[2], out * quantize12 (in * -0.7));
}

TEST (E01_NaiveHostCrushEngine, TrimBelowTheRangeAttenuatesInsteadOfSilencing)
{
    EngineParams p;
    p.outTrimDb = -120.0;
    const auto y = enginetest::renderPrepared (makeE01, p, 48000.0, { 0.5 });
    // -120 dB would be 1e-6, but the factor expected here, 1.585e-5, is about -96 dB, so the trim
    // bottoms out there instead of muting.
    EXPECT_NEAR (y[0], 0.5 * 1.585e-5, 1.0e-9);
}

TEST (E01_NaiveHostCrushEngine, SettingsThatAreNotFiniteFallBackToTheirDefaults)
{
    EngineParams p;
    p.driveDb = std::numeric_limits<double>::quiet_NaN();
    p.outTrimDb = std::numeric_limits<double>::infinity();
    p.srOver = std::numeric_limits<double>::quiet_NaN();
    p.pitchSt = -std::numeric_limits<double>::infinity();
    const auto ramp = enginetest::distinctRamp (200);
    // Matching a render with a default-built settings block shows that each non-finite field is
    // replaced by its default.
    EXPECT_EQ (enginetest::renderPrepared (makeE01, p, 48000.0, ramp), enginetest::renderPrepared (makeE01, {}, 48000.0, ramp));
}

TEST (E01_NaiveHostCrushEngine, ResetTakesTheNextWordAtOnce)
{
    E01_NaiveHostCrushEngine engine;
    EngineParams p;
    p.srOver = 8000.0; // hold 6 samples
    engine.setParams (p);
    engine.prepare (48000.0, 512);
    engine.processSample (0.25);
    engine.processSample (0.25);
    engine.reset();
    // Reset came two samples into a six-sample hold. -0.5 comes back exactly, so a new word was
    // taken at once rather than 0.25 being held.
    EXPECT_EQ (engine.processSample (-0.5), -0.5);
}

TEST (E01_NaiveHostCrushEngine, NewSettingsApplyFromTheNextWord)
{
    E01_NaiveHostCrushEngine engine;
    engine.prepare (48000.0, 512);
    const auto ramp = enginetest::distinctRamp (64);
    std::vector<double> y;
    for (size_t n = 0; n < ramp.size(); ++n)
    {
        if (n == 3) // mid-hold of the second word
        {
            EngineParams p;
            p.srOver = 8000.0;
            engine.setParams (p);
        }
        y.push_back (engine.processSample (ramp[n]));
    }
    const auto runs = runLengths (y);
    ASSERT_GE (runs.size(), 4u);
    EXPECT_EQ (runs[0], 2);
    EXPECT_EQ (runs[1], 2); // the running hold finishes at the old length
    // From the third word the 8000 Hz override applies: 48000 / 8000 gives 6 samples per word.
    EXPECT_EQ (runs[2], 6);
    EXPECT_EQ (runs[3], 6);
}

TEST (E01_NaiveHostCrushEngine, HugeHostRateHoldsWithoutOverflow)
{
    EngineParams p;
    p.srOver = 250000.0;
    // The ratio to the override is 1e15 / 250000 = 4e9, past the range of a 32-bit int. Even so,
    // all 500 samples must stay on the first word.
    const auto y = enginetest::renderPrepared (makeE01, p, 1.0e15, enginetest::distinctRamp (500));
    for (const double v : y)
        ASSERT_EQ (v, y[0]);
}

TEST (E01_NaiveHostCrushEngine, NonFiniteInputIsTakenAsSilence)
{
    enginetest::expectNonFiniteTakenAsSilence (makeE01, {});
}

TEST (E01_NaiveHostCrushEngine, ReadsOnlyItsOwnSettingsAndNoSeed)
{
    EngineParams p;
    p.driveDb = 3.0;
    const auto ramp = enginetest::distinctRamp (500);
    // Moving every field this engine should not read must leave the render identical, bit for bit.
    EXPECT_EQ (enginetest::renderPrepared (makeE01, enginetest::withUnreadFieldsMoved (p), 48000.0, ramp),
               enginetest::renderPrepared (makeE01, p, 48000.0, ramp));
}

TEST (E01_NaiveHostCrushEngine, ReportsItsTypeAndNoLatency)
{
    E01_NaiveHostCrushEngine engine;
    // Type id 0, and zero latency at each rate it is prepared at.
    EXPECT_EQ (engine.engineId(), 0);
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        engine.prepare (rate, 512);
        EXPECT_EQ (engine.latencySamples(), 0);
    }
}

} // namespace
} // namespace quillmarsh::tz48::engines
