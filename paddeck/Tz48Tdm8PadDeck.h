#pragma once

#include "engines/EngineParams.h"
#include "paddeck/LoopSlicing.h"
#include "paddeck/PatternPresets.h"
#include "paddeck/SampleBank.h"
#include "paddeck/SampleBankExchange.h"
#include "paddeck/Tz48Tdm8ConverterBank.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillmarsh::tz48
{

/** The eight-pad drum deck: a synthesised kit or user samples on eight pads, tuning, chop window,
    gain and reverse per pad, a 16-step sequencer with swing and note repeat, and its own eight-voice
    12-bit converter model.

    Threads: the audio thread renders and owns the voices, clocks and modulator. The editor writes
    the pad settings, the step grid, the holds and trigger requests, and reads the meters; all of
    these are relaxed atomics, so a block may see a chop start without its end, which the renderer
    tolerates. Sample banks are immutable and handed over through a SampleBankExchange. */
class Tz48Tdm8PadDeck
{
public:
    using SampleBank = quillmarsh::tz48::SampleBank;

    static constexpr int numPads = SampleBank::numPads;
    static constexpr int numSteps = numPatternSteps;

    /** Samples since a pad last started count up to this and stay there. */
    static constexpr uint32_t triggerCounterCeiling = 1000000;

    /** One pad's playing voice (audio thread only). */
    struct PadVoice
    {
        bool active = false;
        bool choked = false;
        bool reverse = false;
        bool needsStart = false;
        double position = 0.0;
        float velocity = 0.0f;
        float gain = 1.0f;
    };

    Tz48Tdm8PadDeck();
    ~Tz48Tdm8PadDeck();

    Tz48Tdm8PadDeck (const Tz48Tdm8PadDeck&) = delete;
    Tz48Tdm8PadDeck& operator= (const Tz48Tdm8PadDeck&) = delete;

    /** Stores the rate (floored at 8000 Hz) and seed, prepares the converter model, synthesises the
        built-in kit at the new rate and clears the voices, clocks, envelope and modulator. Pad
        settings, grid, holds, pending triggers, banks and meters are kept. */
    void prepare (double sampleRate, uint64_t unitSeed);

    /** Takes the live engine settings (sanitised) for the converter model and the deck's own
        sequencer, envelope and modulator settings. */
    void setConverterParams (const EngineParams& newParams);

    /** Re-prepares the converter model when the unit seed changed. */
    void setUnitSeed (uint64_t seed);

    // Pad settings (message thread). Out-of-range pads are ignored; values that are not finite
    // take the neutral setting.

    /** Tune in semitones, -24..12. */
    void setPadTune (int pad, float semitones);
    /** Chop window as shares of the sample: start 0..0.96, end start + 0.02 .. 1. */
    void setPadChop (int pad, float start, float end);
    /** Gain in dB, -24..6. */
    void setPadGain (int pad, float decibels);
    /** Backwards playback, taken by a voice when it starts. */
    void setPadReverse (int pad, bool reverse);

    // Triggers and holds.

    /** Requests a start at the next render with velocity 0.05..1 (any thread). */
    void triggerPad (int pad, float velocity);
    /** Holds a pad for note repeat from the editor; 0 or less releases. */
    void setPadHeld (int pad, float level);
    /** Starts a pad at once and holds it for note repeat (audio thread). */
    void noteOn (int pad, float velocity);
    /** Releases a MIDI hold; the voice plays on. */
    void noteOff (int pad);
    /** Releases every hold; voices play on. */
    void allNotesOff();

    // Banks (message thread).

    /** The pad's name (pad clamped to 0..7). */
    std::string getPadName (int pad) const;

    /** Counts bank publications: the built-in kit, user banks and finished live recordings (the
        latter published by the audio thread). Whatever a view derives from the bank stays valid
        while this count is unchanged. Lock-free. */
    uint64_t getBankGeneration() const noexcept { return bankExchange.generation(); }

    /** The pad's sample length in frames (0 for an invalid pad); takes only the bank reference. */
    int getPadLength (int pad) const;

    /** Fills `columns` min/max pairs of the pad's sample and its length in ms; returns its frame count. */
    int getPadWaveform (int pad, float* minOut, float* maxOut, int columns, double* lengthMs) const;

    /** Takes another deck's user bank, pattern index, pad settings and step grid (offline renders). */
    void copyStateFrom (const Tz48Tdm8PadDeck& other);

    /** Makes the built-in kit current again. */
    void revertToBuiltInKit();

    /** Renders the built-in kit at a rate and publishes it. */
    void synthesiseBuiltInKit (double sampleRate);

    /** Puts decoded audio onto one pad (mono sum when right is given), resampled to the deck's
        rate, at most 5 s, with a short fade-out; the name is cut to 10 bytes. Builds and publishes
        a new bank that keeps the other seven pads. Returns false, changing nothing, for an invalid
        pad, no left channel, fewer than 16 frames or memory that cannot be had. */
    bool loadPadSample (int pad, const float* left, const float* right, int numFrames, double sourceRate,
                        const std::string& name);

    // Loop slicing and the live resampler.

    using SlicePoints = quillmarsh::tz48::SlicePoints;

    /** The eight cut points of a loop (see quillmarsh::tz48::findSlicePoints). */
    static SlicePoints findSlicePoints (const float* left, const float* right, int numFrames,
                                        double sampleRate) noexcept;

    /** Cuts a loop into eight slices, one per pad ("SLICE 1".."SLICE 8"), each resampled to the
        deck's rate, at most 4 s, with short fades, and publishes them as the user bank. Returns
        false, changing nothing, without a left channel, for fewer than 64 frames or when memory
        cannot be had. */
    bool autoChopLoop (const float* left, const float* right, int numFrames, double sourceRate);

    /** Message thread: prepares a live recording of 0.25..5 s of the deck's rate that starts when
        the input reaches `threshold` (0.0005..0.5) and is then cut onto the eight pads. All memory
        is allocated here; arming again starts over. Returns false, leaving the resampler as it
        was, when the memory cannot be had. */
    bool armLiveResampler (double seconds, float threshold);

    /** Audio thread, once per block with the block's input (right may be null): records while
        armed. Makes one attempt on the capture flag and skips the block when it is busy. Returns
        true when a recording was finished and published in this block. */
    bool captureLiveInput (const float* left, const float* right, int numSamples) noexcept;

    /** Message thread: returns the resampler to idle. Waits for a capture in flight to finish its
        block, so no recording is published after this returns. */
    void cancelLiveResampler();

    // Sequencer and render.

    /** Loads one of the five step patterns (index clamped to 0..4) into the grid. */
    void loadPatternPreset (int index);

    /** The display name of a step pattern (index clamped to 0..4). */
    static const char* getPatternPresetName (int index) noexcept;

    /** Renders one block: pending triggers, sequencer, note repeat, voices, envelope, modulator and
        either the dry voices or the converter model. `left` must be valid; every other pointer,
        and each of the eight direct-output channels, may be null. */
    void render (float* left, float* right, int numSamples, bool sequencerRunning, double bpm, bool replaceOutput,
                 bool useConverterBank, float* monoReference, float* envelopeOut, float* modulatorOut,
                 float* const* directOuts) noexcept;

    // Fields, in the order of the deck's design.

    std::atomic<double> sampleRate { 48000.0 };
    uint64_t unitSeed = 0x59120088ull;
    EngineParams params;
    double pitchRatio = 1.0;
    double envelopeLevel = 0.0;
    double modPhase = 0.0;
    uint64_t modRandomState = initialModRandomState;
    double modHeldValue = 0.0;

    Tz48Tdm8ConverterBank converterBank;

    std::array<PadVoice, numPads> voices;

    // Written by the editor (and the preset reader), read by the audio thread.
    std::array<std::atomic<float>, numPads> pendingVelocity;
    std::array<std::atomic<float>, numPads> padTuneSemitones;
    std::array<std::atomic<float>, numPads> padTuneRatio;
    std::array<std::atomic<bool>, numPads> padReverse;
    std::array<std::atomic<float>, numPads> padChopStart;
    std::array<std::atomic<float>, numPads> padChopEnd;
    std::array<std::atomic<float>, numPads> padGainDb;
    std::array<std::atomic<float>, numPads> padGainLinear;
    std::array<std::atomic<float>, numPads> midiHeld;
    std::array<std::atomic<float>, numPads> uiHeld;

    std::array<uint32_t, numPads> samplesSinceTrigger {};

    std::array<std::array<std::atomic<uint8_t>, numSteps>, numPads> stepGrid;
    std::atomic<int> patternIndex { 0 };

    // Live resampler record, guarded by `captureLock` (1 while held).
    std::atomic<int> captureLock { 0 };
    std::vector<float> recordBuffer;
    std::shared_ptr<SampleBank> recordBank;
    int recordLength = 0;
    int recordedCount = 0;
    std::atomic<float> resamplerThreshold { 0.008f };

    // Sequencer and note-repeat clocks (audio thread).
    uint64_t sequencerClock = 0;
    int lastStep = -1;
    uint64_t repeatClock = 0;
    uint64_t lastRepeatTick = noRepeatTick;
    bool repeatActive = false;

    // Written by the audio thread, read by the editor.
    std::array<std::atomic<float>, numPads> meterLevel;
    std::array<std::atomic<float>, numPads> meterVelocity;
    std::array<std::atomic<float>, numPads> playhead;
    std::atomic<bool> userBankEngaged { false };
    std::atomic<int> displayStep { -1 };
    /** 0 idle, 1 armed and waiting for the threshold, 2 recording. */
    std::atomic<int> resamplerState { 0 };
    /** Share of the live recording done, 0..1. */
    std::atomic<float> resamplerProgress { 0.0f };

private:
    friend struct PadDeckTestAccess;

    static constexpr uint64_t initialModRandomState = 0x5111C0DE7788ull;
    static constexpr uint64_t noRepeatTick = ~uint64_t { 0 };
    static constexpr double maximumDeckRate = 768000.0;

    /** Recomputes the choke, envelope and pitch coefficients whose inputs moved. */
    void updateBlockCoefficients() noexcept;

    /** Starts a pad's voice: the closed hat chokes the open hat, the voice restarts from its chop
        window; a note-repeat retrigger leaves the trigger counter running. */
    void startVoice (int pad, float velocity, bool resetTriggerCounter) noexcept;

    /** Publishes a user bank and marks the user bank engaged. */
    void publishUserBank (std::shared_ptr<const SampleBank> bank);

    mutable SampleBankExchange bankExchange;

    /** Storage reserved for each recorded slice; guarded by `captureLock`. */
    int recordSliceCapacity = 0;
    /** The recording is full and cut; its bank waits for a free moment on the bank flag. */
    bool recordAwaitingPublication = false;

    /** Cuts the full recording into the eight slices of `recordBank` (capture flag held). */
    void cutRecordingIntoSlices() noexcept;

    // Derived from the rate and the settings; recomputed only when their inputs move.
    double coefficientRate = -1.0;
    double lastReleaseMs = -1.0;
    double lastPitchSt = -999.0;
    float chokeCoefficient = 0.0f;
    double envelopeAttack = 0.0;
    double envelopeRelease = 0.0;
};

} // namespace quillmarsh::tz48
