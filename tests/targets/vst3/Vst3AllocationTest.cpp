// The built VST3 bundle in JUCE's VST3 hosting, run the way a host runs it: blocks on an audio thread
// of their own while the message thread keeps dispatching. After a warm-up the audio thread makes no
// heap call (allocation or free) in any block, host side and plug-in side together, at several block
// sizes, with the direct outputs off and on, while notes arrive and parameters are automated.

#include "HostedVst3.h"

#include "ClapAllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;

    struct Case
    {
        const char* name;
        bool directOutputs;
        int preparedBlock;
        std::vector<int> blockSizes; // cycled through, as a host that varies its block length does
    };

    std::ostream& operator<< (std::ostream& out, const Case& c) { return out << c.name; }

    const Case cases[] = {
        { "Block32", false, 32, { 32 } },
        { "Block128", false, 128, { 128 } },
        { "Block1024", false, 1024, { 1024 } },
        { "VaryingBlocks", false, 512, { 512, 100, 1, 333 } },
        { "DirectOutputsBlock64", true, 64, { 64 } },
        { "DirectOutputsBlock256", true, 256, { 256 } },
        { "DirectOutputsVaryingBlocks", true, 512, { 512, 17, 480, 1 } },
    };

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName (256) == name)
                return param;
        return nullptr;
    }

    /** What the audio thread saw. */
    struct AudioThreadRun
    {
        uint64_t heapCalls = 0;
        int blocks = 0;
        bool finite = true;
    };

    /** Plays blocks the way a host's audio thread does: a tone in, notes and automation on the way,
        the output read back. Only the instance's processBlock is counted, JUCE's hosting side and
        the plug-in together; the host's buffers are made before the first block. */
    AudioThreadRun play (juce::AudioPluginInstance& plugin, const Case& c, const std::vector<juce::AudioProcessorParameter*>& automated)
    {
        const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, c.preparedBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        uint64_t clock = 0;
        AudioThreadRun run;

        for (int b = 0; b < tz48test::warmUpBlocks + tz48test::countedBlocks; ++b)
        {
            const int samples = c.blockSizes[(size_t) b % c.blockSizes.size()];
            buffer.setSize (channels, samples, false, false, true);
            buffer.clear();

            for (int ch = 0; ch < std::min (2, channels); ++ch)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (clock + (uint64_t) i) / rate));
            clock += (uint64_t) samples;

            midi.clear();
            if (b % 8 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (b / 8) % 8, (juce::uint8) 100), 0);
            if (b % 8 == 4)
                midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (b / 8) % 8), samples - 1);

            automated[(size_t) b % automated.size()]->setValue (0.5f + 0.4f * (float) std::sin (0.05 * b));

            const bool counted = b >= tz48test::warmUpBlocks;
            if (counted)
                tz48test::AllocationCounter::start();

            plugin.processBlock (buffer, midi);

            if (counted)
            {
                run.heapCalls += tz48test::AllocationCounter::stop();
                ++run.blocks;
            }

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < samples; ++i)
                    run.finite = run.finite && std::isfinite (buffer.getSample (ch, i));
        }

        return run;
    }

    class Vst3Allocation : public ::testing::TestWithParam<Case> {};
} // namespace

TEST_P (Vst3Allocation, AudioThreadMakesNoHeapCallsAfterWarmUp)
{
    if (! tz48test::AllocationCounter::available())
        GTEST_SKIP() << "a sanitizer owns the allocator";

    const auto& c = GetParam();
    const auto description = tz48test::hostedVst3::describe (TZ48_VST3_BUNDLE);
    ASSERT_NE (description, nullptr) << TZ48_VST3_BUNDLE;

    juce::String error;
    auto plugin = tz48test::hostedVst3::create (*description, rate, c.preparedBlock, error);
    ASSERT_NE (plugin, nullptr) << error;

    if (c.directOutputs)
    {
        auto layout = plugin->getBusesLayout();
        for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
            layout.outputBuses.getReference (bus) = juce::AudioChannelSet::stereo();
        ASSERT_TRUE (plugin->setBusesLayout (layout));
        ASSERT_EQ (plugin->getTotalNumOutputChannels(), 18);
    }
    else
    {
        ASSERT_EQ (plugin->getTotalNumOutputChannels(), 2);
    }

    std::vector<juce::AudioProcessorParameter*> automated;
    for (const char* name : { "Preamp Drive", "Filter Cutoff", "Parallel Mix" })
    {
        automated.push_back (findParameter (*plugin, name));
        ASSERT_NE (automated.back(), nullptr) << name;
    }

    plugin->prepareToPlay (rate, c.preparedBlock);

    // The blocks run on an audio thread while this thread, the host's message thread, dispatches
    // whatever the plug-in posts.
    AudioThreadRun run;
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        run = play (*plugin, c, automated);
        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    audio.join();
    plugin->releaseResources();

    EXPECT_EQ (run.blocks, tz48test::countedBlocks);
    EXPECT_TRUE (run.finite);
    EXPECT_EQ (run.heapCalls, 0u) << "heap calls on the audio thread in " << run.blocks << " blocks";
}

INSTANTIATE_TEST_SUITE_P (HostedVst3, Vst3Allocation, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& info) { return std::string (info.param.name); });
