/*
 * Derives the converter's sampling and playback clocks and the 16.16 memory read step from a
 * profile and a settings block. computePlaybackClock takes the override rate when it is above 100
 * Hz, else the native rate, and turns pitch into a ratio. It then follows one of three paths: +45
 * RPM, where the pitch rides on the sampling clock; unpitched, where both clocks snap to one
 * master-clock divider; and pitched, where the playback clock blends toward the pitched rate and
 * the step makes up the rest.
 */
#include "engines/PlaybackClock.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    constexpr int64_t minStep = 4096;
    constexpr int64_t maxStep = 262144;

    // Bounds a real step to 1/16..4x. An infinity goes to the matching bound, and NaN fails the >
    // 0 test and takes minStep. The ±1e12 pre-clamp keeps llround in range.
    int32_t clampStep (double stepReal) noexcept
    {
        if (! std::isfinite (stepReal))
            return static_cast<int32_t> (stepReal > 0 ? maxStep : minStep);
        const double bounded = std::clamp (stepReal, -1.0e12, 1.0e12);
        return static_cast<int32_t> (std::clamp<int64_t> (std::llround (bounded), minStep, maxStep));
    }
}

double snapToClockDivider (double rateHz, double masterClockHz) noexcept
{
    // Example: 11 MHz / 27500 is exactly 400, so 27500 stays; 10 MHz / 26041.67 rounds to 384.
    const double rate = std::isfinite (rateHz) ? std::clamp (rateHz, 500.0, 250000.0) : 500.0;

    if (! (masterClockHz > 0.0) || ! std::isfinite (masterClockHz))
        return rate;

    // A divider of at least 1 means a rate above the master clock returns the master clock itself.
    const double divider = std::max (1.0, std::round (masterClockHz / rate));
    return masterClockHz / divider;
}

PlaybackClock computePlaybackClock (const ConverterProfile& profile, const EngineParams& params, double clockMorph) noexcept
{
    const double rate = params.srOver > 100.0 ? params.srOver : profile.nativeRateHz;
    // +12 semitones gives g = 2, stepQ 131072, ratioQ 2.
    const double pitch = std::isfinite (params.pitchSt) ? std::clamp (params.pitchSt, -24.0, 12.0) : 0.0;
    const double g = std::exp2 (pitch / 12.0);

    const int32_t stepQ = clampStep (g * 65536.0);
    const double ratioQ = static_cast<double> (stepQ) / 65536.0;

    double c;
    // A negative morph defers to the profile: variable-clock machines (mode 1) put all the pitch
    // on the playback clock.
    if (clockMorph >= 0.0)
        c = std::clamp (clockMorph, 0.0, 1.0);
    else
        c = profile.clockMode == 1 ? 1.0 : 0.0;

    if (params.hot45 != 0)
    {
        PlaybackClock result;
        result.baseRate = ratioQ * rate;
        result.clockRate = (1.0 - c) * rate + c * result.baseRate;
        if (c > 0.999)
            result.clockRate = snapToClockDivider (result.clockRate, profile.masterClockHz);
        result.ratio = ratioQ;
        result.step = clampStep (result.baseRate / std::max (result.clockRate, 100.0) * 65536.0);
        return result;
    }

    if (! (std::abs (params.pitchSt) >= 1.0e-6)) // also takes a NaN pitch as unpitched
    {
        const double s = snapToClockDivider (rate, profile.masterClockHz);
        return { s, s, 1.0, 65536 };
    }

    PlaybackClock result;
    result.baseRate = snapToClockDivider (rate, profile.masterClockHz);
    const double pitched = snapToClockDivider (g * rate, profile.masterClockHz);
    result.clockRate = c * pitched + (1.0 - c) * result.baseRate;
    result.ratio = 1.0;
    // Example: rate 32000, master 8 MHz, +12 semitones, c = 1 gives pitched = 8e6/125 = 64000 and
    // step 65536. At c = 0 the step is g·65536.
    result.step = c > 0.999 ? 65536
                            : clampStep (g * 65536.0 / std::max (result.clockRate / result.baseRate, 0.1));
    return result;
}

} // namespace quillmarsh::tz48
