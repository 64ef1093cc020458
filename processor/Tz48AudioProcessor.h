#pragma once

#include "processor/SpinFlag.h"
#include "processor/Tz48Audition.h"
#include "processor/Tz48ParameterLayout.h"
#include "processor/core/SlotSettings.h"
#include "processor/core/Tz48ConverterCore.h"
#include "paddeck/Tz48Tdm8PadDeck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

using quillmarsh::tz48::SlotSettings;

/** The four starting Arena slots A to D. */
std::array<SlotSettings, 4> makeDefaultArena();

/** The product's audio processor: buses, the 41 parameters, the converter core, the pad deck and the
    four Arena slots. */
class Tz48AudioProcessor : public juce::AudioProcessor,
                           public juce::VST3ClientExtensions
{
public:
    static constexpr int numSlots = 4;
    static constexpr int numDirectOuts = 8;

    Tz48AudioProcessor();
    ~Tz48AudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Number of direct outputs (buses 1 to 8) that exist and are enabled. */
    int countEnabledDirectOuts() const;

    //==============================================================================
    // Arena
    int getActiveSlot() const;
    int getRefSlot() const;
    void setRefSlot (int slot);
    void setActiveSlot (int slot);
    SlotSettings getSlotSettings (int slot);
    void setSlotSettings (int slot, const SlotSettings& s);
    void copyActiveToSlot (int slot);
    void swapActiveAndRefSlots();
    uint64_t getActiveSlotSeed() const;
    uint16_t rollNewUnitSeed();
    void setParameterPlain (const juce::String& id, float value);
    void applySlotToParameters (const SlotSettings& s);
    SlotSettings captureSlotFromParameters() const;

    /** Plain (unnormalised) value of a parameter; lock- and allocation-free. */
    float plain (tz48params::Index i) const noexcept { return rawValues[(size_t) i]->load (std::memory_order_relaxed); }

    /** True while parameters are being written from a record: live values must not be stored into a slot. */
    bool isLoadingState() const noexcept { return (loadingDepth.load (std::memory_order_acquire) & 0xFFFFu) != 0; }

    /** Taken before a capture of the parameters; a store of that capture checks it is still current. */
    uint32_t loadingStamp() const noexcept { return loadingDepth.load (std::memory_order_acquire); }

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    quillmarsh::tz48::Tz48ConverterCore converter;
    quillmarsh::tz48::Tz48Tdm8PadDeck padDeck;
    std::vector<float> padScratch;
    /** One lane per pad, each as long as `padScratch`: a pad whose direct-output channel the host
        put on memory an earlier output writes (the main pair, or another pad's channel) is rendered
        here instead (audio thread only). */
    std::vector<float> directScratch;

    const double defaultBpm = 93.0;
    std::atomic<double> hostBpm { 93.0 };

    SpinFlag slotLock;
    std::array<SlotSettings, numSlots> slots;
    std::array<std::atomic<uint64_t>, numSlots> slotSeeds;
    SlotSettings cachedRefSlot;
    std::atomic<int> lastActiveSlot { 0 };

    /** Writers that apply a record to the parameters (slot selection, programs, state loads): the
        low 16 bits count the writers under way, the upper bits count every start and end. A depth
        rather than a flag, so one writer finishing never clears another's mark; the count of starts and
        ends lets a capture tell that a writer came and went while it read the parameters. */
    std::atomic<uint32_t> loadingDepth { 0 };

    std::atomic<int> currentProgram { 0 };

    /** Parameters (one bit each, by index) whose host notifications a program load made away from
        the message thread or on the VST3 host's thread. A plug-in wrapper keeps such notifications
        until its next audio call and only then hands them to the host; the next audio block sends
        each of them once more with the value it has by then, so a restore or an edit made in
        between is what the host hears last. */
    std::atomic<uint64_t> programReportsToRefresh { 0 };

    /** The same parameters once the audio side has refreshed them: they are announced to the host
        again on its thread, for hosts that take no value reports from the audio side. */
    std::atomic<uint64_t> programReportsToAnnounce { 0 };

    /** Set by a host's state load while refreshes are pending: the next refresh only corrects the
        values on their way to the host and announces nothing, as the host reads back what it loaded. */
    std::atomic<bool> programReportsSettledByLoad { false };

    /** The latency the current settings need, set by the audio side; reported to the host from its
        own thread (-1 until the first block). */
    std::atomic<int> wantedLatency { -1 };

    /** Host's thread: reports the latency the audio side asked for and announces the values a
        program load left to announce. Callable directly (tests). */
    void reportToHost();

    /** VST3: the host calls the plug-in on its UI thread, the one thread on which the plug-in may
        call the host back; what the audio side left for the host is reported now. */
    void hostIsCallingIn() override;

    /** True on the thread the host calls the plug-in on, where reports to the host are made: the
        VST3 host's UI thread once it has called in; elsewhere (standalone, CLAP) the message thread. */
    bool isHostReportThread() const;
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<uint64_t> seedCounter { 0x5111c0de1987ull };

    std::atomic<bool> abxArmed { false };
    std::atomic<bool> abxXIsRef { false };
    std::atomic<int> abxHits { 0 };
    std::atomic<int> abxTrials { 0 };
    uint64_t abxRngState = 0xab51200cafeull;

    std::atomic<int> auditionSource { 0 };
    std::atomic<bool> auditionEnabled { false };

    /** Counts the editors whose displays can be seen (the reference engines keep running for
        them). An editor counts from its creation until it reports itself hidden, and again once it
        reports itself shown; JUCE 7's editorBeingDeleted cannot be overridden, so each editor's
        deletion is heard as a component's. Message thread, except anyShown (audio thread). */
    struct EditorWatch final : private juce::ComponentListener
    {
        juce::AudioProcessorEditor* watch (juce::AudioProcessorEditor* editor);
        /** A watched editor's displays came into view or went out of it; repeats change nothing. */
        void setShown (juce::Component& editor, bool shown);
        bool anyShown() const noexcept { return shownEditors.load (std::memory_order_relaxed) > 0; }

    private:
        void componentBeingDeleted (juce::Component& component) override;
        juce::Array<juce::Component*> watchedEditors, hiddenEditors;
        std::atomic<int> shownEditors { 0 };
    };

    EditorWatch editorWatch;

    //==============================================================================
    // Audition source (Tz48Audition.cpp)

    /** Switches the audition on or off; switching it on while the host input is selected selects
        the break program first. */
    void setAuditionEnabled (bool on);
    /** Selects the audition program (no range check); any source but the host input also switches
        the audition on. */
    void setAuditionSource (int source);
    /** Audio thread: one stereo sample of the live audition, advancing its state. The loop source
        makes one attempt on `loopLock` and plays the break program for this sample when it fails or
        no loop of more than 4 frames is loaded. */
    std::pair<float, float> nextAuditionSample (int source, double sampleRate) noexcept;
    /** Audio thread: one step of the live audition noise, in [-1, 1). */
    double nextNoise() noexcept { return audition.nextNoise(); }

    /** The live audition's running state: program clock, noise state and loop position (`loopReadPos`).
        Audio thread only; prepareToPlay restarts it, and a newly published loop restarts its loop
        position on the audio side. Offline renders run an AuditionGenerator of their own. */
    AuditionGenerator audition;

    //==============================================================================
    // Sample import and the audition loop

    /** The audition loop as read from a file. Built whole on the message thread, published through
        `loadedLoop` and never changed afterwards. */
    struct LoadedLoopData
    {
        juce::AudioBuffer<float> buffer; ///< two channels, the loop as read from the file
        double sampleRate = 48000.0;     ///< the file's sample rate
        juce::String name;               ///< the file name with extension
    };

    /** Guards `loadedLoop`, `loopGeneration` and `retiredLoops`. The audio thread only ever tries once. */
    SpinFlag loopLock;
    /** The published audition loop (null until a loop is loaded); guarded by `loopLock`. */
    std::shared_ptr<const LoadedLoopData> loadedLoop;
    /** Counts publications of `loadedLoop`; guarded by `loopLock`. */
    uint64_t loopGeneration = 0;

    /** Audio thread, once per loop sample: one attempt on `loopLock`. Returns the loop to play, or
        null when the flag is busy or no loop is loaded (the caller then plays the break program).
        When a newly published loop is seen, the loop played so far is parked for the message thread
        to free and the live loop position restarts at 0 (`audition.restartLoop()`). The pointer
        stays valid until the next call. */
    const LoadedLoopData* acquireAuditionLoop() noexcept;

    /** Message side: a reference to the published loop (null when none), e.g. for an offline
        render. Also frees the loops the audio side has parked. */
    std::shared_ptr<const LoadedLoopData> getLoadedLoop();

    /** Puts one audio file onto a pad and previews it; status gets the text the editor shows. */
    bool loadPadSampleFile (int pad, const juce::File& file, juce::String& status);
    /** Makes an audio file the audition loop and cuts it onto the eight pads. */
    bool loadLoopFile (const juce::File& file, juce::String& status);

    //==============================================================================
    // Preset files and the blind ABX trial (programs and state: the framework overrides above)

    /** Writes the state document to a file; status gets the text the editor shows. */
    bool savePresetFile (const juce::File& file, juce::String& status);
    /** Restores the whole state from a preset file; a bad file changes nothing. */
    bool loadPresetFile (const juce::File& file, juce::String& status);
    /** Draws a hidden X and switches the monitor to the blind ABX mode. */
    void startAbxTrial();
    /** Scores a guess, reveals X and returns the status text. */
    juce::String submitAbxGuess (bool guessIsRef);
    /** Ends a running trial without scoring it. The monitor first moves to `listenModeAfter` (any
        mode but the blind one; others give the active slot), inside a host gesture, and only then is
        the trial disarmed, so the hidden X never plays without a trial. Returns false, changing
        nothing, when no trial runs. */
    bool cancelAbxTrial (int listenModeAfter = 0);

    //==============================================================================
    // Pads for the editor: the deck's own checks apply (a pad outside 0..7 is ignored)

    /** Requests a start of the pad at the next render (velocity 0.05..1). */
    void triggerPad (int pad, float velocity);
    /** Holds the pad for note repeat; 0 or less releases it. */
    void setPadHeld (int pad, float level);
    /** The pad's sample name (pad clamped to 0..7). */
    juce::String getPadName (int pad) const;

    /** Message thread: tells the host that saved state outside the parameters changed (slots, pad
        settings, the step grid, the kit), so it marks the project as changed. A burst of calls (a
        drag) sends one notice at once and at most one more per `stateChangeNoticeMs`; the last
        change of a burst is always reported. */
    void markStateChanged();
    static constexpr int stateChangeNoticeMs = 200;

    //==============================================================================
    // Offline exports (message thread; each finishes before it returns and leaves the live path alone)

    /** Renders the Arena offline and writes it as a stereo 24-bit WAV file; status gets the text the
        editor shows. A failed bounce leaves an existing file of that name as it was. */
    bool bounceWav (const juce::File& file, juce::String& status);
    /** The bounce's audio: the buffer is sized to two channels of the bounce length; returns the rate. */
    double renderBounce (juce::AudioBuffer<float>& buffer);
    /** Renders two bars of the pad deck and writes the main mix and one file per pad into a folder. */
    bool exportStemPack (const juce::File& folder, juce::String& status);
    /** The stem pack's audio: the stereo main mix and the eight pads' converted voices; returns the rate. */
    double renderStemPack (juce::AudioBuffer<float>& mainMix, juce::AudioBuffer<float>& stems);
    /** Writes the step grid as a four-bar, 960-PPQN standard MIDI file with swing and tempo. */
    bool exportMidiGroove (const juce::File& file, juce::String& status);

private:
    friend struct Tz48ProcessorTestAccess;

    /** The complete state document (the active slot first takes the live values). */
    std::unique_ptr<juce::XmlElement> createStateXml();
    /** Restores a state document whose root has already been checked. */
    void applyStateDocument (const juce::XmlElement& root);

private:
    /** Marks a span in which parameters are written from a record. */
    struct LoadingScope
    {
        explicit LoadingScope (std::atomic<uint32_t>& d) : depth (d) { depth.fetch_add (0x10001u, std::memory_order_acq_rel); }
        ~LoadingScope() { depth.fetch_add (0xFFFFu, std::memory_order_acq_rel); } // one more event, one writer fewer
        std::atomic<uint32_t>& depth;
    };

    static BusesProperties makeBuses();
    bool liveValuesBelongTo (int slot) const noexcept;
    void storeLiveIntoActiveSlot (const SlotSettings& live, int activeParam, uint32_t stampBeforeCapture);

    // The audio callback's steps (Tz48AudioCallback.cpp).
    void applyMidiToPads (const juce::MidiBuffer& midi) noexcept;
    double hostTempoOrDefault() const noexcept;
    void renderPadOnly (float* left, float* right, int numSamples, bool sequencerRunning, double tempo,
                        float* const* directOuts) noexcept;
    void separateSharedDirectOutputs (const float* left, const float* right, int numSamples,
                                      std::array<float*, numDirectOuts>& directLeft,
                                      std::array<float*, numDirectOuts>& directRight) noexcept;

    void setParameterPlain (tz48params::Index i, float value);

    /** The trailing notice of `markStateChanged` (message thread). */
    struct StateChangeNotice : juce::Timer
    {
        explicit StateChangeNotice (Tz48AudioProcessor& p) : owner (p) {}
        ~StateChangeNotice() override { stopTimer(); }
        void timerCallback() override;
        Tz48AudioProcessor& owner;
        bool pending = false;
    };
    StateChangeNotice stateChangeNotice { *this };

    std::array<std::atomic<float>*, tz48params::numParameters> rawValues {};
    std::array<juce::RangedAudioParameter*, tz48params::numParameters> rangedParameters {};

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<uint64_t>::is_always_lock_free);

    // The audition loop as the audio side holds it (audio thread only), and the loops it stopped
    // playing, parked under `loopLock` until the message thread frees them.
    static constexpr int numRetiredLoopSlots = 4;
    std::shared_ptr<const LoadedLoopData> auditionLoop;
    uint64_t auditionLoopGeneration = 0;
    std::array<std::shared_ptr<const LoadedLoopData>, numRetiredLoopSlots> retiredLoops;

    /** The VST3 host's UI thread, once it has called in (null until then, and in other formats). */
    std::atomic<juce::Thread::ThreadID> hostCallThread { nullptr };

    /** Polls what the audio side left for the host, on the message thread when that is where the
        host takes reports (the standalone, CLAP, a VST3 host that runs the editor's loop); the audio
        thread itself never posts a message or takes a lock for it. Declared last, so it stops first. */
    struct HostReportTimer final : private juce::Timer
    {
        explicit HostReportTimer (Tz48AudioProcessor& p) : owner (p) { startTimerHz (30); }
        ~HostReportTimer() override { stopTimer(); }
        void timerCallback() override
        {
            if (owner.isHostReportThread())
                owner.reportToHost();
        }
        Tz48AudioProcessor& owner;
    };
    HostReportTimer hostReportTimer { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48AudioProcessor)
};
