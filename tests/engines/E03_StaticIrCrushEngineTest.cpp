/*
 * Tests the engine that filters the driven input through a fixed input response, quantises it to
 * 12 bits, and filters the word through a fixed output response. Both responses are float tap
 * arrays of responseLength taps. The tests check the taps themselves and each side alone through
 * the two bypass flags. They also cover the DC gain, input past the float range, reset, non-finite
 * input, and that profile, rate and filter settings are ignored.
 */
#include "EngineTestHelpers.h"

#include "engines/E03_StaticIrCrushEngine.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillmarsh::tz48::engines
{
namespace
{

std::unique_ptr<ITz48Engine> makeE03() { return std::make_unique<E03_StaticIrCrushEngine>(); }

using Taps = std::array<float, E03_StaticIrCrushEngine::responseLength>;

double tapSum (const Taps& taps)
{
    // The taps summed in double give the response's gain at DC: about 0.944 for the input taps and
    // 1 for the output taps.
    return std::accumulate (taps.begin(), taps.end(), 0.0, [] (double s, float t) { return s + t; });
}

size_t peakTap (const Taps& taps)
{
    // Index of the tap with the largest magnitude; on a tie, max_element keeps the earlier one.
    return static_cast<size_t> (std::max_element (taps.begin(), taps.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); })
                                - taps.begin());
}

// Expected facts for one response. taps refers to the array the engine returns, so the table
// copies none of it.
struct ResponseFacts
{
    const char* name;
    const Taps& taps;
    double sum;
    size_t peak;
    std::array<float, 12> firstTaps;
    // Expected size of the final tap, checked to within a factor of two either way.
    double lastTapMagnitude;
};

TEST (E03_StaticIrCrushEngine, ResponsesHaveTheirSumsFirstTapsAndDecay)
{
    const ResponseFacts facts[] = {
        { "input", E03_StaticIrCrushEngine::inputResponseTaps(), 0.944066, 2,
          { 0.0633748f, 0.291778f, 0.496795f, 0.306135f, -0.104215f, -0.18572f, 0.0346385f, 0.0992663f, -0.0353843f, -0.0686306f, 0.0289429f, 0.0501185f },
          5.7e-6 },
        { "output", E03_StaticIrCrushEngine::outputResponseTaps(), 1.0, 3,
          { 0.0211857f, 0.115914f, 0.272705f, 0.35866f, 0.276687f, 0.0954978f, -0.0477187f, -0.0865227f, -0.0482584f, 0.00366327f, 0.0277917f, 0.021424f },
          6.0e-10 },
    };

    for (const auto& f : facts)
    {
        SCOPED_TRACE (f.name);
        EXPECT_NEAR (tapSum (f.taps), f.sum, 5.0e-7);
        EXPECT_EQ (peakTap (f.taps), f.peak);
        for (size_t k = 0; k < f.firstTaps.size(); ++k)
            EXPECT_EQ (f.taps[k], f.firstTaps[k]) << "tap " << k;

        // The ringing dies away: every later stretch of eight taps is quieter than the one before.
        auto stretchPeak = [&] (size_t from) {
            float peak = 0.0f;
            for (size_t k = from; k < from + 8; ++k)
                peak = std::max (peak, std::abs (f.taps[k]));
            return peak;
        };
        // Each eight-tap stretch from tap 16 on is compared with the one before it; taps 0 to 7,
        // which hold the peak, serve only as the first reference. The loop stops where a full
        // stretch no longer fits.
        for (size_t from = 16; from + 8 <= f.taps.size(); from += 8)
            EXPECT_LT (stretchPeak (from), stretchPeak (from - 8)) << "taps from " << from;

        EXPECT_GT (std::abs (f.taps.back()), 0.5 * f.lastTapMagnitude);
        EXPECT_LT (std::abs (f.taps.back()), 2.0 * f.lastTapMagnitude);
    }
}

TEST (E03_StaticIrCrushEngine, BothBypassesLeaveTheQuantisedSinglePrecisionInput)
{
    EngineParams p;
    p.bypAaf = 1;
    p.bypPost = 1;
    p.driveDb = 5.0;
    p.outTrimDb = 2.0;
    const double in = std::pow (10.0, 5.0 / 20.0);
    const double out = std::pow (10.0, 2.0 / 20.0);

    RandomStream noise;
    // A fixed seed so the noise, and so the expected words, repeat exactly.
    noise.seed (3);
    std::vector<double> x;
    for (int n = 0; n < 400; ++n)
        x.push_back (0.9 * noise.nextBipolar());
    const auto y = enginetest::renderPrepared (makeE03, p, 48000.0, x);

    // With both filters bypassed, the word is only the drive, a round trip through float, 12-bit
    // quantisation and the trim.
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ (y[n], out * quantize12 (static_cast<double> (static_cast<float> (in * x[n])))) << n;
}

TEST (E03_StaticIrCrushEngine, ImpulseThroughEachSideReproducesItsResponse)
{
    std::vector<double> impulse (100, 0.0);

    // Reconstruction side alone: a half-scale word is exact, so the taps come out scaled by one half.
    EngineParams reconstruction;
    reconstruction.bypAaf = 1;
    impulse[0] = 0.5;
    const auto y = enginetest::renderPrepared (makeE03, reconstruction, 48000.0, impulse);
    const auto& outputTaps = E03_StaticIrCrushEngine::outputResponseTaps();
    for (size_t k = 0; k < impulse.size(); ++k)
        ASSERT_EQ (y[k], k < outputTaps.size() ? static_cast<double> (0.5f * outputTaps[k]) : 0.0) << k;

    // Anti-alias side alone: each tap quantised to 12 bits.
    EngineParams antiAlias;
    antiAlias.bypPost = 1;
    impulse[0] = 1.0;
    const auto z = enginetest::renderPrepared (makeE03, antiAlias, 48000.0, impulse);
    const auto& inputTaps = E03_StaticIrCrushEngine::inputResponseTaps();
    // With the output side bypassed, the unit impulse walks out the input taps one per sample,
    // each quantised as a word.
    for (size_t k = 0; k < inputTaps.size(); ++k)
        ASSERT_EQ (z[k], quantize12 (inputTaps[k])) << k;
}

TEST (E03_StaticIrCrushEngine, DcPassesAtTheInputResponsesGain)
{
    const auto y = enginetest::renderPrepared (makeE03, {}, 48000.0, std::vector<double> (200, 0.25));
    // 0.25 times the input response's DC gain of 0.944066 is about 0.236, then quantised. The
    // output response passes DC unchanged, since its taps sum to 1.
    EXPECT_NEAR (y.back(), quantize12 (0.25 * 0.944066), 1.0e-6);
}

TEST (E03_StaticIrCrushEngine, InputBeyondTheFloatRangeStaysFinite)
{
    // 1e300 lies far past the float range, yet every sample must stay finite.
    const auto y = enginetest::renderPrepared (makeE03, {}, 48000.0, std::vector<double> (200, 1.0e300));
    for (const double v : y)
        ASSERT_TRUE (std::isfinite (v));
    // After 200 samples the output has settled on the top 12-bit word, 2047 / 2048.
    EXPECT_NEAR (y.back(), 2047.0 / 2048.0, 1.0e-6);
}

TEST (E03_StaticIrCrushEngine, ResetClearsBothHistories)
{
    E03_StaticIrCrushEngine engine;
    engine.prepare (48000.0, 512);
    const auto first = enginetest::renderEngine (engine, enginetest::distinctRamp (300));
    engine.reset();
    // A second render after reset must equal the first, sample for sample.
    EXPECT_EQ (enginetest::renderEngine (engine, enginetest::distinctRamp (300)), first);
}

TEST (E03_StaticIrCrushEngine, NonFiniteInputIsTakenAsSilence)
{
    enginetest::expectNonFiniteTakenAsSilence (makeE03, {});
}

TEST (E03_StaticIrCrushEngine, IgnoresTheProfileTheRateAndTheSeed)
{
    // Every setting this engine should ignore is moved, and the host rate also differs: 4000
    // against 96000. The two renders must still be identical.
    EngineParams moved = enginetest::withUnreadFieldsMoved ({});
    moved.hw = 7;
    moved.srOver = 9000.0;
    moved.pitchSt = -7.0;
    moved.cutoff = 3000.0;
    moved.res = 0.9;
    const auto ramp = enginetest::distinctRamp (500);
    EXPECT_EQ (enginetest::renderPrepared (makeE03, moved, 4000.0, ramp), enginetest::renderPrepared (makeE03, {}, 96000.0, ramp));
}

} // namespace
} // namespace quillmarsh::tz48::engines
