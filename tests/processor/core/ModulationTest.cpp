/*
 * Checks the two helpers behind the core's modulation. modulatedParams takes base EngineParams
 * plus an envelope level, a gate value and a modulator value, and returns a copy with the filter
 * corner, converter settings and grit moved. advanceModulator steps a ModulatorState by 16
 * samples' worth of phase and returns the modulator's new value. Expected numbers are worked out
 * by hand from converterProfiles, the default settings and the SplitMix step, so a change in
 * either formula shows up as a numeric mismatch.
 */
#include "processor/core/Modulation.h"

#include "engines/blocks/RandomStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{

// Exact equality, so "unchanged" here means bit-identical; the modulation amounts modDepth,
// envFilterSt and decayGrit are not among the compared fields.
bool sameSettings (const EngineParams& a, const EngineParams& b)
{
    return a.hw == b.hw && a.driveDb == b.driveDb && a.outTrimDb == b.outTrimDb && a.srOver == b.srOver
        && a.pitchSt == b.pitchSt && a.convTol == b.convTol && a.jitter == b.jitter && a.glitch == b.glitch
        && a.cutoff == b.cutoff && a.res == b.res && a.mf6Ratio == b.mf6Ratio && a.phFold == b.phFold
        && a.phBits == b.phBits && a.phQuant == b.phQuant && a.phGlitch == b.phGlitch && a.phSinc == b.phSinc
        && a.unitSeed == b.unitSeed && a.mix == b.mix;
}

// With every modulation amount left at its default, no envelope, gate or modulator value changes
// any compared field.
TEST (ModulatedParams, NoModulationAmountsLeaveTheSettingsAlone)
{
    EngineParams in;
    in.cutoff = 5000.0;
    for (double env : { 0.0, 0.5, 1.0 })
        for (double mod : { -1.0, 0.0, 1.0 })
            EXPECT_TRUE (sameSettings (modulatedParams (in, env, 1.0, mod), in));
}

TEST (ModulatedParams, EnvelopeSweepsTheCornerFromItsStockValue)
{
    EngineParams in; // cutoff -1: profile 1's corner
    in.envFilterSt = 12.0;
    const EngineParams p = modulatedParams (in, 0.5, 0.0, 0.0);
    // An envelope of 0.5 times 12 semitones is 6 semitones, half an octave, hence exp2 (0.5) on
    // the stock corner.
    EXPECT_NEAR (p.cutoff, converterProfiles[1].outputCornerHz * std::exp2 (0.5), 1e-6);

    in.cutoff = 15000.0;
    in.envFilterSt = 48.0;
    // 15000 Hz raised 48 semitones would be 240000 Hz and clamps to 20000; 2000 Hz lowered 96
    // semitones would be about 7.8 Hz and clamps to 25.
    EXPECT_EQ (modulatedParams (in, 1.0, 0.0, 0.0).cutoff, 20000.0);
    in.cutoff = 2000.0;
    in.envFilterSt = -96.0;
    EXPECT_EQ (modulatedParams (in, 1.0, 0.0, 0.0).cutoff, 25.0);
}

TEST (ModulatedParams, ModulatorMovesConverterSettings)
{
    EngineParams in;
    in.modDepth = 0.5;

    const EngineParams up = modulatedParams (in, 0.0, 0.0, 1.0); // d = 0.5
    // Against the default ratio 50 and 12 bits, d 0.5 lowers the ratio by 9, moves the fold to
    // 1.375 and removes 1.6 bits; downward movement is symmetric about 50 and about a fold of 1.
    EXPECT_NEAR (up.mf6Ratio, 50.0 - 9.0, 1e-12);
    EXPECT_NEAR (up.phFold, 1.375, 1e-12);
    EXPECT_NEAR (up.phBits, 12.0 - 1.6, 1e-12);
    // The unset cutoff means profile 1's stock corner, which rises 9 semitones at d 0.5.
    EXPECT_NEAR (up.cutoff, converterProfiles[1].outputCornerHz * std::exp2 (9.0 / 12.0), 1e-6);

    // Downward: ratio up, fold down, bits untouched.
    const EngineParams down = modulatedParams (in, 0.0, 0.0, -1.0);
    EXPECT_NEAR (down.mf6Ratio, 59.0, 1e-12);
    EXPECT_NEAR (down.phFold, 0.625, 1e-12);
    EXPECT_EQ (down.phBits, 12.0);
}

TEST (ModulatedParams, DecayGritBothDirections)
{
    EngineParams in;
    in.decayGrit = 1.0;
    in.phGlitch = 1.5;
    in.glitch = 0.7;
    // Gate open, envelope quiet: full grit.
    const EngineParams tail = modulatedParams (in, 0.0, 1.0, 0.0);
    // Full positive grit with the gate open takes the bits from 12 to 5, sets the quantiser to 3
    // and doubles phGlitch from 1.5 to 3.
    EXPECT_NEAR (tail.phBits, 5.0, 1e-12);
    EXPECT_NEAR (tail.phQuant, 3.0, 1e-12);
    EXPECT_NEAR (tail.phGlitch, 3.0, 1e-12);
    EXPECT_EQ (tail.glitch, tail.phGlitch);
    // Gate closed: nothing moves except glitch following the (unchanged) glitch weight.
    const EngineParams closed = modulatedParams (in, 0.0, 0.0, 0.0);
    EXPECT_EQ (closed.phBits, 12.0);
    EXPECT_EQ (closed.glitch, 1.5);

    in.decayGrit = -0.5;
    // Negative grit reacts to a loud envelope even with the gate at 0: g is 0.5 here, and glitch
    // keeps its own 0.7 instead of copying phGlitch.
    const EngineParams loud = modulatedParams (in, 1.0, 0.0, 0.0); // g = 0.5
    EXPECT_NEAR (loud.phBits, 12.0 - 2.75, 1e-12);
    EXPECT_NEAR (loud.phFold, 1.75, 1e-12);
    EXPECT_NEAR (loud.phQuant, 1.9, 1e-12);
    EXPECT_EQ (loud.glitch, 0.7);
}

TEST (ModulatedParams, NonFiniteControlSignalsMoveNothing)
{
    EngineParams in;
    in.modDepth = 0.5;
    in.envFilterSt = 12.0;
    in.decayGrit = 0.5;
    // A NaN envelope, an infinite gate and a NaN modulator give the same result as passing zeros.
    const EngineParams p = modulatedParams (in, std::nan (""), INFINITY, std::nan (""));
    EXPECT_TRUE (sameSettings (p, modulatedParams (in, 0.0, 0.0, 0.0)));
}

TEST (AdvanceModulator, TempoLockedDivisions)
{
    struct Case
    {
        double rate;
        double bpm;
        double cyclesPerBeat;
        double effectiveBpm;
    };
    // Wave 3 locks to tempo: rate 16 maps to 8 cycles per beat and 0.05 to 1/8, rates beyond
    // either end clamp, and tempo clamps to 35..260. The last rate sits 4/7 of the way along the
    // logarithmic 0.05-to-16 travel (16 / 0.05 = 320) and gives 4/3 cycles per beat.
    const Case cases[] = {
        { 16.0, 120.0, 8.0, 120.0 },   // top of the travel
        { 20.0, 120.0, 8.0, 120.0 },   // clamped rate
        { 0.05, 120.0, 0.125, 120.0 }, // one cycle per eight beats
        { 0.01, 120.0, 0.125, 120.0 },
        { 16.0, 300.0, 8.0, 260.0 },   // tempo clamped
        { 16.0, 10.0, 8.0, 35.0 },
        { 0.05 * std::pow (320.0, 4.0 / 7.0), 93.0, 1.333333333, 93.0 },
    };
    for (const Case& c : cases)
    {
        ModulatorState s;
        advanceModulator (s, c.rate, 3, c.bpm, 48000.0);
        // At 120 BPM and 8 cycles per beat the modulator runs at 16 Hz, so one 16-sample step at
        // 48 kHz moves the phase by 16 * 16 / 48000, about 0.00533.
        EXPECT_NEAR (s.phase, c.effectiveBpm / 60.0 * c.cyclesPerBeat * 16.0 / 48000.0, 1e-12) << c.rate << " " << c.bpm;
    }
}

TEST (AdvanceModulator, FreeRunningWavesAndRates)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        ModulatorState s;
        const double v = advanceModulator (s, 2.0, 0, 120.0, rate);
        EXPECT_NEAR (s.phase, 2.0 * 16.0 / rate, 1e-15);
        // The returned value is the sine of the new phase, not the old one.
        EXPECT_NEAR (v, std::sin (2.0 * std::numbers::pi * s.phase), 1e-12);
    }

    ModulatorState tri;
    tri.phase = 0.25 - 1.2 * 16.0 / 48000.0;
    // Each start phase lands one step short of 0.25, 0.75 and 0.5, so the triangle reads 0, 0 and
    // its peak of 1 at those points.
    EXPECT_NEAR (advanceModulator (tri, 1.2, 1, 120.0, 48000.0), 0.0, 1e-9);
    tri.phase = 0.75 - 1.2 * 16.0 / 48000.0;
    EXPECT_NEAR (advanceModulator (tri, 1.2, 1, 120.0, 48000.0), 0.0, 1e-9);
    tri.phase = 0.5 - 1.2 * 16.0 / 48000.0;
    EXPECT_NEAR (advanceModulator (tri, 1.2, 1, 120.0, 48000.0), 1.0, 1e-9);

    // A rate below the working floor counts as 8000 Hz.
    ModulatorState low;
    advanceModulator (low, 1.0, 0, 120.0, 100.0);
    EXPECT_NEAR (low.phase, 16.0 / 8000.0, 1e-15);
}

TEST (AdvanceModulator, SampleAndHoldDrawsOncePerCycleFromSplitMix)
{
    ModulatorState s;
    s.phase = 0.999;
    s.heldValue = 0.35;
    const double v = advanceModulator (s, 20.0, 2, 120.0, 48000.0);
    // 0.999 plus 20 * 16 / 48000 passes 1, so the phase wraps once and exactly one draw is made:
    // the state advances by one SplitMix increment from modulatorSeed, and the mixed bits are
    // mapped to -1..1.
    const uint64_t expectedState = modulatorSeed + 0x9E3779B97F4A7C15ull;
    EXPECT_EQ (s.rngState, expectedState);
    EXPECT_EQ (v, unitFromBits (splitMix64Mix (expectedState)) * 2.0 - 1.0);
    EXPECT_LT (s.phase, 1.0);
    EXPECT_GE (s.phase, 0.0);

    // No wrap: the held value stays.
    const double again = advanceModulator (s, 20.0, 2, 120.0, 48000.0);
    EXPECT_EQ (again, v);
    EXPECT_EQ (s.rngState, expectedState);
}

TEST (AdvanceModulator, NonFiniteInputsKeepTheModulatorFinite)
{
    ModulatorState s;
    for (int i = 0; i < 100; ++i)
    {
        // i & 3 cycles through all four wave shapes across the 100 steps.
        const double v = advanceModulator (s, std::nan (""), i & 3, std::nan (""), std::nan (""));
        ASSERT_TRUE (std::isfinite (v));
        ASSERT_TRUE (std::isfinite (s.phase));
    }
    s.phase = std::nan ("");
    EXPECT_TRUE (std::isfinite (advanceModulator (s, 1.0, 0, 120.0, 48000.0)));
}

} // namespace
} // namespace quillmarsh::tz48
