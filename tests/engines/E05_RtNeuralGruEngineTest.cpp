/*
 * Tests for the GRU network engine. From a cleared state, silence must give only the output bias,
 * and the first output must match the gate equations worked out by hand. Input must clamp at ±4
 * after the drive. The recurrent weight table must stay within range, quiet sines must pass near
 * unity and output must stay bounded. Reset, non-finite input and ignored settings (rate, profile,
 * seed) are also checked through the enginetest helpers.
 */
#include "EngineTestHelpers.h"

#include "engines/E05_RtNeuralGruEngine.h"

#include <cmath>

namespace quillmarsh::tz48::engines
{
namespace
{

// Factory handed to the helpers that take an engine maker.
std::unique_ptr<ITz48Engine> makeE05() { return std::make_unique<E05_RtNeuralGruEngine>(); }

TEST (E05_RtNeuralGruEngine, SilenceFromAClearedStateGivesTheOutputBias)
{
    struct Case { double trimDb; double gain; };
    // The -120 dB case expects 10^(-96/20), so the trim is floored at -96 dB.
    const Case cases[] = { { 0.0, 1.0 }, { 6.0, std::pow (10.0, 6.0 / 20.0) }, { -120.0, std::pow (10.0, -96.0 / 20.0) } };
    for (const auto& c : cases)
    {
        EngineParams p;
        p.outTrimDb = c.trimDb;
        const auto y = enginetest::renderPrepared (makeE05, p, 48000.0, std::vector<double> (1000, 0.0));
        for (const double v : y)
            ASSERT_NEAR (v, 0.018793155 * c.gain, 1.0e-9 * c.gain + 1.0e-12) << "trim " << c.trimDb;
    }
}

TEST (E05_RtNeuralGruEngine, FirstStepFollowsTheGateEquations)
{
    // From a cleared state every recurrent product is 0, so the first output depends only on the
    // input weights, the update gate and the read-out.
    const double updateInput[] { 0.098580897, 0.048434015, -0.098560251, 0.087582946, 0.095116027, 0.21453144, 0.45091137, -0.53576607 };
    const double candidateInput[] { 0.4, -0.65, 0.9, -1.15, 1.4, -1.65, 1.9, -2.15 };
    const double outputWeights[] { -16.86618, -0.9698303, 14.069662, 8.087521, 6.233469, 5.5733857, 0.76160747, 0.9706577 };

    for (const double u : { 0.3, -0.8, 2.5, 4.0 })
    {
        // Direct path 1.7608023 × u plus the output bias, then one gated term per hidden unit. For
        // u = 0.3 the direct part alone is about 0.547.
        double expected = 1.7608023 * u + 0.018793155;
        for (int i = 0; i < 8; ++i)
        {
            const double z = 1.0 / (1.0 + std::exp (-u * updateInput[i]));
            expected += outputWeights[i] * z * std::tanh (u * candidateInput[i]);
        }
        // A single input sample, so only the first step of the recurrence is checked.
        const auto y = enginetest::renderPrepared (makeE05, {}, 48000.0, { u });
        EXPECT_NEAR (y[0], expected, 2.0e-5) << "input " << u;
    }
}

TEST (E05_RtNeuralGruEngine, DrivenInputIsClampedToFourTimesFullScale)
{
    std::vector<double> hot, clamped;
    // A sine ten times full scale against the same sine clamped to ±4. Equal output shows the
    // network sees the input clamped at ±4.
    enginetest::appendSine (hot, 300.0, 48000.0, 600, 10.0);
    for (const double x : hot)
        clamped.push_back (std::clamp (x, -4.0, 4.0));
    EXPECT_EQ (enginetest::renderPrepared (makeE05, {}, 48000.0, hot), enginetest::renderPrepared (makeE05, {}, 48000.0, clamped));

    EngineParams driven;
    driven.driveDb = 48.0; // x 251: half scale is far past the clamp
    // Driven 0.5 must equal undriven 4.0, so the clamp applies after the drive.
    EXPECT_EQ (enginetest::renderPrepared (makeE05, driven, 48000.0, std::vector<double> (50, 0.5)),
               enginetest::renderPrepared (makeE05, {}, 48000.0, std::vector<double> (50, 4.0)));
}

TEST (E05_RtNeuralGruEngine, RecurrentWeightsStayWithinTheirRange)
{
    // The first row is compared exactly. Every entry must be at most 0.35 in magnitude and all
    // magnitudes must sum to 27.98.
    const auto& w = E05_RtNeuralGruEngine::recurrentWeights();
    const float firstRow[] { 0.154403f, -0.261915f, 0.279739f, -0.241825f, 0.140767f, -0.05272f, 0.124754f, 0.0212401f };
    for (size_t j = 0; j < 8; ++j)
        EXPECT_EQ (w[0][j], firstRow[j]);

    double magnitude = 0.0;
    for (const auto& row : w)
    {
        for (const float v : row)
        {
            EXPECT_LE (std::abs (v), 0.35f);
            magnitude += std::abs (v);
        }
    }
    EXPECT_NEAR (magnitude, 27.98, 1.0e-5);
}

TEST (E05_RtNeuralGruEngine, QuietSignalsPassNearUnityGain)
{
    for (const double frequency : { 100.0, 1000.0, 4000.0 })
        EXPECT_NEAR (enginetest::sineGainDb (makeE05, {}, 48000.0, frequency, 0.1), 0.0, 3.0) << frequency << " Hz";
}

TEST (E05_RtNeuralGruEngine, OutputStaysBoundedForAnyInput)
{
    EngineParams hot;
    hot.driveDb = 48.0;
    std::vector<double> signal;
    // Four 4000-sample sine bursts followed by 20000 samples of noise, all under 48 dB of drive.
    for (const double f : { 40.0, 700.0, 5000.0, 19000.0 })
        enginetest::appendSine (signal, f, 48000.0, 4000, 1.0);
    RandomStream noise;
    // A fixed seed makes the noise, and so the test, repeatable.
    noise.seed (11);
    for (int n = 0; n < 20000; ++n)
        signal.push_back (noise.nextBipolar());
    // The direct path leads the lagging hidden state, so hard-driven edges overshoot to about 16
    // before the state catches up; nothing grows beyond that.
    for (const double v : enginetest::renderPrepared (makeE05, hot, 48000.0, signal))
        ASSERT_LT (std::abs (v), 20.0);
}

TEST (E05_RtNeuralGruEngine, ResetClearsTheHiddenState)
{
    E05_RtNeuralGruEngine engine;
    // One instance renders before and after reset, so any hidden state left behind would change
    // the second render.
    engine.prepare (48000.0, 512);
    const auto first = enginetest::renderEngine (engine, enginetest::distinctRamp (300));
    engine.reset();
    EXPECT_EQ (enginetest::renderEngine (engine, enginetest::distinctRamp (300)), first);
}

TEST (E05_RtNeuralGruEngine, NonFiniteInputIsTakenAsSilence)
{
    enginetest::expectNonFiniteTakenAsSilence (makeE05, {});
}

TEST (E05_RtNeuralGruEngine, IgnoresTheRateTheProfileAndTheSeed)
{
    EngineParams moved = enginetest::withUnreadFieldsMoved ({});
    moved.hw = 4;
    moved.srOver = 12000.0;
    moved.pitchSt = 5.0;
    moved.bypAaf = 1;
    moved.bypPost = 1;
    const auto ramp = enginetest::distinctRamp (500);
    // Besides the moved fields, the profile, rate override, pitch, both bypasses and a 4000
    // against 192000 Hz host must all leave the output unchanged.
    EXPECT_EQ (enginetest::renderPrepared (makeE05, moved, 4000.0, ramp), enginetest::renderPrepared (makeE05, {}, 192000.0, ramp));
}

} // namespace
} // namespace quillmarsh::tz48::engines
