#pragma once

// The channel-zone filter as it solved its ladder before the joint Newton solve: an outer Newton
// iteration on the output estimate around per-stage Newton solves. Kept as the reference the
// product block is compared against, sample by sample.

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/Shaping.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quillmarsh::tz48::reference::channelZone
{


/** The output sections of a multi-channel sampler, one per channel zone: 0 a dynamic four-pole
    transistor ladder solved by Newton iteration, 1 a dark and 2 a warm two-pole RC low-pass,
    3 the raw path. Any other zone takes the ladder. Runs at its owner's working rate. */
class ChannelZoneFilter
{
public:
    /** Sets the working rate (floored at 8000 Hz; not finite gives the default rate), draws the
        ladder's per-stage capacitor and bias spread from the seed and clears the state. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the ladder, RC and DC-blocker states. */
    void reset() noexcept;

    /** One sample through the given zone. tolerance scales the drawn component spread;
        temperatureK shifts the transistors' thermal voltage. */
    double process (double x, double cornerHz, double resonance, double drive, double tolerance,
                    uint8_t zone, double gain, double temperatureK) noexcept;

    /** The product's pair call (two ladder-zone filters with the same settings), here simply the
        two calls of process that it replaces. */
    static void processLadderPair (ChannelZoneFilter& first, ChannelZoneFilter& second, const double x[2],
                                   double cornerHz, double resonance, double drive, double tolerance, double gain,
                                   double temperatureK, double y[2]) noexcept
    {
        const double a = first.process (x[0], cornerHz, resonance, drive, tolerance, 0, gain, temperatureK);
        const double b = second.process (x[1], cornerHz, resonance, drive, tolerance, 0, gain, temperatureK);
        y[0] = a;
        y[1] = b;
    }

    /** The ladder's four stage levels as the last sample settled them. */
    const std::array<double, 4>& ladderLevels() const noexcept { return stageOut; }

private:
    double processLadder (double x, double cornerHz, double resonance, double drive, double tolerance,
                          double temperatureK) noexcept;
    void updateLadder (double cutoff, double tolerance) noexcept;
    void updateRc() noexcept;

    double rate = 192000.0;
    double lastCutoff = -1.0;
    double lastTolerance = -1.0;
    double g = 0.0;
    double gHighPass = 0.0;
    std::array<double, 4> stageG {};
    std::array<double, 4> stageBias {};
    double lastRcRate = -1.0;
    double rcDark = 0.0;
    double rcWarm = 0.0;
    std::array<double, 4> stageState {};
    std::array<double, 4> stageOut {};
    double lastOutPrevious = 0.0;
    std::array<double, 4> capOffset {};
    std::array<double, 4> biasOffset {};
    std::array<double, 2> rcState {};
    double highPassState = 0.0;
};



namespace channelZoneFilterDetail
{
    // Spread of the ladder's stage capacitors and of the transistor pairs' operating points.
    constexpr double capSpread = 0.018;
    constexpr double biasSpread = 0.012;

    // Nominal corners of the two static RC zones (dark, warm).
    constexpr double darkCornerHz = 3450.0;
    constexpr double warmCornerHz = 7250.0;

    // Transistor pair transfer: the stage input swings 1.35 units per unit of feedback.
    constexpr double feedbackScale = 1.35;
    constexpr double inputScale = 0.82;
    constexpr double roomTemperatureK = 300.15;

    constexpr double outputRail = 4.5;
} // namespace channelZoneFilterDetail
using namespace channelZoneFilterDetail;

inline void ChannelZoneFilter::prepare (double sampleRate, uint64_t seed) noexcept
{
    rate = flooredRate (sampleRate);
    lastCutoff = -1.0;
    lastTolerance = -1.0;

    // One draw per stage sets both its capacitor and its bias spread.
    for (uint64_t j = 0; j < 4; ++j)
    {
        capOffset[j] = toleranceDraw (seed, j, capSpread);
        biasOffset[j] = toleranceDraw (seed, j, biasSpread);
    }

    reset();
}

inline void ChannelZoneFilter::reset() noexcept
{
    stageState.fill (0.0);
    stageOut.fill (0.0);
    lastOutPrevious = 0.0;
    rcState.fill (0.0);
    highPassState = 0.0;
}

inline void ChannelZoneFilter::updateRc() noexcept
{
    lastRcRate = rate;
    const double w = 0.46 * rate;
    const double gd = std::tan (std::numbers::pi * std::min (w, darkCornerHz) / rate);
    const double gw = std::tan (std::numbers::pi * std::min (w, warmCornerHz) / rate);
    rcDark = gd / (1.0 + gd);
    rcWarm = gw / (1.0 + gw);
}

inline void ChannelZoneFilter::updateLadder (double cutoff, double tolerance) noexcept
{
    lastCutoff = cutoff;
    lastTolerance = tolerance;
    g = std::tan (std::numbers::pi * cutoff / rate);
    gHighPass = std::tan (std::numbers::pi * 9.5 / rate);
    for (size_t j = 0; j < 4; ++j)
    {
        stageG[j] = g / std::max (1.0 + tolerance * capOffset[j], 0.5);
        stageBias[j] = tolerance * biasOffset[j];
    }
}

inline double ChannelZoneFilter::process (double x, double cornerHz, double resonance, double drive, double tolerance,
                                   uint8_t zone, double gain, double temperatureK) noexcept
{
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    double out = 0.0;
    if (zone == 3)
    {
        out = softClip (x * gain, -outputRail, outputRail, 0.25);
    }
    else if (zone == 1 || zone == 2)
    {
        if (rate != lastRcRate)
            updateRc();

        // Two passive RC sections in series, each a trapezoidal one-pole with the same corner.
        const double c = zone == 1 ? rcDark : rcWarm;
        double in = x;
        for (double& s : rcState)
        {
            const double y = (in - s) * c + s;
            s = 2.0 * y - s;
            in = y;
        }
        out = softClip (in * gain, -outputRail, outputRail, 0.25);
    }
    else
    {
        out = softClip (processLadder (x, cornerHz, resonance, drive, tolerance, temperatureK) * gain,
                        -outputRail, outputRail, 0.3);
    }

    // A setting that is not finite (resonance, gain) must not leave the filter latched on NaN.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0;
    }
    return out;
}

inline double ChannelZoneFilter::processLadder (double x, double cornerHz, double resonance, double drive,
                                         double tolerance, double temperatureK) noexcept
{
    const double temperature = std::clamp (temperatureK, 250.0, 360.0);
    const double driveLevel = std::clamp (drive, 0.1, 8.0);
    const double r = std::clamp (resonance, 0.0, 1.0);
    const double cutoff = boundedValue (cornerHz, 16.0, 0.455 * rate);

    if (std::abs (cutoff - lastCutoff) > 1.0e-6 || std::abs (tolerance - lastTolerance) > 1.0e-6)
        updateLadder (cutoff, tolerance);

    const double k = 4.42 * r * r * (0.38 + 0.62 * r);
    const double drivenInput = (roomTemperatureK / temperature) * (inputScale * driveLevel * x) * (1.0 + 0.055 * k);

    // Extrapolate this sample's ladder output from the last two, then Newton-iterate on it so the
    // resonance feedback is solved without a unit delay.
    double estimate = std::clamp (2.0 * stageOut[3] - lastOutPrevious, -10.0, 10.0);
    std::array<double, 4> level = stageOut;
    bool converged = false;

    for (int pass = 0; pass < 3 && ! converged; ++pass)
    {
        const double t = fastTanh (estimate / feedbackScale);
        double o = fastTanh (drivenInput - feedbackScale * k * t);
        double dInput = -(1.0 - o * o) * (1.0 - t * t) * k;
        double dLevel = 0.0;

        for (size_t j = 0; j < 4; ++j)
        {
            // Stage integrator: L = state + G (o - tanh(L + bias)), solved by at most two Newton steps.
            const double gj = stageG[j];
            const double bias = stageBias[j];
            double l = std::clamp (level[j], -12.0, 12.0);
            double m = fastTanh (l + bias);
            double h = 1.0;
            for (int step = 0; step < 2; ++step)
            {
                h = 1.0 / (1.0 + gj * (1.0 - m * m));
                const double n = h * (l + gj * m - gj * o - stageState[j]);
                l -= n;
                if (std::abs (n) < 1.0e-5)
                {
                    m = std::clamp (m - n * (1.0 - m * m), -1.0, 1.0);
                    break;
                }
                m = fastTanh (l + bias);
                if (step == 1)
                    h = 1.0 / (1.0 + gj * (1.0 - m * m));
            }
            level[j] = l;
            dLevel = gj * h * dInput;
            o = m;
            dInput = (1.0 - m * m) * dLevel;
        }

        if (k < 1.0e-6)
        {
            estimate = level[3];
            converged = true;
            break;
        }

        const double residual = level[3] - estimate;
        double slope = dLevel - 1.0;
        if (std::abs (slope) <= 1.0e-9)
            slope = -1.0;
        estimate = std::clamp (estimate - residual / slope, -14.0, 14.0);
        converged = std::abs (residual) < 2.0e-5;
    }

    if (! converged)
        estimate = level[3];

    for (size_t j = 0; j < 3; ++j)
    {
        stageState[j] = 2.0 * level[j] - stageState[j];
        stageOut[j] = level[j];
    }
    stageState[3] = 2.0 * estimate - stageState[3];
    lastOutPrevious = stageOut[3];
    stageOut[3] = estimate;

    // The output coupling capacitor: a trapezoidal one-pole high-pass at 9.5 Hz.
    const double hp = (estimate / inputScale - highPassState) / (1.0 + gHighPass);
    highPassState += 2.0 * gHighPass * hp;
    return hp;
}


} // namespace quillmarsh::tz48::reference::channelZone

namespace quillmarsh::tz48::reference
{
using ChannelZoneFilter = channelZone::ChannelZoneFilter;
} // namespace quillmarsh::tz48::reference
