#pragma once

#include "engines/EngineParams.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** Engine type numbers; each engine's engineId() and the factory argument that builds it. */
enum EngineType : uint8_t
{
    engineE01 = 0,
    engineE02,
    engineE03,
    engineE04,
    engineE05,
    engineE06,
    engineE07,
    engineE08,
    engineE09,
    engineE10,
    engineE11,
    engineE12,
    engineQM01,
    engineQM02,
    engineQM03,
};

inline constexpr int numEngineTypes = 15;

/** Working rates are never below this. */
inline constexpr double minimumWorkingRate = 8000.0;

/** Rate a block or engine runs at before its first prepare. */
inline constexpr double defaultWorkingRate = 48000.0;

/** Floors a host rate for use as a working rate; a rate that is not finite falls back to the default. */
constexpr double flooredRate (double sampleRate) noexcept
{
    if (! (sampleRate == sampleRate) || sampleRate - sampleRate != 0.0)
        return defaultWorkingRate;
    return sampleRate < minimumWorkingRate ? minimumWorkingRate : sampleRate;
}

/** The oversampling factor rule: 4 below 64 kHz, 2 below 128 kHz, else 1. */
constexpr int oversamplingFactorFor (double hostRate) noexcept
{
    return hostRate < 64000.0 ? 4 : (hostRate < 128000.0 ? 2 : 1);
}

/** One converter method: one mono sample in, one out, at the host rate. */
class ITz48Engine
{
public:
    virtual ~ITz48Engine() = default;

    /** The engine's type number 0..14. */
    virtual uint8_t engineId() const noexcept = 0;

    /** Sets the host rate, seeds the unit from the current settings and clears all state. */
    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;

    /** Clears the processing state without touching the settings. */
    virtual void reset() = 0;

    /** Latency in host samples; constant between prepares. */
    virtual int latencySamples() const noexcept { return 0; }

    /** Copies a settings block and rebuilds what the engine derives from it. */
    virtual void setParams (const EngineParams& params) = 0;

    /** The other channel's sample for this sample period. */
    virtual void setCrosstalkInput (double) noexcept {}

    /** One host-rate sample through the converter. */
    virtual double processSample (double input) noexcept = 0;
};

} // namespace quillmarsh::tz48
