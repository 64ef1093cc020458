#include "engines/blocks/Mf6ScfFilter.h"

#include "engines/blocks/BandLimitedTables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{
namespace
{
// Dampings of the three sections of a sixth-order Butterworth low-pass.
constexpr std::array<double, 3> butterworthDamping { 1.9318516525781368, 1.4142135623730951, 0.5176380902050415 };

// tan(pi / 50): the switched-capacitor prewarp at the stock clock ratio.
constexpr double stockRatioWarp = 0.06291466723892825;
constexpr double stockRatio = 50.0;

constexpr double crystalHz = 8000000.0;

// The filter's internal op-amp rails between sections.
constexpr double railVolts = 1.38;
constexpr double railKnee = 0.16;

// Clock feedthrough per unit of tolerance, alternating in sign with each switching edge.
constexpr double feedthroughPerTolerance = 7.5e-4;

// The continuous-time path is read eight samples late and the held path nine, so both line up
// with the band-limited steps, which are centred eight samples after their edge.
constexpr uint32_t ctLatency = 8;
constexpr uint32_t heldLatency = 9;
constexpr uint32_t ringMask = 31;
constexpr int maxEdgesPerSample = 4;

double limitedSection (SvfLowpassSection& s, double v) noexcept
{
    return softClip (s.process (v), -railVolts, railVolts, railKnee);
}
} // namespace

Mf6ScfFilter::Mf6ScfFilter() noexcept
{
    prepare (defaultWorkingRate);
}

void Mf6ScfFilter::prepare (double sampleRate) noexcept
{
    rate = flooredRate (sampleRate);
    lastCtCutoff = -1.0;
    updateClockedCoefficients (stockRatio);
    reset();
}

void Mf6ScfFilter::reset() noexcept
{
    for (auto& s : ctSections)
        s.reset();
    for (auto& s : scSections)
        s.reset();
    blepRing.fill (0.0);
    ctDelay.fill (0.0);
    heldDelay.fill (0.0);
    count = 0;
    clockPhase = 0.0;
    heldValue = 0.0;
    previousInput = 0.0;
    feedthroughSign = 1.0;
}

void Mf6ScfFilter::updateClockedCoefficients (double ratio) noexcept
{
    lastRatio = ratio;
    const double g = std::abs (ratio - stockRatio) < 1.0e-6 ? stockRatioWarp : std::tan (std::numbers::pi / ratio);
    for (size_t i = 0; i < scSections.size(); ++i)
        scSections[i].setCoefficients (g, butterworthDamping[i]);
}

void Mf6ScfFilter::updateContinuousCoefficients (double cutoffHz) noexcept
{
    lastCtCutoff = cutoffHz;
    const double g = std::tan (std::numbers::pi * cutoffHz / rate);
    for (size_t i = 0; i < ctSections.size(); ++i)
        ctSections[i].setCoefficients (g, butterworthDamping[i]);
}

Mf6ScfFilter::ClockPlan Mf6ScfFilter::planClock (double cornerHz, double clockRatio, double workingRate) noexcept
{
    ClockPlan plan {};
    plan.ratio = boundedValue (clockRatio, 10.0, 120.0);
    plan.cutoff = boundedValue (cornerHz, 25.0, std::min (0.46 * workingRate, 19200.0));
    plan.divider = std::max (std::round (crystalHz / (plan.ratio * plan.cutoff)), 1.0);
    plan.clockHz = crystalHz / plan.divider;

    // Far above the working rate the switching is inaudible; close to it the clocked model takes over.
    const double upper = 0.9 * workingRate;
    const double lower = 0.76 * workingRate;
    if (plan.clockHz >= upper)
        plan.blend = 1.0;
    else if (plan.clockHz > lower)
    {
        const double u = (plan.clockHz - lower) / (upper - lower);
        plan.blend = u * u * (3.0 - 2.0 * u);
    }
    else
        plan.blend = 0.0;
    return plan;
}

double Mf6ScfFilter::process (double x, double cornerHz, double tolerance, double clockRatio) noexcept
{
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    const ClockPlan plan = planClock (cornerHz, clockRatio, rate);
    if (std::abs (plan.ratio - lastRatio) > 1.0e-5)
        updateClockedCoefficients (plan.ratio);

    const uint32_t now = count & ringMask;
    const double blend = plan.blend;

    double ct = 0.0;
    if (blend > 0.0)
    {
        const double fct = std::min (0.465 * rate, plan.clockHz / plan.ratio);
        if (std::abs (fct - lastCtCutoff) > 1.0e-5)
            updateContinuousCoefficients (fct);

        double v = x;
        for (auto& s : ctSections)
            v = limitedSection (s, v);
        ctDelay[now] = v;
        ct = ctDelay[(count - ctLatency) & ringMask];
    }
    else
    {
        ctDelay[now] = x;
    }

    double sc = 0.0;
    if (blend < 1.0)
    {
        const double increment = plan.clockHz / rate;
        clockPhase += increment;
        // A NaN tolerance must not reach the held value, which every later sample reads.
        const double feedthrough = (std::isfinite (tolerance) ? tolerance : 0.0) * feedthroughPerTolerance;

        for (int edge = 0; edge < maxEdgesPerSample && clockPhase >= 1.0; ++edge)
        {
            clockPhase -= 1.0;
            const double offset = std::clamp (1.0 - clockPhase / std::max (increment, 1.0e-12), 0.0, 1.0);

            // Sample the input at the switching edge and run it through the capacitor sections.
            double v = previousInput + (x - previousInput) * offset;
            for (auto& s : scSections)
                v = limitedSection (s, v);

            feedthroughSign = -feedthroughSign;
            const double held = v + feedthrough * feedthroughSign;

            // The held output jumps at the edge: write the jump as a band-limited step.
            const double jump = held - heldValue;
            const double r = offset * 256.0;
            const auto row = static_cast<size_t> (std::min (static_cast<int> (r), 255));
            const double f = r - static_cast<double> (row);
            const auto& a = blepResidual[row];
            const auto& b = blepResidual[row + 1];
            for (uint32_t j = 0; j < static_cast<uint32_t> (bandLimitedTaps); ++j)
                blepRing[(count + j + 1) & ringMask] += (a[j] + (b[j] - a[j]) * f) * jump;
            heldValue = held;
        }

        heldDelay[now] = heldValue;
        sc = heldDelay[(count - heldLatency) & ringMask] + blepRing[now];
        blepRing[now] = 0.0;
    }
    else
    {
        blepRing[now] = 0.0;
        heldDelay[now] = x;
        heldValue = x;
    }

    ++count;
    previousInput = x;
    return blend * ct + (1.0 - blend) * sc;
}

} // namespace quillmarsh::tz48
