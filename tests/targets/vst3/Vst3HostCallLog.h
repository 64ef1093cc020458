#pragma once

// The calls the hosted VST3 plug-in makes into the host, as the host's side of JUCE's hosting sees
// them, with the thread each came on. JUCE's hosting turns each component-handler call into
// something a host-side listener sees on the calling thread (a gesture, a value change, a change
// notice), except restartComponent from another thread, which it only asserts on before queueing
// it: the test host is built with its assertions logged, and the log records the thread of each.

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tz48test
{

/** Every call of the plug-in into the host, as the host's side of JUCE sees it, with the thread
    it came on; gestures, change notices and each parameter's value changes are also counted
    since the last clearCounts. */
class HostCallLog final : public juce::AudioProcessorListener,
                          public juce::Logger
{
public:
    HostCallLog() : hostThread (juce::Thread::getCurrentThreadId()) {}

    ~HostCallLog() override { stopWatchingAssertions(); }

    void watch (juce::AudioPluginInstance& p) { p.addListener (this); }
    void unwatch (juce::AudioPluginInstance& p) { p.removeListener (this); }

    void watchAssertions() { juce::Logger::setCurrentLogger (this); }
    void stopWatchingAssertions()
    {
        if (juce::Logger::getCurrentLogger() == this)
            juce::Logger::setCurrentLogger (nullptr);
    }

    /** Calls that came on a thread other than the host's, each with what it was. */
    std::vector<std::string> callsOffTheHostThread() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return offThread;
    }

    int gestures() const { return gestureCount.load(); }
    int dirtyNotices() const { return dirtyCount.load(); }

    void clearCounts()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        valueChanges.clear();
        gestureCount = 0;
        dirtyCount = 0;
    }

    int valueChangesOf (int parameterIndex) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = valueChanges.find (parameterIndex);
        return found != valueChanges.end() ? found->second : 0;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        note ("value of parameter " + std::to_string (index));
        const std::lock_guard<std::mutex> lock (mutex);
        ++valueChanges[index];
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        note ("beginEdit of parameter " + std::to_string (index));
        ++gestureCount;
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        note ("endEdit of parameter " + std::to_string (index));
        ++gestureCount;
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        note ("change notice (restart or dirty)");
        if (details.nonParameterStateChanged)
            ++dirtyCount;
    }

    // JUCE's assertions in the host, among them restartComponent's check of its thread.
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            note (message.toStdString());
    }

    void note (const std::string& what)
    {
        if (juce::Thread::getCurrentThreadId() == hostThread)
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        offThread.push_back (what);
    }

    const juce::Thread::ThreadID hostThread;
    mutable std::mutex mutex;
    std::vector<std::string> offThread;
    std::map<int, int> valueChanges;
    std::atomic<int> gestureCount { 0 }, dirtyCount { 0 };
};


/** A number of stereo tone blocks through the plug-in, on an audio thread of the host's. */
inline void playOnAudioThread (juce::AudioPluginInstance& p, int blockSize, int blocks)
{
    std::thread audio ([&]
    {
        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        uint64_t clock = 0;
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            for (int ch = 0; ch < std::min (2, channels); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (0.03 * (double) (clock + (uint64_t) i)));
            clock += (uint64_t) blockSize;
            p.processBlock (buffer, midi);
        }
    });
    audio.join();
}

/** The first calls of a list, one a line, for a failure message. */
inline std::string firstLines (const std::vector<std::string>& lines)
{
    std::string all;
    for (size_t i = 0; i < lines.size() && i < 12; ++i)
        all += "\n  " + lines[i];
    if (lines.size() > 12)
        all += "\n  ... " + std::to_string (lines.size() - 12) + " more";
    return all;
}

} // namespace tz48test
