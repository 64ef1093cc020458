#pragma once

#include "engines/ITz48Engine.h"
#include "engines/blocks/RandomStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace quillmarsh::tz48::enginetest
{

/** Builds a fresh, unprepared engine. */
using EngineMaker = std::function<std::unique_ptr<ITz48Engine>()>;

/** Runs a whole input through an engine, feeding the previous input as the other channel. */
inline std::vector<double> renderEngine (ITz48Engine& engine, const std::vector<double>& input)
{
    std::vector<double> output;
    output.reserve (input.size());
    double other = 0.0;
    for (const double x : input)
    {
        engine.setCrosstalkInput (other);
        output.push_back (engine.processSample (x));
        other = std::isfinite (x) ? 0.5 * x : 0.0;
    }
    return output;
}

/** Appends a full-scale sine. */
inline void appendSine (std::vector<double>& signal, double frequency, double sampleRate, int length, double amplitude = 1.0)
{
    for (int n = 0; n < length; ++n)
        signal.push_back (amplitude * std::sin (2.0 * std::numbers::pi * frequency * n / sampleRate));
}

/** The smoke programme: silence, full-scale sines from bass to near Nyquist, full-scale noise, and
    isolated non-finite samples inside a sine, followed by silence to show nothing stuck. */
inline std::vector<double> smokeProgramme (double sampleRate)
{
    std::vector<double> signal (512, 0.0);
    appendSine (signal, 50.0, sampleRate, 1024);
    appendSine (signal, 1000.0, sampleRate, 768);
    appendSine (signal, 9000.0, sampleRate, 512);
    appendSine (signal, 0.45 * sampleRate, sampleRate, 512);

    RandomStream noise;
    noise.seed (0x5EED);
    for (int n = 0; n < 1024; ++n)
        signal.push_back (noise.nextBipolar());

    const size_t start = signal.size();
    appendSine (signal, 440.0, sampleRate, 1536);
    signal[start + 300] = std::numeric_limits<double>::quiet_NaN();
    signal[start + 800] = std::numeric_limits<double>::infinity();
    signal[start + 1300] = -std::numeric_limits<double>::infinity();

    signal.insert (signal.end(), 1024, 0.0);
    return signal;
}

/** Every sample is finite and within `bound`. */
inline void expectFiniteAndBounded (const std::vector<double>& output, double bound, const char* what)
{
    for (size_t n = 0; n < output.size(); ++n)
    {
        if (! std::isfinite (output[n]) || std::abs (output[n]) > bound)
        {
            ADD_FAILURE() << what << ": sample " << n << " is " << output[n] << " (bound " << bound << ")";
            return;
        }
    }
}

/** Two renders agree sample for sample (NaN matching NaN). */
inline void expectSameSamples (const std::vector<double>& expected, const std::vector<double>& actual, const char* what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;
    for (size_t n = 0; n < expected.size(); ++n)
    {
        if (actual[n] != expected[n] && ! (std::isnan (actual[n]) && std::isnan (expected[n])))
        {
            ADD_FAILURE() << what << ": sample " << n << " is " << actual[n] << " instead of " << expected[n];
            return;
        }
    }
}

/** Peak of an engine at unity drive and trim on full-scale signals: no converter model may add more
    than 18 dB. */
inline constexpr double smokeBound = 8.0;

/** Settings at the edges of every range; only finiteness and a loose bound are asked of them. */
inline EngineParams extremeParams (uint8_t hw)
{
    EngineParams p;
    p.hw = hw;
    p.driveDb = 48.0;
    p.pitchSt = -48.0;
    p.srOver = 250000.0;
    p.hot45 = 1;
    p.convTol = 10.0;
    p.jitter = 10.0;
    p.glitch = 10.0;
    p.bleed = 10.0;
    p.cutoff = 400000.0;
    p.res = 1.0;
    p.noise = 10.0;
    p.msbTrim = 64.0;
    p.mf6Ratio = 1000.0;
    p.opSlew = 1000.0;
    p.phBits = 1.0;
    return p;
}

/** Feeds the smoke programme on every profile at 44.1, 48, 96 and 192 kHz: output finite and
    bounded, and bit-identical after `reset` with deterministic mode on. A settings block with every
    field at the edge of its range must keep the output finite. */
inline void expectEngineSurvivesSmoke (const EngineMaker& make)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const std::vector<double> programme = smokeProgramme (sampleRate);

        for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
        {
            SCOPED_TRACE (::testing::Message() << "rate " << sampleRate << ", profile " << int (hw));

            auto engine = make();
            EngineParams params;
            params.hw = hw;
            params.detLock = 1;
            engine->setParams (params);
            engine->prepare (sampleRate, 512);

            const std::vector<double> first = renderEngine (*engine, programme);
            expectFiniteAndBounded (first, smokeBound, "first run");

            engine->reset();
            expectSameSamples (first, renderEngine (*engine, programme), "after reset");

            engine->setParams (extremeParams (hw));
            engine->reset();
            expectFiniteAndBounded (renderEngine (*engine, programme), 1000.0, "extreme settings");
        }
    }
}

/** Every real field of a settings block set to NaN or infinity: each engine must take its defaults. */
inline EngineParams nonFiniteParams (uint8_t hw)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EngineParams p;
    p.hw = hw;
    for (double* field : { &p.driveDb, &p.srOver, &p.convTol, &p.glitch, &p.bleed, &p.res, &p.msbTrim, &p.opSlew,
                           &p.envFilterSt, &p.decayGrit, &p.modDepth, &p.phClean, &p.phFold, &p.phGlitch, &p.phBits })
        *field = nan;
    for (double* field : { &p.outTrimDb, &p.pitchSt, &p.jitter, &p.crosstalkIn, &p.cutoff, &p.noise, &p.mf6Ratio,
                           &p.mix, &p.envRelMs, &p.modRate, &p.seqSwing, &p.phSinc, &p.phQuant, &p.phMorph })
        *field = inf;
    return p;
}

/** A non-finite input sample acts exactly like a silent one, before and after it. */
inline void expectNonFiniteTakenAsSilence (const EngineMaker& make, const EngineParams& params)
{
    std::vector<double> clean;
    appendSine (clean, 700.0, 48000.0, 1200, 0.8);
    for (const size_t at : { size_t (0), size_t (301), size_t (302), size_t (777) })
        clean[at] = 0.0;

    std::vector<double> dirty = clean;
    dirty[0] = std::numeric_limits<double>::quiet_NaN();
    dirty[301] = std::numeric_limits<double>::infinity();
    dirty[302] = -std::numeric_limits<double>::infinity();
    dirty[777] = std::numeric_limits<double>::quiet_NaN();

    auto a = make();
    auto b = make();
    for (auto* engine : { a.get(), b.get() })
    {
        engine->setParams (params);
        engine->prepare (48000.0, 512);
    }

    expectSameSamples (renderEngine (*a, clean), renderEngine (*b, dirty), "non-finite input");
}

/** Output of an engine prepared at one rate (declared ahead of its first use). */
inline std::vector<double> renderPrepared (const EngineMaker& make, const EngineParams& params, double sampleRate,
                                           const std::vector<double>& input);

/** Settings that are not finite act as the defaults on every profile, whichever call brings them. */
inline void expectNonFiniteSettingsActAsDefaults (const EngineMaker& make)
{
    const std::vector<double> programme = smokeProgramme (48000.0);
    for (uint8_t hw = 0; hw < numConverterProfiles; ++hw)
    {
        SCOPED_TRACE (::testing::Message() << "profile " << int (hw));
        EngineParams defaults;
        defaults.hw = hw;
        expectSameSamples (renderPrepared (make, defaults, 48000.0, programme),
                           renderPrepared (make, nonFiniteParams (hw), 48000.0, programme), "before prepare");

        // The same block arriving after prepare, as modulation does.
        auto engine = make();
        engine->setParams (defaults);
        engine->prepare (48000.0, 512);
        engine->setParams (nonFiniteParams (hw));
        expectSameSamples (renderPrepared (make, defaults, 48000.0, programme), renderEngine (*engine, programme), "after prepare");
    }
}

/** Output of an engine prepared at one rate for a signal, with a settings block. */
inline std::vector<double> renderPrepared (const EngineMaker& make, const EngineParams& params, double sampleRate,
                                           const std::vector<double>& input)
{
    auto engine = make();
    engine->setParams (params);
    engine->prepare (sampleRate, 512);
    return renderEngine (*engine, input);
}

/** A non-finite sample at position `at` of the input comes out as silence and restarts the engine:
    every later output is exactly what a freshly prepared engine makes of the rest of the input. */
inline void expectNonFiniteSampleRestartsEngine (const EngineMaker& make, const EngineParams& params, double sampleRate,
                                                 std::vector<double> input, size_t at, double bad)
{
    input[at] = bad;
    const auto y = renderPrepared (make, params, sampleRate, input);
    EXPECT_EQ (y[at], 0.0);

    const std::vector<double> rest (input.begin() + static_cast<std::ptrdiff_t> (at) + 1, input.end());
    const auto fresh = renderPrepared (make, params, sampleRate, rest);
    expectSameSamples (fresh, std::vector<double> (y.begin() + static_cast<std::ptrdiff_t> (at) + 1, y.end()), "after the sample");
}

/** A unit prepared at a rate and then given its settings, as the racks do, so the unit's own
    ladders apply. Made on the heap: some units are too large for the stack. */
template <typename Engine>
std::unique_ptr<Engine> preparedThenSet (const EngineParams& params, double sampleRate)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (sampleRate, 512);
    engine->setParams (params);
    return engine;
}

/** Half a 440 Hz sine at 0.7, then half seeded uniform noise at 0.5. */
inline std::vector<double> sineAndNoise (double sampleRate, int length)
{
    std::vector<double> signal;
    appendSine (signal, 440.0, sampleRate, length / 2, 0.7);
    RandomStream noise;
    noise.seed (0xC0FFEE);
    for (int n = length / 2; n < length; ++n)
        signal.push_back (0.5 * noise.nextBipolar());
    return signal;
}

/** After playing `before`, a NaN or infinite sample comes out as silence and resets the unit: it
    then plays `after` exactly as a fresh unit does. `checkAfterReset` sees the unit right after the
    bad sample. */
template <typename Engine, typename Check>
void expectNonFiniteInputStartsFresh (const EngineParams& params, double sampleRate, const std::vector<double>& before,
                                      const std::vector<double>& after, Check&& checkAfterReset)
{
    for (const double bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (::testing::Message() << "sample " << bad);
        auto disturbed = preparedThenSet<Engine> (params, sampleRate);
        renderEngine (*disturbed, before);
        EXPECT_EQ (disturbed->processSample (bad), 0.0);
        checkAfterReset (*disturbed);

        auto fresh = preparedThenSet<Engine> (params, sampleRate);
        expectSameSamples (renderEngine (*fresh, after), renderEngine (*disturbed, after), "after the non-finite sample");
    }
}

/** A settings block with every field that none of the host-rate reference engines reads moved far
    from its default, the unit seed included. */
inline EngineParams withUnreadFieldsMoved (EngineParams p)
{
    p.convTol = 7.0;
    p.jitter = 9.0;
    p.glitch = 8.0;
    p.crosstalkIn = 0.7;
    p.bleed = 6.0;
    p.chanMode = 2;
    p.s440 = 1;
    p.twoPole = 1;
    p.noise = 10.0;
    p.detLock = 0;
    p.unitSeed = 0xFEEDFACECAFEBEEFull;
    p.msbTrim = -40.0;
    p.mf6Ratio = 100.0;
    p.opSlew = 30.0;
    p.mix = 0.2;
    p.autoComp = 1;
    p.envFilterSt = 24.0;
    p.modDepth = 1.0;
    p.phSinc = 0.0;
    p.phBits = 8.0;
    return p;
}

/** A ramp whose consecutive samples quantise to different 12-bit words. */
inline std::vector<double> distinctRamp (int length)
{
    std::vector<double> ramp;
    for (int n = 0; n < length; ++n)
        ramp.push_back (-0.99 + 1.95 * n / length);
    return ramp;
}

/** Gain in dB of an engine for a sine of one frequency, measured by correlation over whole
    cycles after the engine has settled. */
inline double sineGainDb (const EngineMaker& make, const EngineParams& params, double sampleRate, double frequency, double amplitude)
{
    const int settle = static_cast<int> (0.1 * sampleRate);
    const double cycles = std::max (50.0, std::round (0.2 * frequency));
    const int length = static_cast<int> (std::lround (cycles * sampleRate / frequency));

    std::vector<double> input;
    appendSine (input, frequency, sampleRate, settle + length, amplitude);
    const std::vector<double> output = renderPrepared (make, params, sampleRate, input);

    double re = 0.0, im = 0.0;
    for (int n = settle; n < settle + length; ++n)
    {
        const double w = 2.0 * std::numbers::pi * frequency * n / sampleRate;
        re += output[static_cast<size_t> (n)] * std::sin (w);
        im += output[static_cast<size_t> (n)] * std::cos (w);
    }
    const double measured = 2.0 * std::sqrt (re * re + im * im) / length;
    return 20.0 * std::log10 (measured / amplitude);
}

} // namespace quillmarsh::tz48::enginetest
