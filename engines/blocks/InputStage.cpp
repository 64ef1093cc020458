#include "engines/blocks/InputStage.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/LaneDispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#if TZ48_LANES_HAVE_VECTORS && (defined(__x86_64__) || defined(__i386__))
    #include <immintrin.h>
#endif

namespace quillmarsh::tz48
{

namespace
{
    // Damping of the two low-pass sections (their product is 1, so the corner sits at 0 dB).
    constexpr double section1Damping = 1.6180339887496193;
    constexpr double section2Damping = 0.6180339887498547;

    // The op-amp's input bias shifts its transfer curve; the offset below keeps f(0) = 0 and makes
    // the rails asymmetric (about +1.03 and -1.06).
    constexpr double satBias = 0.015;
    constexpr double satInvScale = 0.9569377990430623; // 1 / 1.045
    constexpr double satScaleSquared = 1.0920249999999998; // 1.045^2
    constexpr double satOffset = 0.014998454944465;

    // Beyond this the op-amp is on its rail to within 1e-8; limiting the argument keeps the
    // antiderivative finite for any finite input.
    constexpr double satInputLimit = 1.0e4;

    /** Square root of one value or of each lane. */
    TZ48_ALWAYS_INLINE void squareRoot (double& v) noexcept { v = std::sqrt (v); }
#if TZ48_LANES_HAVE_VECTORS
    TZ48_ALWAYS_INLINE void squareRoot (DoubleLanes2& v) noexcept
    {
    #if defined(__SSE2__)
        v = _mm_sqrt_pd (v);
    #else
        for (int i = 0; i < 2; ++i)
            v[i] = std::sqrt (v[i]);
    #endif
    }
    #if TZ48_LANES_HAVE_AVX2
    // Not forced inline: its callers are shared with the baseline build, and it joins them only
    // once they are inlined into a function built for AVX2.
    TZ48_AVX2_FUNCTION inline void squareRoot (DoubleLanes4& v) noexcept { v = _mm256_sqrt_pd (v); }
    #endif
#endif

    template <typename T>
    TZ48_ALWAYS_INLINE void saturate (const T& a, T& out) noexcept
    {
        const T u = (a + satBias) * satInvScale;
        T root = 1.0 + u * u;
        squareRoot (root);
        out = 1.045 * u / root - satOffset;
    }

    // Antiderivative of saturate, taken as 0 at a = 0 to match the cleared saturator state.
    const double satAntiderivativeAtZero = std::sqrt (1.0 + (satBias * satInvScale) * (satBias * satInvScale));

    template <typename T>
    TZ48_ALWAYS_INLINE void saturateAntiderivative (const T& a, T& out) noexcept
    {
        const T u = (a + satBias) * satInvScale;
        T root = 1.0 + u * u;
        squareRoot (root);
        out = satScaleSquared * (root - satAntiderivativeAtZero) - satOffset * a;
    }

    /** The stage from the coupling capacitor through the slew limit, on one finite value or on
        lanes of values; the limits are the selects std::clamp makes. */
    template <typename T>
    TZ48_ALWAYS_INLINE void frontEnd (const T& x, double gain, const T& dcCoefficient, const T& dcDenominator,
                                      const T& maxStep, T& dcState, T& previousShaped, T& previousAntiderivative,
                                      T& slewOutput) noexcept
    {
        // Trapezoidal one-pole high-pass: the coupling capacitor at the input.
        const T hp = (x - dcState) / dcDenominator;
        dcState = dcState + 2.0 * dcCoefficient * hp;

        const T driven = hp * gain;
        const T a = driven < -satInputLimit ? -satInputLimit : (satInputLimit < driven ? satInputLimit : driven);

        T antiderivative;
        saturateAntiderivative (a, antiderivative);
        const T step = a - previousShaped;
        T y;
        if constexpr (std::is_same_v<T, double>)
        {
            if (std::abs (step) < 1.0e-5)
                saturate ((a + previousShaped) * 0.5, y);
            else
                y = (antiderivative - previousAntiderivative) / step;
        }
        else
        {
            // Both sides on every lane, then each lane takes its own.
            T nearly;
            saturate ((a + previousShaped) * 0.5, nearly);
            const T ratio = (antiderivative - previousAntiderivative) / step;
            const auto near = (step < 1.0e-5) & (-1.0e-5 < step);
            y = near ? nearly : ratio;
        }
        previousShaped = a;
        previousAntiderivative = antiderivative;

        // The op-amp cannot move its output faster than its slew rate; 5 V is full scale.
        const T move = y - slewOutput;
        slewOutput = slewOutput + (move < -maxStep ? -maxStep : (maxStep < move ? maxStep : move));
    }

#if TZ48_LANES_HAVE_VECTORS
    /** The coefficients and states of up to eight stages, lane by lane. */
    struct StageLanes
    {
        static constexpr int size = InputStage::maxLanes;
        double x[size], dcCoefficient[size], dcDenominator[size], maxStep[size];
        double dcState[size], previousShaped[size], previousAntiderivative[size], slewOutput[size];
        double a1[2][size], a2[2][size], a3[2][size], ic1[2][size], ic2[2][size];
        double out[size];
    };

    template <typename V>
    TZ48_ALWAYS_INLINE void load (V& v, const double* p) noexcept { std::memcpy (&v, p, sizeof (V)); }
    template <typename V>
    TZ48_ALWAYS_INLINE void store (double* p, const V& v) noexcept { std::memcpy (p, &v, sizeof (V)); }

    /** InputStage::process on every lane in vectors of V. A lane whose input or output is not
        finite is cleared and gives 0, as process clears its stage. */
    template <typename V>
    TZ48_ALWAYS_INLINE void stageLanes (StageLanes& s, double gain, bool bypass) noexcept
    {
        constexpr int width = static_cast<int> (sizeof (V) / sizeof (double));
        static_assert (StageLanes::size % width == 0);
        for (int i = 0; i < StageLanes::size; i += width)
        {
            V x, dcCoefficient, dcDenominator, maxStep, dcState, previousShaped, previousAntiderivative, slewOutput;
            load (x, s.x + i);
            load (dcCoefficient, s.dcCoefficient + i);
            load (dcDenominator, s.dcDenominator + i);
            load (maxStep, s.maxStep + i);
            load (dcState, s.dcState + i);
            load (previousShaped, s.previousShaped + i);
            load (previousAntiderivative, s.previousAntiderivative + i);
            load (slewOutput, s.slewOutput + i);
            frontEnd (x, gain, dcCoefficient, dcDenominator, maxStep, dcState, previousShaped, previousAntiderivative,
                      slewOutput);

            V out = slewOutput;
            V ic1[2], ic2[2];
            for (int n = 0; n < 2; ++n)
            {
                load (ic1[n], s.ic1[n] + i);
                load (ic2[n], s.ic2[n] + i);
            }
            if (! bypass)
            {
                for (int n = 0; n < 2; ++n)
                {
                    V a1, a2, a3, in = out;
                    load (a1, s.a1[n] + i);
                    load (a2, s.a2[n] + i);
                    load (a3, s.a3[n] + i);
                    SvfLowpassSection::step (a1, a2, a3, ic1[n], ic2[n], in, out);
                }
            }

            // v - v is 0 exactly for a finite v and NaN otherwise.
            const auto keep = (x - x == 0.0) & (out - out == 0.0);
            store (s.out + i, V (keep ? out : 0.0));
            store (s.dcState + i, V (keep ? dcState : 0.0));
            store (s.previousShaped + i, V (keep ? previousShaped : 0.0));
            store (s.previousAntiderivative + i, V (keep ? previousAntiderivative : 0.0));
            store (s.slewOutput + i, V (keep ? slewOutput : 0.0));
            for (int n = 0; n < 2; ++n)
            {
                store (s.ic1[n] + i, V (keep ? ic1[n] : 0.0));
                store (s.ic2[n] + i, V (keep ? ic2[n] : 0.0));
            }
        }
    }

    void stageLanesPortable (StageLanes& s, double gain, bool bypass) noexcept { stageLanes<DoubleLanes2> (s, gain, bypass); }

    #if TZ48_LANES_HAVE_AVX2
    TZ48_AVX2_FUNCTION void stageLanesAvx2 (StageLanes& s, double gain, bool bypass) noexcept
    {
        stageLanes<DoubleLanes4> (s, gain, bypass);
    }
    #endif
#endif
} // namespace

InputStage::InputStage() noexcept
{
    prepare (defaultWorkingRate);
}

void InputStage::prepare (double newRate) noexcept
{
    rate = flooredRate (newRate);
    dcCoefficient = std::tan (std::numbers::pi * 8.5 / rate);
    dcDenominator = 1.0 + dcCoefficient;
    lastCutoff = -1.0;
    reset();
}

void InputStage::reset() noexcept
{
    dcState = 0.0;
    slewOutput = 0.0;
    previousShaped = 0.0;
    previousAntiderivative = 0.0;
    section1.reset();
    section2.reset();
}

void InputStage::updateLowpass (double cutoff) noexcept
{
    lastCutoff = cutoff;
    const double g = std::tan (std::numbers::pi * cutoff / rate);
    section1.setCoefficients (g, section1Damping);
    section2.setCoefficients (g, section2Damping);
}

double InputStage::process (double x, double gain, double aaCornerHz, double slewVPerUs, bool bypass) noexcept
{
    if (! std::isfinite (x))
    {
        reset();
        return 0.0;
    }

    if (bypass && gain <= 1.0)
        return x * gain;

    frontEnd (x, gain, dcCoefficient, dcDenominator, slewStepFor (slewVPerUs), dcState, previousShaped,
              previousAntiderivative, slewOutput);

    double out = slewOutput;
    if (! bypass)
    {
        followCorner (aaCornerHz);
        out = section2.process (section1.process (slewOutput));
    }

    // A gain or slew setting that is not finite must not leave the stage latched on NaN.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0;
    }
    return out;
}

void InputStage::processLanes (InputStage* const stages[], const double x[], double out[], int count, double gain,
                               double aaCornerHz, double slewVPerUs, bool bypass) noexcept
{
#if TZ48_LANES_HAVE_VECTORS
    // A plain gain, or more stages than lanes: one by one.
    if (count > maxLanes || (bypass && gain <= 1.0))
#endif
    {
        for (int k = 0; k < count; ++k)
            out[k] = stages[k]->process (x[k], gain, aaCornerHz, slewVPerUs, bypass);
        return;
    }

#if TZ48_LANES_HAVE_VECTORS
    StageLanes s;
    for (int k = 0; k < count; ++k)
    {
        InputStage& stage = *stages[k];
        s.x[k] = x[k];
        // The slew step and the corner are formed when the sample reaches them, as in process.
        if (std::isfinite (x[k]))
        {
            s.maxStep[k] = stage.slewStepFor (slewVPerUs);
            if (! bypass)
                stage.followCorner (aaCornerHz);
        }
        else
        {
            s.maxStep[k] = stage.slewStep;
        }
        s.dcCoefficient[k] = stage.dcCoefficient;
        s.dcDenominator[k] = stage.dcDenominator;
        s.dcState[k] = stage.dcState;
        s.previousShaped[k] = stage.previousShaped;
        s.previousAntiderivative[k] = stage.previousAntiderivative;
        s.slewOutput[k] = stage.slewOutput;
        const SvfLowpassSection* sections[2] = { &stage.section1, &stage.section2 };
        for (int n = 0; n < 2; ++n)
        {
            s.a1[n][k] = sections[n]->a1;
            s.a2[n][k] = sections[n]->a2;
            s.a3[n][k] = sections[n]->a3;
            s.ic1[n][k] = sections[n]->ic1;
            s.ic2[n][k] = sections[n]->ic2;
        }
    }
    // Lanes past the stages run on silence and are dropped.
    for (int k = count; k < StageLanes::size; ++k)
    {
        s.x[k] = s.dcCoefficient[k] = s.dcState[k] = s.previousShaped[k] = s.previousAntiderivative[k] = 0.0;
        s.slewOutput[k] = 0.0;
        s.maxStep[k] = s.dcDenominator[k] = 1.0;
        for (int n = 0; n < 2; ++n)
            s.a1[n][k] = s.a2[n][k] = s.a3[n][k] = s.ic1[n][k] = s.ic2[n][k] = 0.0;
    }

    #if TZ48_LANES_HAVE_AVX2
    if (activeLaneInstructions() == LaneInstructions::avx2)
        stageLanesAvx2 (s, gain, bypass);
    else
    #endif
        stageLanesPortable (s, gain, bypass);

    for (int k = 0; k < count; ++k)
    {
        InputStage& stage = *stages[k];
        stage.dcState = s.dcState[k];
        stage.previousShaped = s.previousShaped[k];
        stage.previousAntiderivative = s.previousAntiderivative[k];
        stage.slewOutput = s.slewOutput[k];
        SvfLowpassSection* sections[2] = { &stage.section1, &stage.section2 };
        for (int n = 0; n < 2; ++n)
        {
            sections[n]->ic1 = s.ic1[n][k];
            sections[n]->ic2 = s.ic2[n][k];
        }
        out[k] = s.out[k];
    }
#endif
}

} // namespace quillmarsh::tz48
