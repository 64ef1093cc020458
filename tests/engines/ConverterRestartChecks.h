#pragma once

#include "EngineTestHelpers.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <vector>

namespace quillmarsh::tz48::enginetest
{

/** An engine prepared at a rate with a settings block given before prepare. */
inline std::unique_ptr<ITz48Engine> preparedEngine (const EngineMaker& make, const EngineParams& params, double sampleRate)
{
    auto engine = make();
    engine->setParams (params);
    engine->prepare (sampleRate, 512);
    return engine;
}

/** A non-finite input sample gives 0 and restarts the engine: what follows it is exactly what a
    freshly prepared engine makes of the rest of the signal. */
inline void expectNonFiniteRestartsEngine (const EngineMaker& make, const EngineParams& params, double sampleRate)
{
    std::vector<double> signal;
    appendSine (signal, 700.0, sampleRate, 3000, 0.8);
    const size_t cuts[] = { 1000, 2000, 2001 };
    signal[cuts[0]] = std::numeric_limits<double>::quiet_NaN();
    signal[cuts[1]] = std::numeric_limits<double>::infinity();
    signal[cuts[2]] = -std::numeric_limits<double>::infinity();

    auto engine = preparedEngine (make, params, sampleRate);
    const std::vector<double> output = renderEngine (*engine, signal);
    expectFiniteAndBounded (output, smokeBound, "around non-finite input");

    for (const size_t cut : cuts)
        EXPECT_EQ (output[cut], 0.0) << "at sample " << cut;

    // The stretch after each restart against a fresh engine fed the same stretch.
    const size_t stretches[][2] = { { cuts[0] + 1, cuts[1] }, { cuts[2] + 1, signal.size() } };
    for (const auto& stretch : stretches)
    {
        auto fresh = preparedEngine (make, params, sampleRate);
        const std::vector<double> part (signal.begin() + static_cast<long> (stretch[0]), signal.begin() + static_cast<long> (stretch[1]));
        const std::vector<double> actual (output.begin() + static_cast<long> (stretch[0]), output.begin() + static_cast<long> (stretch[1]));
        expectSameSamples (renderEngine (*fresh, part), actual, "after restart");
    }
}

/** Amplitude of the component of a signal at one frequency, by correlation over [start, end). */
inline double toneAmplitude (const std::vector<double>& signal, double frequency, double sampleRate, size_t start, size_t end)
{
    double re = 0.0, im = 0.0;
    for (size_t n = start; n < end; ++n)
    {
        const double w = 2.0 * std::numbers::pi * frequency * static_cast<double> (n) / sampleRate;
        re += signal[n] * std::sin (w);
        im += signal[n] * std::cos (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (end - start);
}

/** Finite samples of any size, up to the largest double, leave nothing stuck: after a second the
    engine plays a sine as it would have without them. */
inline void expectRecoversFromHugeInput (const EngineMaker& make, const EngineParams& params, double sampleRate)
{
    const double big = std::numeric_limits<double>::max();
    const size_t length = static_cast<size_t> (1.5 * sampleRate);
    std::vector<double> clean;
    appendSine (clean, 440.0, sampleRate, static_cast<int> (length), 0.5);

    std::vector<double> dirty = clean;
    const double huge[] = { big, -big, big, 1.0e300, -1.0e300, 1.0e12, -1.0e12, big, -big };
    for (size_t i = 0; i < std::size (huge); ++i)
        dirty[1000 + i] = huge[i];

    auto reference = preparedEngine (make, params, sampleRate);
    auto engine = preparedEngine (make, params, sampleRate);
    const std::vector<double> expected = renderEngine (*reference, clean);
    const std::vector<double> actual = renderEngine (*engine, dirty);
    expectFiniteAndBounded (actual, 1000.0, "with huge input");

    const size_t tail = static_cast<size_t> (sampleRate);
    const double want = toneAmplitude (expected, 440.0, sampleRate, tail, length);
    const double got = toneAmplitude (actual, 440.0, sampleRate, tail, length);
    EXPECT_GT (want, 0.1);
    EXPECT_NEAR (got, want, 0.01 * want);
}

/** Inputs at and far beyond full scale, up to the largest double, play the rail of their own sign
    (front end transparent, output filter bypassed, factor 1 at 192 kHz so the word itself is heard). */
inline void expectHugeInputsKeepTheirSign (const EngineMaker& make, std::initializer_list<uint8_t> profiles)
{
    EngineParams p;
    p.bypAaf = 1;
    p.bypPost = 1;
    for (const uint8_t hw : profiles)
    {
        p.hw = hw;
        for (const double x : { 1.0, 1.0e6, 3.0e9, 1.0e300, std::numeric_limits<double>::max() })
        {
            SCOPED_TRACE (::testing::Message() << "profile " << int (hw) << " input " << x);
            EXPECT_GT (renderPrepared (make, p, 192000.0, { x, x })[1], 0.98);
            EXPECT_LT (renderPrepared (make, p, 192000.0, { -x, -x })[1], -0.98);
        }
    }
}

} // namespace quillmarsh::tz48::enginetest
