// The AVX2 lanes run inlined into one AVX2 function; no 256-bit value crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engines/blocks/InputStageLanes.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/InputStageCurve.h"
#include "engines/blocks/LanePack.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    using State = InputStageLanes::State;
    using Settings = InputStageLanes::Settings;

    template <typename Pack>
    [[gnu::always_inline]] inline typename Pack::Value lowpassStep (typename Pack::Value in, const SvfLowpassSection& c,
                                                                   double* ic1Lanes, double* ic2Lanes) noexcept
    {
        using V = typename Pack::Value;
        const V ic1 = Pack::load (ic1Lanes);
        const V ic2 = Pack::load (ic2Lanes);
        // SvfLowpassSection::process, term for term.
        const V p3 = in - ic2;
        const V y = c.a2 * ic1 + ic2 + c.a3 * p3;
        Pack::store (ic1Lanes, 2.0 * (c.a1 * ic1 + c.a2 * p3) - ic1);
        Pack::store (ic2Lanes, 2.0 * y - ic2);
        return y;
    }

    /** InputStage::process past its bypass, for Pack::width lanes from lane l (out may be x):
        an input that is not finite steps as silence. Returns a bit for each of these lanes (lane l
        in bit 0) whose input or output is not finite, which the caller then clears. */
    template <typename Pack>
    [[gnu::always_inline]] inline unsigned stepLanes (State& s, const Settings& p, const double* x, double* out, int l) noexcept
    {
        using V = typename Pack::Value;

        // (x - x is 0 for a finite x and not a number otherwise.)
        const V raw = Pack::load (x + l);
        const auto notFinite = raw - raw != Pack::splat (0.0);
        const V in = Pack::select (notFinite, Pack::splat (0.0), raw);

        // Trapezoidal one-pole high-pass: the coupling capacitor at the input.
        const V dc = Pack::load (s.dc + l);
        const V hp = (in - dc) / p.dcDenominator;
        Pack::store (s.dc + l, dc + p.twoDcCoefficient * hp);

        const V a = lanes::clampLanes<Pack> (hp * p.gain, Pack::splat (-inputStageDetail::satInputLimit),
                                      Pack::splat (inputStageDetail::satInputLimit));

        const V previousShaped = Pack::load (s.previousShaped + l);
        const V antiderivative = inputStageDetail::saturateAntiderivativeWith<Pack> (a);
        const V difference = a - previousShaped;
        const V secant = (antiderivative - Pack::load (s.previousAntiderivative + l)) / difference;
        // Where the input barely moved the secant is ill-conditioned: the curve at the midpoint
        // stands in. That takes a square root and a division, so only when some lane needs it.
        const auto barelyMoved = Pack::abs (difference) < 1.0e-5;
        V y = secant;
        if (Pack::any (barelyMoved))
            y = Pack::select (barelyMoved, inputStageDetail::saturateWith<Pack> ((a + previousShaped) * 0.5), secant);
        Pack::store (s.previousShaped + l, a);
        Pack::store (s.previousAntiderivative + l, antiderivative);

        const V slew = Pack::load (s.slew + l);
        const V slewed = slew + lanes::clampLanes<Pack> (y - slew, Pack::splat (-p.maxStep), Pack::splat (p.maxStep));
        Pack::store (s.slew + l, slewed);

        V result = slewed;
        if (p.lowpass)
            result = lowpassStep<Pack> (lowpassStep<Pack> (slewed, p.first, s.ic1First + l, s.ic2First + l), p.second,
                                        s.ic1Second + l, s.ic2Second + l);
        Pack::store (out + l, result);
        return Pack::bits (notFinite) | Pack::bits (result - result != Pack::splat (0.0));
    }

    unsigned stepPortable (State& s, const Settings& p, const double* x, double* out) noexcept
    {
        unsigned notFinite = 0;
        for (int l = 0; l < InputStageLanes::numLanes; ++l)
            notFinite |= stepLanes<lanes::ScalarPack> (s, p, x, out, l) << l;
        return notFinite;
    }

#if TZ48_LANES_HAVE_AVX2
    [[gnu::target ("avx2")]] unsigned stepAvx2 (State& s, const Settings& p, const double* x, double* out) noexcept
    {
        return stepLanes<lanes::Avx2Pack> (s, p, x, out, 0) | (stepLanes<lanes::Avx2Pack> (s, p, x, out, 4) << 4);
    }
#endif

#if TZ48_LANES_HAVE_AVX512
    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] unsigned stepAvx512 (State& s, const Settings& p,
                                                                                              const double* x,
                                                                                              double* out) noexcept
    {
        return stepLanes<lanes::Avx512Pack> (s, p, x, out, 0);
    }
#endif
} // namespace

InputStageLanes::InputStageLanes() noexcept
{
    setVectorPath (true);
    prepare (defaultWorkingRate);
}

void InputStageLanes::setVectorPath (bool enabled, bool wide) noexcept
{
    vectorPath = enabled && lanes::avx2Available();
    wideVectorPath = vectorPath && wide && lanes::avx512Available();
}

void InputStageLanes::prepare (double newRate) noexcept
{
    rate = flooredRate (newRate);
    dcCoefficient = inputStageDetail::couplingCoefficient (rate);
    dcDenominator = 1.0 + dcCoefficient;
    lastCutoff = -1.0;
    reset();
}

void InputStageLanes::reset() noexcept
{
    state = State {};
}

void InputStageLanes::resetLane (int lane) noexcept
{
    const auto l = static_cast<size_t> (lane);
    for (double* lanesOf : { state.dc, state.slew, state.previousShaped, state.previousAntiderivative, state.ic1First,
                             state.ic2First, state.ic1Second, state.ic2Second })
        lanesOf[l] = 0.0;
}

void InputStageLanes::updateLowpass (double cutoff) noexcept
{
    lastCutoff = cutoff;
    const double g = std::tan (std::numbers::pi * cutoff / rate);
    section1.setCoefficients (g, inputStageDetail::section1Damping);
    section2.setCoefficients (g, inputStageDetail::section2Damping);
}

void InputStageLanes::process (const double x[numLanes], double y[numLanes], double gain, double aaCornerHz,
                               double slewVPerUs, bool bypass) noexcept
{
    if (bypass && gain <= 1.0)
    {
        for (int l = 0; l < numLanes; ++l)
        {
            if (std::isfinite (x[l]))
            {
                y[l] = x[l] * gain;
            }
            else
            {
                resetLane (l);
                y[l] = 0.0;
            }
        }
        return;
    }

    // The settings are shared: the slew step and the low-pass follow the same inputs in every lane.
    if (slewVPerUs != slewStepSetting || rate != slewStepRate)
    {
        slewStepSetting = slewVPerUs;
        slewStepRate = rate;
        slewStep = std::max (slewVPerUs * 1.0e6 / 5.0 / rate, 0.02);
    }
    if (! bypass)
    {
        const double cutoff = boundedValue (aaCornerHz, 200.0, 0.465 * rate);
        if (std::abs (cutoff - lastCutoff) > 1.0e-6)
            updateLowpass (cutoff);
    }

    const Settings settings { dcDenominator, 2.0 * dcCoefficient, gain, slewStep, section1, section2, ! bypass };

    // A lane whose input is not finite is cleared and skipped; its neighbours step as usual. A
    // gain or slew setting that is not finite must not leave a lane latched on NaN either.
    unsigned clearedLanes = 0;
#if TZ48_LANES_HAVE_AVX512
    if (wideVectorPath)
        clearedLanes = stepAvx512 (state, settings, x, y);
    else
#endif
#if TZ48_LANES_HAVE_AVX2
    if (vectorPath)
        clearedLanes = stepAvx2 (state, settings, x, y);
    else
#endif
        clearedLanes = stepPortable (state, settings, x, y);

    if (clearedLanes != 0)
    {
        for (int l = 0; l < numLanes; ++l)
        {
            if (((clearedLanes >> l) & 1u) != 0)
            {
                resetLane (l);
                y[l] = 0.0;
            }
        }
    }
}

} // namespace quillmarsh::tz48
