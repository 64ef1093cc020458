// The processor in the standalone application's own audio path: JUCE's standalone plug-in holder, its
// device manager and AudioProcessorPlayer, driven by an audio device of the test's own. After the
// device starts, the device's audio thread makes no heap call (allocation or free) in a thousand
// callbacks at each of several buffer sizes, with MIDI notes arriving the way a MIDI input delivers
// them and the input muted (the application's default) or live. The standalone holder switches the
// direct outputs off, so only the main output plays here.

#include "ClapAllocationCounter.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tz48test;

namespace
{
    constexpr double rate = 48000.0;
    const juce::String deviceTypeName { "Tz48 Test Device" };

    /** A stereo device that runs its callbacks only when the test asks for them. */
    class TestDevice : public juce::AudioIODevice
    {
    public:
        TestDevice() : juce::AudioIODevice ("Test", deviceTypeName) {}
        ~TestDevice() override { stop(); }

        juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
        juce::StringArray getInputChannelNames() override { return { "L", "R" }; }
        juce::Array<double> getAvailableSampleRates() override { return { rate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 32, 64, 128, 256, 480, 512, 1024 }; }
        int getDefaultBufferSize() override { return 512; }

        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int bufferSize) override
        {
            activeIns = ins & juce::BigInteger (3);
            activeOuts = outs & juce::BigInteger (3);
            blockSize = bufferSize > 0 ? bufferSize : getDefaultBufferSize();
            opened = true;
            return {};
        }

        void close() override { stop(); opened = false; }
        bool isOpen() override { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (newCallback != nullptr && callback == nullptr)
            {
                newCallback->audioDeviceAboutToStart (this);
                callback = newCallback;
            }
        }

        void stop() override
        {
            if (auto* old = std::exchange (callback, nullptr))
                old->audioDeviceStopped();
        }

        bool isPlaying() override { return callback != nullptr; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return rate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOuts; }
        juce::BigInteger getActiveInputChannels() const override { return activeIns; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

        juce::AudioIODeviceCallback* callback = nullptr;
        int blockSize = 512;

    private:
        juce::BigInteger activeIns, activeOuts;
        bool opened = false;
    };

    class TestDeviceType : public juce::AudioIODeviceType
    {
    public:
        TestDeviceType() : juce::AudioIODeviceType (deviceTypeName) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override { return { "Test" }; }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override { return false; }
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new TestDevice(); }
    };

    struct Case
    {
        const char* name;
        int bufferSize;
        bool inputMuted;
    };

    std::ostream& operator<< (std::ostream& out, const Case& c) { return out << c.name; }

    /** What the device's audio thread saw. */
    struct AudioThreadRun
    {
        uint64_t heapCalls = 0;
        int callbacks = 0;
        bool finite = true;
        float peak = 0.0f;
    };

    /** The device's audio thread: a tone at the inputs, notes queued by the MIDI input between
        callbacks (not counted, that is the MIDI thread's work), each callback counted after the
        warm-up. The warm-up carries no MIDI, as a fresh session's first blocks do not. */
    AudioThreadRun runDevice (TestDevice& device, juce::AudioProcessorPlayer& player)
    {
        const int n = device.blockSize;
        juce::AudioBuffer<float> ins (2, n), outs (2, n);
        AudioThreadRun run;
        uint64_t clock = 0;

        for (int c = 0; c < warmUpBlocks + countedBlocks; ++c)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ins.setSample (ch, i, 0.3f * (float) std::sin (0.03 * (double) (clock + (uint64_t) i)));
            clock += (uint64_t) n;
            outs.clear();

            const bool counted = c >= warmUpBlocks;
            if (counted && c % 4 == 0)
            {
                // A chord every few blocks, released a little later.
                const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
                for (int k = 0; k < 3; ++k)
                {
                    auto message = c % 8 == 0 ? juce::MidiMessage::noteOn (1, 36 + 4 * k + (c / 8) % 4, (juce::uint8) 100)
                                              : juce::MidiMessage::noteOff (1, 36 + 4 * k + (c / 8) % 4);
                    message.setTimeStamp (now);
                    player.handleIncomingMidiMessage (nullptr, message);
                }
            }

            if (counted)
                AllocationCounter::start();

            device.callback->audioDeviceIOCallbackWithContext (ins.getArrayOfReadPointers(), 2, outs.getArrayOfWritePointers(), 2, n, {});

            if (counted)
            {
                run.heapCalls += AllocationCounter::stop();
                ++run.callbacks;
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    run.finite = run.finite && std::isfinite (outs.getSample (ch, i));
                    run.peak = std::max (run.peak, std::abs (outs.getSample (ch, i)));
                }
        }

        return run;
    }

    class StandaloneCallbackRealtime : public ::testing::TestWithParam<Case> {};
} // namespace

TEST_P (StandaloneCallbackRealtime, DeviceThreadMakesNoHeapCallsAfterTheDeviceStarts)
{
    if (! AllocationCounter::available())
        GTEST_SKIP() << "a sanitizer owns the allocator";

    const auto& c = GetParam();

    // No settings object: nothing is read from or written to the user's settings file.
    juce::StandalonePluginHolder holder (nullptr, false);
    ASSERT_NE (holder.processor, nullptr);

    auto& devices = holder.deviceManager;
    devices.addAudioDeviceType (std::make_unique<TestDeviceType>());
    devices.setCurrentAudioDeviceType (deviceTypeName, true);

    auto setup = devices.getAudioDeviceSetup();
    setup.sampleRate = rate;
    setup.bufferSize = c.bufferSize;
    setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
    setup.inputChannels = setup.outputChannels = juce::BigInteger (3);
    ASSERT_TRUE (devices.setAudioDeviceSetup (setup, true).isEmpty());

    auto* device = dynamic_cast<TestDevice*> (devices.getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    ASSERT_NE (device->callback, nullptr) << "the device manager started the device";
    ASSERT_EQ (device->blockSize, c.bufferSize);
    EXPECT_EQ (holder.processor->getTotalNumOutputChannels(), 2) << "the standalone plays the main output only";

    holder.muteInput = c.inputMuted;

    AudioThreadRun run;
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        run = runDevice (*device, holder.player);
        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    audio.join();
    devices.closeAudioDevice();

    EXPECT_EQ (run.callbacks, countedBlocks);
    EXPECT_TRUE (run.finite);
    EXPECT_GT (run.peak, 0.0f) << "the processor played";
    EXPECT_EQ (run.heapCalls, 0u) << "heap calls on the device's audio thread in " << run.callbacks << " callbacks";
}

INSTANTIATE_TEST_SUITE_P (StandaloneHolder, StandaloneCallbackRealtime,
                          ::testing::Values (Case { "Buffer64", 64, true },
                                             Case { "Buffer256", 256, true },
                                             Case { "Buffer480LiveInput", 480, false },
                                             Case { "Buffer1024LiveInput", 1024, false }),
                          [] (const ::testing::TestParamInfo<Case>& info) { return std::string (info.param.name); });
