#include "ClapPluginInstance.h"

#include "ClapExtensions.h"
#include "ClapJuceRuntime.h"
#include "ClapStrings.h"

#include "processor/Tz48ChannelClaims.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillmarsh::tz48::clapwrap
{

namespace
{
    // Longest piece of a host block handed to the processor at once; longer blocks are cut.
    // Bounds the scratch memory a host can make us reserve with a huge maximum block size.
    constexpr uint32_t largestSlice = 8192;

    // Reserve for the note and MIDI events of one block (about 3600 short messages).
    constexpr size_t midiReserveBytes = 32768;

    // Saved states beyond this are refused rather than read into memory.
    constexpr int64_t largestState = int64_t { 256 } << 20;

    // About 60 rounds of JUCE's message queue per second while an instance lives.
    constexpr uint32_t dispatchPeriodMs = 16;

    // How long a change made outside process waits for the host's flush (or next block) before
    // the host is told to read the values itself: two ticks of a typical 30 ms host timer. A host
    // that processes is given this much longer than the time its blocks lately took to come.
    constexpr int64_t flushWaitMs = 60;

    // The time between the host's blocks is the longest of the last 8 to 16 intervals, so a host
    // that splits its period into several calls is still measured by its period. A longer pause
    // than this is the host stopping, not the length of its blocks.
    constexpr uint32_t blocksPerIntervalCount = 8;
    constexpr int64_t longestBlockIntervalMs = 1000;

    thread_local bool insideAudioCall = false;

    // The instance whose saved state the host is loading on this thread: what the load itself
    // changes is not reported back to the host.
    thread_local const void* loadingStateOf = nullptr;

    struct AudioCallScope
    {
        explicit AudioCallScope (bool isAudioCall = true) noexcept : previous (insideAudioCall) { insideAudioCall = isAudioCall || previous; }
        ~AudioCallScope() { insideAudioCall = previous; }
        bool previous;
    };

    int64_t steadyMs() noexcept
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
    }

    std::atomic<ClapPluginInstance::Clock> waitClock { steadyMs };

    int64_t nowMs() noexcept
    {
        return waitClock.load (std::memory_order_relaxed)();
    }

    template <typename Extension>
    const Extension* hostExtension (const clap_host_t* host, const char* id) noexcept
    {
        if (host == nullptr || host->get_extension == nullptr)
            return nullptr;

        return static_cast<const Extension*> (host->get_extension (host, id));
    }
}

//==============================================================================
ClapPluginInstance::ClapPluginInstance (const clap_host_t* hostIn, const clap_plugin_descriptor_t& descriptor)
    : host (hostIn)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    fillPluginFunctions (plugin);
}

ClapPluginInstance::~ClapPluginInstance()
{
    if (editor != nullptr)
        editor->destroy();

    editor.reset();

    if (active)
        deactivate();

    if (dispatchTimer != CLAP_INVALID_ID && hostTimers != nullptr && hostTimers->unregister_timer != nullptr)
        hostTimers->unregister_timer (host, dispatchTimer);

    if (processor != nullptr)
    {
        processor->removeListener (this);
        processor->setPlayHead (nullptr);
    }

    params.reset();
    processor.reset();

    if (juceAcquired)
        juceRuntime::release();
}

ClapPluginInstance* ClapPluginInstance::from (const clap_plugin_t* p) noexcept
{
    return p != nullptr ? static_cast<ClapPluginInstance*> (p->plugin_data) : nullptr;
}

//==============================================================================
bool ClapPluginInstance::init()
{
    if (processor != nullptr)
        return true;

    mainThreadId = std::this_thread::get_id();

    hostParams = hostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency_t> (host, CLAP_EXT_LATENCY);
    hostState = hostExtension<clap_host_state_t> (host, CLAP_EXT_STATE);
    hostGui = hostExtension<clap_host_gui_t> (host, CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    hostThreadCheck = hostExtension<clap_host_thread_check_t> (host, CLAP_EXT_THREAD_CHECK);

    if (hostThreadCheck != nullptr && (hostThreadCheck->is_main_thread == nullptr || hostThreadCheck->is_audio_thread == nullptr))
        hostThreadCheck = nullptr;

    try
    {
        juceRuntime::acquire();
        juceAcquired = true;

        processor.reset (createPluginFilter());

        if (processor == nullptr)
            return false;

        enableEveryBus();
        buildPorts();

        params = std::make_unique<ClapParameters> (*processor);
        processor->setPlayHead (&playHead);
        processor->addListener (this);

        if (processor->hasEditor())
            editor = std::make_unique<ClapEditorHost> (*processor, host, hostGui);
    }
    catch (...)
    {
        return false;
    }

    // JUCE's timers and messages (the processor's own among them) run from the host's timer where
    // the host has one, otherwise from on_main_thread.
    startDispatchTimer();
    return true;
}

bool ClapPluginInstance::startDispatchTimer()
{
    if (dispatchTimer != CLAP_INVALID_ID)
        return true;

    if (hostTimers == nullptr)
        hostTimers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);

    if (hostTimers == nullptr || hostTimers->register_timer == nullptr
        || ! hostTimers->register_timer (host, dispatchPeriodMs, &dispatchTimer))
        dispatchTimer = CLAP_INVALID_ID;

    return dispatchTimer != CLAP_INVALID_ID;
}

bool ClapPluginInstance::createEditor()
{
    // The editor paints and reads its window's events only while a host timer drives JUCE's
    // message loop. A host that has no timer to give gets no editor; the instance works on
    // without one.
    return editor != nullptr && startDispatchTimer() && editor->create();
}

void ClapPluginInstance::enableEveryBus()
{
    // A CLAP host gets every declared port, so the optional buses are switched on at their
    // default layout, provided the processor accepts that.
    auto layout = processor->getBusesLayout();

    for (const bool isInput : { true, false })
    {
        auto& sets = isInput ? layout.inputBuses : layout.outputBuses;

        for (int i = 0; i < sets.size(); ++i)
            if (sets.getReference (i).isDisabled())
                if (auto* bus = processor->getBus (isInput, i))
                    sets.getReference (i) = bus->getDefaultLayout();
    }

    if (processor->checkBusesLayoutSupported (layout))
        processor->setBusesLayout (layout);
}

void ClapPluginInstance::buildPorts()
{
    for (const bool isInput : { true, false })
    {
        auto& ports = isInput ? inputPorts : outputPorts;
        ports.clear();

        for (int b = 0; b < processor->getBusCount (isInput); ++b)
        {
            auto* bus = processor->getBus (isInput, b);

            if (bus == nullptr || bus->getNumberOfChannels() <= 0)
                continue;

            Port port;
            port.bus = b;
            port.channels = static_cast<uint32_t> (bus->getNumberOfChannels());
            port.name = bus->getName().toStdString();

            for (int ch = 0; ch < bus->getNumberOfChannels(); ++ch)
                port.bufferChannel.push_back (processor->getChannelIndexInProcessBlockBuffer (isInput, b, ch));

            ports.push_back (std::move (port));
        }
    }

    outputPortChannels = 0;
    for (const auto& port : outputPorts)
        outputPortChannels += port.channels;

    inputBufferChannels = processor->getTotalNumInputChannels();
    bufferChannels = std::max (inputBufferChannels, processor->getTotalNumOutputChannels());
}

//==============================================================================
bool ClapPluginInstance::activate (double rate, uint32_t, uint32_t maxFrames)
{
    if (processor == nullptr || active || ! std::isfinite (rate) || rate <= 0.0)
        return false;

    sampleRate = rate;
    maxSlice = std::clamp (maxFrames, 1u, largestSlice);

    try
    {
        scratch.setSize (std::max (bufferChannels, 1), static_cast<int> (maxSlice));
        hostChannelsClaimed.assign (outputPortChannels, nullptr);
        blockMidi.reserve (midiReserveBytes);
        sliceMidi.ensureSize (midiReserveBytes);

        activating = true;
        processor->setRateAndBufferSizeDetails (rate, static_cast<int> (maxSlice));
        processor->prepareToPlay (rate, static_cast<int> (maxSlice));
        activating = false;
    }
    catch (...)
    {
        activating = false;
        return false;
    }

    // The latency the processor settled on while preparing is what the host reads from now on;
    // it is told of it only when it read another one before.
    reportedLatency = std::max (0, processor->getLatencySamples());
    latencyReportDue = false;

    if (isMainThread())
        tellHostLatency (reportedLatency);

    lastBlockMs = noBlockYet;
    blockIntervalMs = 0;
    longestIntervalNow = longestIntervalBefore = 0;
    blocksCounted = 0;
    intervalMeasured = false;
    rhythmKnown = false;
    longestBlockSoFar = 0;
    active = true;
    return true;
}

void ClapPluginInstance::deactivate()
{
    if (! active)
        return;

    active = false;
    processor->releaseResources();
    blockMidi.clear();
}

bool ClapPluginInstance::startProcessing() noexcept
{
    return active;
}

void ClapPluginInstance::stopProcessing() noexcept
{
}

void ClapPluginInstance::reset() noexcept
{
    if (processor == nullptr)
        return;

    const AudioCallScope scope;
    processor->reset();
    blockMidi.clear();
}

//==============================================================================
void ClapPluginInstance::applyInputEvents (const clap_input_events_t* in, uint32_t frames, bool collectNotes) noexcept
{
    if (in == nullptr || in->size == nullptr || in->get == nullptr)
        return;

    // Automation takes effect at the start of the block, in the order the host sent it; the
    // processor reads its parameters once per block.
    const auto count = in->size (in);

    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* header = in->get (in, i);

        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;

        if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            if (header->size < sizeof (clap_event_param_value_t))
                continue;

            const auto& ev = *reinterpret_cast<const clap_event_param_value_t*> (header);

            if (auto* e = params->find (ev.param_id, ev.cookie))
                params->applyHostValue (*e, ev.value);
        }
        else if (collectNotes)
        {
            blockMidi.add (*header, frames);
        }
    }
}

clap_process_status ClapPluginInstance::process (const clap_process_t& p) noexcept
{
    if (! active || processor == nullptr)
        return CLAP_PROCESS_ERROR;

    const AudioCallScope scope;
    const auto frames = p.frames_count;

    noteHostBlock (frames);
    applyInputEvents (p.in_events, frames, true);

    // Notes of an empty block wait at the start of the next one.
    if (frames > 0)
    {
        playHead.setTransport (p.transport, sampleRate);
        auto& blockEvents = blockMidi.buffer();

        if (frames <= maxSlice)
        {
            renderSlice (p, 0, frames, blockEvents);
        }
        else
        {
            for (uint32_t offset = 0; offset < frames; offset += maxSlice)
            {
                const auto n = std::min (maxSlice, frames - offset);
                sliceMidi.clear();
                sliceMidi.addEvents (blockEvents, static_cast<int> (offset), static_cast<int> (n), -static_cast<int> (offset));
                renderSlice (p, offset, n, sliceMidi);
                playHead.advance (n);
            }
        }

        blockMidi.clear();
    }

    hostTookTheValues();
    params->emitPending (p.out_events);
    return CLAP_PROCESS_CONTINUE;
}

void ClapPluginInstance::renderSlice (const clap_process_t& p, uint32_t offset, uint32_t frames, juce::MidiBuffer& midi) noexcept
{
    const auto n = static_cast<int> (frames);
    scratch.setSize (std::max (bufferChannels, 1), n, false, false, true);

    for (size_t i = 0; i < inputPorts.size(); ++i)
    {
        const auto& port = inputPorts[i];
        const auto* hostBuffer = (p.audio_inputs != nullptr && i < p.audio_inputs_count) ? &p.audio_inputs[i] : nullptr;

        for (uint32_t ch = 0; ch < port.channels; ++ch)
        {
            auto* destination = scratch.getWritePointer (port.bufferChannel[ch]);
            const float* source = (hostBuffer != nullptr && hostBuffer->data32 != nullptr && ch < hostBuffer->channel_count)
                                      ? hostBuffer->data32[ch]
                                      : nullptr;

            if (source != nullptr)
                std::memcpy (destination, source + offset, static_cast<size_t> (n) * sizeof (float));
            else
                std::fill_n (destination, n, 0.0f);
        }
    }

    for (int ch = inputBufferChannels; ch < bufferChannels; ++ch)
        scratch.clear (ch, 0, n);

    {
        // Never wait for the processor's callback lock here: a busy lock gives a silent slice.
        const juce::ScopedTryLock lock (processor->getCallbackLock());

        if (lock.isLocked() && ! processor->isSuspended())
            processor->processBlock (scratch, midi);
        else
            scratch.clear();
    }

    copyToHostOutputs (p, offset, n);
}

void ClapPluginInstance::copyToHostOutputs (const clap_process_t& p, uint32_t offset, int n) noexcept
{
    // A host may let output channels share memory: the ports it does not use may all get one
    // scratch buffer, the main port's own buffers, or pieces of one allocation that overlap. As in
    // the processor, memory is written by the first channel on it, so the main port (copied first)
    // keeps its buffers, and memory shared only by direct ports carries the first of them rather
    // than what the host left in it. Channels are compared over the host's whole block, so every
    // slice of it leaves out the same ones.
    Tz48ChannelClaims claims (hostChannelsClaimed.data(), hostChannelsClaimed.size(), p.frames_count);

    for (size_t i = 0; i < outputPorts.size(); ++i)
    {
        if (p.audio_outputs == nullptr || i >= p.audio_outputs_count)
            break;

        auto& hostBuffer = p.audio_outputs[i];

        if (hostBuffer.data32 == nullptr)
            continue;

        const auto& port = outputPorts[i];

        for (uint32_t ch = 0; ch < hostBuffer.channel_count; ++ch)
        {
            auto* destination = hostBuffer.data32[ch];

            if (ch < port.channels)
            {
                if (claims.claim (destination))
                    std::memcpy (destination + offset, scratch.getReadPointer (port.bufferChannel[ch]), static_cast<size_t> (n) * sizeof (float));
            }
            else if (destination != nullptr && ! claims.claimedBefore (destination))
            {
                std::fill_n (destination + offset, n, 0.0f);
            }
        }

        hostBuffer.constant_mask = 0;
    }
}

void ClapPluginInstance::flushParameters (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    if (processor == nullptr)
        return;

    // While active, flush stands in for process on the audio thread.
    const AudioCallScope scope (active);
    applyInputEvents (in, 0, false);
    hostTookTheValues();
    params->emitPending (out);
}

//==============================================================================
uint32_t ClapPluginInstance::audioPortCount (bool isInput) const noexcept
{
    return static_cast<uint32_t> (isInput ? inputPorts.size() : outputPorts.size());
}

bool ClapPluginInstance::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const noexcept
{
    const auto& ports = isInput ? inputPorts : outputPorts;

    if (index >= ports.size())
        return false;

    const auto& port = ports[index];
    const auto& pairs = isInput ? outputPorts : inputPorts;

    info = {};
    info.id = static_cast<clap_id> (port.bus);
    copyToCString (juce::String (port.name), info.name, sizeof (info.name));
    info.flags = port.bus == 0 ? static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    info.channel_count = port.channels;
    info.port_type = port.channels == 2 ? CLAP_PORT_STEREO : (port.channels == 1 ? CLAP_PORT_MONO : nullptr);

    // The input is copied aside before the processor runs, so the main pair may share memory.
    const bool mainPair = port.bus == 0 && ! pairs.empty() && pairs.front().bus == 0
                          && pairs.front().channels == port.channels;
    info.in_place_pair = mainPair ? 0u : CLAP_INVALID_ID;
    return true;
}

uint32_t ClapPluginInstance::notePortCount (bool isInput) const noexcept
{
    return (isInput && processor != nullptr && processor->acceptsMidi()) ? 1u : 0u;
}

bool ClapPluginInstance::notePortInfo (uint32_t index, bool isInput, clap_note_port_info_t& info) const noexcept
{
    if (index >= notePortCount (isInput))
        return false;

    info = {};
    info.id = 0;
    info.supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info.preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    std::strncpy (info.name, "MIDI Input", sizeof (info.name) - 1);
    return true;
}

uint32_t ClapPluginInstance::latency() noexcept
{
    if (processor == nullptr)
        return 0;

    // While active the host keeps the latency it was told at activation; a newer one waits for
    // the restart the change asked for.
    const auto samples = std::max (0, active ? reportedLatency : processor->getLatencySamples());
    latencyKnownToHost.store (samples, std::memory_order_relaxed);
    return static_cast<uint32_t> (samples);
}

void ClapPluginInstance::tellHostLatency (int samples)
{
    // A host that has not read a latency yet reads it when it activates the instance; one that
    // holds the same value already has nothing to change.
    const auto known = latencyKnownToHost.load (std::memory_order_relaxed);

    if (known < 0 || known == samples)
        return;

    latencyKnownToHost.store (samples, std::memory_order_relaxed);

    if (hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);
}

//==============================================================================
bool ClapPluginInstance::saveState (const clap_ostream_t& stream)
{
    if (processor == nullptr || stream.write == nullptr)
        return false;

    // What changed so far is in the state the host is saving: once the host has all of it, the
    // project needs no mark of it. The mark is taken before the state is captured, so a change made
    // from then on is marked as usual, and put back when the host's stream refuses the state.
    const bool changeWasMarked = stateDirty.exchange (false);

    if (writeState (stream))
        return true;

    if (changeWasMarked)
        stateDirty = true;

    return false;
}

bool ClapPluginInstance::writeState (const clap_ostream_t& stream)
{
    try
    {
        juce::MemoryBlock block;
        processor->getStateInformation (block);

        auto* data = static_cast<const char*> (block.getData());
        auto remaining = static_cast<uint64_t> (block.getSize());

        while (remaining > 0)
        {
            const auto written = stream.write (&stream, data, remaining);

            if (written <= 0 || static_cast<uint64_t> (written) > remaining)
                return false;

            data += written;
            remaining -= static_cast<uint64_t> (written);
        }
    }
    catch (...)
    {
        return false;
    }

    return true;
}

bool ClapPluginInstance::loadState (const clap_istream_t& stream)
{
    if (processor == nullptr || stream.read == nullptr)
        return false;

    try
    {
        juce::MemoryOutputStream bytes;
        char chunk[16384];

        for (;;)
        {
            const auto got = stream.read (&stream, chunk, sizeof (chunk));

            if (got < 0 || got > static_cast<int64_t> (sizeof (chunk)))
                return false;

            if (got == 0)
                break;

            if (static_cast<int64_t> (bytes.getDataSize()) + got > largestState)
                return false;

            bytes.write (chunk, static_cast<size_t> (got));
        }

        if (bytes.getDataSize() == 0 || bytes.getDataSize() > static_cast<size_t> (std::numeric_limits<int>::max()))
            return false;

        // The host that loads a state reads the values it set itself; telling it of them again
        // (value events, a values rescan, a changed project) would have it count its own load as
        // an edit. Changes made on other threads meanwhile (the editor, the audio thread) are
        // reported as usual.
        {
            const juce::ScopedValueSetter<const void*> loading (loadingStateOf, this);
            processor->setStateInformation (bytes.getData(), static_cast<int> (bytes.getDataSize()));
        }

        params->discardPendingValues();
        unflushedSinceMs = noChangeWaiting;
    }
    catch (...)
    {
        return false;
    }

    return true;
}

//==============================================================================
void ClapPluginInstance::onTimer (clap_id timerId)
{
    if (timerId == dispatchTimer)
        juceRuntime::dispatchPending();

    // Some hosts never answer request_callback; their timer is the main thread's regular visit.
    sendMainThreadNotices();
}

void ClapPluginInstance::onMainThread()
{
    juceRuntime::dispatchPending();
    sendMainThreadNotices();
}

void ClapPluginInstance::sendMainThreadNotices()
{
    if (processor == nullptr)
        return;

    if (latencyReportDue.exchange (false) && ! active)
        tellHostLatency (std::max (0, processor->getLatencySamples()));

    const bool canRescan = hostParams != nullptr && hostParams->rescan != nullptr;

    if (parameterInfoChanged.exchange (false) && canRescan)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_TEXT);

    // The rescan carries the edits made so far: the host that reads the values is not sent them
    // again as events when it processes (it would count them as new edits). An edit made from here
    // on is reported as usual.
    if (canRescan && takeValuesRescanDue())
    {
        params->dropReportsCarriedByRescan();
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    }

    if (stateDirty.exchange (false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);
}

bool ClapPluginInstance::isMainThread() const noexcept
{
    if (hostThreadCheck != nullptr)
        return hostThreadCheck->is_main_thread (host);

    return std::this_thread::get_id() == mainThreadId;
}

bool ClapPluginInstance::isAudioThread() const noexcept
{
    if (insideAudioCall)
        return true;

    return hostThreadCheck != nullptr && hostThreadCheck->is_audio_thread (host);
}

void ClapPluginInstance::requestFlush() noexcept
{
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
    else if (host != nullptr && host->request_process != nullptr)
        host->request_process (host);
}

void ClapPluginInstance::noteUnflushedChange() noexcept
{
    // The oldest change not taken yet counts: a knob being dragged still reaches the host every
    // wait, not only once the drag stops.
    if (unflushedSinceMs.load (std::memory_order_relaxed) != noChangeWaiting)
        return;

    auto expected = noChangeWaiting;
    unflushedSinceMs.compare_exchange_strong (expected, nowMs());
}

void ClapPluginInstance::hostTookTheValues() noexcept
{
    // Cleared before the pending reports are written, so a change recorded meanwhile is either
    // written now or waits with its own time.
    if (unflushedSinceMs.load (std::memory_order_relaxed) != noChangeWaiting)
        unflushedSinceMs.store (noChangeWaiting);
}

bool ClapPluginInstance::takeValuesRescanDue() noexcept
{
    // Due when a change has waited for the host longer than the wait, and the host is not going to
    // take it: the instance is inactive (only a flush could), or no block has come for longer than
    // the wait plus the time the host's blocks lately took to come.
    auto since = unflushedSinceMs.load();

    if (since == noChangeWaiting)
        return false;

    const auto now = nowMs();

    if (now - since < flushWaitMs)
        return false;

    if (active)
    {
        const auto lastBlock = lastBlockMs.load (std::memory_order_relaxed);

        if (lastBlock != noBlockYet && now - lastBlock < flushWaitMs + blockIntervalMs.load (std::memory_order_relaxed))
            return false;
    }

    return unflushedSinceMs.compare_exchange_strong (since, noChangeWaiting);
}

void ClapPluginInstance::noteHostBlock (uint32_t frames) noexcept
{
    const auto now = nowMs();
    const auto previous = lastBlockMs.load (std::memory_order_relaxed);

    if (previous != noBlockYet && now >= previous && now - previous <= longestBlockIntervalMs)
    {
        longestIntervalNow = std::max (longestIntervalNow, now - previous);
        intervalMeasured = true;
    }

    if (++blocksCounted == blocksPerIntervalCount)
    {
        longestIntervalBefore = longestIntervalNow;
        longestIntervalNow = 0;
        blocksCounted = 0;
        rhythmKnown = intervalMeasured;
    }

    // Until a whole count of the host's blocks has been timed, the next block may take as long as
    // the longest one so far, its own length at the active rate rounded up to whole ms (a longer
    // one would be a pause, not a block): a host may start with a short block and go on in long
    // ones, so a short first gap says nothing of the gaps to come.
    auto interval = std::max (longestIntervalNow, longestIntervalBefore);

    if (! rhythmKnown)
    {
        const auto blockLength = std::min (longestBlockIntervalMs, static_cast<int64_t> (std::ceil (frames * 1000.0 / sampleRate)));
        longestBlockSoFar = std::max (longestBlockSoFar, blockLength);
        interval = std::max (interval, longestBlockSoFar);
    }

    blockIntervalMs.store (interval, std::memory_order_relaxed);
    lastBlockMs.store (now, std::memory_order_relaxed);
}

void ClapPluginInstance::useClock (Clock clock) noexcept
{
    waitClock.store (clock != nullptr ? clock : steadyMs, std::memory_order_relaxed);
}

void ClapPluginInstance::requestMainThreadWork() noexcept
{
    if (host != nullptr && host->request_callback != nullptr)
        host->request_callback (host);
}

//==============================================================================
void ClapPluginInstance::reportPluginChange (int index, float normalised, uint32_t flag) noexcept
{
    if (params == nullptr || index < 0)
        return;

    const bool firstPending = params->notePluginChange (static_cast<uint32_t> (index), normalised, flag);

    // Inside process or flush the change goes out with that call's output events.
    if (isAudioThread())
        return;

    if ((flag & ClapParameters::pendingValue) != 0)
        noteUnflushedChange();

    if (firstPending)
        requestFlush();
}

void ClapPluginInstance::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    if (index < 0 || loadingStateOf == this || ClapParameters::isApplyingHostValue (static_cast<uint32_t> (index)))
        return;

    reportPluginChange (index, newValue, ClapParameters::pendingValue);
}

void ClapPluginInstance::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    reportPluginChange (index, 0.0f, ClapParameters::pendingGestureBegin);
}

void ClapPluginInstance::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    reportPluginChange (index, 0.0f, ClapParameters::pendingGestureEnd);
}

void ClapPluginInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    bool mainThreadWork = false;

    // A latency set while preparing is reported by activate itself.
    if (details.latencyChanged && ! activating)
    {
        if (active)
        {
            // An active instance keeps its latency until the host restarts it.
            if (host != nullptr && host->request_restart != nullptr)
                host->request_restart (host);
        }
        else
        {
            latencyReportDue = true;
            mainThreadWork = true;
        }
    }

    if (details.parameterInfoChanged)
    {
        parameterInfoChanged = true;
        mainThreadWork = true;
    }

    // The state the host is loading on this thread is no change to the host's project.
    if ((details.nonParameterStateChanged || details.programChanged) && loadingStateOf != this)
    {
        stateDirty = true;
        mainThreadWork = true;
    }

    if (mainThreadWork)
        requestMainThreadWork();
}

} // namespace quillmarsh::tz48::clapwrap
