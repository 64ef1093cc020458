#pragma once

#include "engines/EngineParams.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** The converter's clocks and the sample-memory read step for one profile and settings block. */
struct PlaybackClock
{
    double baseRate = 0.0;  // sampling (ADC) clock in Hz
    double clockRate = 0.0; // playback (DAC) clock in Hz
    double ratio = 1.0;     // pitch ratio carried by the sampling clock (+45 RPM only)
    int32_t step = 65536;   // 16.16 read increment per playback tick, 4096..262144
};

/** Pulls a rate (clamped to 500..250000 Hz) onto an integer division of the master clock. */
double snapToClockDivider (double rateHz, double masterClockHz) noexcept;

/** Clock rates and read step; a negative clockMorph takes the fixed/variable blend from the profile. */
PlaybackClock computePlaybackClock (const ConverterProfile& profile, const EngineParams& params, double clockMorph) noexcept;

} // namespace quillmarsh::tz48
