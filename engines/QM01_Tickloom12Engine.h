#pragma once

#include "engines/ITz48Engine.h"
#include "engines/ITz48StagedEngine.h"
#include "engines/QmConverterPath.h"

#include <cstdint>

namespace quillmarsh::tz48::engines
{

/** The first QM converter model: a complete 12-bit sampler signal path at the oversampled
    rate, from the analog input stage and the jittered SAR converter through the sample memory and
    the R-2R ladder DAC with carry glitches, per-word settling and band-limited reconstruction, to
    the machine's output filter. */
class QM01_Tickloom12Engine final : public ITz48Engine, public ITz48StagedEngine
{
public:
    QM01_Tickloom12Engine() noexcept = default;

    uint8_t engineId() const noexcept override { return engineQM01; }
    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    int latencySamples() const noexcept override { return path.latencySamples(); }
    void setParams (const EngineParams& params) override;
    void setCrosstalkInput (double x) noexcept override { path.setCrosstalkInput (x); }
    double processSample (double input) noexcept override;

    void beginStagedSample (double input) noexcept override;
    void runStagedSample() noexcept override;
    double endStagedSample() noexcept override;

    /** The settings in use (sanitised). */
    const EngineParams& params() const noexcept { return path.params; }

    /** The converter's clocks for the current settings. */
    const PlaybackClock& playbackClock() const noexcept { return path.clock; }

    /** The oversampled working rate in Hz. */
    double oversampledRate() const noexcept { return path.osRate; }

private:
    QmConverterPath path;
    QmConverterPath::HostSampleStages stages;
};

} // namespace quillmarsh::tz48::engines
