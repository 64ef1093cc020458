/*
 * Builds the plug-in's buses, ties each parameter to a cached pointer, fills the four Arena slots
 * and starts the live parameters on slot A. prepareToPlay stores the live values into the active
 * slot under `slotLock`, then configures the converter and pad deck from a copy taken outside the
 * lock. Values the audio side leaves for the host (latency, program reports) are reported only
 * from `reportToHost`, on the thread that `isHostReportThread` picks. `EditorWatch` keeps a count
 * of visible editors, and `markStateChanged` groups bursts of non-parameter changes into a few
 * host notices.
 */
#include "processor/Tz48AudioProcessor.h"

#include "editor/Tz48AudioProcessorEditor.h"

#include <cmath>

using namespace tz48params;
using quillmarsh::tz48::ListenMode;

namespace
{
    bool isMonoOrStereo (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    }
}

juce::AudioProcessor::BusesProperties Tz48AudioProcessor::makeBuses()
{
    {
        // One name per direct output, in the same order as the eight buses added after the main
        // pair.
        static constexpr const char* directNames[Tz48AudioProcessor::numDirectOuts] = {
            "Ch 1 Direct [SSM]", "Ch 2 Direct [SSM]", "Ch 3 Direct [Dark]", "Ch 4 Direct [Dark]",
            "Ch 5 Direct [Warm]", "Ch 6 Direct [Warm]", "Ch 7 Direct [Raw]", "Ch 8 Direct [Choke]",
        };

        auto buses = BusesProperties()
                         .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
        // Each direct bus is added disabled, so it only counts in `countEnabledDirectOuts` once
        // the host enables it.
        for (auto* name : directNames)
            buses = buses.withOutput (name, juce::AudioChannelSet::stereo(), false);
        return buses;
    }
}

Tz48AudioProcessor::Tz48AudioProcessor()
    : juce::AudioProcessor (makeBuses()),
      parameters (*this, nullptr, "QUILLMARSH_TZ48", createParameterLayout())
{
    // Caches both pointers so `plain` and `reportToHost` never look a parameter up by its ID; the
    // assert only fires in debug builds.
    for (int i = 0; i < numParameters; ++i)
    {
        rawValues[(size_t) i] = parameters.getRawParameterValue (ids[(size_t) i]);
        rangedParameters[(size_t) i] = parameters.getParameter (ids[(size_t) i]);
        jassert (rawValues[(size_t) i] != nullptr && rangedParameters[(size_t) i] != nullptr);
    }

    const auto arena = makeDefaultArena();
    for (size_t i = 0; i < slots.size(); ++i)
    {
        slots[i] = arena[i];
        // `slotSeeds` keeps each slot's unit seed as an atomic, so it can be read without taking
        // `slotLock`.
        slotSeeds[i].store (arena[i].params.unitSeed);
    }
    // The reference starts as slot B (index 1), while the next line makes the live parameters
    // start as slot A.
    cachedRefSlot = slots[1];

    applySlotToParameters (slots[0]);
}

Tz48AudioProcessor::~Tz48AudioProcessor() = default;

const juce::String Tz48AudioProcessor::getName() const { return "Quillmarsh TZ-48"; }

void Tz48AudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A non-finite rate falls back to 48000, and a rate below 8000 is raised to it, so a rate of 0
    // becomes 8000.
    const double rate = std::isfinite (sampleRate) ? juce::jmax (sampleRate, 8000.0) : 48000.0;
    const int blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    currentSampleRate.store (rate);

    converter.prepare (rate, blockSize);
    // Sized to at least 512 frames: a block of 64 still gets 512, and `directScratch` holds eight
    // lanes of that length.
    padScratch.assign ((size_t) juce::jmax (blockSize, 512), 0.0f);
    directScratch.assign ((size_t) numDirectOuts * padScratch.size(), 0.0f);
    audition.restart();

    // Taken before the capture, so the store can tell whether a loader started or finished while
    // the parameters were being read.
    const auto stamp = loadingStamp();
    const auto live = captureSlotFromParameters();
    const int active = getActiveSlot();
    std::array<SlotSettings, numSlots> working {};
    {
        // Only the store and the copy run under the spin lock; configuring the converter works on
        // `working` after the lock is released.
        const ScopedSpinLock lock (slotLock);
        storeLiveIntoActiveSlot (live, active, stamp);
        working = slots;
    }
    // The active side plays the live values even when they were not stored (automation moved the
    // active-slot parameter away from the slot they belong to).
    working[(size_t) active] = live;

    padDeck.prepare (rate, live.params.unitSeed);
    padDeck.setConverterParams (live.params);

    const double morph = plain (slotMorph);
    const bool autoGainOn = plain (autoGain) > 0.5f;
    const int mode = indexFrom (plain (listenMode), quillmarsh::tz48::numListenModes - 1);

    converter.configure (working.data(), active, getRefSlot(), static_cast<ListenMode> (mode), autoGainOn, morph,
                         abxXIsRef.load(), defaultBpm);
    converter.reset();

    // The left rack's latency, clamped to 0..60 samples, is set here and also left in
    // `wantedLatency` so later reports match.
    const int latency = juce::jlimit (0, 60, converter.getRackL().getLatencySamples());
    wantedLatency.store (latency);
    setLatencySamples (latency);
}

void Tz48AudioProcessor::reportToHost()
{
    const int latency = wantedLatency.load (std::memory_order_relaxed);
    // `wantedLatency` stays -1 until the audio side sets it, and the host is only told when the
    // value differs from what it has.
    if (latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency);

    // The exchange clears the mask in the same step that reads it, so each bit is announced once.
    // Bit i stands for parameter i, which is sent again with its current value.
    if (const auto announce = programReportsToAnnounce.exchange (0, std::memory_order_acq_rel); announce != 0)
        for (int i = 0; i < numParameters; ++i)
            if ((announce >> i) & 1u)
                rangedParameters[(size_t) i]->setValueNotifyingHost (rangedParameters[(size_t) i]->getValue());
}

void Tz48AudioProcessor::hostIsCallingIn()
{
    // Recording the calling thread lets `isHostReportThread` accept this thread from now on.
    hostCallThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);
    reportToHost();
}

bool Tz48AudioProcessor::isHostReportThread() const
{
    // Once a VST3 host has called in, only that thread counts. Before that the message thread
    // counts, and without a MessageManager no thread does.
    if (const auto host = hostCallThread.load (std::memory_order_relaxed); host != nullptr)
        return host == juce::Thread::getCurrentThreadId();

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->isThisTheMessageThread();
}

void Tz48AudioProcessor::releaseResources() {}

// processBlock, the audio callback, lives in Tz48AudioCallback.cpp.

double Tz48AudioProcessor::getTailLengthSeconds() const { return 0.1; }

bool Tz48AudioProcessor::acceptsMidi() const { return true; }

bool Tz48AudioProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* Tz48AudioProcessor::createEditor()
{
    // The watch counts the new editor as shown from the moment it is created.
    return editorWatch.watch (new Tz48AudioProcessorEditor (*this));
}

juce::AudioProcessorEditor* Tz48AudioProcessor::EditorWatch::watch (juce::AudioProcessorEditor* editor)
{
    if (editor != nullptr)
    {
        editor->addComponentListener (this);
        watchedEditors.add (editor);
        shownEditors.fetch_add (1, std::memory_order_relaxed);
    }
    return editor;
}

void Tz48AudioProcessor::EditorWatch::setShown (juce::Component& editor, bool shown)
{
    // Returns when the editor is not watched or is already in the requested state. For example, an
    // editor that is not hidden and is reported shown changes nothing.
    if (! watchedEditors.contains (&editor) || shown == ! hiddenEditors.contains (&editor))
        return;

    if (shown)
    {
        hiddenEditors.removeFirstMatchingValue (&editor);
        shownEditors.fetch_add (1, std::memory_order_relaxed);
    }
    else
    {
        hiddenEditors.add (&editor);
        shownEditors.fetch_sub (1, std::memory_order_relaxed);
    }
}

void Tz48AudioProcessor::EditorWatch::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);
    watchedEditors.removeFirstMatchingValue (&component);

    // A hidden editor has already left the count, so only a shown one is taken off, keeping
    // `shownEditors` equal to the watched editors that are not hidden.
    if (! hiddenEditors.contains (&component))
        shownEditors.fetch_sub (1, std::memory_order_relaxed);
    hiddenEditors.removeFirstMatchingValue (&component);
}

bool Tz48AudioProcessor::hasEditor() const { return true; }

// getNumPrograms, setCurrentProgram and getProgramName live with the factory programs
// (Tz48FactoryPrograms.cpp); getStateInformation and setStateInformation with the saved state
// (Tz48State.cpp).
int Tz48AudioProcessor::getCurrentProgram() { return currentProgram.load(); }

void Tz48AudioProcessor::changeProgramName (int, const juce::String&) {}

bool Tz48AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (! isMonoOrStereo (mainOut))
        return false;

    const auto mainIn = layouts.getMainInputChannelSet();
    // The main input may be disabled or mono or stereo, whatever the main output is.
    if (! (mainIn.isDisabled() || mainIn == mainOut || isMonoOrStereo (mainIn)))
        return false;

    // Bus 0 is the main output; every other output bus must be disabled, mono or stereo.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference (i);
        if (! (set.isDisabled() || isMonoOrStereo (set)))
            return false;
    }
    return true;
}

int Tz48AudioProcessor::countEnabledDirectOuts() const
{
    int count = 0;
    // Stops at the host's bus count, so direct buses the layout lacks are not counted.
    for (int i = 1; i <= numDirectOuts && i < getBusCount (false); ++i)
        if (auto* bus = getBus (false, i); bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0)
            ++count;
    return count;
}

bool Tz48AudioProcessor::cancelAbxTrial (int listenModeAfter)
{
    if (! abxArmed.load())
        return false;

    // Any mode outside 0..5 becomes 0.
    const int mode = (listenModeAfter >= 0 && listenModeAfter < 6) ? listenModeAfter : 0;
    auto* listen = rangedParameters[(size_t) tz48params::listenMode];
    // The begin and end gesture calls around the write make the host record the switch as one
    // edit.
    if (listen != nullptr)
        listen->beginChangeGesture();
    setParameterPlain (tz48params::listenMode, (float) mode);
    if (listen != nullptr)
        listen->endChangeGesture();

    // Disarmed only after the mode has moved, so X is never heard without a trial running.
    abxArmed.store (false);
    return true;
}

void Tz48AudioProcessor::triggerPad (int pad, float velocity) { padDeck.triggerPad (pad, velocity); }

void Tz48AudioProcessor::setPadHeld (int pad, float level) { padDeck.setPadHeld (pad, level); }

juce::String Tz48AudioProcessor::getPadName (int pad) const
{
    return juce::String::fromUTF8 (padDeck.getPadName (pad).c_str());
}

void Tz48AudioProcessor::markStateChanged()
{
    // While the timer runs, a call only marks a notice as pending. For example, calls at 0, 50 and
    // 150 ms send one notice at 0 and one at 200 ms, and the timer stops at 400 ms.
    if (stateChangeNotice.isTimerRunning())
    {
        stateChangeNotice.pending = true;
        return;
    }
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    stateChangeNotice.startTimer (stateChangeNoticeMs);
}

void Tz48AudioProcessor::StateChangeNotice::timerCallback()
{
    // A tick that finds no pending change ends the burst, so the next call sends its notice at
    // once.
    if (! pending)
    {
        stopTimer();
        return;
    }
    pending = false;
    owner.updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Tz48AudioProcessor();
}
