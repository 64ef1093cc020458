#pragma once

// The channel-zone filter's joint Newton solve of the ladder as it formed the drive factors and
// the loop gain on every sample. Kept as the reference the product block must match bit for bit.
// It solves either as the product does (every unknown started extrapolated from the last two
// solves, the loop eliminated over running products of the stage denominators) or as it did
// before: the stages started from their last levels, the output extrapolated, the feedback tanh t
// and first stage input o formed from that output estimate, and each stage's correction formed
// with its own reciprocal.
#include "engines/blocks/ChannelZoneLadderStep.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/Shaping.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace quillmarsh::tz48::reference::channelZoneNewton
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

    /** One sample of two ladder-zone filters with the same settings, each exactly as `process`
        with a ladder zone gives it; the two solves run interleaved, which is faster than one after
        the other. */
    static void processLadderPair (ChannelZoneFilter& first, ChannelZoneFilter& second, const double x[2],
                                   double cornerHz, double resonance, double drive, double tolerance, double gain,
                                   double temperatureK, double y[2]) noexcept;

    /** true: start and step each closed solve as before. */
    bool earlierSolve = false;

    /** The ladder's four stage levels as the last sample settled them. */
    const std::array<double, 4>& ladderLevels() const noexcept { return stageOut; }

private:
    // One sample's ladder solve in progress: the unknowns and the sample's drive and loop gain.
    struct LadderSolve
    {
        std::array<double, 4> level;
        double t, o, tFeedback, oFeedback;
        double drivenInput, loopGain;
        int iteration;
        bool done;
    };

    void beginLadder (LadderSolve& s, double x, double cornerHz, double resonance, double drive, double tolerance,
                      double temperatureK) noexcept;
    void ladderStep (LadderSolve& s) const noexcept;
    double finishLadder (const LadderSolve& s) noexcept;
    double finishOutput (double out) noexcept;
    void solveOpenLadder (std::array<double, 4>& level, double input) const noexcept;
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
    std::array<double, 4> stageOutPrevious {};
    double feedbackOut = 0.0, feedbackOutPrevious = 0.0;
    double inputOut = 0.0, inputOutPrevious = 0.0;
    std::array<double, 4> capOffset {};
    std::array<double, 4> biasOffset {};
    std::array<double, 2> rcState {};
    double highPassState = 0.0;
};


namespace constants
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

    // The ladder's Newton solve stops once no unknown moves by more than this; it converges
    // quadratically, so what the last step leaves is far below 1e-12.
    constexpr double ladderStepTolerance = 1.0e-7;
    constexpr int maxLadderIterations = 8;

} // namespace constants
using namespace constants;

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
    stageOutPrevious.fill (0.0);
    feedbackOut = feedbackOutPrevious = 0.0;
    inputOut = inputOutPrevious = 0.0;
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
        LadderSolve solve;
        beginLadder (solve, x, cornerHz, resonance, drive, tolerance, temperatureK);
        while (! solve.done)
            ladderStep (solve);
        out = softClip (finishLadder (solve) * gain, -outputRail, outputRail, 0.3);
    }

    return finishOutput (out);
}

inline void ChannelZoneFilter::solveOpenLadder (std::array<double, 4>& level, double input) const noexcept
{
    // Stage integrator: L = state + G (in - tanh(L + bias)), solved by at most two Newton steps
    // from the stage's previous output; the next stage is driven by tanh(L + bias).
    double o = input;
    for (size_t j = 0; j < 4; ++j)
    {
        const double gj = stageG[j];
        const double bias = stageBias[j];
        double l = std::clamp (level[j], -12.0, 12.0);
        double m = fastTanh (l + bias);
        for (int step = 0; step < 2; ++step)
        {
            const double h = 1.0 / (1.0 + gj * (1.0 - m * m));
            const double n = h * (l + gj * m - gj * o - stageState[j]);
            l -= n;
            if (std::abs (n) < 1.0e-5)
            {
                m = std::clamp (m - n * (1.0 - m * m), -1.0, 1.0);
                break;
            }
            m = fastTanh (l + bias);
        }
        level[j] = l;
        o = m;
    }
}

inline void ChannelZoneFilter::beginLadder (LadderSolve& s, double x, double cornerHz, double resonance, double drive,
                                     double tolerance, double temperatureK) noexcept
{
    const double temperature = std::clamp (temperatureK, 250.0, 360.0);
    const double driveLevel = std::clamp (drive, 0.1, 8.0);
    const double r = std::clamp (resonance, 0.0, 1.0);
    const double cutoff = boundedValue (cornerHz, 16.0, 0.455 * rate);

    if (std::abs (cutoff - lastCutoff) > 1.0e-6 || std::abs (tolerance - lastTolerance) > 1.0e-6)
        updateLadder (cutoff, tolerance);

    const double k = 4.42 * r * r * (0.38 + 0.62 * r);
    s.drivenInput = (roomTemperatureK / temperature) * (inputScale * driveLevel * x) * (1.0 + 0.055 * k);
    s.loopGain = feedbackScale * k;
    s.iteration = 0;

    // This sample's ladder output extrapolated from the last two starts the solve.
    s.level = stageOut;
    const double estimate = std::clamp (2.0 * stageOut[3] - lastOutPrevious, -10.0, 10.0);
    if (k < 1.0e-6)
    {
        // Without feedback to speak of the stages form a plain chain, each settled from its
        // previous output; the output takes no part in its own solve.
        s.t = fastTanh (estimate / feedbackScale);
        s.o = fastTanh (s.drivenInput - s.loopGain * s.t);
        solveOpenLadder (s.level, s.o);
        s.done = true;
        return;
    }

    // The ladder is solved as one system in six unknowns: the four stage levels L, the feedback
    // tanh t of the output and the first stage's input o. Written that way every tanh of a Newton
    // step depends on the previous iterate only, so the six are independent; the Jacobian is a
    // single loop o -> L0 -> L1 -> L2 -> L3 -> t -> o, eliminated exactly around the loop.
    // Stage j integrates L = state + G (in - tanh(L + bias)); the feedback closes through
    // o = tanh(U - 1.35 k t) with t = tanh(L3 / 1.35). The first step starts where t and o are
    // consistent with the output estimate.
    s.done = false;
    if (! earlierSolve)
    {
        for (size_t j = 0; j < 4; ++j)
            s.level[j] = std::clamp (2.0 * stageOut[j] - stageOutPrevious[j], -10.0, 10.0);
        s.t = std::clamp (2.0 * feedbackOut - feedbackOutPrevious, -1.0, 1.0);
        s.o = std::clamp (2.0 * inputOut - inputOutPrevious, -1.0, 1.0);
        return;
    }
    s.level[3] = estimate;
    s.t = fastTanh (estimate / feedbackScale);
    s.o = fastTanh (s.drivenInput - s.loopGain * s.t);
    s.tFeedback = s.t;
    s.oFeedback = s.o;
}

inline void ChannelZoneFilter::ladderStep (LadderSolve& s) const noexcept
{
    std::array<double, 4>& level = s.level;
    std::array<double, 4> m {};
    for (size_t j = 0; j < 4; ++j)
        m[j] = fastTanh (level[j] + stageBias[j]);
    if (s.iteration > 0 || ! earlierSolve)
    {
        s.tFeedback = fastTanh (level[3] / feedbackScale);
        s.oFeedback = fastTanh (s.drivenInput - s.loopGain * s.t);
    }

    // Residuals of the six equations.
    const double fo = s.o - s.oFeedback;
    const double ft = s.t - s.tFeedback;
    std::array<double, 4> f {};
    f[0] = level[0] + stageG[0] * (m[0] - s.o) - stageState[0];
    for (size_t j = 1; j < 4; ++j)
        f[j] = level[j] + stageG[j] * (m[j] - m[j - 1]) - stageState[j];

    // Each correction is affine in the feedback correction dt: d = a + b dt, carried around the
    // loop and closed at t.
    const double aO = -fo;
    const double bO = -s.loopGain * (1.0 - s.oFeedback * s.oFeedback);
    std::array<double, 4> aL {}, bL {};
    double dt = 0.0;
    if (! earlierSolve)
    {
        // Stage j's correction is (k_j times the previous one's minus f_j) over its denominator,
        // carried as numerators over the running products of the denominators.
        std::array<double, 4> slope {}, k {}, fScaled {}, a {}, b {};
        for (size_t j = 0; j < 4; ++j)
            slope[j] = 1.0 - m[j] * m[j];
        const auto p = ladderzone::ladderProducts<double> (1.0 + stageG[0] * slope[0], 1.0 + stageG[1] * slope[1],
                                                           1.0 + stageG[2] * slope[2], 1.0 + stageG[3] * slope[3]);
        k[0] = stageG[0];
        fScaled[0] = f[0];
        for (size_t j = 1; j < 4; ++j)
        {
            k[j] = stageG[j] * slope[j - 1];
            fScaled[j] = f[j] * p.upTo[j - 1];
        }
        double inA = aO, inB = bO;
        for (size_t j = 0; j < 4; ++j)
        {
            a[j] = k[j] * inA - fScaled[j];
            b[j] = k[j] * inB;
            inA = a[j];
            inB = b[j];
        }
        const double tSlope = (1.0 - s.tFeedback * s.tFeedback) / feedbackScale;
        dt = (tSlope * a[3] - ft * p.upTo[3]) / (p.upTo[3] - tSlope * b[3]);
        for (size_t j = 0; j < 4; ++j)
        {
            const double reciprocal = 1.0 / p.upTo[j];
            aL[j] = a[j] * reciprocal;
            bL[j] = b[j] * reciprocal;
        }
    }
    else
    {
        // Stage j's correction is c_j times the previous one's minus e_j, each stage with its own
        // reciprocal.
        std::array<double, 4> c {}, e {};
        double inSlope = 1.0;
        for (size_t j = 0; j < 4; ++j)
        {
            const double h = 1.0 / (1.0 + stageG[j] * (1.0 - m[j] * m[j]));
            c[j] = h * stageG[j] * inSlope;
            e[j] = h * f[j];
            inSlope = 1.0 - m[j] * m[j];
    }
        double inA = aO, inB = bO;
        for (size_t j = 0; j < 4; ++j)
        {
            aL[j] = c[j] * inA - e[j];
            bL[j] = c[j] * inB;
            inA = aL[j];
            inB = bL[j];
    }
        const double tSlope = (1.0 - s.tFeedback * s.tFeedback) / feedbackScale;
        dt = (tSlope * aL[3] - ft) / (1.0 - tSlope * bL[3]);
    }

    double largest = std::abs (dt);
    s.t += dt;
    s.o += aO + bO * dt;
    for (size_t j = 0; j < 4; ++j)
    {
        const double d = aL[j] + bL[j] * dt;
        largest = std::max (largest, std::abs (d));
        level[j] = std::clamp (level[j] + d, -14.0, 14.0);
    }

    ++s.iteration;
    s.done = largest < ladderStepTolerance || s.iteration >= maxLadderIterations;
}

inline double ChannelZoneFilter::finishLadder (const LadderSolve& s) noexcept
{
    const std::array<double, 4>& level = s.level;
    for (size_t j = 0; j < 4; ++j)
        stageState[j] = 2.0 * level[j] - stageState[j];
    stageOutPrevious = stageOut;
    for (size_t j = 0; j < 3; ++j)
        stageOut[j] = level[j];
    lastOutPrevious = stageOut[3];
    stageOut[3] = level[3];
    feedbackOutPrevious = feedbackOut;
    feedbackOut = s.t;
    inputOutPrevious = inputOut;
    inputOut = s.o;

    // The output coupling capacitor: a trapezoidal one-pole high-pass at 9.5 Hz.
    const double hp = (level[3] / inputScale - highPassState) / (1.0 + gHighPass);
    highPassState += 2.0 * gHighPass * hp;
    return hp;
}

inline double ChannelZoneFilter::finishOutput (double out) noexcept
{
    // A setting that is not finite (resonance, gain) must not leave the filter latched on NaN.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0;
    }
    return out;
}

inline void ChannelZoneFilter::processLadderPair (ChannelZoneFilter& first, ChannelZoneFilter& second, const double x[2],
                                           double cornerHz, double resonance, double drive, double tolerance,
                                           double gain, double temperatureK, double y[2]) noexcept
{
    ChannelZoneFilter* filters[2] = { &first, &second };
    const bool finite[2] = { std::isfinite (x[0]), std::isfinite (x[1]) }; // y may be x
    LadderSolve solves[2] {};
    for (size_t i = 0; i < 2; ++i)
    {
        if (finite[i])
        {
            filters[i]->beginLadder (solves[i], x[i], cornerHz, resonance, drive, tolerance, temperatureK);
        }
        else
        {
            filters[i]->reset();
            solves[i].done = true;
        }
    }

    // The two solves are independent: stepping them in turn lets one run while the other waits on
    // its divisions. Each takes exactly the steps it would take alone.
    while (! (solves[0].done && solves[1].done))
        for (size_t i = 0; i < 2; ++i)
            if (! solves[i].done)
                filters[i]->ladderStep (solves[i]);

    for (size_t i = 0; i < 2; ++i)
    {
        if (! finite[i])
        {
            y[i] = 0.0;
            continue;
        }
        const double out = filters[i]->finishLadder (solves[i]);
        y[i] = filters[i]->finishOutput (softClip (out * gain, -outputRail, outputRail, 0.3));
    }
}

} // namespace quillmarsh::tz48::reference::channelZoneNewton
