#pragma once

#include "engines/ITz48Engine.h"
#include "engines/ITz48StagedEngine.h"
#include "engines/QmConverterPath.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The third QM converter model and the product's default engine. It runs the converter path
    of the first model and splits its output into five components that add up to it: the clean
    analog input, the change the converter's band limit makes to it (sinc), what sampling, hold and
    reconstruction add to the band-limited input with its folded images (fold), the quantisation and
    DAC-level error (quant) and the carry glitches (glitch). Five weights mix them again; a clock
    morph blends the playback clock between the fixed and the variable clock; the running mean
    square of each component is kept for the telemetry display. */
class QM03_Overtonia12Engine final : public ITz48Engine, public ITz48StagedEngine
{
public:
    /** Number of components: clean, sinc, fold, quant, glitch, in this order. */
    static constexpr int numComponents = 5;

    /** Entries of the memory of unquantised held samples: the sample memory's span, so that both
        readers, driven by the same counters, always play the same moment. */
    static constexpr uint32_t heldMemorySize = SampleMemory::size;

    QM03_Overtonia12Engine() noexcept;

    uint8_t engineId() const noexcept override { return engineQM03; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    int latencySamples() const noexcept override { return path.latencySamples(); }
    void setParams (const EngineParams& params) override;
    void setCrosstalkInput (double x) noexcept override { path.setCrosstalkInput (x); }
    double processSample (double input) noexcept override;

    void beginStagedSample (double input) noexcept override;
    void runStagedSample() noexcept override;
    double endStagedSample() noexcept override;

    /** Running mean square of each component at the oversampled rate (clean, sinc, fold, quant,
        glitch); all 0 after a reset. */
    const std::array<double, numComponents>& subspaceEnergy() const noexcept { return energies; }

    /** The settings in use (sanitised). */
    const EngineParams& params() const noexcept { return path.params; }

    /** The converter's clocks for the current settings and clock morph. */
    const PlaybackClock& playbackClock() const noexcept { return path.clock; }

    /** The oversampled working rate in Hz. */
    double oversampledRate() const noexcept { return path.osRate; }

    /** Coefficient of the clean component's band-limiting one-pole low-pass. */
    double cleanLowpassCoefficient() const noexcept { return cleanLowpassCoeff; }

private:
    /** The unquantised held samples, written at the sampling clock and read at the playback clock
        exactly as the sample memory is, so the held signal can be reconstructed beside the DAC's. */
    class HeldValueMemory
    {
    public:
        /** Every entry 0, the writer at 8, the reader at 0, not primed. */
        void clear() noexcept;

        /** Stores one held value; the first write after a clear also fills the start of the
            memory and puts the reader two entries behind the writer. */
        void write (double held) noexcept;

        /** The value under the read phase (interpolated in clock mode 2), then advances the phase
            by step (16.16); resynchronises like the sample memory. 0 before the first write. */
        double read (uint8_t mode, uint32_t step, bool resync) noexcept;

    private:
        std::array<double, heldMemorySize> values {};
        uint64_t writeIndex = 8;
        uint64_t readPhase = 0;
        bool primed = false;
    };

    void updateDerived() noexcept;
    // One oversampled sample up to the output filter, in the two parts of the path's front: the
    // input stage and conversions, then the playback edges, the components and their mix (settled).
    void trackFront (double x) noexcept;
    double settleFront() noexcept;

    QmConverterPath path;
    QmConverterPath::HostSampleStages stages;

    double cleanLowpassCoeff = 0.1;
    double lastCleanClockRate = -1.0;
    double lastCleanOsRate = -1.0;

    HeldValueMemory heldMemory;
    TransitionRing heldTransitionRing {};
    TransitionRing glitchRing {};
    TransitionRing heldLevelRing {};
    TransitionRing inputRing {};
    double heldLevel = 0.0;
    double cleanLowpassState = 0.0;
    std::array<double, numComponents> energies {};
};

} // namespace quillmarsh::tz48::engines
