/*
 * Runs two lanes of the four-pole transistor ladder side by side, each lane with its own seeded
 * component spread but the same settings. `startSample` brings each lane's stage coefficients up
 * to date and seeds the Newton unknowns by extrapolating from the last two solves. With almost no
 * feedback it settles the ladder directly as an open chain. `stepSample` and `finishSample` then
 * iterate the closed-loop solves through `SolveRegisters`, either both lanes in one `PairPack` or
 * one `ScalarPack` per lane. `finishSample` commits each stage's trapezoidal state, shifts the
 * extrapolation history, applies the 9.5 Hz output high-pass and soft clip, and resets any lane
 * whose input or output is not finite.
 */
#include "engines/blocks/ChannelZoneLadderLanes.h"

#include "engines/ITz48Engine.h"
#include "engines/blocks/ChannelZoneLadderConstants.h"
#include "engines/blocks/ChannelZoneLadderStep.h"
#include "engines/blocks/FilterSupport.h"
#include "engines/blocks/LanePack.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    using namespace ladderzone;

    // With two lanes, a `PairPack` covers both at `l = 0`, while a `ScalarPack` is stepped once
    // per lane at its own `l`.
    constexpr int numLanes = ChannelZoneLadderLanes::numLanes;
    using StageLanes = ChannelZoneLadderLanes::StageLanes;

    using Solve = ChannelZoneLadderLanes::PendingSample;

    /** The unknowns of Pack::width lanes from lane l, held in registers while they iterate. */
    template <typename Pack>
    struct SolveRegisters
    {
        using V = typename Pack::Value;
        using M = typename Pack::Mask;

        // `g`, `bias` and `state` are fixed for the whole sample; only `level`, `t` and `o` change
        // from step to step.
        V level[4], g[4], bias[4], state[4];
        V t, o, drivenInput;
        M running;

        [[gnu::always_inline]] inline SolveRegisters (const Solve& s, const StageLanes& stageG, const StageLanes& stageBias,
                                                      const StageLanes& stageState, int l) noexcept
        {
            for (int j = 0; j < 4; ++j)
            {
                level[j] = Pack::load (s.level[j] + l);
                g[j] = Pack::load (stageG[static_cast<size_t> (j)].data() + l);
                bias[j] = Pack::load (stageBias[static_cast<size_t> (j)].data() + l);
                state[j] = Pack::load (stageState[static_cast<size_t> (j)].data() + l);
            }
            t = Pack::load (s.t + l);
            o = Pack::load (s.o + l);
            drivenInput = Pack::load (s.drivenInput + l);
            // `running` is held as 1.0 or 0.0 in an aligned double array beside the unknowns, and
            // this comparison turns it back into a lane mask.
            running = Pack::load (s.running + l) != 0.0;
        }

        /** Keeps what the next step needs (the stage settings are the ladder's own). */
        [[gnu::always_inline]] inline void store (Solve& s, int l) const noexcept
        {
            for (int j = 0; j < 4; ++j)
                Pack::store (s.level[j] + l, level[j]);
            Pack::store (s.t + l, t);
            Pack::store (s.o + l, o);
            Pack::store (s.running + l, Pack::select (running, Pack::splat (1.0), Pack::splat (0.0)));
        }

        /** One of ChannelZoneFilter's Newton steps on every lane that still runs; a lane that
            settles stops, a settled lane keeps its values. */
        [[gnu::always_inline]] inline void step (double loopGain, int iteration) noexcept
        {
            // `m[j]` is stage `j`'s transistor output, which is also the input that drives stage
            // `j + 1`.
            V m[4];
            for (int j = 0; j < 4; ++j)
                m[j] = tanhLanes<Pack> (level[j] + bias[j]);
            const V tF = tanhLanes<Pack> (level[3] / feedbackScale);
            const V oF = tanhLanes<Pack> (drivenInput - loopGain * t);

            // Residuals of the six equations.
            const V fo = o - oF;
            const V ft = t - tF;
            V f[4];
            // Stage `j` must satisfy `L_j + g_j (m_j - in_j) - state_j = 0`, where `in_0` is `o`
            // and `in_j` is `m_(j-1)`. All six residuals reach zero once the sample has settled.
            f[0] = level[0] + g[0] * (m[0] - o) - state[0];
            for (int j = 1; j < 4; ++j)
                f[j] = level[j] + g[j] * (m[j] - m[j - 1]) - state[j];

            // The elimination around the loop, term for term as ChannelZoneFilter::ladderStep.
            const V aO = -fo;
            // `o`'s correction is written as `aO + bO dt`, where `bO` is the derivative of
            // `tanh(drivenInput - loopGain t)` with respect to `t`.
            const V bO = -loopGain * (1.0 - oF * oF);
            V slope[4];
            for (int j = 0; j < 4; ++j)
                slope[j] = 1.0 - m[j] * m[j];
            // `D_j = 1 + g_j slope_j` is stage `j`'s own Jacobian entry. Keeping the running
            // products lets every correction stay a numerator until the single division by
            // `upTo[j]` below.
            const ladderzone::LadderProducts<V> p = ladderzone::ladderProducts<V> (1.0 + g[0] * slope[0], 1.0 + g[1] * slope[1],
                                                                                    1.0 + g[2] * slope[2], 1.0 + g[3] * slope[3]);
            V k[4], fScaled[4];
            k[0] = g[0];
            fScaled[0] = f[0];
            for (int j = 1; j < 4; ++j)
            {
                // `k[j]` is how stage `j`'s correction follows stage `j-1`'s level. Scaling each
                // residual by the earlier denominators' product keeps all numerators over the same
                // running product.
                k[j] = g[j] * slope[j - 1];
                fScaled[j] = f[j] * p.upTo[j - 1];
            }
            V a[4], b[4];
            const V dt = ladderzone::closeLadderLoop<V> (k, fScaled, aO, bO, tF, ft, p.upTo[3], a, b);
            V aL[4], bL[4];
            for (int j = 0; j < 4; ++j)
            {
                const V reciprocal = 1.0 / p.upTo[j];
                aL[j] = a[j] * reciprocal;
                bL[j] = b[j] * reciprocal;
            }

            // Starting from `|dt|` means the feedback correction also counts toward convergence,
            // not only the four levels.
            V largest = Pack::abs (dt);
            // `dt` is computed on every lane, but only lanes still running take it; a settled
            // lane's values pass through unchanged.
            t = Pack::select (running, t + dt, t);
            o = Pack::select (running, o + (aO + bO * dt), o);
            for (int j = 0; j < 4; ++j)
            {
                const V d = aL[j] + bL[j] * dt;
                const V size = Pack::abs (d);
                largest = Pack::select (largest < size, size, largest); // std::max
                // The ±14 bound keeps an overshooting step from pushing a level far into tanh's
                // flat region, where the slope `1 - m²` vanishes.
                level[j] = Pack::select (running,
                                         lanes::clampLanes<Pack> (level[j] + d, Pack::splat (-14.0), Pack::splat (14.0)),
                                         level[j]);
            }

            // `iteration` counts from 0, so the step with `iteration` 7 is the eighth and last; at
            // that step every lane stops, settled or not.
            const bool lastStep = iteration + 1 >= maxLadderIterations;
            running = Pack::andNot (running, lastStep ? running : M (largest < ladderStepTolerance));
        }
    };

    /** One more Newton step of Pack::width lanes from lane l. It is taken whether or not a lane still
        runs (a settled lane keeps its values), so no branch waits on the solve. */
    template <typename Pack>
    [[gnu::always_inline]] inline void stepLanes (Solve& s, const StageLanes& stageG, const StageLanes& stageBias,
                                                  const StageLanes& stageState, int l) noexcept
    {
        // Registers do not persist between calls: each single step loads from the pending sample
        // and stores back into it.
        SolveRegisters<Pack> r (s, stageG, stageBias, stageState, l);
        r.step (s.loopGain, s.iteration);
        r.store (s, l);
    }

    /** The Newton steps left for Pack::width lanes from lane l, each lane stepping until it settles. */
    template <typename Pack>
    [[gnu::always_inline]] inline void iterateLanes (Solve& s, const StageLanes& stageG, const StageLanes& stageBias,
                                                     const StageLanes& stageState, int l) noexcept
    {
        SolveRegisters<Pack> r (s, stageG, stageBias, stageState, l);
        // Counting resumes at `s.iteration`, so steps already taken through `stepSample` count
        // toward the eight-step cap. The last-step rule is what guarantees this loop ends.
        for (int iteration = s.iteration; Pack::any (r.running); ++iteration)
            r.step (s.loopGain, iteration);
        for (int j = 0; j < 4; ++j)
            Pack::store (s.level[j] + l, r.level[j]);
        Pack::store (s.t + l, r.t);
        Pack::store (s.o + l, r.o);
    }
} // namespace

void ChannelZoneLadderLanes::prepare (double sampleRate, const std::array<uint64_t, numLanes>& seeds) noexcept
{
    // Both lanes share this rate, so `updateLadder`'s `tan` terms differ between lanes only
    // through cutoff, tolerance and the drawn offsets.
    rate = flooredRate (sampleRate);
    for (size_t l = 0; l < numLanes; ++l)
    {
        // A cutoff of -1 can never match the bounded cutoff (at least 16 Hz), so the first sample
        // after `prepare` always runs `updateLadder`.
        lastCutoff[l] = -1.0;
        lastTolerance[l] = -1.0;
        // One draw per stage sets both its capacitor and its bias spread.
        for (uint64_t j = 0; j < 4; ++j)
        {
            capOffset[j][l] = toleranceDraw (seeds[l], j, capSpread);
            biasOffset[j][l] = toleranceDraw (seeds[l], j, biasSpread);
        }
    }
    reset();
}

void ChannelZoneLadderLanes::reset() noexcept
{
    for (int l = 0; l < numLanes; ++l)
        resetLane (l);
}

void ChannelZoneLadderLanes::resetLane (int lane) noexcept
{
    // Only the signal state is cleared; coefficients, `lastCutoff` and drawn offsets stay, so a
    // reset lane resumes with its settings intact.
    const auto l = static_cast<size_t> (lane);
    for (size_t j = 0; j < 4; ++j)
    {
        stageState[j][l] = 0.0;
        stageOut[j][l] = 0.0;
        stageOutPrevious[j][l] = 0.0;
    }
    feedbackOut[l] = feedbackOutPrevious[l] = 0.0;
    inputOut[l] = inputOutPrevious[l] = 0.0;
    highPassState[l] = 0.0;
}

void ChannelZoneLadderLanes::updateLadder (int lane, double cutoff, double tolerance) noexcept
{
    const auto l = static_cast<size_t> (lane);
    lastCutoff[l] = cutoff;
    lastTolerance[l] = tolerance;
    // This is the bilinear prewarp. For example, 1000 Hz at 192000 Hz gives `tan(π·1000/192000) ≈
    // 0.016364`.
    const double g = std::tan (std::numbers::pi * cutoff / rate);
    gHighPass[l] = std::tan (std::numbers::pi * 9.5 / rate);
    for (size_t j = 0; j < 4; ++j)
    {
        // The 0.5 floor keeps the divisor positive. For example, `tolerance * capOffset = -0.7`
        // would leave 0.3, is raised to 0.5, and so at most doubles the stage's `g`.
        stageG[j][l] = g / std::max (1.0 + tolerance * capOffset[j][l], 0.5);
        stageBias[j][l] = tolerance * biasOffset[j][l];
    }
}

void ChannelZoneLadderLanes::solveOpenLadder (int lane, std::array<double, 4>& level, double input) const noexcept
{
    // Without feedback the stages form a plain chain, each settled from its previous output.
    const auto l = static_cast<size_t> (lane);
    double o = input;
    // Each stage's tanh output becomes the next stage's input; the fourth stage's output is not
    // needed here.
    for (size_t j = 0; j < 4; ++j)
        o = settleOpenStage (level[j], o, stageG[j][l], stageBias[j][l], stageState[j][l]);
}

void ChannelZoneLadderLanes::process (const double x[numLanes], double cornerHz, double resonance, double drive,
                                      double tolerance, double gain, double temperatureK, double y[numLanes]) noexcept
{
    PendingSample pending;
    startSample (pending, x, cornerHz, resonance, drive, tolerance, gain, temperatureK);
    finishSample (pending, y);
}

void ChannelZoneLadderLanes::startSample (PendingSample& s, const double x[numLanes], double cornerHz, double resonance,
                                          double drive, double tolerance, double gain, double temperatureK) noexcept
{
    // The upper bound of 0.455 of the rate is 21840 Hz at 48 kHz, which keeps `tan` in
    // `updateLadder` well below its pole at half the rate.
    const double cutoff = boundedValue (cornerHz, 16.0, 0.455 * rate);
    s.gain = gain;
    s.iteration = 0;
    s.closedLoop = false;

    bool bothFinite = true;
    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto l = static_cast<size_t> (lane);
        // A lane whose input is not finite is cleared and skipped, and `finishSample` gives it 0.
        s.finite[l] = std::isfinite (x[l]);
        s.running[l] = 0.0;
        bothFinite = bothFinite && s.finite[l];
        if (! s.finite[l])
        {
            resetLane (lane);
            continue;
        }
        if (std::abs (cutoff - lastCutoff[l]) > 1.0e-6 || std::abs (tolerance - lastTolerance[l]) > 1.0e-6)
            updateLadder (lane, cutoff, tolerance);
        // Both lanes pass the same arguments, so the second call returns at `update`'s equality
        // test.
        ladderDrive.update (resonance, drive, temperatureK);
    }
    // When neither lane is finite, `update` is not called and `loopGain` keeps the last `loopK`;
    // no lane then runs, so it goes unused.
    s.loopGain = feedbackScale * ladderDrive.loopK;

#if TZ48_LANES_HAVE_PAIR
    // The pair path needs both lanes finite and a closed loop; any other mix falls back to the
    // lane-by-lane loop, which gives the same values.
    if (bothFinite && ladderDrive.loopK >= 1.0e-6)
    {
        // The usual case, both lanes' closed solves started side by side (as below, lane by lane).
        using P = lanes::PairPack;
        const P::Value input = P::load (x);
        // The multiplication order matches the scalar line below, so both paths round identically.
        const P::Value drivenInput = P::splat (ladderDrive.temperatureFactor) * (P::splat (ladderDrive.inputDrive) * input)
                                     * P::splat (ladderDrive.resonanceBoost);
        // Linear extrapolation, for example `2·0.3 - 0.2 = 0.4`. A jump such as `2·6 - 1 = 11` is
        // held at 10.
        for (size_t j = 0; j < 4; ++j)
            P::store (s.level[j], lanes::clampLanes<P> (2.0 * P::load (stageOut[j].data()) - P::load (stageOutPrevious[j].data()),
                                                        P::splat (-10.0), P::splat (10.0)));
        P::store (s.t, lanes::clampLanes<P> (2.0 * P::load (feedbackOut.data()) - P::load (feedbackOutPrevious.data()),
                                             P::splat (-1.0), P::splat (1.0)));
        P::store (s.o, lanes::clampLanes<P> (2.0 * P::load (inputOut.data()) - P::load (inputOutPrevious.data()),
                                             P::splat (-1.0), P::splat (1.0)));
        P::store (s.drivenInput, drivenInput);
        P::store (s.running, P::splat (1.0));
        s.closedLoop = true;
        return;
    }
#endif

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto l = static_cast<size_t> (lane);
        if (! s.finite[l])
            continue;

        const double k = ladderDrive.loopK;
        const double drivenInput = ladderDrive.temperatureFactor * (ladderDrive.inputDrive * x[l]) * ladderDrive.resonanceBoost;
        const double loopGain = feedbackScale * k;

        // Every unknown starts extrapolated from the last two solves.
        std::array<double, 4> level {};
        // `loopK` is shared, so with almost no feedback both lanes take this path, and
        // `closedLoop` stays false unless another lane sets it.
        if (k < 1.0e-6)
        {
            // `t` still has to be formed so the feedback history stays current for the next
            // closed-loop start, even though `loopGain` is near zero here.
            const double estimate = std::clamp (2.0 * stageOut[3][l] - stageOutPrevious[3][l], -10.0, 10.0);
            for (size_t j = 0; j < 4; ++j)
                level[j] = stageOut[j][l];
            s.t[l] = fastTanh (estimate / feedbackScale);
            s.o[l] = fastTanh (drivenInput - loopGain * s.t[l]);
            // The levels start from the last settled outputs rather than an extrapolation, and
            // `settleOpenStage` clamps them to ±12 before its at most two Newton steps.
            solveOpenLadder (lane, level, s.o[l]);
        }
        else
        {
            // The closed ladder as one system in six unknowns (see ChannelZoneFilter).
            for (size_t j = 0; j < 4; ++j)
                level[j] = std::clamp (2.0 * stageOut[j][l] - stageOutPrevious[j][l], -10.0, 10.0);
            // `t` and `o` are tanh outputs, so their starting guesses are held to ±1.
            s.t[l] = std::clamp (2.0 * feedbackOut[l] - feedbackOutPrevious[l], -1.0, 1.0);
            s.o[l] = std::clamp (2.0 * inputOut[l] - inputOutPrevious[l], -1.0, 1.0);
            s.drivenInput[l] = drivenInput;
            s.running[l] = 1.0;
            s.closedLoop = true;
        }
        for (size_t j = 0; j < 4; ++j)
            s.level[j][l] = level[j];
    }
}

void ChannelZoneLadderLanes::stepSample (PendingSample& s) const noexcept
{
    // With no closed-loop lane, all levels were already solved in `startSample`, so there is
    // nothing to step.
    if (! s.closedLoop)
        return;
#if TZ48_LANES_HAVE_PAIR
    stepLanes<lanes::PairPack> (s, stageG, stageBias, stageState, 0);
#else
    for (int l = 0; l < numLanes; ++l)
        stepLanes<lanes::ScalarPack> (s, stageG, stageBias, stageState, l);
#endif
    // The count rises even when every lane has already settled; settled lanes just keep their
    // values.
    ++s.iteration;
}

void ChannelZoneLadderLanes::finishSample (PendingSample& s, double y[numLanes]) noexcept
{
    if (s.closedLoop)
    {
#if TZ48_LANES_HAVE_PAIR
        // Steps already taken through `stepSample` are included in the count, so this only
        // finishes what remains.
        iterateLanes<lanes::PairPack> (s, stageG, stageBias, stageState, 0);
#else
        for (int l = 0; l < numLanes; ++l)
            iterateLanes<lanes::ScalarPack> (s, stageG, stageBias, stageState, l);
#endif
    }

    double hp[numLanes] {};
#if TZ48_LANES_HAVE_PAIR
    if (s.finite[0] && s.finite[1])
    {
        // Both lanes' states and output high-passes side by side (as below, lane by lane).
        using P = lanes::PairPack;
        for (size_t j = 0; j < 4; ++j)
            P::store (stageState[j].data(), 2.0 * P::load (s.level[j]) - P::load (stageState[j].data()));
        for (size_t j = 0; j < 4; ++j)
        {
            // The previous outputs must be copied before the new outputs overwrite them, or the
            // extrapolation history would hold two copies of the same sample.
            P::store (stageOutPrevious[j].data(), P::load (stageOut[j].data()));
            P::store (stageOut[j].data(), P::load (s.level[j]));
        }
        P::store (feedbackOutPrevious.data(), P::load (feedbackOut.data()));
        P::store (feedbackOut.data(), P::load (s.t));
        P::store (inputOutPrevious.data(), P::load (inputOut.data()));
        P::store (inputOut.data(), P::load (s.o));
        const P::Value g = P::load (gHighPass.data());
        // Dividing by `inputScale` takes the level back out of the input-scaled units. For
        // example, 0.41 / 0.82 = 0.5 before the high-pass.
        const P::Value h = (P::load (s.level[3]) / inputScale - P::load (highPassState.data())) / (1.0 + g);
        P::store (highPassState.data(), P::load (highPassState.data()) + 2.0 * g * h);
        P::store (hp, h);
    }
    else
#endif
    {
        for (int lane = 0; lane < numLanes; ++lane)
        {
            const auto l = static_cast<size_t> (lane);
            if (! s.finite[l])
                continue;
            for (size_t j = 0; j < 4; ++j)
                stageState[j][l] = 2.0 * s.level[j][l] - stageState[j][l];
            for (size_t j = 0; j < 4; ++j)
            {
                stageOutPrevious[j][l] = stageOut[j][l];
                stageOut[j][l] = s.level[j][l];
            }
            feedbackOutPrevious[l] = feedbackOut[l];
            feedbackOut[l] = s.t[l];
            inputOutPrevious[l] = inputOut[l];
            inputOut[l] = s.o[l];

            // The output coupling capacitor: a trapezoidal one-pole high-pass at 9.5 Hz.
            hp[l] = (s.level[3][l] / inputScale - highPassState[l]) / (1.0 + gHighPass[l]);
            highPassState[l] += 2.0 * gHighPass[l] * hp[l];
        }
    }

    for (int lane = 0; lane < numLanes; ++lane)
    {
        const auto l = static_cast<size_t> (lane);
        if (! s.finite[l])
        {
            y[l] = 0.0;
            continue;
        }

        // A setting that is not finite (resonance, gain) must not leave the lane latched on NaN.
        const double out = softClip (hp[l] * s.gain, -outputRail, outputRail, 0.3);
        if (std::isfinite (out))
        {
            y[l] = out;
        }
        else
        {
            // Clearing the whole lane means the next sample starts from rest instead of
            // extrapolating from a state that produced a non-finite output.
            resetLane (lane);
            y[l] = 0.0;
        }
    }
}

} // namespace quillmarsh::tz48
