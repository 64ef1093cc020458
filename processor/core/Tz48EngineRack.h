#pragma once

#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"
#include "engines/ITz48StagedEngine.h"
#include "processor/core/SlotSettings.h"

#include <array>
#include <cstdint>
#include <memory>

namespace quillmarsh::tz48
{

/** One rack sample: both sides after their wet/dry mix and the dry input, all on one time line. */
struct RackSample
{
    double activeOut = 0.0;  // side A (active slot) after its mix
    double refOut = 0.0;     // side B (reference slot) after its mix
    double dryAligned = 0.0; // the input, delayed to line up with both sides
};

/** One channel's converter engines: every engine type twice, side A for the active slot and side B
    for the reference slot. Only the chosen engine of each side runs; the faster side and the dry
    signal are delayed so that both sides and the dry input stay sample-aligned. */
class Tz48EngineRack
{
public:
    /** Seed marker meaning "no engine prepared on this side yet". */
    static constexpr uint64_t noSeed = ~uint64_t { 0 };

    /** Largest engine latency the alignment rings take into account. */
    static constexpr int maxLatencySamples = 60;

    /** Builds all thirty engines. */
    Tz48EngineRack();

    /** Prepares every engine for a host rate (floored at 8000) and block size (at least 1), forgets
        the remembered seeds and clears the state. */
    void prepare (double newSampleRate, int newBlockSize);

    /** Clears every engine and the alignment rings; the configuration stays. */
    void reset();

    /** Chooses and sets up both sides from the active and the reference slot for the next block.
        The morph (0..1) bends the active side toward the reference slot; seedOffset is XORed into
        both sides' unit seeds. An engine is prepared again only when its side's unit seed changed.

        With `referenceRuns` and `referenceParked`, side B is set up and its latency still counts in
        the alignment (so side A sounds the same, sample for sample, and the latency does not move),
        but its engine processes nothing: the reference output carries side A's signal until side B
        runs again and resumes from the state it was left in. */
    void configure (const SlotSettings& active, const SlotSettings& ref, bool referenceRuns, double morph, uint64_t seedOffset,
                    bool referenceParked = false);

    /** Pushes settings moved by the envelope, gate and modulators into the running engines. */
    void applyModulation (double env, double gate, double modA, double modB) noexcept;

    /** One input sample through both sides. */
    RackSample processSample (double in, double crosstalkA, double crosstalkB) noexcept;

    /** True when this block's samples can also run in stages: side A's engine runs in stages and
        side B processes nothing (at rest or parked). */
    bool canStageSamples() const noexcept { return stagedA != nullptr && (! referenceRuns || referenceParked); }

    /** processSample in stages (only where canStageSamples): `beginStagedSample` runs the part of
        side A's engine that reads no crosstalk; `finishStagedSample` runs the rest with the same
        arguments processSample takes, calling `besideLastSolve` while the engine's last solve
        settles, and returns exactly what processSample would have. */
    void beginStagedSample (double in) noexcept { stagedA->beginStagedSample (in); }

    template <typename Beside>
    RackSample finishStagedSample (double in, double crosstalkA, Beside&& besideLastSolve) noexcept
    {
        engineA->setCrosstalkInput (crosstalkA);
        stagedA->runStagedSample();
        besideLastSolve();
        const double a = stagedA->endStagedSample();
        const int la = clampedLatency (*engineA);
        return alignSides (in, a, a, la, la, referenceRuns ? clampedLatency (*engineB) : la);
    }

    /** Latency of the aligned outputs: side A's, or the larger of both while side B runs (0..60). */
    int getLatencySamples() const noexcept;

    /** The engine now playing side A. */
    const ITz48Engine& activeEngine() const noexcept { return *engineA; }

    /** The engine chosen for side B. */
    const ITz48Engine& referenceEngine() const noexcept { return *engineB; }

    /** Side A's configured, unmodulated settings. */
    const EngineParams& getParamsA() const noexcept { return paramsA; }

    /** Side B's configured, unmodulated settings. */
    const EngineParams& getParamsB() const noexcept { return paramsB; }

    /** Whether side B takes part this block: set up, and counted in the alignment and the latency. */
    bool isReferenceRunning() const noexcept { return referenceRuns; }

    /** Whether side B takes part but is parked: its engine processes nothing this block. */
    bool isReferenceParked() const noexcept { return referenceParked; }

private:
    static constexpr uint32_t ringSize = 64;
    static constexpr uint32_t ringMask = ringSize - 1;
    static_assert ((ringSize & ringMask) == 0 && ringSize > maxLatencySamples);

    static uint8_t engineSlotFor (uint8_t type) noexcept;
    static bool usesModulation (const EngineParams& p) noexcept;
    static int clampedLatency (const ITz48Engine& engine) noexcept;
    void setUpSide (ITz48Engine& engine, const EngineParams& p, uint64_t& lastSeed);
    RackSample alignSides (double in, double a, double b, int la, int lb, int alignB) noexcept;

    std::array<std::unique_ptr<ITz48Engine>, numEngineTypes> sideA;
    std::array<std::unique_ptr<ITz48Engine>, numEngineTypes> sideB;
    double sampleRate = defaultWorkingRate;
    int blockSize = 512;
    uint64_t lastSeedA = noSeed;
    uint64_t lastSeedB = noSeed;
    uint8_t activeIndex = engineQM03;
    uint8_t refIndex = engineQM03;
    EngineParams paramsA;
    EngineParams paramsB;
    bool modulatedA = false;
    bool modulatedB = false;
    bool referenceRuns = false;
    bool referenceParked = false;
    double mixA = 1.0;
    double mixB = 1.0;
    std::array<double, ringSize> wetRingA {};
    std::array<double, ringSize> wetRingB {};
    std::array<double, ringSize> dryRing {};
    uint32_t ringIndex = 0;

    ITz48Engine* engineA = nullptr;
    ITz48Engine* engineB = nullptr;
    ITz48StagedEngine* stagedA = nullptr; // engineA when it runs in stages, else null
};

} // namespace quillmarsh::tz48
