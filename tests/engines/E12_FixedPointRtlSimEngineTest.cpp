/*
 * Tests E12_FixedPointRtlSimEngine: stored top and bottom codes, converter word timing in a 32.32
 * phase accumulator, the Q14 output pole, limits on extreme rates and settings, and recovery from
 * non-finite input. Local helpers derive expectations outside the engine. storedValue maps a
 * 16-bit sample to its 12-bit code and asks encodeConverterWord for the stored value. sawtooth
 * builds input whose words keep changing, and changes counts output transitions. Tests read
 * samplingIncrement, playbackIncrement and outputPoleCoefficient after calling setParams and then
 * prepare.
 */
#include "EngineTestHelpers.h"

#include "engines/E12_FixedPointRtlSimEngine.h"
#include "engines/blocks/ConverterWord.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace quillmarsh::tz48::engines
{
namespace
{

std::unique_ptr<ITz48Engine> makeE12() { return std::make_unique<E12_FixedPointRtlSimEngine>(); }

// 2^32 is one full converter word in the 32.32 increments, so increment / phaseOne gives words per
// host sample.
constexpr double phaseOne = 4294967296.0;

/** The value the machine stores for a conversion of a 16-bit sample. */
double storedValue (uint8_t hw, int32_t sample16)
{
    // A zero starting state stands for a freshly started encoder.
    double state = 0.0;
    // Drops the low four bits and adds 2048: 32767 >> 4 = 2047 gives code 4095, and −32768 >> 4 =
    // −2048 gives code 0.
    const auto code = static_cast<uint16_t> ((sample16 >> 4) + 2048);
    return encodeConverterWord (state, profileFor (hw).encoderKind, code, sample16).value / 32768.0;
}

/** A sawtooth in 1/1024 steps: every converter word differs from the one before. */
std::vector<double> sawtooth (size_t length)
{
    std::vector<double> saw;
    for (size_t n = 0; n < length; ++n)
        saw.push_back ((static_cast<double> (n % 1000) - 500.0) / 1024.0);
    return saw;
}

size_t changes (const std::vector<double>& y)
{
    size_t count = 0;
    // Counts transitions between neighbouring samples. With the filter bypassed, each transition
    // marks a newly played word.
    for (size_t n = 1; n < y.size(); ++n)
        count += y[n] != y[n - 1] ? 1u : 0u;
    return count;
}

TEST (E12_FixedPointRtlSimEngine, FullScaleInputPlaysTheTopCodeAndHugeInputsDoNotWrap)
{
    // Profile 6 is left out: its predictive encoding only approaches the top value.
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
    {
        if (hw == 6)
            continue;
        SCOPED_TRACE (::testing::Message() << "hw " << int (hw));
        EngineParams p;
        p.hw = hw;
        p.bypPost = 1;
        // Derived from the profile's encoder kind rather than hard-coded, so every profile is
        // checked against its own stored layout.
        const double top = storedValue (hw, 32767);
        const double bottom = storedValue (hw, -32768);
        EXPECT_EQ (enginetest::renderPrepared (makeE12, p, 48000.0, std::vector<double> (200, 1.0)).back(), top);
        // ±1e300 must clip to the end codes instead of wrapping round a fixed-point register.
        EXPECT_EQ (enginetest::renderPrepared (makeE12, p, 48000.0, std::vector<double> (200, 1.0e300)).back(), top);
        EXPECT_EQ (enginetest::renderPrepared (makeE12, p, 48000.0, std::vector<double> (200, -1.0e300)).back(), bottom);

        // 48 dB of drive on 3e18 makes a far larger product, which must still clip to the top
        // code.
        p.driveDb = 48.0;
        EXPECT_EQ (enginetest::renderPrepared (makeE12, p, 48000.0, std::vector<double> (200, 3.0e18)).back(), top);
    }
    // 32752 = 2047 × 16.
    EXPECT_EQ (storedValue (1, 32767), 32752.0 / 32768.0); // code 4095
}

TEST (E12_FixedPointRtlSimEngine, WritesWordsAtTheConverterRate)
{
    E12_FixedPointRtlSimEngine engine;
    EngineParams p;
    p.bypPost = 1;
    engine.setParams (p);
    engine.prepare (48000.0, 512);
    // 10000000 / 384 ≈ 26041.67 words a second over 48000 host samples gives about 0.5425 words
    // per sample, scaled by 2^32.
    EXPECT_EQ (engine.samplingIncrement(), static_cast<uint64_t> (std::llround (10000000.0 / 384.0 / 48000.0 * phaseOne)));
    EXPECT_EQ (engine.playbackIncrement(), engine.samplingIncrement());

    // Ten seconds from the quarter-word start phase: 26041.666667 words a second, about 54 % of the
    // samples. The played word changes at every tick but the second, which repeats the first word
    // that the memory copied ahead of the reader.
    const uint64_t length = 480000;
    // The phase starts at 2^30, a quarter word. Shifting start plus length × increment down by 32
    // counts the whole words crossed. 480000 × ~2.33e9 ≈ 1.1e15 fits in 64 bits.
    const uint64_t ticks = ((uint64_t { 1 } << 30) + length * engine.samplingIncrement()) >> 32;
    EXPECT_NEAR (static_cast<double> (ticks) / 10.0, 26041.666667, 0.1);

    std::vector<double> y;
    y.reserve (length);
    for (const double x : sawtooth (length))
        y.push_back (engine.processSample (x));
    EXPECT_EQ (changes (y), ticks - 1);

    // With the converter at the host rate, one word per sample.
    p.hw = 3; // 8 MHz / 200 = 40 kHz
    engine.setParams (p);
    engine.prepare (40000.0, 512);
    // 40 kHz over 40 kHz is one word per host sample, exactly 2^32.
    EXPECT_EQ (engine.samplingIncrement(), uint64_t { 1 } << 32);
}

// A cutoff at a host rate, and the cutoff whose coefficient it must equal.
struct PoleCase
{
    double rate;
    double cutoff;
    double sameAs;
};

TEST (E12_FixedPointRtlSimEngine, OutputPoleCornerIsLimitedAndTheCoefficientBounded)
{
    const PoleCase cases[] = {
        { 48000.0, 20.0, 40.0 },       // raised to 40 Hz
        { 48000.0, 10.0, 8800.0 },     // 15 Hz and below select the profile's corner
        { 48000.0, 30000.0, 21600.0 }, // limited to 0.45 x the host rate
        { 96000.0, 60000.0, 43200.0 },
    };
    for (const auto& c : cases)
    {
        // a gets the requested cutoff and b the expected one, so equal coefficients show the limit
        // was applied.
        E12_FixedPointRtlSimEngine a, b;
        EngineParams p;
        p.cutoff = c.cutoff;
        a.setParams (p);
        a.prepare (c.rate, 512);
        p.cutoff = c.sameAs;
        b.setParams (p);
        b.prepare (c.rate, 512);
        EXPECT_EQ (a.outputPoleCoefficient(), b.outputPoleCoefficient()) << c.cutoff;
    }

    E12_FixedPointRtlSimEngine engine;
    engine.prepare (48000.0, 512);
    // Q14 one-pole coefficient: (1 − e^(−2π·8800/48000)) × 16384 ≈ 0.684 × 16384 ≈ 11206, where
    // 8800 Hz is the default profile's corner.
    EXPECT_EQ (engine.outputPoleCoefficient(), std::llround ((1.0 - std::exp (-2.0 * std::numbers::pi * 8800.0 / 48000.0)) * 16384.0));
    engine.prepare (1.0e12, 512);
    // 2π·8800/1e12 ≈ 5.5e-8, which would round to 0; the engine keeps 1 instead.
    EXPECT_EQ (engine.outputPoleCoefficient(), 1); // a very low corner still moves the state
    engine.prepare (8000.0, 512);
    // At 8 kHz the corner is held to 0.45 × 8000 = 3600 Hz, and the coefficient may not exceed
    // 16384, which is 1.0 in Q14.
    EXPECT_LE (engine.outputPoleCoefficient(), 16384);
}

TEST (E12_FixedPointRtlSimEngine, OutputPoleSettlesOnThePlayedValue)
{
    for (const uint8_t hw : { uint8_t (1), uint8_t (2), uint8_t (4) })
    {
        for (const double level : { 0.61, -0.37 })
        {
            EngineParams p;
            p.hw = hw;
            p.outTrimDb = 3.0;
            // 4000 constant samples with a 3 dB output trim, long enough for the pole to settle.
            const auto y = enginetest::renderPrepared (makeE12, p, 44100.0, std::vector<double> (4000, level));
            // The output is the stored word times the trim. For example, 0.61 × 32768 rounds to
            // 19988, which gives code 3297, and the trim multiplies by 10^(3/20) ≈ 1.4125.
            const double played = storedValue (hw, static_cast<int32_t> (std::llround (level * 32768.0))) * std::pow (10.0, 3.0 / 20.0);
            // 1.5/65536 is three quarters of one 16-bit step, room for the pole's fixed-point
            // rounding.
            EXPECT_NEAR (y.back(), played, 1.5 / 65536.0) << "hw " << int (hw) << " level " << level;
        }
    }
}

TEST (E12_FixedPointRtlSimEngine, NonFiniteOrHugeRatesCannotHangTheRegisterLoops)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    EngineParams worst; // the fastest clock any setting gives: +45 RPM an octave up at 250 kHz
    worst.srOver = 250000.0;
    worst.hot45 = 1;
    worst.pitchSt = 12.0;

    // The host rates cover NaN, both infinities, huge, negative, zero and tiny values, alongside
    // the slowest real rate of 8000.
    const std::vector<double> hostRates { nan, inf, -inf, 1.0e300, -48000.0, 0.0, 1.0e-300, 8000.0 };
    const std::vector<double> overrides { nan, inf, 1.0e300, 250000.0, -5.0 };

    const auto start = std::chrono::steady_clock::now();
    for (const double hostRate : hostRates)
    {
        for (const double srOver : overrides)
        {
            EngineParams p = worst;
            p.srOver = srOver;
            // pitchSt stays at 12 only alongside the 250 kHz override; every other case also gets
            // a NaN pitch.
            p.pitchSt = srOver == 250000.0 ? 12.0 : nan;
            E12_FixedPointRtlSimEngine engine;
            engine.setParams (p);
            engine.prepare (hostRate, 512);
            // maxWordsPerSample << 32 is the cap on the same 32.32 scale as the increments, so
            // each register loop is bounded in words per sample.
            EXPECT_LE (engine.samplingIncrement(), E12_FixedPointRtlSimEngine::maxWordsPerSample << 32);
            EXPECT_LE (engine.playbackIncrement(), E12_FixedPointRtlSimEngine::maxWordsPerSample << 32);
            double y = 0.0;
            for (int n = 0; n < 4000; ++n)
                y = engine.processSample (0.5 * std::sin (0.01 * n));
            EXPECT_TRUE (std::isfinite (y));
        }
    }
    // A 10 s wall-clock limit across all 40 rate and override combinations catches a loop that
    // runs away on a bad increment.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10));

    // The slowest host with the fastest clock stays within the word limit by a wide margin.
    E12_FixedPointRtlSimEngine engine;
    engine.setParams (worst);
    engine.prepare (8000.0, 512);
    // 62.5 words per host sample, that is 500000 words a second at 8 kHz.
    EXPECT_NEAR (static_cast<double> (engine.samplingIncrement()) / phaseOne, 62.5, 1.0e-6);
}

TEST (E12_FixedPointRtlSimEngine, NothingRandomAndNothingAnalogChangesTheOutput)
{
    EngineParams p;
    p.hw = 10;
    p.driveDb = 2.0;
    // The unit seed is left moved as well, so the seed must not change this engine's output
    // either.
    const EngineParams moved = enginetest::withUnreadFieldsMoved (p);

    const auto programme = enginetest::smokeProgramme (48000.0);
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE12, p, 48000.0, programme),
                                enginetest::renderPrepared (makeE12, moved, 48000.0, programme), "moved settings");
}

TEST (E12_FixedPointRtlSimEngine, NonFiniteSampleRestartsTheEngineWhichThenRecovers)
{
    for (const uint8_t hw : { uint8_t (1), uint8_t (6), uint8_t (9), uint8_t (10) })
    {
        SCOPED_TRACE (::testing::Message() << "hw " << int (hw));
        EngineParams p;
        p.hw = hw;
        std::vector<double> input;
        enginetest::appendSine (input, 500.0, 48000.0, 3000, 0.9);
        // The NaN arrives at sample 999 of 3000, for each of the four profiles.
        enginetest::expectNonFiniteSampleRestartsEngine (makeE12, p, 48000.0, input, 999, std::numeric_limits<double>::quiet_NaN());
    }
}

TEST (E12_FixedPointRtlSimEngine, PlaysBeforePrepareAsPreparedAtTheDefaultRate)
{
    const auto programme = enginetest::smokeProgramme (48000.0);
    auto unprepared = makeE12();
    enginetest::expectSameSamples (enginetest::renderPrepared (makeE12, EngineParams {}, 48000.0, programme),
                                   enginetest::renderEngine (*unprepared, programme), "before prepare");
}

TEST (E12_FixedPointRtlSimEngine, SurvivesTheSmokeProgrammeAndNonFiniteSettingsOnEveryProfile)
{
    enginetest::expectEngineSurvivesSmoke (makeE12);
    enginetest::expectNonFiniteSettingsActAsDefaults (makeE12);
}

} // namespace
} // namespace quillmarsh::tz48::engines
