#pragma once

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tz48test
{

/** A loaded .clap file: dlopen, clap_entry->init, the plug-in factory; unload reverses it. */
class ClapModule
{
public:
    ClapModule() = default;
    ~ClapModule();

    bool load (const std::string& path, std::string& error);

    /** Takes an entry linked into the test program itself (no library to open). */
    bool attach (const clap_plugin_entry_t& entry, const std::string& path, std::string& error);

    void unload();

    const clap_plugin_entry_t* entry() const noexcept { return entryPoint; }
    const clap_plugin_factory_t* factory() const noexcept { return pluginFactory; }

private:
    void* handle = nullptr;
    const clap_plugin_entry_t* entryPoint = nullptr;
    const clap_plugin_factory_t* pluginFactory = nullptr;
};

/** A host of our own over the official headers. It records what the plug-in asks of it and
    counts every host call made from a thread the call is not allowed on. The test thread plays
    the main thread; AudioScope marks it (or another thread) as the audio thread, WorkerScope as
    a thread that is neither. */
class TestHost
{
public:
    /** With extensions = false the host offers none (a minimal host). */
    explicit TestHost (bool offerExtensions = true);

    /** Stops offering one extension (e.g. CLAP_EXT_TIMER_SUPPORT), from the next query on. */
    void withhold (const char* extensionId) { withheld.emplace_back (extensionId); }

    /** Offers a withheld extension again. */
    void offer (const char* extensionId) { std::erase (withheld, std::string (extensionId)); }

    const clap_host_t* clapHost() const noexcept { return &host; }

    /** Marks the current thread as the audio thread for the lifetime of the scope. */
    struct AudioScope
    {
        AudioScope() noexcept;
        ~AudioScope();
        bool previous;
    };

    /** Marks the current thread as one of the host's worker threads (neither main nor audio) for
        the lifetime of the scope. */
    struct WorkerScope
    {
        WorkerScope() noexcept;
        ~WorkerScope();
        bool previous;
    };

    static bool onAudioThread() noexcept;

    /** Marks the current thread as inside one of the host's calls into the plug-in (state.save,
        a gui call) for the lifetime of the scope: every host callback made meanwhile is counted in
        callsFromInsideHostCalls. */
    struct InsideCallScope
    {
        InsideCallScope() noexcept;
        ~InsideCallScope();
        bool previous;
    };

    /** Runs every timer the plug-in registered, and on_main_thread when it was requested. */
    void pumpMainThread (const clap_plugin_t* plugin, int rounds = 1);

    /** A host whose request_callback does nothing: on_main_thread is never called. */
    bool ignoresCallbackRequests = false;

    std::atomic<int> requestRestart { 0 };
    std::atomic<int> requestProcess { 0 };
    std::atomic<int> requestCallback { 0 };
    std::atomic<int> requestFlush { 0 };
    std::atomic<int> latencyChanged { 0 };
    std::atomic<int> paramsRescan { 0 };
    std::atomic<uint32_t> lastRescanFlags { 0 };
    std::atomic<int> markDirty { 0 };
    std::atomic<int> resizeRequests { 0 };
    std::atomic<int> threadViolations { 0 };
    std::atomic<int> callsFromInsideHostCalls { 0 };
    std::atomic<bool> callbackPending { false };

    std::vector<clap_id> timers() const;

private:
    static const void* CLAP_ABI getExtension (const clap_host_t*, const char* id);
    static TestHost& self (const clap_host_t* h) noexcept;
    void mainThreadOnly() noexcept;
    void notAudioThread() noexcept;

    clap_host_t host {};
    bool extensions = true;
    std::vector<std::string> withheld;
    mutable std::mutex timerLock;
    std::vector<clap_id> registeredTimers;
    clap_id nextTimer = 1;

    static const clap_host_params_t paramsExt;
    static const clap_host_latency_t latencyExt;
    static const clap_host_state_t stateExt;
    static const clap_host_gui_t guiExt;
    static const clap_host_timer_support_t timerExt;
    static const clap_host_thread_check_t threadCheckExt;
};

/** Input events built by a test, in time order. */
class InputEvents
{
public:
    InputEvents();

    void clear() { events.clear(); }
    void noteOn (uint32_t time, int16_t key, double velocity, int16_t channel = 0);
    void noteOff (uint32_t time, int16_t key, int16_t channel = 0);
    void midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
    void paramValue (uint32_t time, clap_id id, double value, void* cookie = nullptr);

    const clap_input_events_t* list() const noexcept { return &inputList; }

private:
    template <typename Event>
    void push (const Event& e);

    std::vector<std::vector<uint8_t>> events;
    clap_input_events_t inputList {};
};

/** Events the plug-in pushes back; can be told to refuse after a number of pushes. */
class OutputEvents
{
public:
    OutputEvents();

    void clear() { events.clear(); }
    size_t size() const noexcept { return events.size(); }
    const clap_event_header_t& at (size_t i) const { return *reinterpret_cast<const clap_event_header_t*> (events[i].data()); }

    size_t capacity = SIZE_MAX;
    const clap_output_events_t* list() const noexcept { return &outputList; }

private:
    std::vector<std::vector<uint8_t>> events;
    clap_output_events_t outputList {};
};

/** One plug-in instance with its ports, buffers and extensions, driven like a host would. */
class PluginRig
{
public:
    PluginRig (const ClapModule& module, TestHost& host, const std::string& pluginId);
    ~PluginRig();

    bool valid() const noexcept { return plugin != nullptr; }
    const clap_plugin_t* get() const noexcept { return plugin; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return static_cast<const Extension*> (plugin->get_extension (plugin, id));
    }

    bool activate (double sampleRate, uint32_t maxFrames);
    void deactivate();

    /** Destroys the plug-in as it is, active or not (a careless host). */
    void destroyAsIs();

    /** Fills the main input with a sine of the given amplitude (every channel), runs process as
        the audio thread and returns its status. */
    clap_process_status process (uint32_t frames, float amplitude = 0.5f, double frequency = 441.0);

    /** Runs process with the main input given sample by sample (same signal in every channel). */
    clap_process_status processWithInput (uint32_t frames, const std::vector<float>& input);

    /** Runs process again over the buffers as they are (for timing the plug-in alone). */
    clap_process_status processAgain (uint32_t frames);

    /** Runs process as the audio thread over buffers the test laid out itself (channels pointed
        wherever a host might point them), with the rig's event lists. */
    clap_process_status processBuffers (uint32_t frames, const clap_audio_buffer_t* inputs, uint32_t inputCount,
                                         clap_audio_buffer_t* outputs, uint32_t outputCount);

    InputEvents in;
    OutputEvents out;

    const std::vector<float>& inputSignal() const noexcept { return lastInput; }
    const float* output (uint32_t port, uint32_t channel) const { return outputData[port][channel].data(); }
    bool outputsFinite (uint32_t frames) const;

    uint32_t inputPorts() const noexcept { return static_cast<uint32_t> (inputInfo.size()); }
    uint32_t outputPorts() const noexcept { return static_cast<uint32_t> (outputInfo.size()); }
    const clap_audio_port_info_t& inputPort (uint32_t i) const { return inputInfo[i]; }
    const clap_audio_port_info_t& outputPort (uint32_t i) const { return outputInfo[i]; }

    /** Parameter helpers (main thread). */
    std::vector<clap_param_info_t> paramInfos() const;
    bool findParam (const std::string& name, clap_param_info_t& info) const;
    double paramValue (clap_id id) const;

    std::vector<uint8_t> saveState() const;
    bool loadState (const std::vector<uint8_t>& bytes, size_t chunk = 4096) const;

    double sampleRate = 0.0;
    uint32_t maxFrames = 0;
    bool active = false;
    bool processing = false;

private:
    void readPorts();
    void sizeBuffers (uint32_t frames);

    const clap_plugin_t* plugin = nullptr;
    TestHost& host;

    std::vector<clap_audio_port_info_t> inputInfo, outputInfo;
    std::vector<std::vector<std::vector<float>>> inputData, outputData;
    std::vector<std::vector<float*>> inputPointers, outputPointers;
    std::vector<clap_audio_buffer_t> inputBuffers, outputBuffers;
    std::vector<float> lastInput;
    clap_process_t processData {};
    double phase = 0.0;
    int64_t steadyTime = 0;
};

} // namespace tz48test
