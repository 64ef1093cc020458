// Which thread the built VST3 plug-in calls its host on. The VST3 rules allow the component
// handler's calls (restartComponent, beginEdit, performEdit, endEdit, setDirty) only on the host's
// UI thread, here the test's main thread, which runs JUCE's message loop for the host. Audio runs
// on a thread of its own, as in a host.

#include "HostedVst3.h"
#include "Vst3HostCallLog.h"

#include "engines/EngineFactory.h"
#include "tests/MessageLoopWaits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace
{
    const juce::String bundlePath { TZ48_VST3_BUNDLE };

    void pumpMessages (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    std::unique_ptr<juce::AudioPluginInstance> createPlugin (double rate = 48000.0, int blockSize = 512)
    {
        const auto description = tz48test::hostedVst3::describe (bundlePath);
        if (description == nullptr)
            return {};
        juce::String error;
        auto instance = tz48test::hostedVst3::create (*description, rate, blockSize, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName (256) == name)
                return param;
        return nullptr;
    }

    /** A host showing the plug-in's controls reads their texts from the controller, on its thread. */
    void hostShowsTheControls (juce::AudioPluginInstance& p)
    {
        for (auto* name : { "Engine Paradigm", "Converter Lineage" })
            if (auto* param = findParameter (p, name))
                param->getText (param->getValue(), 64);
    }

    /** What a host does between user actions: its message loop, audio, its display of the controls. */
    void settle (juce::AudioPluginInstance& p)
    {
        for (int round = 0; round < 3; ++round)
        {
            pumpMessages (40);
            tz48test::playOnAudioThread (p, 512, 4);
            hostShowsTheControls (p);
        }
        pumpMessages (40);
    }

    /** What a host does between user actions until the host sees what `arrived` looks for, and a
        while longer, so that a report arriving later still shows. */
    void settle (juce::AudioPluginInstance& p, const std::function<bool()>& arrived)
    {
        EXPECT_TRUE (tz48test::serveUntil (arrived,
                                           [&p]
                                           {
                                               EXPECT_TRUE (tz48test::deliverPostedMessages());
                                               tz48test::playOnAudioThread (p, 512, 4);
                                               hostShowsTheControls (p);
                                           },
                                           "the plug-in's report to reach the host"));
        settle (p);
    }

    /** Runs the message loop, the host showing the controls, until `condition` holds. */
    ::testing::AssertionResult waitFor (juce::AudioPluginInstance& p, const std::function<bool()>& condition)
    {
        return tz48test::serveUntil ([&]
                                     {
                                         hostShowsTheControls (p);
                                         return condition();
                                     },
                                     [] { pumpMessages (10); },
                                     "the plug-in's report to reach the host");
    }

    int engineLatency (uint8_t type, uint8_t hw, double rate)
    {
        quillmarsh::tz48::EngineParams params;
        params.hw = hw;
        auto engine = quillmarsh::tz48::createEngine (type);
        engine->setParams (params);
        engine->prepare (rate, 512);
        return std::clamp (engine->latencySamples(), 0, 60);
    }

    /** Threads that keep every core busy beside the host, as other work on a loaded machine does. */
    class BusyThreads
    {
    public:
        explicit BusyThreads (int count)
        {
            for (int i = 0; i < count; ++i)
                threads.emplace_back ([this]
                {
                    volatile uint64_t spin = 0;
                    while (! stop.load (std::memory_order_relaxed))
                        spin = spin + 1;
                });
        }

        ~BusyThreads()
        {
            stop = true;
            for (auto& t : threads)
                t.join();
        }

    private:
        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
    };
}

TEST (Vst3HostThread, EveryCallIntoTheHostComesOnItsMessageThread)
{
    tz48test::HostCallLog log;
    log.watchAssertions();

    auto plugin = createPlugin (44100.0);
    ASSERT_NE (plugin, nullptr);
    log.watch (*plugin);

    // Prepared at several rates; each rate's latency reaches the host while it prepares.
    for (double rate : { 44100.0, 96000.0, 48000.0 })
    {
        plugin->releaseResources();
        plugin->prepareToPlay (rate, 512);
        settle (*plugin);
    }

    // A program, chosen the way a host chooses one.
    auto* program = findParameter (*plugin, "Program");
    ASSERT_NE (program, nullptr);
    program->setValue (20.0f / 39.0f);
    settle (*plugin);

    // Engine and profile changes move the latency; the host learns it when it next calls in.
    findParameter (*plugin, "Reference Arena Slot")->setValue (0.0f);
    findParameter (*plugin, "Converter Lineage")->setValue (0.0f);
    for (int type : { 14, 0, 12 })
    {
        findParameter (*plugin, "Engine Paradigm")->setValue ((float) type / 14.0f);
        settle (*plugin);
        const int expected = engineLatency ((uint8_t) type, 0, 48000.0);
        EXPECT_TRUE (waitFor (*plugin, [&] { return plugin->getLatencySamples() == expected; })) << "engine " << type;
    }
    findParameter (*plugin, "Converter Lineage")->setValue (1.0f);
    settle (*plugin);

    // A state loaded, then the instance destroyed while the message loop runs on.
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    settle (*plugin);

    log.unwatch (*plugin);
    plugin->releaseResources();
    plugin.reset();
    pumpMessages (150);

    const auto offThread = log.callsOffTheHostThread();
    EXPECT_TRUE (offThread.empty()) << offThread.size() << " calls off the host's thread:" << tz48test::firstLines (offThread);
}

TEST (Vst3HostThread, TwoHundredLifecyclesWithBusyThreadsBesideDoNotCrash)
{
    tz48test::HostCallLog log;
    log.watchAssertions();

    const auto description = tz48test::hostedVst3::describe (bundlePath);
    ASSERT_NE (description, nullptr);

    const BusyThreads busy (2);

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        juce::String error;
        auto plugin = tz48test::hostedVst3::create (*description, 48000.0, 256, error);
        ASSERT_NE (plugin, nullptr) << "cycle " << cycle << ": " << error;

        plugin->prepareToPlay (cycle % 2 == 0 ? 48000.0 : 96000.0, 256);
        findParameter (*plugin, "Program")->setValue ((float) (cycle % 40) / 39.0f);
        findParameter (*plugin, "Engine Paradigm")->setValue ((float) (cycle % 15) / 14.0f);
        tz48test::playOnAudioThread (*plugin, 256, 2);
        pumpMessages (1);

        plugin->releaseResources();
        plugin.reset();
        pumpMessages (1);
    }
    pumpMessages (100);

    const auto offThread = log.callsOffTheHostThread();
    EXPECT_TRUE (offThread.empty()) << offThread.size() << " calls off the host's thread:" << tz48test::firstLines (offThread);
}

TEST (Vst3HostThread, AHostsStateLoadIsNotReportedBackButALaterProgramIs)
{
    // A saved state with a program and two edits in it.
    juce::MemoryBlock saved;
    {
        auto source = createPlugin();
        ASSERT_NE (source, nullptr);
        source->prepareToPlay (48000.0, 512);
        findParameter (*source, "Program")->setValue (6.0f / 39.0f);
        findParameter (*source, "Filter Cutoff")->setValue (0.2f);
        findParameter (*source, "Output Trim")->setValue (0.5f);
        settle (*source);
        source->getStateInformation (saved);
        source->releaseResources();
    }

    // Loaded into a fresh instance, and the way a host reopening a project loads it: the saved
    // program selected first, its reports still on their way to the host when the load comes.
    for (const bool programJustBefore : { false, true })
    {
        SCOPED_TRACE (programJustBefore ? "saved program selected just before the load" : "fresh instance");

        tz48test::HostCallLog log;
        auto plugin = createPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        settle (*plugin);
        log.watch (*plugin);

        // JUCE's hosting reads every value back from the controller after a load, which its
        // listener sees as a change of each parameter alike; a parameter that never changes (a MIDI
        // controller stand-in) counts those rereads, and anything a control has beyond them is the
        // plug-in's report.
        int standIn = -1, trim = -1;
        std::vector<int> controls;
        for (auto* param : plugin->getParameters())
        {
            const auto name = param->getName (256);
            if (standIn < 0 && name.startsWith ("MIDI CC "))
                standIn = param->getParameterIndex();
            else if (! name.startsWith ("MIDI CC ") && name != "Bypass")
                controls.push_back (param->getParameterIndex());
            if (name == "Output Trim")
                trim = param->getParameterIndex();
        }
        ASSERT_GE (standIn, 0);
        ASSERT_GE (trim, 0);

        if (programJustBefore)
            findParameter (*plugin, "Program")->setValue (6.0f / 39.0f);

        log.clearCounts();
        plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        settle (*plugin, [&] { return std::abs (plugin->getParameters()[trim]->getValue() - 0.5f) <= 1e-6f; });

        EXPECT_EQ (log.gestures(), 0) << "beginEdit/endEdit after the host's own load";
        EXPECT_EQ (log.dirtyNotices(), 0) << "dirty notice after the host's own load";
        const int rereads = log.valueChangesOf (standIn);
        for (int index : controls)
            EXPECT_EQ (log.valueChangesOf (index), rereads) << plugin->getParameters()[index]->getName (256);
        EXPECT_NEAR (plugin->getParameters()[trim]->getValue(), 0.5f, 1e-6f);

        // A program chosen afterwards reaches the host, value by value.
        log.clearCounts();
        findParameter (*plugin, "Program")->setValue (20.0f / 39.0f);
        settle (*plugin, [&] {
            return plugin->getParameters()[trim]->getText (plugin->getParameters()[trim]->getValue(), 64) == "0.0 dB"
                && log.valueChangesOf (trim) > log.valueChangesOf (standIn);
        });
        EXPECT_EQ (plugin->getParameters()[trim]->getText (plugin->getParameters()[trim]->getValue(), 64), "0.0 dB");
        EXPECT_GT (log.valueChangesOf (trim), log.valueChangesOf (standIn)) << "program 21's trim is not reported";

        log.unwatch (*plugin);
        plugin->releaseResources();
    }
}
