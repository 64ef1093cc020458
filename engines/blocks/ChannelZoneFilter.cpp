#include "engines/blocks/ChannelZoneFilter.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/ChannelZoneLadderConstants.h"
#include "engines/blocks/ChannelZoneLadderStep.h"
#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/LanePack.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    #define TZ48_LADDER_LANES 1
    #include <immintrin.h>
#else
    #define TZ48_LADDER_LANES 0
#endif

namespace quillmarsh::tz48
{

namespace
{
    using namespace ladderzone;

    // Nominal corners of the two static RC zones (dark, warm).
    constexpr double darkCornerHz = 3450.0;
    constexpr double warmCornerHz = 7250.0;

#if TZ48_LADDER_LANES
    // Where the processor has AVX2, the four stages of a Newton step run as the lanes of one vector.
    // Each lane performs the scalar step's operations in the same order (the target adds no FMA, so
    // nothing is contracted), which keeps every result bit for bit.
    const bool ladderLanesAvailable = lanes::avx2Available();
#endif

    std::atomic<bool> ladderLanesAllowed { true };

#if TZ48_LADDER_LANES
    // fastTanh on four lanes, as ladderzone::tanhLanes forms it, written with intrinsics: clang
    // lets no vector argument of 256 bits reach a function not compiled for AVX, even one that is
    // always inlined.
    __attribute__ ((target ("avx2"))) inline __m256d tanhLanes (__m256d x) noexcept
    {
        const __m256d x2 = _mm256_mul_pd (x, x);
        const __m256d x4 = _mm256_mul_pd (x2, x2);
        const __m256d x6 = _mm256_mul_pd (x4, x2);
        __m256d p = _mm256_add_pd (x6, _mm256_mul_pd (_mm256_set1_pd (378.0), x4));
        p = _mm256_add_pd (p, _mm256_mul_pd (_mm256_set1_pd (17325.0), x2));
        p = _mm256_add_pd (p, _mm256_set1_pd (135135.0));
        __m256d q = _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (28.0), x6), _mm256_mul_pd (_mm256_set1_pd (3150.0), x4));
        q = _mm256_add_pd (q, _mm256_mul_pd (_mm256_set1_pd (62370.0), x2));
        q = _mm256_add_pd (q, _mm256_set1_pd (135135.0));
        __m256d y = _mm256_div_pd (_mm256_mul_pd (x, p), q);
        y = _mm256_blendv_pd (y, _mm256_set1_pd (1.0), _mm256_cmp_pd (x, _mm256_set1_pd (4.8), _CMP_GT_OQ));
        return _mm256_blendv_pd (y, _mm256_set1_pd (-1.0), _mm256_cmp_pd (x, _mm256_set1_pd (-4.8), _CMP_LT_OQ));
    }
#endif
} // namespace

void ChannelZoneFilter::allowVectorLanes (bool allowed) noexcept
{
    ladderLanesAllowed.store (allowed, std::memory_order_relaxed);
}

void ChannelZoneFilter::prepare (double sampleRate, uint64_t seed) noexcept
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

void ChannelZoneFilter::reset() noexcept
{
    stageState.fill (0.0);
    stageOut.fill (0.0);
    stageOutPrevious.fill (0.0);
    feedbackOut = feedbackOutPrevious = 0.0;
    inputOut = inputOutPrevious = 0.0;
    rcState.fill (0.0);
    highPassState = 0.0;
}

void ChannelZoneFilter::updateRc() noexcept
{
    lastRcRate = rate;
    const double w = 0.46 * rate;
    const double gd = std::tan (std::numbers::pi * std::min (w, darkCornerHz) / rate);
    const double gw = std::tan (std::numbers::pi * std::min (w, warmCornerHz) / rate);
    rcDark = gd / (1.0 + gd);
    rcWarm = gw / (1.0 + gw);
}

void ChannelZoneFilter::updateLadder (double cutoff, double tolerance) noexcept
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

double ChannelZoneFilter::process (double x, double cornerHz, double resonance, double drive, double tolerance,
                                   uint8_t zone, double gain, double temperatureK) noexcept
{
    PendingSample pending;
    startSample (pending, x, cornerHz, resonance, drive, tolerance, zone, gain, temperatureK);
    return finishSample (pending);
}

void ChannelZoneFilter::startSample (PendingSample& pending, double x, double cornerHz, double resonance, double drive,
                                     double tolerance, uint8_t zone, double gain, double temperatureK) noexcept
{
    pending.solving = false;
    pending.out = 0.0;

    if (! std::isfinite (x))
    {
        reset();
        return;
    }

    if (zone == 3)
    {
        pending.out = softClip (x * gain, -outputRail, outputRail, 0.25);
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
        pending.out = softClip (in * gain, -outputRail, outputRail, 0.25);
    }
    else
    {
        beginLadder (pending.solve, x, cornerHz, resonance, drive, tolerance, temperatureK);
        pending.gain = gain;
        pending.solving = true;
    }
}

void ChannelZoneFilter::stepSample (PendingSample& pending) const noexcept
{
    if (pending.solving && ! pending.solve.done)
        ladderStep (pending.solve);
}

double ChannelZoneFilter::finishSample (PendingSample& pending) noexcept
{
    if (pending.solving)
    {
        settleLadder (pending.solve);
        pending.out = softClip (finishLadder (pending.solve) * pending.gain, -outputRail, outputRail, 0.3);
        pending.solving = false;
    }

    // A non-finite input has already cleared the filter and left 0, which passes unchanged.
    return finishOutput (pending.out);
}

void ChannelZoneFilter::solveOpenLadder (std::array<double, 4>& level, double input) const noexcept
{
    double o = input;
    for (size_t j = 0; j < 4; ++j)
        o = settleOpenStage (level[j], o, stageG[j], stageBias[j], stageState[j]);
}

void ChannelZoneFilter::beginLadder (LadderSolve& s, double x, double cornerHz, double resonance, double drive,
                                     double tolerance, double temperatureK) noexcept
{
    const double cutoff = boundedValue (cornerHz, 16.0, 0.455 * rate);

    if (std::abs (cutoff - lastCutoff) > 1.0e-6 || std::abs (tolerance - lastTolerance) > 1.0e-6)
        updateLadder (cutoff, tolerance);

    ladderDrive.update (resonance, drive, temperatureK);

    const double k = ladderDrive.loopK;
    s.drivenInput = ladderDrive.temperatureFactor * (ladderDrive.inputDrive * x) * ladderDrive.resonanceBoost;
    s.loopGain = feedbackScale * k;
    s.iteration = 0;

    // Every unknown starts extrapolated from the last two solves.
    if (k < 1.0e-6)
    {
        // Without feedback to speak of the stages form a plain chain, each settled from its
        // previous output; the output takes no part in its own solve.
        const double estimate = std::clamp (2.0 * stageOut[3] - stageOutPrevious[3], -10.0, 10.0);
        s.level = stageOut;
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
    // o = tanh(U - 1.35 k t) with t = tanh(L3 / 1.35). Starting t and o from their own history
    // rather than from the output estimate keeps their two tanh out of the chain from one sample
    // to the next: the first step forms them beside the stages'.
    for (size_t j = 0; j < 4; ++j)
        s.level[j] = std::clamp (2.0 * stageOut[j] - stageOutPrevious[j], -10.0, 10.0);
    s.t = std::clamp (2.0 * feedbackOut - feedbackOutPrevious, -1.0, 1.0);
    s.o = std::clamp (2.0 * inputOut - inputOutPrevious, -1.0, 1.0);
    s.done = false;
}

void ChannelZoneFilter::settleLadder (LadderSolve& s) const noexcept
{
    if (s.done)
        return;
#if TZ48_LADDER_LANES
    if (ladderLanesAvailable && ladderLanesAllowed.load (std::memory_order_relaxed))
    {
        ladderStepsLanes (s, true);
        return;
    }
#endif
    while (! s.done)
        ladderStep (s);
}

void ChannelZoneFilter::ladderStep (LadderSolve& s) const noexcept
{
#if TZ48_LADDER_LANES
    if (ladderLanesAvailable && ladderLanesAllowed.load (std::memory_order_relaxed))
    {
        ladderStepsLanes (s, false);
        return;
    }
#endif

    std::array<double, 4>& level = s.level;
    std::array<double, 4> m {};
    for (size_t j = 0; j < 4; ++j)
        m[j] = fastTanh (level[j] + stageBias[j]);
    const double tFeedback = fastTanh (level[3] / feedbackScale);
    const double oFeedback = fastTanh (s.drivenInput - s.loopGain * s.t);

    // Residuals of the six equations.
    const double fo = s.o - oFeedback;
    const double ft = s.t - tFeedback;
    std::array<double, 4> f {};
    f[0] = level[0] + stageG[0] * (m[0] - s.o) - stageState[0];
    for (size_t j = 1; j < 4; ++j)
        f[j] = level[j] + stageG[j] * (m[j] - m[j - 1]) - stageState[j];

    // Each correction is affine in the feedback correction dt: d = a + b dt, carried around the
    // loop and closed at t. Stage j's correction is (k_j times the previous one's minus f_j) over
    // D_j = 1 + G_j (1 - m_j^2), with k_j = G_j times the slope of the stage before. Carried as
    // numerators over the running products P_j = D_0 ... D_j, the loop needs no division until it
    // closes; the stages' reciprocals of P_j are formed beside that one division.
    const double aO = -fo;
    const double bO = -s.loopGain * (1.0 - oFeedback * oFeedback);
    std::array<double, 4> slope {}, k {}, fScaled {}, a {}, b {};
    for (size_t j = 0; j < 4; ++j)
        slope[j] = 1.0 - m[j] * m[j];
    const LadderProducts<double> p = ladderProducts<double> (1.0 + stageG[0] * slope[0], 1.0 + stageG[1] * slope[1],
                                             1.0 + stageG[2] * slope[2], 1.0 + stageG[3] * slope[3]);
    k[0] = stageG[0];
    for (size_t j = 1; j < 4; ++j)
        k[j] = stageG[j] * slope[j - 1];
    fScaled[0] = f[0];
    for (size_t j = 1; j < 4; ++j)
        fScaled[j] = f[j] * p.upTo[j - 1];
    const double dt = closeLadderLoop (k.data(), fScaled.data(), aO, bO, tFeedback, ft, p.upTo[3], a.data(), b.data());
    std::array<double, 4> aL {}, bL {};
    for (size_t j = 0; j < 4; ++j)
    {
        const double reciprocal = 1.0 / p.upTo[j];
        aL[j] = a[j] * reciprocal;
        bL[j] = b[j] * reciprocal;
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

#if TZ48_LADDER_LANES
__attribute__ ((target ("avx2"))) void ChannelZoneFilter::ladderStepsLanes (LadderSolve& s, bool untilSettled) const noexcept
{
    // ladderStep with the stage tanh, residuals and stage factors formed on four lanes; the loop
    // closure stays scalar. The unknowns stay in registers from one step to the next.
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d gLanes = _mm256_loadu_pd (stageG.data());
    const __m256d biasLanes = _mm256_loadu_pd (stageBias.data());
    const __m256d stateLanes = _mm256_loadu_pd (stageState.data());
    __m256d level = _mm256_loadu_pd (s.level.data());
    double t = s.t, o = s.o;
    int iteration = s.iteration;
    bool done = s.done;

    do
    {
        const __m256d m = tanhLanes (_mm256_add_pd (level, biasLanes));
        const double tFeedback = fastTanh (_mm256_cvtsd_f64 (_mm256_permute4x64_pd (level, 0x3)) / feedbackScale);
        const double oFeedback = fastTanh (s.drivenInput - s.loopGain * t);

        const double fo = o - oFeedback;
        const double ft = t - tFeedback;

        // Each stage's input: o for the first, the previous stage's tanh for the others.
        const __m256d mIn = _mm256_blend_pd (_mm256_permute4x64_pd (m, 0x90), _mm256_set1_pd (o), 0x1);
        const __m256d f = _mm256_sub_pd (_mm256_add_pd (level, _mm256_mul_pd (gLanes, _mm256_sub_pd (m, mIn))),
                                         stateLanes);
        const __m256d slope = _mm256_sub_pd (one, _mm256_mul_pd (m, m));
        const __m256d denominator = _mm256_add_pd (one, _mm256_mul_pd (gLanes, slope));
        const __m256d inSlope = _mm256_blend_pd (_mm256_permute4x64_pd (slope, 0x90), one, 0x1);
        // The running products of the denominators, as ladderProducts forms them: neighbours, then
        // neighbours' pairs; and the product up to the stage before, 1 for the first.
        const __m256d neighbours = _mm256_mul_pd (denominator, _mm256_blend_pd (_mm256_permute4x64_pd (denominator, 0x90), one, 0x1));
        const __m256d products = _mm256_mul_pd (neighbours, _mm256_blend_pd (_mm256_permute4x64_pd (neighbours, 0x40), one, 0x3));
        const __m256d productsBefore = _mm256_blend_pd (_mm256_permute4x64_pd (products, 0x90), one, 0x1);
        alignas (32) double k[4], fScaled[4], a[4], b[4], upTo[4];
        _mm256_store_pd (k, _mm256_mul_pd (gLanes, inSlope));
        _mm256_store_pd (fScaled, _mm256_mul_pd (f, productsBefore));
        _mm256_store_pd (upTo, products);
        const __m256d reciprocals = _mm256_div_pd (one, products);

        const double aO = -fo;
        const double bO = -s.loopGain * (1.0 - oFeedback * oFeedback);
        const double dt = closeLadderLoop<double> (k, fScaled, aO, bO, tFeedback, ft, upTo[3], a, b);
        t += dt;
        o += aO + bO * dt;

        const __m256d aL = _mm256_mul_pd (_mm256_load_pd (a), reciprocals);
        const __m256d bL = _mm256_mul_pd (_mm256_load_pd (b), reciprocals);
        const __m256d d = _mm256_add_pd (aL, _mm256_mul_pd (bL, _mm256_set1_pd (dt)));
        // As the scalar step's running maximum: a correction that is not a number never counts.
        const bool settled = std::abs (dt) < ladderStepTolerance
                             && _mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (_mm256_set1_pd (-0.0), d),
                                                                   _mm256_set1_pd (ladderStepTolerance), _CMP_GE_OQ)) == 0;
        // std::clamp per lane (a NaN stays NaN).
        const __m256d moved = _mm256_add_pd (level, d);
        const __m256d highest = _mm256_set1_pd (14.0);
        const __m256d lowest = _mm256_set1_pd (-14.0);
        level = _mm256_blendv_pd (moved, highest, _mm256_cmp_pd (highest, moved, _CMP_LT_OQ));
        level = _mm256_blendv_pd (level, lowest, _mm256_cmp_pd (moved, lowest, _CMP_LT_OQ));

        ++iteration;
        done = settled || iteration >= maxLadderIterations;
    } while (untilSettled && ! done);

    _mm256_storeu_pd (s.level.data(), level);
    s.t = t;
    s.o = o;
    s.iteration = iteration;
    s.done = done;
}
#endif

double ChannelZoneFilter::finishLadder (const LadderSolve& s) noexcept
{
    const std::array<double, 4>& level = s.level;
    for (size_t j = 0; j < 4; ++j)
        stageState[j] = 2.0 * level[j] - stageState[j];
    stageOutPrevious = stageOut;
    stageOut = level;
    feedbackOutPrevious = feedbackOut;
    feedbackOut = s.t;
    inputOutPrevious = inputOut;
    inputOut = s.o;

    // The output coupling capacitor: a trapezoidal one-pole high-pass at 9.5 Hz.
    const double hp = (level[3] / inputScale - highPassState) / (1.0 + gHighPass);
    highPassState += 2.0 * gHighPass * hp;
    return hp;
}

double ChannelZoneFilter::finishOutput (double out) noexcept
{
    // A setting that is not finite (resonance, gain) must not leave the filter latched on NaN.
    if (! std::isfinite (out))
    {
        reset();
        return 0.0;
    }
    return out;
}

void ChannelZoneFilter::processLadderPair (ChannelZoneFilter& first, ChannelZoneFilter& second, const double x[2],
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

} // namespace quillmarsh::tz48
