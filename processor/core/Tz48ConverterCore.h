#pragma once

#include "processor/core/ConverterTelemetry.h"
#include "processor/core/Modulation.h"
#include "processor/core/SlotSettings.h"
#include "processor/core/Tz48EngineRack.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** What the Arena sends to the outputs; any other value behaves as `activeSlot`. */
enum class ListenMode : uint8_t
{
    activeSlot = 0, // "Active Slot": the gain-matched active side
    refSlot,        // "Ref Slot": the gain-matched reference side
    splitLR,        // "Split L | R": active mid on the left, reference mid on the right
    delta0dB,       // "Delta (0 dB)": active minus reference
    delta18dB,      // "Delta (+18 dB)": the difference raised by 18 dB
    delta36dB,      // "Delta (+36 dB)": the difference raised by 36 dB
    blindAbx,       // "Blind ABX (X)": the hidden X, reference or active
};

inline constexpr int numListenModes = 7;

/** The stereo converter path: two engine racks (one per channel) running the active slot and, when
    needed, the reference slot, with the envelope follower, the two modulators, the loudness match,
    the listen-mode output stage and the telemetry the displays read.

    Only the thread that drives the core calls its operations; other threads read `getTelemetry()`. */
class Tz48ConverterCore
{
public:
    /** Seed offset of the right channel's engines: the word RIGHT read as a big-endian number. */
    static constexpr uint64_t rightSeedOffset = 0x5249474854ull;

    /** Builds both racks (sixty engines). */
    Tz48ConverterCore();

    /** Sets the rate (floored at 8000) and block size, prepares both racks, derives the smoothing
        coefficients and clears the state. */
    void prepare (double newSampleRate, int blockSize);

    /** Clears the racks, scopes, loudness match, envelope, crosstalk and modulators. */
    void reset();

    /** Sets up the next block from the four Arena slots and the Arena controls. Slot indexes are
        clamped to 0..3, the morph to 0..1 and the tempo to 35..260 BPM; a null `slots` changes nothing.

        The reference engines process samples only when something needs them: a listen mode that
        sends the reference to the outputs or a blind trial (whichever slot X is, so that X can change
        without a start-up transient), the loudness match (it learns the reference's level), or
        `displaysShown` (an editor shows the reference scope, the null level and the reference gain).
        Otherwise a reference slot that differs stays set up but parked: the outputs, the latency and
        the active side are exactly what they would be with it running. */
    void configure (const SlotSettings slots[4], int activeSlot, int refSlot, ListenMode mode, bool autoGainOn,
                    double morphAmount, bool xIsRef, double tempoBpm, bool displaysShown = false);

    /** Lets the two channels' engines run in stages beside each other where both can (the
        default): the right channel's input stage and conversions run while the left channel's last
        output filter solve settles. The output is the same either way, bit for bit. */
    void setStagedChannels (bool allowed) noexcept { stagedChannels = allowed; }

    /** Runs one block in place; `right` may be null (mono: the left channel serves as both). */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Fills the telemetry for a block the pad deck rendered on its own. `reference` may be null
        (silence), `right` may be null (read as `left`). The audio is not changed. */
    void feedTelemetry (const float* reference, const float* left, const float* right, int numSamples,
                        float envLevel, float modValue) noexcept;

    /** Display data, safe to read from any thread. */
    const ConverterTelemetry& getTelemetry() const noexcept { return telemetry; }

    /** The left channel's rack; its latency is the one the processor reports. */
    const Tz48EngineRack& getRackL() const noexcept { return rackL; }

    /** The right channel's rack. */
    const Tz48EngineRack& getRackR() const noexcept { return rackR; }

    // Running state, for inspection.
    double getSampleRate() const noexcept { return sampleRate; }
    double getEnvelope() const noexcept { return envelope; }
    double getGate() const noexcept { return gate; }
    double getActiveGain() const noexcept { return activeGain; }
    double getRefGain() const noexcept { return refGain; }
    const ModulatorState& getModulator1() const noexcept { return mod1; }
    const ModulatorState& getModulator2() const noexcept { return mod2; }

private:
    double smoothingCoefficient (double seconds) const noexcept;
    void updateLoudnessMatch (const RackSample& l, const RackSample& r) noexcept;
    void publishSubspaces (float outPeakL) noexcept;

    double sampleRate = defaultWorkingRate;
    int32_t activeSlotIndex = 0;
    int32_t refSlotIndex = 1;
    ListenMode listenMode = ListenMode::activeSlot;
    bool autoGain = false;
    double morph = 0.0;
    bool abxXIsRef = false;
    bool stagedChannels = true;
    double energyCoef = 0.001;
    double gainCoef = 0.002;
    double attackCoef = 0.02;
    double releaseCoef = 0.0002;
    double dryEnergy = 0.0001;
    double activeEnergy = 0.0001;
    double refEnergy = 0.0001;
    double activeGain = 1.0;
    double refGain = 1.0;
    double envelope = 0.0;
    double gate = 0.0;
    double crossActive = 0.0;
    double crossRef = 0.0;
    double bpm = 120.0;
    double mod1Rate = 1.2;
    double mod2Rate = 1.2;
    int32_t mod1Wave = 0;
    int32_t mod2Wave = 0;
    ModulatorState mod1;
    ModulatorState mod2;
    Tz48EngineRack rackL;
    Tz48EngineRack rackR;
    ConverterTelemetry telemetry;
};

} // namespace quillmarsh::tz48
