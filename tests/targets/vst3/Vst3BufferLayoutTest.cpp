// The built VST3 bundle in JUCE's VST3 hosting, handed the buffers a host may choose for the outputs
// it does not use: the direct outputs' channels on the main pair, on one buffer of the host's, on
// the input, or no buffers at all for buses the host keeps off. Every pad's note reaches the main
// output at the level it has with separate buffers, with separate buffers each pad's direct output
// carries it, and a buffer only direct outputs share carries the first pad on it.

#include "HostedVst3.h"
#include "tests/HostBufferLayouts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace tz48test::hostbuffers;

namespace
{
    struct Layout
    {
        const char* name;
        Channels channels;
        bool directsOn = true; // off: JUCE hands the plug-in null pointers for the direct buses, and
                               // the main output is in place over the input
    };

    std::ostream& operator<< (std::ostream& out, const Layout& l) { return out << l.name; }

    const Layout layouts[] = {
        { "Separate", Channels::separate },
        { "DirectOutputsOnTheMainPair", Channels::directsOnMain },
        { "DirectOutputsShareOneBuffer", Channels::directsOnOne },
        { "DirectOutputsOnTheInput", Channels::directsOnInput },
        { "DirectOutputsOffWithNullBuffers", Channels::separate, false },
    };

    struct PadPeaks
    {
        std::array<double, 8> main {};
        std::array<double, 8> ownDirect {}; // the pad's own direct output, when it has memory of its own
        std::array<double, 8> padOneDirect {}; // pad 1's direct output at each pad's note, likewise
        std::array<double, 8> directsOnly {}; // the buffer only direct outputs share, if the layout has one
        bool everyChannelWritten = true;       // no channel kept what the host left in it
    };

    /** The peaks of each pad's note, played one pad at a time from a fresh start. */
    PadPeaks padPeaks (const Layout& l)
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

        const bool directsOn = l.directsOn;
        auto layout = plugin->getBusesLayout();
        for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
            layout.outputBuses.getReference (bus) = directsOn ? juce::AudioChannelSet::stereo()
                                                              : juce::AudioChannelSet::disabled();
        EXPECT_TRUE (plugin->setBusesLayout (layout));
        const int count = directsOn ? numChannels : 2;
        EXPECT_EQ (plugin->getTotalNumOutputChannels(), count);

        juce::AudioBuffer<float> memory (memoryChannels, blockSize);
        std::vector<float*> pointers ((size_t) count);
        for (int ch = 0; ch < count; ++ch)
            pointers[(size_t) ch] = memory.getWritePointer (memoryChannelOf (l.channels, ch));
        juce::AudioBuffer<float> buffer (pointers.data(), count, blockSize);
        juce::MidiBuffer midi;

        for (int pad = 0; pad < 8; ++pad)
        {
            plugin->prepareToPlay (rate, blockSize); // every pad from silence
            for (int b = 0; b < blocksPerNote; ++b)
            {
                // The main pair is the (silent) input; the rest holds what the host left there. Written
                // through its channels: the plug-in's writes went past the buffer, whose clear() would
                // take it as still clear.
                for (int ch = 0; ch < memory.getNumChannels(); ++ch)
                    juce::FloatVectorOperations::fill (memory.getWritePointer (ch), ch < 2 ? 0.0f : hostLeftovers, blockSize);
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
                for (int ch = 2; ch < count; ++ch)
                    peaks.everyChannelWritten = peaks.everyChannelWritten
                                                && buffer.getMagnitude (ch, 0, blockSize) < hostLeftovers;
                if (l.channels == Channels::separate && directsOn)
                {
                    for (int ch = 2 + 2 * pad; ch < 4 + 2 * pad; ++ch)
                        peaks.ownDirect[(size_t) pad] = std::max (peaks.ownDirect[(size_t) pad],
                                                                  (double) buffer.getMagnitude (ch, 0, blockSize));
                    peaks.padOneDirect[(size_t) pad] = std::max (peaks.padOneDirect[(size_t) pad],
                                                                 (double) buffer.getMagnitude (2, 0, blockSize));
                }
                if (const int shared = directsOnlyBufferOf (l.channels); shared >= 0 && directsOn)
                    peaks.directsOnly[(size_t) pad] = std::max (peaks.directsOnly[(size_t) pad],
                                                                (double) memory.getMagnitude (shared, 0, blockSize));
            }
            plugin->releaseResources();
        }
        return peaks;
    }

    class Vst3BufferLayout : public ::testing::TestWithParam<Layout>
    {
    };
} // namespace

TEST_P (Vst3BufferLayout, EveryPadReachesTheMainOutputAtItsLevel)
{
    static const auto reference = padPeaks (layouts[0]);
    const auto got = padPeaks (GetParam());
    EXPECT_TRUE (got.everyChannelWritten);

    for (size_t pad = 0; pad < 8; ++pad)
    {
        EXPECT_GT (reference.main[pad], 0.05) << "pad " << pad + 1 << " in separate buffers";
        EXPECT_GT (reference.ownDirect[pad], 0.05) << "direct output of pad " << pad + 1 << " in separate buffers";
        EXPECT_NEAR (got.main[pad], reference.main[pad], converterNoise) << "pad " << pad + 1;

        // A buffer only direct outputs share carries pad 1's direct output, the first one on it.
        if (directsOnlyBufferOf (GetParam().channels) >= 0 && GetParam().directsOn)
        {
            EXPECT_NEAR (got.directsOnly[pad], reference.padOneDirect[pad], converterNoise)
                << "the direct outputs' shared buffer at pad " << pad + 1 << "'s note";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (HostedVst3, Vst3BufferLayout, ::testing::ValuesIn (layouts),
                          [] (const ::testing::TestParamInfo<Layout>& info) { return std::string (info.param.name); });
