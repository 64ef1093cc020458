// The built VST3 bundle in JUCE's VST3 hosting, handed the buffers a host may choose for the outputs
// it does not use: the direct outputs' channels on the main pair, on one buffer of the host's, on
// the input, or no buffers at all for buses the host keeps off. Every pad's note reaches the main
// output at the level it has with separate buffers, and with separate buffers each pad's direct
// output carries it.

#include "HostedVst3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int blocksPerNote = 24; // an eighth of a second: every pad's attack and loudest part
    constexpr int numChannels = 18;

    enum class Channels
    {
        separate,      // every channel its own memory
        directsOnMain, // direct lefts on the main left, direct rights on the main right
        directsOnOne,  // all sixteen direct channels on one buffer of the host's
        directsOnInput, // all sixteen direct channels on the input's left channel
        directsOff,    // direct buses off: JUCE hands the plug-in null pointers for them, and the
                       // main output is in place over the input
    };

    struct Layout
    {
        const char* name;
        Channels channels;
    };

    std::ostream& operator<< (std::ostream& out, const Layout& l) { return out << l.name; }

    const Layout layouts[] = {
        { "Separate", Channels::separate },
        { "DirectOutputsOnTheMainPair", Channels::directsOnMain },
        { "DirectOutputsShareOneBuffer", Channels::directsOnOne },
        { "DirectOutputsOnTheInput", Channels::directsOnInput },
        { "DirectOutputsOffWithNullBuffers", Channels::directsOff },
    };

    struct PadPeaks
    {
        std::array<double, 8> main {};
        std::array<double, 8> ownDirect {}; // the pad's own direct output, when it has memory of its own
    };

    /** The peaks of each pad's note, played one pad at a time from a fresh start. */
    PadPeaks padPeaks (Channels channels)
    {
        PadPeaks peaks;
        const auto description = tz48test::hostedVst3::describe (TZ48_VST3_BUNDLE);
        if (description == nullptr)
        {
            ADD_FAILURE() << "no plug-in in " << TZ48_VST3_BUNDLE;
            return peaks;
        }

        juce::String error;
        auto plugin = tz48test::hostedVst3::create (*description, rate, blockSize, error);
        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return peaks;
        }

        const bool directsOn = channels != Channels::directsOff;
        auto layout = plugin->getBusesLayout();
        for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
            layout.outputBuses.getReference (bus) = directsOn ? juce::AudioChannelSet::stereo()
                                                              : juce::AudioChannelSet::disabled();
        EXPECT_TRUE (plugin->setBusesLayout (layout));
        const int count = directsOn ? numChannels : 2;
        EXPECT_EQ (plugin->getTotalNumOutputChannels(), count);

        juce::AudioBuffer<float> memory (numChannels + 1, blockSize);
        std::vector<float*> pointers ((size_t) count);
        for (int ch = 0; ch < count; ++ch)
        {
            float* own = memory.getWritePointer (ch);
            switch (channels)
            {
                case Channels::separate:
                case Channels::directsOff: pointers[(size_t) ch] = own; break;
                case Channels::directsOnMain: pointers[(size_t) ch] = memory.getWritePointer (ch % 2); break;
                case Channels::directsOnOne: pointers[(size_t) ch] = ch < 2 ? own : memory.getWritePointer (numChannels); break;
                case Channels::directsOnInput: pointers[(size_t) ch] = ch < 2 ? own : memory.getWritePointer (0); break;
            }
        }
        juce::AudioBuffer<float> buffer (pointers.data(), count, blockSize);
        juce::MidiBuffer midi;

        for (int pad = 0; pad < 8; ++pad)
        {
            plugin->prepareToPlay (rate, blockSize); // every pad from silence
            for (int b = 0; b < blocksPerNote; ++b)
            {
                // Cleared through its channels: the plug-in's writes went past the buffer, whose clear() would
                // take it as still clear.
                for (int ch = 0; ch < memory.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::clear (memory.getWritePointer (ch), blockSize);
                midi.clear();
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + pad, (juce::uint8) 127), 0);
                plugin->processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                    {
                        const float x = pointers[(size_t) ch][i];
                        EXPECT_TRUE (std::isfinite (x));
                        peaks.main[(size_t) pad] = std::max (peaks.main[(size_t) pad], (double) std::abs (x));
                    }
                if (channels == Channels::separate)
                    for (int ch = 2 + 2 * pad; ch < 4 + 2 * pad; ++ch)
                        peaks.ownDirect[(size_t) pad] = std::max (peaks.ownDirect[(size_t) pad],
                                                                  (double) buffer.getMagnitude (ch, 0, blockSize));
            }
            plugin->releaseResources();
        }
        return peaks;
    }

    // The converter model's own noise: a peak differs by less than this between two renders of one note.
    constexpr double converterNoise = 3.0e-3;

    class Vst3BufferLayout : public ::testing::TestWithParam<Layout>
    {
    };
} // namespace

TEST_P (Vst3BufferLayout, EveryPadReachesTheMainOutputAtItsLevel)
{
    static const auto reference = padPeaks (Channels::separate);
    const auto got = padPeaks (GetParam().channels);

    for (size_t pad = 0; pad < 8; ++pad)
    {
        EXPECT_GT (reference.main[pad], 0.05) << "pad " << pad + 1 << " in separate buffers";
        EXPECT_GT (reference.ownDirect[pad], 0.05) << "direct output of pad " << pad + 1 << " in separate buffers";
        EXPECT_NEAR (got.main[pad], reference.main[pad], converterNoise) << "pad " << pad + 1;
    }
}

INSTANTIATE_TEST_SUITE_P (HostedVst3, Vst3BufferLayout, ::testing::ValuesIn (layouts),
                          [] (const ::testing::TestParamInfo<Layout>& info) { return std::string (info.param.name); });
