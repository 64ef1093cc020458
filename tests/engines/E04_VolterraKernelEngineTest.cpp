/*
 * Tests for the Volterra kernel engine. They check the tap tables it exposes for each order and
 * the clamped 12-bit word it plays when the kernels are bypassed. They also check the DC gain
 * built from the kernel sums, how often a new word appears, and that reset, non-finite input, the
 * working-rate floor and unrelated settings leave the output as expected. Most cases render
 * through enginetest::renderPrepared with a fresh engine from the factory and compare either exact
 * samples or values worked out in the test.
 */
#include "EngineTestHelpers.h"

#include "engines/E04_VolterraKernelEngine.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quillmarsh::tz48::engines
{
namespace
{

// Factory handed to the helpers that take an engine maker.
std::unique_ptr<ITz48Engine> makeE04() { return std::make_unique<E04_VolterraKernelEngine>(); }

// What one kernel order is expected to show: its tap sum, the index of its largest-magnitude tap
// and that tap's exact value.
struct KernelFacts
{
    int order;
    double sum;
    size_t peak;
    float peakValue;
};

TEST (E04_VolterraKernelEngine, KernelsHaveTheirSumsAndPeaksAndDecay)
{
    // One row for each of orders 1 to 5. Sums are compared within 5e-7 and peak values exactly.
    const KernelFacts facts[] = {
        { 1, 0.944068, 5, 0.33243f },
        { 2, 0.045, 3, 0.0140793f },
        { 3, -0.145, 4, -0.0382515f },
        { 4, -0.015, 3, -0.00469309f },
        { 5, 0.042, 4, 0.0110797f },
    };

    for (const auto& f : facts)
    {
        SCOPED_TRACE (::testing::Message() << "order " << f.order);
        const auto& taps = E04_VolterraKernelEngine::kernelTaps (f.order);
        // The 0.0 start value makes the running sum a double, so float rounding of partial sums
        // does not use up the 5e-7 tolerance.
        EXPECT_NEAR (std::accumulate (taps.begin(), taps.end(), 0.0, [] (double s, float t) { return s + t; }), f.sum, 5.0e-7);
        // Compares magnitudes, so a negative peak is found too: order 3 peaks at index 4 with
        // -0.0382515.
        const auto peak = std::max_element (taps.begin(), taps.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (static_cast<size_t> (peak - taps.begin()), f.peak);
        EXPECT_EQ (*peak, f.peakValue);
        // The last tap must be near zero, so each kernel has decayed by its end.
        EXPECT_LT (std::abs (taps.back()), 1.0e-6);
    }

    // The first twelve taps of order 1 are checked bit-exact; index 5 holds the 0.33243 peak from
    // the table above.
    const float firstLinearTaps[] { 0.0013426f, 0.013528f, 0.061629f, 0.16637f, 0.29094f, 0.33243f,
                                    0.22288f, 0.030833f, -0.098018f, -0.098841f, -0.0322f, 0.018176f };
    const auto& linear = E04_VolterraKernelEngine::kernelTaps (1);
    for (size_t k = 0; k < std::size (firstLinearTaps); ++k)
        EXPECT_EQ (linear[k], firstLinearTaps[k]) << "tap " << k;
}

TEST (E04_VolterraKernelEngine, BypassedKernelsGiveTheClampedQuantisedWord)
{
    EngineParams p;
    // With bypPost set, the output is only the clamped word times the trim. A -6 dB trim scales it
    // by about 0.501.
    p.bypPost = 1;
    p.outTrimDb = -6.0;
    const double out = std::pow (10.0, -6.0 / 20.0);

    struct Case { double input; double word; };
    // The in-range inputs quantise normally. 5.0 clamps to the top word 2047/2048 and -1e9 clamps
    // to -1.0.
    const Case cases[] = { { 0.3, quantize12 (0.3) }, { 0.9, quantize12 (0.9) }, { 5.0, 2047.0 / 2048.0 }, { -1.0e9, -1.0 } };
    for (const auto& c : cases)
    {
        const auto y = enginetest::renderPrepared (makeE04, p, 48000.0, std::vector<double> (20, c.input));
        // Every one of the 20 samples must match exactly, so the bypassed path has no settling
        // time.
        for (const double v : y)
            ASSERT_EQ (v, out * c.word) << "input " << c.input;
    }
}

TEST (E04_VolterraKernelEngine, DcGainFollowsTheKernelSumsPerOrder)
{
    // For word 0.5 the terms give about 0.465534, and for -0.5 about -0.444909.
    struct Case { double word; double expected; };
    // Sum over p of word^p x kernel sum: the even orders make the two polarities differ.
    const Case cases[] = {
        { 0.5, 0.944068 * 0.5 + 0.045 * 0.25 - 0.145 * 0.125 - 0.015 * 0.0625 + 0.042 * 0.03125 },
        { -0.5, -0.944068 * 0.5 + 0.045 * 0.25 + 0.145 * 0.125 - 0.015 * 0.0625 - 0.042 * 0.03125 },
        { -1.0, -0.944068 + 0.045 + 0.145 - 0.015 - 0.042 },
    };
    for (const auto& c : cases)
    {
        // 200 constant samples fill every kernel history with the word, so the last sample shows
        // the steady DC response.
        const auto y = enginetest::renderPrepared (makeE04, {}, 48000.0, std::vector<double> (200, c.word));
        EXPECT_NEAR (y.back(), c.expected, 1.0e-6) << "word " << c.word;
    }
}

TEST (E04_VolterraKernelEngine, TakesWordsAtThePlaybackClockRate)
{
    EngineParams p;
    p.bypPost = 1;
    std::vector<double> saw;
    for (int n = 0; n < 48000; ++n)
        saw.push_back (((n % 1000) - 500) / 1024.0);
    const auto y = enginetest::renderPrepared (makeE04, p, 48000.0, saw);

    // Counts the first word as well.
    int words = 1;
    for (size_t n = 1; n < y.size(); ++n)
        words += y[n] != y[n - 1] ? 1 : 0;
    // 48000 samples at 48 kHz is one second, so the word count is the clock rate in hertz.
    EXPECT_NEAR (words, 26041.67, 1.5); // 10 MHz / 384
}

TEST (E04_VolterraKernelEngine, ResetClearsTheHistories)
{
    // Built directly rather than through the factory, so the same instance renders before and
    // after reset and both renders must match bit for bit.
    E04_VolterraKernelEngine engine;
    engine.prepare (44100.0, 512);
    const auto first = enginetest::renderEngine (engine, enginetest::distinctRamp (300));
    engine.reset();
    EXPECT_EQ (enginetest::renderEngine (engine, enginetest::distinctRamp (300)), first);
}

TEST (E04_VolterraKernelEngine, NonFiniteInputIsTakenAsSilence)
{
    enginetest::expectNonFiniteTakenAsSilence (makeE04, {});
}

TEST (E04_VolterraKernelEngine, WorkingRateIsFlooredAt8000)
{
    EngineParams p;
    // Both renders use srOver 5000. Identical output means a 4000 Hz host runs as if at 8000 Hz.
    p.srOver = 5000.0;
    const auto signal = enginetest::distinctRamp (400);
    EXPECT_EQ (enginetest::renderPrepared (makeE04, p, 4000.0, signal), enginetest::renderPrepared (makeE04, p, 8000.0, signal));
}

TEST (E04_VolterraKernelEngine, ReadsOnlyItsOwnSettingsAndNoSeed)
{
    // Changes every field the engine should not read, plus the anti-alias bypass, cutoff and
    // resonance. The output must still equal the default render.
    EngineParams moved = enginetest::withUnreadFieldsMoved ({});
    moved.bypAaf = 1;
    moved.cutoff = 2000.0;
    moved.res = 1.0;
    const auto ramp = enginetest::distinctRamp (500);
    EXPECT_EQ (enginetest::renderPrepared (makeE04, moved, 48000.0, ramp), enginetest::renderPrepared (makeE04, {}, 48000.0, ramp));
}

} // namespace
} // namespace quillmarsh::tz48::engines
