/*
 * Lets tests load a CLAP plug-in and drive it the way a host would, while recording what the
 * plug-in asks of the host. ClapModule opens a library or takes a linked entry, initialises it and
 * fetches the plug-in factory. PluginRig uses that factory with a TestHost to create one instance,
 * read its audio ports, size buffers, activate it and run process calls. TestHost answers the
 * plug-in's callbacks by counting them and checking the calling thread's role against what each
 * callback allows; the role lives in thread-local flags that scope objects set and restore.
 * InputEvents and OutputEvents store events as raw byte copies behind the CLAP list interfaces.
 */
#include "ClapTestHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>

namespace tz48test
{

namespace
{
    // Per-thread role flags. Each thread starts with all three false, so it counts as the main
    // thread until a scope object sets the audio or worker flag on it.
    thread_local bool audioRole = false;
    thread_local bool workerRole = false;
    thread_local bool insideHostCall = false;

    // Read cursor for loadState. bytes is the source, position is the next unread index, and chunk
    // is the most bytes any one read call hands out.
    struct StreamReader
    {
        const std::vector<uint8_t>* bytes;
        size_t position;
        size_t chunk;
    };
}

//==============================================================================
ClapModule::~ClapModule()
{
    unload();
}

bool ClapModule::load (const std::string& path, std::string& error)
{
    // Any entry already initialised is deinitialised first, so a module reused for a second path
    // starts from nothing.
    unload();
    // RTLD_NOW resolves every symbol at open, so an unresolved symbol fails here rather than
    // partway through a test; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = std::string ("dlopen failed: ") + dlerror();
        return false;
    }

    // clap_entry is a data symbol, the entry struct itself, so its address is cast to the struct
    // type rather than called.
    const auto* entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));

    if (entry == nullptr)
    {
        error = "no clap_entry symbol";
        unload();
        return false;
    }

    return attach (*entry, path, error);
}

bool ClapModule::attach (const clap_plugin_entry_t& entry, const std::string& path, std::string& error)
{
    // The version is checked before init. If it fails, init never runs, and entryPoint is still
    // null, so the unload below does not call deinit on an entry that was never initialised.
    if (! clap_version_is_compatible (entry.clap_version) || ! entry.init (path.c_str()))
    {
        error = "clap_entry init failed";
        unload();
        return false;
    }

    // entryPoint is set only after init succeeds, so each successful init is matched by exactly
    // one deinit in unload.
    entryPoint = &entry;
    pluginFactory = static_cast<const clap_plugin_factory_t*> (entryPoint->get_factory (CLAP_PLUGIN_FACTORY_ID));

    if (pluginFactory == nullptr)
    {
        error = "no plug-in factory";
        // Here entryPoint is already set, so unload deinitialises the entry before the failure is
        // reported.
        unload();
        return false;
    }

    return true;
}

void ClapModule::unload()
{
    if (entryPoint != nullptr)
        entryPoint->deinit();

    entryPoint = nullptr;
    pluginFactory = nullptr;

    // The library stays mapped: JUCE keeps thread-local and static state whose destructors
    // belong to process exit, the way most hosts keep plug-in libraries loaded.
    handle = nullptr;
}

//==============================================================================
const clap_host_params_t TestHost::paramsExt {
    [] (const clap_host_t* h, clap_param_rescan_flags flags)
    {
        // Rescan is a main-thread call. It counts the call and keeps only the most recent flags.
        auto& s = self (h);
        s.mainThreadOnly();
        ++s.paramsRescan;
        s.lastRescanFlags = flags;
    },
    [] (const clap_host_t* h, clap_id, clap_param_clear_flags) { self (h).mainThreadOnly(); },
    [] (const clap_host_t* h)
    {
        auto& s = self (h);
        // request_flush may come from any thread except the audio thread, so a worker thread does
        // not count as a violation here.
        s.notAudioThread();
        ++s.requestFlush;
    }
};

const clap_host_latency_t TestHost::latencyExt {
    [] (const clap_host_t* h)
    {
        auto& s = self (h);
        s.mainThreadOnly();
        ++s.latencyChanged;
    }
};

const clap_host_state_t TestHost::stateExt {
    [] (const clap_host_t* h)
    {
        auto& s = self (h);
        s.mainThreadOnly();
        ++s.markDirty;
    }
};

const clap_host_gui_t TestHost::guiExt {
    [] (const clap_host_t*) {},
    [] (const clap_host_t* h, uint32_t, uint32_t)
    {
        // Only request_resize is recorded among the gui callbacks, and it reports the resize as
        // accepted. The show and hide requests below refuse, and the remaining two do nothing.
        ++self (h).resizeRequests;
        return true;
    },
    [] (const clap_host_t*) { return false; },
    [] (const clap_host_t*) { return false; },
    [] (const clap_host_t*, bool) {}
};

const clap_host_timer_support_t TestHost::timerExt {
    [] (const clap_host_t* h, uint32_t periodMs, clap_id* id)
    {
        auto& s = self (h);
        s.mainThreadOnly();

        // A null id or zero period is refused before an id is used up.
        if (id == nullptr || periodMs == 0)
            return false;

        // registeredTimers is shared with timers(), which reads it under the same lock.
        const std::lock_guard<std::mutex> lock (s.timerLock);
        *id = s.nextTimer++;
        s.registeredTimers.push_back (*id);
        return true;
    },
    [] (const clap_host_t* h, clap_id id)
    {
        auto& s = self (h);
        s.mainThreadOnly();
        const std::lock_guard<std::mutex> lock (s.timerLock);
        const auto it = std::find (s.registeredTimers.begin(), s.registeredTimers.end(), id);

        // Unregistering an unknown or already removed id returns false and changes nothing.
        if (it == s.registeredTimers.end())
            return false;

        s.registeredTimers.erase (it);
        return true;
    }
};

// A thread is main only when neither flag is set. is_audio_thread reports audioRole alone, so a
// worker thread is neither main nor audio.
const clap_host_thread_check_t TestHost::threadCheckExt {
    [] (const clap_host_t*) { return ! audioRole && ! workerRole; },
    [] (const clap_host_t*) { return audioRole; }
};

TestHost::TestHost (bool offerExtensions)
    : extensions (offerExtensions)
{
    host.clap_version = CLAP_VERSION;
    // The static callbacks recover this object from host_data, so the TestHost must outlive every
    // plug-in created with clapHost().
    host.host_data = this;
    host.name = "TZ-48 test host";
    host.vendor = "Quillmarsh";
    host.url = "https://quillmarsh.example";
    host.version = "1.0.0";
    host.get_extension = getExtension;
    // request_restart and request_process are only counted; they have no thread check.
    host.request_restart = [] (const clap_host_t* h) { ++self (h).requestRestart; };
    host.request_process = [] (const clap_host_t* h) { ++self (h).requestProcess; };
    host.request_callback = [] (const clap_host_t* h)
    {
        auto& s = self (h);
        ++s.requestCallback;

        // When requests are ignored, the call is still counted but nothing is queued, so
        // pumpMainThread never calls on_main_thread.
        if (! s.ignoresCallbackRequests)
            s.callbackPending = true;
    };
}

TestHost& TestHost::self (const clap_host_t* h) noexcept
{
    // Every callback but get_extension comes through here.
    auto& s = *static_cast<TestHost*> (h->host_data);

    // Counts host callbacks made while this thread is inside an InsideCallScope, such as during
    // state.save.
    if (insideHostCall)
        ++s.callsFromInsideHostCalls;

    return s;
}

const void* CLAP_ABI TestHost::getExtension (const clap_host_t* h, const char* id)
{
    // Reads host_data directly instead of through self, so extension queries are never counted as
    // calls from inside host calls.
    const auto& s = *static_cast<const TestHost*> (h->host_data);

    // With extensions off, every id gets null. Otherwise a withheld id is matched by content,
    // because std::string compares equal to a const char* by its characters.
    if (! s.extensions || id == nullptr || std::find (s.withheld.begin(), s.withheld.end(), id) != s.withheld.end())
        return nullptr;

    // Ids are compared by their characters, not by pointer.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_PARAMS))         return &paramsExt;
    if (is (CLAP_EXT_LATENCY))        return &latencyExt;
    if (is (CLAP_EXT_STATE))          return &stateExt;
    if (is (CLAP_EXT_GUI))            return &guiExt;
    if (is (CLAP_EXT_TIMER_SUPPORT))  return &timerExt;
    if (is (CLAP_EXT_THREAD_CHECK))   return &threadCheckExt;

    return nullptr;
}

void TestHost::mainThreadOnly() noexcept
{
    // Main-only callbacks count a violation when either role flag is set on the calling thread.
    if (audioRole || workerRole)
        ++threadViolations;
}

void TestHost::notAudioThread() noexcept
{
    if (audioRole)
        ++threadViolations;
}

// Each scope saves the flag's previous value and restores it on destruction. With nested
// AudioScopes, the flag stays set after the inner one ends and clears only when the outer one
// ends.
TestHost::AudioScope::AudioScope() noexcept : previous (audioRole)
{
    audioRole = true;
}

TestHost::AudioScope::~AudioScope()
{
    audioRole = previous;
}

TestHost::WorkerScope::WorkerScope() noexcept : previous (workerRole)
{
    workerRole = true;
}

TestHost::WorkerScope::~WorkerScope()
{
    workerRole = previous;
}

TestHost::InsideCallScope::InsideCallScope() noexcept : previous (insideHostCall)
{
    insideHostCall = true;
}

TestHost::InsideCallScope::~InsideCallScope()
{
    insideHostCall = previous;
}

bool TestHost::onAudioThread() noexcept
{
    return audioRole;
}

std::vector<clap_id> TestHost::timers() const
{
    // Returns a copy taken under the lock, so pumpMainThread can iterate it while on_timer
    // registers or unregisters timers.
    const std::lock_guard<std::mutex> lock (timerLock);
    return registeredTimers;
}

void TestHost::pumpMainThread (const clap_plugin_t* plugin, int rounds)
{
    // The plug-in's timer extension is queried once per pump. Without it, timers are skipped but
    // callbacks still run.
    const auto* timerSupport = static_cast<const clap_plugin_timer_support_t*> (
        plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));

    for (int r = 0; r < rounds; ++r)
    {
        if (timerSupport != nullptr)
            for (auto id : timers())
                timerSupport->on_timer (plugin, id);

        // exchange clears the flag before on_main_thread runs, so a request made during that call
        // is handled in the next round, or left pending if this was the last round.
        if (callbackPending.exchange (false))
            plugin->on_main_thread (plugin);
    }
}

//==============================================================================
InputEvents::InputEvents()
{
    // ctx points at this object, so the list works only while the object stays at this address.
    inputList.ctx = this;
    inputList.size = [] (const clap_input_events_t* l)
    {
        return static_cast<uint32_t> (static_cast<const InputEvents*> (l->ctx)->events.size());
    };
    inputList.get = [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
    {
        const auto& e = static_cast<const InputEvents*> (l->ctx)->events;
        // An index past the end gives null rather than reading out of range.
        return i < e.size() ? reinterpret_cast<const clap_event_header_t*> (e[i].data()) : nullptr;
    };
}

template <typename Event>
void InputEvents::push (const Event& e)
{
    // Each event is kept as its own byte copy of its exact size, so note, MIDI and parameter
    // events can share one vector.
    std::vector<uint8_t> bytes (sizeof (Event));
    std::memcpy (bytes.data(), &e, sizeof (Event));

    // Keep time order, later events of equal time after earlier ones.
    const auto it = std::upper_bound (events.begin(), events.end(), e.header.time,
                                      [] (uint32_t t, const std::vector<uint8_t>& other)
                                      { return t < reinterpret_cast<const clap_event_header_t*> (other.data())->time; });
    // upper_bound places the new event after every event with the same time. With times 0, 5, 5,
    // 10, a new event at time 5 goes after both 5s and before 10.
    events.insert (it, std::move (bytes));
}

void InputEvents::noteOn (uint32_t time, int16_t key, double velocity, int16_t channel)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0 };
    // A note_id of -1 leaves the note unidentified, so the plug-in has to match it by port,
    // channel and key.
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    push (e);
}

void InputEvents::noteOff (uint32_t time, int16_t key, int16_t channel)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0 };
    e.note_id = -1;
    e.port_index = 0;
    e.channel = channel;
    e.key = key;
    e.velocity = 0.0;
    push (e);
}

void InputEvents::midi (uint32_t time, uint8_t status, uint8_t data1, uint8_t data2)
{
    clap_event_midi_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0 };
    e.port_index = 0;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    push (e);
}

void InputEvents::paramValue (uint32_t time, clap_id id, double value, void* cookie)
{
    clap_event_param_value_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = id;
    e.cookie = cookie;
    e.note_id = -1;
    // Port, channel, key and note set to -1 act as wildcards, so the value applies to the whole
    // parameter.
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    push (e);
}

OutputEvents::OutputEvents()
{
    outputList.ctx = this;
    outputList.try_push = [] (const clap_output_events_t* l, const clap_event_header_t* e)
    {
        auto& self = *static_cast<OutputEvents*> (l->ctx);

        // Refuses a null event, a size smaller than a header, or any push once capacity is
        // reached. With capacity 2, the first two pushes succeed and the third returns false.
        if (e == nullptr || e->size < sizeof (clap_event_header_t) || self.events.size() >= self.capacity)
            return false;

        std::vector<uint8_t> bytes (e->size);
        // Copies the event's full declared size, so the payload after the header is kept as well.
        std::memcpy (bytes.data(), e, e->size);
        self.events.push_back (std::move (bytes));
        return true;
    };
}

//==============================================================================
PluginRig::PluginRig (const ClapModule& module, TestHost& hostIn, const std::string& pluginId)
    : host (hostIn)
{
    // The rig is left invalid, with plugin null, if the factory is missing, create_plugin fails or
    // init fails; valid() reports which state it is in.
    if (module.factory() == nullptr)
        return;

    plugin = module.factory()->create_plugin (module.factory(), host.clapHost(), pluginId.c_str());

    if (plugin == nullptr)
        return;

    if (! plugin->init (plugin))
    {
        // A plug-in whose init failed is destroyed directly, since it was never activated.
        plugin->destroy (plugin);
        plugin = nullptr;
        return;
    }

    // Ports are read once, here. Every buffer layout built later follows these infos.
    readPorts();
}

PluginRig::~PluginRig()
{
    if (plugin == nullptr)
        return;

    // Stops processing and deactivates before destroying, keeping the lifecycle order a host
    // follows.
    deactivate();
    plugin->destroy (plugin);
}

void PluginRig::destroyAsIs()
{
    if (plugin == nullptr)
        return;

    plugin->destroy (plugin);
    plugin = nullptr;
    active = processing = false;
}

void PluginRig::readPorts()
{
    inputInfo.clear();
    outputInfo.clear();

    // Without an audio-ports extension, the rig has no ports on either side.
    const auto* ports = extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);

    if (ports == nullptr)
        return;

    for (const bool isInput : { true, false })
    {
        auto& infos = isInput ? inputInfo : outputInfo;

        for (uint32_t i = 0; i < ports->count (plugin, isInput); ++i)
        {
            clap_audio_port_info_t info {};

            // Ports whose get fails are skipped, so an index into inputInfo can differ from the
            // plug-in's own port index.
            if (ports->get (plugin, i, isInput, &info))
                infos.push_back (info);
        }
    }
}

// Channel vectors only grow: after 1024 frames, a call for 512 keeps 1024 samples. Pointers and
// data32 are refreshed on every call, because resizing can move the storage.
void PluginRig::sizeBuffers (uint32_t frames)
{
    const auto sizePorts = [frames] (const std::vector<clap_audio_port_info_t>& infos,
                                     std::vector<std::vector<std::vector<float>>>& data,
                                     std::vector<std::vector<float*>>& pointers,
                                     std::vector<clap_audio_buffer_t>& buffers)
    {
        data.resize (infos.size());
        pointers.resize (infos.size());
        buffers.resize (infos.size());

        for (size_t p = 0; p < infos.size(); ++p)
        {
            data[p].resize (infos[p].channel_count);
            pointers[p].resize (infos[p].channel_count);

            for (size_t c = 0; c < data[p].size(); ++c)
            {
                if (data[p][c].size() < frames)
                    data[p][c].resize (frames);

                pointers[p][c] = data[p][c].data();
            }

            // Clearing the buffer resets its latency and constant mask before the channel pointers
            // are set.
            buffers[p] = {};
            buffers[p].data32 = pointers[p].data();
            buffers[p].channel_count = infos[p].channel_count;
        }
    };

    sizePorts (inputInfo, inputData, inputPointers, inputBuffers);
    sizePorts (outputInfo, outputData, outputPointers, outputBuffers);
}

bool PluginRig::activate (double rate, uint32_t maximum)
{
    // Activating an already active rig deactivates it first.
    deactivate();

    if (! plugin->activate (plugin, rate, 1, maximum))
        return false;

    sampleRate = rate;
    maxFrames = maximum;
    active = true;
    // Buffers are capped at 65536 frames, however large the maximum is.
    sizeBuffers (std::min<uint32_t> (maximum, 1u << 16));

    const TestHost::AudioScope audio;
    // start_processing is an audio-thread call, so it runs under an AudioScope, and processing
    // records its result.
    processing = plugin->start_processing (plugin);
    return processing;
}

void PluginRig::deactivate()
{
    if (! active)
        return;

    if (processing)
    {
        const TestHost::AudioScope audio;
        plugin->stop_processing (plugin);
        processing = false;
    }

    plugin->deactivate (plugin);
    active = false;
}

clap_process_status PluginRig::process (uint32_t frames, float amplitude, double frequency)
{
    std::vector<float> signal (frames);
    // step = 2π·f/rate. At 441 Hz and 44100 Hz this is about 0.0628 radians, one cycle per 100
    // samples. Before activation the rate falls back to 48000.
    const auto step = 2.0 * M_PI * frequency / (sampleRate > 0.0 ? sampleRate : 48000.0);

    for (auto& s : signal)
    {
        s = amplitude * static_cast<float> (std::sin (phase));
        // The phase wraps modulo 2π and persists across calls, so consecutive blocks continue the
        // sine without a jump.
        phase = std::fmod (phase + step, 2.0 * M_PI);
    }

    return processWithInput (frames, signal);
}

clap_process_status PluginRig::processWithInput (uint32_t frames, const std::vector<float>& input)
{
    sizeBuffers (frames);
    lastInput = input;
    // The input is padded with zeros or cut to frames, then copied into every channel of every
    // input port.
    lastInput.resize (frames);

    for (auto& port : inputData)
        for (auto& channel : port)
            std::copy (lastInput.begin(), lastInput.end(), channel.begin());

    // Outputs start as garbage so that a port the plug-in forgets to write shows up.
    for (auto& port : outputData)
        for (auto& channel : port)
            std::fill (channel.begin(), channel.end(), 1234.5f);

    auto& p = processData;
    // processData is a member rather than a local so that processAgain can reuse it unchanged.
    p = {};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.transport = nullptr;
    p.audio_inputs = inputBuffers.data();
    p.audio_outputs = outputBuffers.data();
    p.audio_inputs_count = static_cast<uint32_t> (inputBuffers.size());
    p.audio_outputs_count = static_cast<uint32_t> (outputBuffers.size());
    p.in_events = in.list();
    p.out_events = out.list();

    const TestHost::AudioScope audio;
    const auto status = plugin->process (plugin, &p);
    // steady_time advances by frames after each call, so the next block starts where this one
    // ended.
    steadyTime += frames;
    return status;
}

clap_process_status PluginRig::processAgain (uint32_t frames)
{
    processData.steady_time = steadyTime;
    // Inputs, outputs and events are reused untouched, and frames are clamped to the last input
    // length. After processWithInput(256), processAgain(1024) processes 256 frames.
    processData.frames_count = std::min<uint32_t> (frames, static_cast<uint32_t> (lastInput.size()));
    const TestHost::AudioScope audio;
    const auto status = plugin->process (plugin, &processData);
    steadyTime += processData.frames_count;
    return status;
}

clap_process_status PluginRig::processBuffers (uint32_t frames, const clap_audio_buffer_t* inputs, uint32_t inputCount,
                                               clap_audio_buffer_t* outputs, uint32_t outputCount)
{
    // Uses only the buffers passed in. The rig's own buffers, and so output() and outputsFinite,
    // are untouched.
    clap_process_t p {};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.audio_inputs = inputs;
    p.audio_outputs = outputs;
    p.audio_inputs_count = inputCount;
    p.audio_outputs_count = outputCount;
    p.in_events = in.list();
    p.out_events = out.list();

    const TestHost::AudioScope audio;
    const auto status = plugin->process (plugin, &p);
    steadyTime += frames;
    return status;
}

bool PluginRig::outputsFinite (uint32_t frames) const
{
    // The 1000 limit sits below the 1234.5 fill used in processWithInput, so an output channel the
    // plug-in left unwritten fails this check.
    for (const auto& port : outputData)
        for (const auto& channel : port)
            for (uint32_t i = 0; i < frames && i < channel.size(); ++i)
                if (! std::isfinite (channel[i]) || std::abs (channel[i]) > 1000.0f)
                    return false;

    return true;
}

std::vector<clap_param_info_t> PluginRig::paramInfos() const
{
    std::vector<clap_param_info_t> infos;
    const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);

    if (params == nullptr)
        return infos;

    for (uint32_t i = 0; i < params->count (plugin); ++i)
    {
        clap_param_info_t info {};

        if (params->get_info (plugin, i, &info))
            infos.push_back (info);
    }

    return infos;
}

bool PluginRig::findParam (const std::string& name, clap_param_info_t& info) const
{
    for (const auto& candidate : paramInfos())
    {
        // The first parameter with the name wins when names repeat.
        if (name == candidate.name)
        {
            info = candidate;
            return true;
        }
    }

    return false;
}

double PluginRig::paramValue (clap_id id) const
{
    const auto* params = extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    double value = std::nan ("");

    // NaN stands for both a missing extension and a failed get_value.
    if (params == nullptr || ! params->get_value (plugin, id, &value))
        return std::nan ("");

    return value;
}

std::vector<uint8_t> PluginRig::saveState() const
{
    std::vector<uint8_t> bytes;
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);

    if (state == nullptr)
        return bytes;

    clap_ostream_t stream {};
    stream.ctx = &bytes;
    stream.write = [] (const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t
    {
        // Because of the 1000-byte cap, a 2500-byte state arrives in three calls of 1000, 1000 and
        // 500, so a plug-in has to loop over partial writes.
        auto& out = *static_cast<std::vector<uint8_t>*> (s->ctx);
        // Take at most 1000 bytes a call, as some hosts do.
        const auto n = std::min<uint64_t> (size, 1000);
        const auto* b = static_cast<const uint8_t*> (buffer);
        out.insert (out.end(), b, b + n);
        return static_cast<int64_t> (n);
    };

    // Host callbacks the plug-in makes during save are counted in callsFromInsideHostCalls.
    const TestHost::InsideCallScope inside;

    if (! state->save (plugin, &stream))
        bytes.clear();

    return bytes;
}

bool PluginRig::loadState (const std::vector<uint8_t>& bytes, size_t chunk) const
{
    const auto* state = extension<clap_plugin_state_t> (CLAP_EXT_STATE);

    if (state == nullptr)
        return false;

    // A chunk of 0 becomes 1, so every read can make progress.
    StreamReader reader { &bytes, 0, std::max<size_t> (chunk, 1) };
    clap_istream_t stream {};
    stream.ctx = &reader;
    stream.read = [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
    {
        auto& r = *static_cast<StreamReader*> (s->ctx);
        // Each read returns the smallest of the request, the chunk and the bytes left. With 10000
        // bytes and a chunk of 4096, reads return 4096, 4096 and 1808, then 0 at the end.
        const auto n = std::min<uint64_t> ({ size, r.chunk, r.bytes->size() - r.position });

        if (n > 0)
            std::memcpy (buffer, r.bytes->data() + r.position, n);

        r.position += n;
        return static_cast<int64_t> (n);
    };

    return state->load (plugin, &stream);
}

} // namespace tz48test
