#pragma once

#include "processor/SpinFlag.h"
#include "processor/Tz48ParameterLayout.h"
#include "processor/core/SlotSettings.h"
#include "processor/core/Tz48ConverterCore.h"
#include "paddeck/Tz48Tdm8PadDeck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

using quillmarsh::tz48::SlotSettings;

/** The four starting Arena slots A to D. */
std::array<SlotSettings, 4> makeDefaultArena();

/** The product's audio processor: buses, the 41 parameters, the converter core, the pad deck and the
    four Arena slots. */
class Tz48AudioProcessor : public juce::AudioProcessor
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
    bool isLoadingState() const noexcept { return loadingDepth.load (std::memory_order_acquire) > 0; }

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    quillmarsh::tz48::Tz48ConverterCore converter;
    quillmarsh::tz48::Tz48Tdm8PadDeck padDeck;
    std::vector<float> padScratch;

    const double defaultBpm = 93.0;
    std::atomic<double> hostBpm { 93.0 };

    SpinFlag slotLock;
    std::array<SlotSettings, numSlots> slots;
    std::array<std::atomic<uint64_t>, numSlots> slotSeeds;
    SlotSettings cachedRefSlot;
    std::atomic<int> lastActiveSlot { 0 };

    /** Nesting depth of writers that apply a record to the parameters (slot selection, programs,
        state loads). A depth rather than a flag, so one writer finishing never clears another's mark. */
    std::atomic<int> loadingDepth { 0 };

    std::atomic<int> currentProgram { 0 };
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<uint64_t> seedCounter { 0x5111c0de1987ull };

    std::atomic<bool> abxArmed { false };
    std::atomic<bool> abxXIsRef { false };
    std::atomic<int> abxHits { 0 };
    std::atomic<int> abxTrials { 0 };
    uint64_t abxRngState = 0xab51200cafeull;

    std::atomic<int> auditionSource { 0 };
    std::atomic<bool> auditionEnabled { false };
    uint64_t auditionClock = 0;
    uint32_t noiseState = 0x1200beef;
    SpinFlag loopLock;
    double loopReadPos = 0.0;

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

private:
    /** The complete state document (the active slot first takes the live values). */
    std::unique_ptr<juce::XmlElement> createStateXml();
    /** Restores a state document whose root has already been checked. */
    void applyStateDocument (const juce::XmlElement& root);

private:
    /** Marks a span in which parameters are written from a record. */
    struct LoadingScope
    {
        explicit LoadingScope (std::atomic<int>& d) : depth (d) { depth.fetch_add (1, std::memory_order_acq_rel); }
        ~LoadingScope() { depth.fetch_sub (1, std::memory_order_acq_rel); }
        std::atomic<int>& depth;
    };

    static BusesProperties makeBuses();
    static int slotIndexFromValue (float value) noexcept;
    bool liveValuesBelongTo (int slot) const noexcept;
    void storeLiveIntoActiveSlot (const SlotSettings& live, int activeParam);
    void runConverterPath (juce::AudioBuffer<float>& buffer);

    void setParameterPlain (tz48params::Index i, float value);

    std::array<std::atomic<float>*, tz48params::numParameters> rawValues {};
    std::array<juce::RangedAudioParameter*, tz48params::numParameters> rangedParameters {};

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<uint64_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48AudioProcessor)
};
