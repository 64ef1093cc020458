#pragma once

#include "ClapEditorHost.h"
#include "ClapEventBridge.h"
#include "ClapParameters.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quillmarsh::tz48::clapwrap
{

/** One plug-in instance: the processor from createPluginFilter() seen through the CLAP plug-in
    interface and its extensions. The C entry points (ClapExtensions.cpp) forward here. */
class ClapPluginInstance final : private juce::AudioProcessorListener
{
public:
    ClapPluginInstance (const clap_host_t* host, const clap_plugin_descriptor_t& descriptor);
    ~ClapPluginInstance() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }
    static ClapPluginInstance* from (const clap_plugin_t* p) noexcept;

    //==============================================================================
    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing() noexcept;
    void stopProcessing() noexcept;
    void reset() noexcept;
    clap_process_status process (const clap_process_t& p) noexcept;
    const void* extension (const char* id) const noexcept;
    void onMainThread();

    //==============================================================================
    uint32_t audioPortCount (bool isInput) const noexcept;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept;

    uint32_t notePortCount (bool isInput) const noexcept;
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const noexcept;

    ClapParameters* parameters() noexcept { return params.get(); }
    void flushParameters (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;

    bool saveState (const clap_ostream_t& stream);
    bool loadState (const clap_istream_t& stream);

    /** The latency the host reads (main thread); remembered as the one the host knows. */
    uint32_t latency() noexcept;

    ClapEditorHost* editorHost() noexcept { return editor.get(); }

    /** gui.create: the editor, with the host timer its event loop runs from. */
    bool createEditor();
    void onTimer (clap_id timerId);

    /** The processor the instance wraps; null before init. */
    juce::AudioProcessor* audioProcessor() const noexcept { return processor.get(); }

    /** The clock (milliseconds, never going back) every instance measures its waits for the host
        with: the steady clock, unless a test puts a simulated one in (null restores the steady one). */
    using Clock = int64_t (*)() noexcept;
    static void useClock (Clock clock) noexcept;

private:
    /** One audio port: a processor bus with at least one channel. */
    struct Port
    {
        int bus = 0;
        uint32_t channels = 0;
        std::string name;
        std::vector<int> bufferChannel;   // processBlock buffer channel of each port channel
    };

    //==============================================================================
    void enableEveryBus();
    void buildPorts();
    void applyInputEvents (const clap_input_events_t* in, uint32_t frames, bool collectNotes) noexcept;
    void renderSlice (const clap_process_t& p, uint32_t offset, uint32_t frames, juce::MidiBuffer& midi) noexcept;
    void copyToHostOutputs (const clap_process_t& p, uint32_t offset, int frames) noexcept;
    void noteHostBlock (uint32_t frames) noexcept;
    bool writeState (const clap_ostream_t& stream);

    bool isMainThread() const noexcept;
    bool isAudioThread() const noexcept;
    void reportPluginChange (int index, float normalised, uint32_t flag) noexcept;
    void requestFlush() noexcept;
    void sendMainThreadNotices();
    void noteUnflushedChange() noexcept;
    void hostTookTheValues() noexcept;
    bool takeValuesRescanDue() noexcept;
    void requestMainThreadWork() noexcept;
    bool startDispatchTimer();
    void tellHostLatency (int samples);

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    //==============================================================================
    clap_plugin_t plugin {};
    const clap_host_t* host = nullptr;

    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;

    std::thread::id mainThreadId;
    bool juceAcquired = false;
    clap_id dispatchTimer = CLAP_INVALID_ID;

    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<ClapParameters> params;
    std::unique_ptr<ClapEditorHost> editor;

    std::vector<Port> inputPorts;
    std::vector<Port> outputPorts;
    uint32_t outputPortChannels = 0;   // all output ports' channels together
    int bufferChannels = 0;
    int inputBufferChannels = 0;

    // Audio state, sized in activate.
    juce::AudioBuffer<float> scratch;
    std::vector<const float*> hostChannelsClaimed;   // one place per output port channel
    MidiEventCollector blockMidi;
    juce::MidiBuffer sliceMidi;
    ClapPlayHead playHead;
    double sampleRate = 48000.0;
    uint32_t maxSlice = 0;

    bool active = false;
    bool activating = false;
    int reportedLatency = 0;      // answered to latency.get while active

    std::atomic<bool> latencyReportDue { false };
    std::atomic<int> latencyKnownToHost { -1 };   // last latency the host read or was told of; -1 for none yet
    std::atomic<bool> parameterInfoChanged { false };
    std::atomic<bool> stateDirty { false };

    // When the oldest change made outside process and flush was recorded (the clock's ms), or
    // noChangeWaiting. A host that neither flushes nor processes soon after is sent a values rescan.
    static constexpr int64_t noChangeWaiting = -1;
    std::atomic<int64_t> unflushedSinceMs { noChangeWaiting };

    // The host's blocks: when the last one came (noBlockYet before the first since activation), and
    // the longest time between two blocks lately, which is how long the next one may take to come.
    static constexpr int64_t noBlockYet = std::numeric_limits<int64_t>::min();
    std::atomic<int64_t> lastBlockMs { noBlockYet };
    std::atomic<int64_t> blockIntervalMs { 0 };
    int64_t longestIntervalNow = 0;     // audio thread: the longest interval of the blocks counted now,
    int64_t longestIntervalBefore = 0;  // and of the ones counted before them
    uint32_t blocksCounted = 0;
    bool intervalMeasured = false;      // audio thread: two blocks have come within the longest interval
    bool rhythmKnown = false;           // audio thread: a whole count of blocks has been timed
    int64_t longestBlockSoFar = 0;      // audio thread: the longest block since activation, in ms
};

} // namespace quillmarsh::tz48::clapwrap
