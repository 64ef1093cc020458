/*
 * Checks the eight-voice converter bank. prepare picks an oversampling factor and a slew limit
 * from the host rate, setParams applies the engine settings, and processVoices takes one input per
 * voice and returns a frame of eight voice outputs plus a left/right mix. Tests that predict an
 * exact level use quietParams, because glitch, bleed, noise and tolerance would shift it. The seed
 * given to prepare makes the output repeatable, and reset replays it.
 */
#include "paddeck/Tz48Tdm8ConverterBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace quillmarsh::tz48;

namespace
{
/** Settings without glitch, bleed, noise, jitter or component tolerance, with the front end bypassed. */
EngineParams quietParams()
{
    EngineParams p;
    p.glitch = 0.0;
    p.bleed = 0.0;
    p.noise = 0.0;
    p.convTol = 0.0;
    p.bypAaf = 1;
    return p;
}

// Feeds the same eight inputs for `samples` calls and returns only the last frame, after the
// filters and slew have settled.
Tdm8VoiceFrame runConstant (Tz48Tdm8ConverterBank& bank, const std::array<double, 8>& in, int samples)
{
    Tdm8VoiceFrame frame;
    for (int i = 0; i < samples; ++i)
        frame = bank.processVoices (in.data());
    return frame;
}
} // namespace

TEST (Tdm8ConverterBank, FactorAndSlewPerHostRate)
{
    struct Case { double rate; int factor; double slew; };
    // Slew per sample is 2.4e6 divided by rate times factor: 48000 × 4 = 192000 gives 12.5, 64000
    // × 2 = 128000 gives 18.75, and the 8000 Hz floor gives 32000 and 75.
    const Case cases[] = {
        { 8000.0, 4, 75.0 },      { 44100.0, 4, 2.4e6 / 176400.0 }, { 48000.0, 4, 12.5 },
        { 64000.0, 2, 18.75 },    { 96000.0, 2, 12.5 },             { 192000.0, 1, 12.5 },
        { 1000.0, 4, 75.0 },      // floored at 8000 Hz
        { std::numeric_limits<double>::quiet_NaN(), 4, 12.5 }, // not a rate: 48 kHz
    };
    for (const auto& c : cases)
    {
        auto bank = std::make_unique<Tz48Tdm8ConverterBank>();
        bank->prepare (c.rate, 1);
        EXPECT_EQ (bank->getOversamplingFactor(), c.factor) << c.rate;
        EXPECT_NEAR (bank->getSlewPerSample(), c.slew, 1e-9) << c.rate;
    }
}

TEST (Tdm8ConverterBank, NativeRateOverride)
{
    auto bank = std::make_unique<Tz48Tdm8ConverterBank>();
    bank->prepare (48000.0, 1);
    EngineParams p;
    // An srOver of 100 leaves the native rate at 26041.666667 Hz, while 101 is taken as the rate
    // itself.
    p.srOver = 100.0;
    bank->setParams (p);
    EXPECT_DOUBLE_EQ (bank->getNativeRateHz(), 26041.666667);
    p.srOver = 101.0;
    bank->setParams (p);
    EXPECT_DOUBLE_EQ (bank->getNativeRateHz(), 101.0);
}

TEST (Tdm8ConverterBank, ConstantInputSettlesToTheLadderLevel)
{
    // Voices 2..7 have DC-coupled output zones (RC and raw); the ladder zone blocks DC.
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto bank = std::make_unique<Tz48Tdm8ConverterBank>();
        bank->prepare (rate, 3);
        auto p = quietParams();
        // Trimming by −6 dB scales the settled level by 10^(−6/20), about 0.501, which is how the
        // expected value is formed.
        p.outTrimDb = -6.0;
        bank->setParams (p);

        std::array<double, 8> in {};
        in[5] = 0.5 + 1.0 / 8192.0; // half a step above code 3072
        // Runs for a tenth of a second at each rate, for example 4800 samples at 48 kHz, so the
        // level has settled at every rate.
        const auto frame = runConstant (*bank, in, (int) rate / 10);
        const double expected = bank->getLadder().levelOf (3072) * std::pow (10.0, -6.0 / 20.0);
        EXPECT_NEAR (frame.voice[5], expected, 1e-4) << rate;
        // Voice 6 gets no input, so it must stay at zero: the setup leaks nothing between
        // channels.
        EXPECT_NEAR (frame.voice[6], 0.0, 1e-4) << rate;
        // Voice 5 alone reaches the mix, with 0.65 × 0.5 of it on the left and 1.35 × 0.5 on the
        // right, a pan of 0.35 toward the right.
        EXPECT_NEAR (frame.left, (1.0 - 0.35) * 0.5 * frame.voice[5], 1e-4) << rate;
        EXPECT_NEAR (frame.right, (1.0 + 0.35) * 0.5 * frame.voice[5], 1e-4) << rate;
    }
}

TEST (Tdm8ConverterBank, BusBleedCarriesThePreviousChannel)
{
    auto bank = std::make_unique<Tz48Tdm8ConverterBank>();
    bank->prepare (48000.0, 3);
    auto p = quietParams();
    // At full bleed the converted voice still takes only 0.1 percent of the previous channel, as
    // the expectations below show.
    p.bleed = 1.0;
    bank->setParams (p);

    std::array<double, 8> in {};
    in[6] = 0.5 + 1.0 / 8192.0; // code 3072; voice 7 is converted right after voice 6
    const auto frame = runConstant (*bank, in, 4800);
    // Voice 7 has no input of its own, so its 0.001 × 0.5 comes from voice 6's level; both voices
    // carry the same 5e-5 offset.
    EXPECT_NEAR (frame.voice[7], 0.001 * 0.5 + 5.0e-5, 2e-5);
    EXPECT_NEAR (frame.voice[6], 0.999 * 0.5 + 5.0e-5, 2e-4);
}

TEST (Tdm8ConverterBank, NonFiniteInputIsConvertedAsSilence)
{
    auto bank = std::make_unique<Tz48Tdm8ConverterBank>();
    bank->prepare (48000.0, 3);
    bank->setParams (EngineParams {});

    std::array<double, 8> in {};
    in.fill (0.3);
    // Running 200 samples at 0.3 first fills the voice state, so the non-finite inputs arrive at a
    // voice that is already playing.
    runConstant (*bank, in, 200);
    in[3] = std::numeric_limits<double>::quiet_NaN();
    in[4] = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 200; ++i)
    {
        const auto frame = bank->processVoices (in.data());
        for (const double v : frame.voice)
            ASSERT_TRUE (std::isfinite (v));
        ASSERT_TRUE (std::isfinite (frame.left) && std::isfinite (frame.right));
    }
    // The voice keeps running: a signal again comes out again.
    double peak = 0.0;
    for (int i = 0; i < 2000; ++i)
    {
        std::array<double, 8> tone {};
        // A sine of amplitude 0.5 on the voice that took NaN must get a peak above 0.1 through,
        // proving that the NaN did not lock the voice at silence.
        tone[3] = 0.5 * std::sin (0.05 * i);
        peak = std::max (peak, std::abs (bank->processVoices (tone.data()).voice[3]));
    }
    EXPECT_GT (peak, 0.1);
}

TEST (Tdm8ConverterBank, SameSeedSameOutputAndResetRepeats)
{
    auto a = std::make_unique<Tz48Tdm8ConverterBank>();
    auto b = std::make_unique<Tz48Tdm8ConverterBank>();
    // Equal seeds on two separate banks must give identical left/right streams, bit for bit.
    a->prepare (48000.0, 42);
    b->prepare (48000.0, 42);
    a->setParams (EngineParams {});
    b->setParams (EngineParams {});

    auto drive = [] (Tz48Tdm8ConverterBank& bank, int n) {
        std::vector<double> out;
        for (int i = 0; i < n; ++i)
        {
            std::array<double, 8> in {};
            for (size_t k = 0; k < 8; ++k)
                in[k] = 0.4 * std::sin (0.01 * (double) (i * (int) (k + 1)));
            const auto f = bank.processVoices (in.data());
            out.push_back (f.left);
            out.push_back (f.right);
        }
        return out;
    };
    const auto first = drive (*a, 2000);
    EXPECT_EQ (first, drive (*b, 2000));
    a->reset();
    EXPECT_EQ (first, drive (*a, 2000)); // deterministic mode reseeds on reset

    auto c = std::make_unique<Tz48Tdm8ConverterBank>();
    // Only the seed differs, 43 against 42, so any change in the output comes from the seeded
    // randomness.
    c->prepare (48000.0, 43);
    c->setParams (EngineParams {});
    EXPECT_NE (first, drive (*c, 2000));
}
