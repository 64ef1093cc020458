#include "EngineTestHelpers.h"

#include "engines/E02_FracHostBiquadEngine.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48::engines
{
namespace
{

std::unique_ptr<ITz48Engine> makeE02() { return std::make_unique<E02_FracHostBiquadEngine>(); }

TEST (E02_FracHostBiquadEngine, BypassedFilterGivesTheSaturatedQuantisedWordTimesTheTrim)
{
    EngineParams p;
    p.bypPost = 1;
    p.driveDb = 12.0;
    p.outTrimDb = -3.0;
    const double in = std::pow (10.0, 12.0 / 20.0);
    const double out = std::pow (10.0, -3.0 / 20.0);

    const auto y = enginetest::renderPrepared (makeE02, p, 48000.0, std::vector<double> (50, 0.2));
    for (const double v : y)
        ASSERT_DOUBLE_EQ (v, out * quantize12 (std::tanh (in * 0.2)));
}

struct ClockCase
{
    double rate;
    uint8_t hw;
    double pitchSt;
    uint8_t hot45;
    double wordsPerSecond;
};

TEST (E02_FracHostBiquadEngine, TakesWordsAtThePlaybackClockRate)
{
    const ClockCase cases[] = {
        { 48000.0, 1, 0.0, 0, 26041.666 },  // 10 MHz / 384
        { 44100.0, 3, 0.0, 0, 40000.0 },    // 8 MHz / 200
        { 96000.0, 2, -12.0, 0, 16000.0 },  // variable clock carries the pitch
        { 48000.0, 0, -12.0, 0, 27500.0 },  // fixed clock: the pitch is not in the clock
        { 48000.0, 1, 12.0, 1, 26041.667 }, // +45 RPM on a fixed clock plays at the unsnapped native rate
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "rate " << c.rate << " hw " << int (c.hw) << " pitch " << c.pitchSt);
        EngineParams p;
        p.hw = c.hw;
        p.pitchSt = c.pitchSt;
        p.hot45 = c.hot45;
        p.bypPost = 1;

        // Consecutive words always differ: a slow sawtooth in 1/1024 steps.
        const int length = static_cast<int> (c.rate);
        std::vector<double> saw;
        for (int n = 0; n < length; ++n)
            saw.push_back (((n % 1000) - 500) / 1024.0);
        const auto y = enginetest::renderPrepared (makeE02, p, c.rate, saw);

        int words = 1;
        for (size_t n = 1; n < y.size(); ++n)
            words += y[n] != y[n - 1] ? 1 : 0;
        EXPECT_NEAR (words, c.wordsPerSecond, 1.5);
    }
}

struct ResponseCase
{
    double cutoff;
    double res;
    double frequency;
    double gainDb;
    double toleranceDb;
};

TEST (E02_FracHostBiquadEngine, LowPassCornerAndResonanceAtEveryRate)
{
    const ResponseCase cases[] = {
        { 1000.0, 0.0, 1000.0, -3.01, 0.08 },    // Butterworth corner
        { 1000.0, 1.0, 1000.0, 16.53, 0.08 },    // Q 6.7071 at the corner
        { 1000.0, 0.0, 2000.0, -12.35, 0.15 },   // second-order slope an octave up
        { 1000.0, 0.0, 100.0, 0.0, 0.08 },       // passband
        { -1.0, 0.08, 8800.0, -2.55, 0.08 },     // profile corner, Q 0.7455
        { 10.0, 0.08, 8800.0, -2.55, 0.08 },     // cutoffs of 15 Hz and below select the profile corner
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (::testing::Message() << "rate " << rate << " cutoff " << c.cutoff << " res " << c.res << " at " << c.frequency);
            EngineParams p;
            p.srOver = 250000.0; // a clock above every host rate takes a word each sample
            p.cutoff = c.cutoff;
            p.res = c.res;
            const double amplitude = c.res > 0.5 ? 0.05 : 0.1;
            const double tanhLossDb = 20.0 * std::log10 (std::tanh (amplitude) / amplitude);
            EXPECT_NEAR (enginetest::sineGainDb (makeE02, p, rate, c.frequency, amplitude) - tanhLossDb, c.gainDb, c.toleranceDb);
        }
    }
}

TEST (E02_FracHostBiquadEngine, CutoffIsHeldBelowNyquist)
{
    EngineParams p;
    p.srOver = 250000.0;
    p.cutoff = 400000.0;
    p.res = 0.0;
    // Clamped to 0.46 x 48000 = 22080 Hz, where the Butterworth section is 3 dB down.
    EXPECT_NEAR (enginetest::sineGainDb (makeE02, p, 48000.0, 22080.0, 0.1), -3.01, 0.1);
}

TEST (E02_FracHostBiquadEngine, SettlesToTheQuantisedWordAtDc)
{
    const auto y = enginetest::renderPrepared (makeE02, {}, 48000.0, std::vector<double> (2000, 0.5));
    EXPECT_NEAR (y.back(), quantize12 (std::tanh (0.5)), 1.0e-12);
}

TEST (E02_FracHostBiquadEngine, ResetClearsTheFilterAndTakesAWordAtOnce)
{
    E02_FracHostBiquadEngine engine;
    engine.prepare (48000.0, 512);
    const auto first = enginetest::renderEngine (engine, enginetest::distinctRamp (300));
    engine.reset();
    EXPECT_EQ (enginetest::renderEngine (engine, enginetest::distinctRamp (300)), first);
}

TEST (E02_FracHostBiquadEngine, NonFiniteInputIsTakenAsSilence)
{
    enginetest::expectNonFiniteTakenAsSilence (makeE02, {});
    EngineParams p;
    p.bypPost = 1;
    enginetest::expectNonFiniteTakenAsSilence (makeE02, p);
}

TEST (E02_FracHostBiquadEngine, WorkingRateIsFlooredAt8000)
{
    EngineParams p;
    p.srOver = 5000.0;
    const auto signal = enginetest::distinctRamp (400);
    EXPECT_EQ (enginetest::renderPrepared (makeE02, p, 4000.0, signal), enginetest::renderPrepared (makeE02, p, 8000.0, signal));
}

TEST (E02_FracHostBiquadEngine, ReadsOnlyItsOwnSettingsAndNoSeed)
{
    const auto ramp = enginetest::distinctRamp (500);
    EXPECT_EQ (enginetest::renderPrepared (makeE02, enginetest::withUnreadFieldsMoved ({}), 48000.0, ramp),
               enginetest::renderPrepared (makeE02, {}, 48000.0, ramp));
}

//==============================================================================
// Settings that jump from one sample to the next (a host automating in one-sample blocks).

// The filter as it was built before moved settings glided: coefficients straight from the setting,
// states left as they were. Kept here to show that a steady setting still sounds exactly the same.
struct JumpingBiquad
{
    double b0 = 0.0, b1 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;

    void set (double rate, double cutoff, double res)
    {
        const double fc = std::clamp (cutoff, 30.0, 0.46 * rate);
        const double w = 2.0 * std::numbers::pi * fc / rate;
        const double cosW = std::cos (w);
        const double alpha = std::sin (w) / (2.0 * (6.0 * res * res + 0.7071));
        const double a0 = 1.0 + alpha;
        b0 = (1.0 - cosW) / 2.0 / a0;
        b1 = (1.0 - cosW) / a0;
        a1 = -2.0 * cosW / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b0 * x - a2 * y;
        return y;
    }
};

// The largest output any steady setting can give for words within full scale: the sum of the
// magnitudes of the impulse response, largest at the highest resonance and the lowest corner.
double steadyCeiling (double rate)
{
    double ceiling = 0.0;
    for (double cutoff = 30.0; cutoff < 0.46 * rate; cutoff *= 1.25)
    {
        JumpingBiquad f;
        f.set (rate, cutoff, 1.0);
        double sum = 0.0;
        for (int n = 0; n < static_cast<int> (rate); ++n)
            sum += std::abs (f.process (n == 0 ? 1.0 : 0.0));
        ceiling = std::max (ceiling, sum);
    }
    return ceiling;
}

// A square-like word stream (a driven 110 Hz saw) with corner and resonance drawn anew every sample.
struct JumpRun
{
    double enginePeak = 0.0, jumpingPeak = 0.0;
};

JumpRun runJumps (double rate, uint64_t seed, int seconds)
{
    E02_FracHostBiquadEngine engine;
    engine.prepare (rate, 1);
    JumpingBiquad old;
    EngineParams p;
    p.srOver = 250000.0; // a word every sample
    p.driveDb = 24.0;

    uint64_t state = seed;
    auto draw = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double> (state >> 11) / 9007199254740992.0;
    };

    JumpRun run;
    const double gain = std::pow (10.0, 24.0 / 20.0);
    for (int n = 0; n < seconds * static_cast<int> (rate); ++n)
    {
        if (draw() < 0.5)
        {
            p.cutoff = 25.0 * std::pow (800.0, draw());
            p.res = draw();
            engine.setParams (p);
            old.set (rate, p.cutoff, p.res);
        }
        const double x = 0.25 * (2.0 * std::fmod (110.0 * n / rate, 1.0) - 1.0);
        run.enginePeak = std::max (run.enginePeak, std::abs (engine.processSample (x)));
        run.jumpingPeak = std::max (run.jumpingPeak, std::abs (old.process (quantize12 (std::tanh (gain * x)))));
    }
    return run;
}

TEST (E02_FracHostBiquadEngine, SettingsJumpingEverySampleStayBelowTheSteadyCeiling)
{
    for (const double rate : { 44100.0, 48000.0, 192000.0 })
    {
        const double ceiling = steadyCeiling (rate);
        for (const uint64_t seed : { 1u, 2u })
        {
            const JumpRun run = runJumps (rate, seed, 1);
            EXPECT_LE (run.enginePeak, ceiling) << "rate " << rate << " seed " << seed;
            // The same jumps into coefficients without a glide burst far past it.
            EXPECT_GT (run.jumpingPeak, 2.0 * ceiling) << "rate " << rate << " seed " << seed;
        }
    }
}

TEST (E02_FracHostBiquadEngine, SteadySettingsSoundAsBeforeAndAMovedSettingArrives)
{
    struct Setting { double cutoff, res; };
    const Setting settings[] = { { 25.0, 1.0 }, { 440.0, 0.3 }, { 5000.0, 0.9 }, { 20000.0, 0.0 } };
    const double rate = 48000.0;
    const double gain = std::pow (10.0, 6.0 / 20.0);

    for (const auto& s : settings)
    {
        EngineParams p;
        p.srOver = 250000.0;
        p.driveDb = 6.0;
        p.cutoff = s.cutoff;
        p.res = s.res;

        // Steady from the start: sample for sample the filter without a glide.
        E02_FracHostBiquadEngine steady;
        steady.prepare (rate, 64);
        steady.setParams (p);
        JumpingBiquad reference;
        reference.set (rate, s.cutoff, s.res);

        // Started elsewhere, then moved to the same setting: it glides there and ends on it.
        E02_FracHostBiquadEngine moved;
        moved.prepare (rate, 64);
        EngineParams elsewhere = p;
        elsewhere.cutoff = 20000.0 + 8000.0 - s.cutoff;
        elsewhere.res = 1.0 - s.res;
        moved.setParams (elsewhere);

        double lateDifference = 0.0;
        for (int n = 0; n < 3 * static_cast<int> (rate); ++n)
        {
            if (n == 100)
                moved.setParams (p);
            const double x = 0.4 * std::sin (2.0 * std::numbers::pi * 97.0 * n / rate);
            const double y = steady.processSample (x);
            ASSERT_EQ (y, reference.process (quantize12 (std::tanh (gain * x)))) << "cutoff " << s.cutoff << " sample " << n;
            const double m = moved.processSample (x);
            if (n > 2 * static_cast<int> (rate))
                lateDifference = std::max (lateDifference, std::abs (m - y));
        }
        EXPECT_LT (lateDifference, 1.0e-9) << "cutoff " << s.cutoff;
    }
}

} // namespace
} // namespace quillmarsh::tz48::engines
