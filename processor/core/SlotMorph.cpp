/*
 * Blends two slot settings blocks for the Arena morph. Continuous controls move linearly,
 * frequencies geometrically, and stock markers in a's or b's block are first replaced by that
 * side's converter profile values so the blend runs between real numbers.
 */
#include "processor/core/SlotMorph.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

double logInterpolate (double a, double b, double t) noexcept
{
    // Non-finite inputs become 20 Hz. Example: a=100, b=10000, t=0.5 gives exp of the mean log,
    // 1000 Hz.
    const double la = std::log (clampFinite (a, 20.0, 60000.0, 20.0));
    const double lb = std::log (clampFinite (b, 20.0, 60000.0, 20.0));
    return std::exp (la * (1.0 - t) + lb * t);
}

namespace
{
double lerp (double a, double b, double t) noexcept { return a + (b - a) * t; }
} // namespace

EngineParams morphEngineParams (const EngineParams& a, const EngineParams& b, double t) noexcept
{
    // A non-finite t becomes 0, so a is returned unchanged.
    t = clampFinite (t, 0.0, 1.0, 0.0);
    if (t <= 1.0e-6)
        return a;

    // Starting from a keeps every field not blended below (switches, seed, sequencer) as a's.
    EngineParams p = a;

    // Every continuous control travels in a straight line.
    for (auto field : { &EngineParams::driveDb, &EngineParams::outTrimDb, &EngineParams::pitchSt, &EngineParams::convTol,
                        &EngineParams::jitter, &EngineParams::glitch, &EngineParams::bleed, &EngineParams::res,
                        &EngineParams::noise, &EngineParams::msbTrim, &EngineParams::mf6Ratio, &EngineParams::mix,
                        &EngineParams::envFilterSt, &EngineParams::envRelMs, &EngineParams::decayGrit,
                        &EngineParams::modDepth, &EngineParams::phClean, &EngineParams::phSinc, &EngineParams::phFold,
                        &EngineParams::phQuant, &EngineParams::phGlitch, &EngineParams::phMorph, &EngineParams::phBits })
        p.*field = lerp (a.*field, b.*field, t);

    const ConverterProfile& profileA = profileFor (a.hw);
    const ConverterProfile& profileB = profileFor (b.hw);

    // A stock converter rate stays a stock marker unless the machines differ or either side overrides it.
    const bool overrideA = a.srOver > 100.0;
    const bool overrideB = b.srOver > 100.0;
    // An srOver of 100 or less stands for the machine's native rate; with no override on either
    // side and the same machine, p keeps a's marker.
    if (overrideA || overrideB || a.hw != b.hw)
        p.srOver = logInterpolate (overrideA ? a.srOver : profileA.nativeRateHz,
                                   overrideB ? b.srOver : profileB.nativeRateHz,
                                   t);

    // The output corner always becomes explicit, so the sweep passes between two real corners.
    p.cutoff = logInterpolate (a.cutoff > 15.0 ? a.cutoff : profileA.outputCornerHz,
                               b.cutoff > 15.0 ? b.cutoff : profileB.outputCornerHz,
                               t);

    // An opSlew of 0.05 or less means the profile's slew; if neither side overrides, a's marker
    // stays.
    const bool slewA = a.opSlew > 0.05;
    const bool slewB = b.opSlew > 0.05;
    if (slewA || slewB)
        p.opSlew = lerp (slewA ? a.opSlew : profileA.opAmpSlew, slewB ? b.opSlew : profileB.opAmpSlew, t);

    // Scaling by 1000 lifts the rate above logInterpolate's 20 Hz floor. A rate of 0.05 maps to 50
    // and back to 0.05, and rates above 60 are capped at 60.
    p.modRate = logInterpolate (std::max (a.modRate, 0.05) * 1000.0, std::max (b.modRate, 0.05) * 1000.0, t) * 0.001;
    return p;
}

} // namespace quillmarsh::tz48
