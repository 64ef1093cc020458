// A host that automates every parameter it likes before every block, down to one-sample blocks:
// whatever the settings do, the output must stay within what steady settings can give.

#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tz48test
{
namespace
{

/* The bound. Every side the Arena can send out is a mix of the engine's output and the dry input,
   raised by its loudness-match gain, or a difference clamped to 4:
     - the dry input here peaks at 0.25 (-12 dBFS);
     - an engine's converter words lie within full scale (1), and the most a steady reconstruction
       filter makes of words within full scale is the sum of the magnitudes of its impulse response:
       9.53 for the most resonant one (the resonant biquad of the fractional-clock engine, Q 6.71,
       at its lowest corner); the output trim adds at most +12 dB (x 3.98): 37.9 in all;
     - the loudness-match gains lie in 0.125..8 and move by at most 1/1200 of the way per sample;
       the bound takes the larger of 1 and the two gains of the moment.
   So |out| <= 40 x max (1, active gain, reference gain). Settings that jumped straight into a
   resonant filter's coefficients made isolated samples of 66 to 125 at gains near 0.6. */
constexpr float steadyCeiling = 40.0f;

struct HostRun
{
    float worstRatio = 0.0f; // |out| / bound, largest seen
    float peak = 0.0f;
    int64_t worstSample = -1;
};

HostRun automateLikeAHost (double rate, int blockSize, double seconds, uint64_t seed)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (rate, blockSize);

    std::vector<juce::RangedAudioParameter*> automatable;
    for (auto* param : p.getParameters())
        if (param->isAutomatable())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                automatable.push_back (ranged);

    uint64_t state = seed;
    auto draw = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };

    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    HostRun run;
    const auto total = static_cast<int64_t> (seconds * rate);
    for (int64_t start = 0; start < total; start += blockSize)
    {
        // One to three parameters to random values, through the parameter objects as a host does.
        for (uint64_t k = 0, count = 1 + draw() % 3; k < count; ++k)
            automatable[draw() % automatable.size()]->setValueNotifyingHost (static_cast<float> (draw() % 100001) / 100000.0f);

        // A 110 Hz saw and white noise, together at -12 dBFS.
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            phase += 110.0 / rate;
            phase -= std::floor (phase);
            const double noise = static_cast<double> (draw() % 65536) / 32768.0 - 1.0;
            const auto x = static_cast<float> (0.25 * (0.7 * (2.0 * phase - 1.0) + 0.3 * noise));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        const double gainsBefore = std::max (p.converter.getActiveGain(), p.converter.getRefGain());
        p.processBlock (buffer, midi);
        const double gains = std::max ({ 1.0, gainsBefore, p.converter.getActiveGain(), p.converter.getRefGain() });
        const auto bound = static_cast<float> (steadyCeiling * gains);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                const float y = std::abs (buffer.getSample (ch, i));
                run.peak = std::isfinite (y) ? std::max (run.peak, y) : std::numeric_limits<float>::infinity();
                const float ratio = std::isfinite (y) ? y / bound : std::numeric_limits<float>::infinity();
                if (ratio > run.worstRatio)
                {
                    run.worstRatio = ratio;
                    run.worstSample = start + i;
                }
            }
    }
    return run;
}

struct AutomationCase
{
    double rate;
    int blockSize;
    double seconds;
    uint64_t seed;
};

void expectWithinBound (const AutomationCase& c)
{
    const HostRun run = automateLikeAHost (c.rate, c.blockSize, c.seconds, c.seed);
    EXPECT_LE (run.worstRatio, 1.0f) << c.rate << " Hz, blocks of " << c.blockSize << ", seed " << c.seed
                                     << ": sample " << run.worstSample << ", peak " << run.peak;
}

TEST (AutomationBursts, OneSampleBlocksStayWithinTheSteadyBound)
{
    for (const AutomationCase& c : { AutomationCase { 44100.0, 1, 0.5, 3 }, AutomationCase { 48000.0, 1, 0.5, 1 },
                                     AutomationCase { 192000.0, 1, 0.25, 5 } })
        expectWithinBound (c);
}

TEST (AutomationBursts, OddBlocksStayWithinTheSteadyBound)
{
    for (const AutomationCase& c : { AutomationCase { 44100.0, 7, 1.5, 11 }, AutomationCase { 48000.0, 3, 1.0, 12 },
                                     AutomationCase { 192000.0, 13, 1.0, 13 } })
        expectWithinBound (c);
}

} // namespace
} // namespace tz48test
