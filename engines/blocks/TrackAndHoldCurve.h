#pragma once

#include "engines/blocks/SixPointInterpolation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The converter's track-and-hold: the hold switch's signal-dependent bandwidth, its one-pole
    coefficient, and the hold amplifier's read between samples. Shared by the single converter and
    the lane-wise hold of several voices. */
namespace trackAndHoldDetail
{
    constexpr double trackBandwidth = 2136283.004441059; // pi x 680 kHz of the hold switch
    constexpr double trackGainCap = 1.35;                // the prewarped gain's upper limit

    /** The switch's bandwidth for a signal factor k, relative to the rate and capped. */
    inline double trackGain (double k, double rate) noexcept
    {
        return std::min (trackBandwidth / std::max (k, 0.5) / rate, trackGainCap);
    }

    /** The hold's one-pole coefficient for a prewarped gain g. */
    inline double holdCoefficient (double g) noexcept
    {
        const double G = g * (27.0 + g * g) / (27.0 - 9.0 * g * g);
        return G / (1.0 + G);
    }

    /** The signal factor of a sample for a tolerance: the switch resistance grows with the signal. */
    template <typename T>
    [[gnu::always_inline]] inline T signalFactor (T x, double tolerance) noexcept
    {
        return 1.0 + tolerance * (0.042 * x + 0.018 * x * x);
    }

    /** The largest signal factor whose bandwidth still reaches the cap at a rate (the bandwidth falls
        as k grows, and its rounding never rises with k); -1 when even k = 0.5 misses it. */
    inline double cappedTrackLimit (double rate) noexcept
    {
        if (trackBandwidth / 0.5 / rate < trackGainCap)
            return -1.0;
        double k = std::max (trackBandwidth / rate / trackGainCap, 0.5);
        while (k > 0.5 && trackBandwidth / std::max (k, 0.5) / rate < trackGainCap)
            k = std::nextafter (k, 0.0);
        return k;
    }

    /** The held signal at 0..1 between the values written four and three samples ago, with the hold
        amplifier's gain error and offset. */
    inline double readHeld (const std::array<double, 8>& history, uint32_t historyCount, double fraction,
                            double tolerance) noexcept
    {
        const double t = fraction > 0.0 ? std::min (fraction, 1.0) : 0.0; // NaN reads at 0
        const double d = interpolateSixPoint (history, historyCount, t);
        // Gain error and offset of the hold amplifier, scaling with the tolerance.
        return d + tolerance * (4.5e-5 * d + 7e-5);
    }
} // namespace trackAndHoldDetail

} // namespace quillmarsh::tz48
