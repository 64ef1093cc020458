// The OTA filter model's predicted start and the output circuit's stage solve against their
// earlier forms (NewtonSolverReferences.h), sample by sample and stage by stage.

#include "NewtonSolverReferences.h"
#include "engines/EngineParams.h"
#include "engines/SolverEquivalence.h"
#include "engines/blocks/ConverterOutputCircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{

using namespace quillmarsh::solverequivalence;
using namespace quillmarsh::tz48;
namespace current = quillmarsh::tz48::solverequivalence;
namespace earlier = quillmarsh::newtonreference;

// Per equation: capacitor currents (A), the mixing divider (V), the summing node's currents (A):
// residuals below these are rounding of the evaluation itself.
constexpr std::array<double, 4> vcfRoundingFloor { 1.0e-17, 1.0e-17, 4.0e-15, 1.0e-17 };

/** Both solves converge to the same solution; only where they start differs. Every sample's
    residual must be no larger than the earlier start's, or at rounding level. */
TEST (NewtonSolverEquivalenceTest, OtaFilterPredictedStartSolvesAsCloselyAsTheExtrapolatedOne)
{
    double worst = 0.0;
    std::array<double, 4> worstNow {}, worstBefore {};
    for (const double rate : allRates)
        for (const Signal signal : allSignals)
            for (const double drive : { 1.0, 4.0 })
                for (const double cutoff : { 800.0, 5000.0, 18000.0 })
                    for (const double resonance : { 0.08, 0.6, 1.0 })
                        for (const bool twoPole : { false, true })
                        {
                            const VcfCase c { rate, signal, drive, cutoff, resonance, twoPole, true, static_cast<int> (rate * 0.02) };
                            SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal) << ", drive " << drive << ", cutoff " << cutoff
                                                               << ", resonance " << resonance << (twoPole ? ", two-pole" : ""));
                            const auto now = current::runVcf (c);
                            const auto before = earlier::runVcf (c);
                            ASSERT_EQ (now.output.size(), before.output.size());
                            int failures = 0;
                            for (size_t n = 0; n < now.output.size(); ++n)
                            {
                                worst = std::max (worst, std::abs (now.output[n] - before.output[n]));
                                for (size_t k = 0; k < 4; ++k)
                                {
                                    const double a = std::abs (now.residuals[n][k]), b = std::abs (before.residuals[n][k]);
                                    worstNow[k] = std::max (worstNow[k], a);
                                    worstBefore[k] = std::max (worstBefore[k], b);
                                    if (a > std::max (b, vcfRoundingFloor[k]) && failures++ < 3)
                                        ADD_FAILURE() << "sample " << n << ", equation " << k << ": residual " << a << " against " << b;
                                }
                            }
                        }
    std::printf ("OTA filter, predicted against extrapolated start: largest output difference %.3g V\n", worst);
    for (size_t k = 0; k < 4; ++k)
        std::printf ("  equation %zu: largest residual %.3g (extrapolated start %.3g)\n", k, worstNow[k], worstBefore[k]);
    EXPECT_LE (worst, 1.0e-9);
}

/** Largest |y - h f(y) - rhs| over the five nodes. */
double stageResidual (const CircuitNodes& y, const CircuitNodes& rhs, double h, double current, double capacitance, bool on, double slew,
                      const CircuitComponents& comp)
{
    const auto f = circuitDerivatives (y, current, capacitance, on, slew, comp);
    double r = 0.0;
    for (int n = 0; n < CircuitNodes::numNodes; ++n)
        r = std::max (r, std::abs (y[n] - h * f[n] - rhs[n]));
    return r;
}

std::array<double, 5> toArray (const CircuitNodes& y)
{
    return { y.vSum, y.vAmp, y.vOut, y.vHold, y.vLoad };
}

/** QM02's TR-BDF2 steps along a 12-bit staircase, each stage solved by the current solve (rates
    handed on as QM02 hands them) and by the earlier one from the same guess and right-hand side.
    Both stop once every residual is below 1e-8 V; where the earlier one got there, the current
    one does too with a residual no larger beyond the rounding of the residual itself; where the
    earlier one did not within five updates both stop at the same point. */
TEST (NewtonSolverEquivalenceTest, OutputCircuitStagesSolveAsCloselyAsTheEarlierSolve)
{
    // A residual's own rounding: an ulp of a node near the rails (1.8e-15 V) through the stiffest
    // row (1 + h G / C reaches several hundred on the amplifier output).
    constexpr double roundingFloor = 2.0e-12;
    constexpr double trCoefficient = 0.2928932188134525;
    constexpr double bdfIntermediate = 1.2071067811865475;
    constexpr double bdfStart = 0.20710678118654754;

    double worstNodes = 0.0, worstExcess = 0.0;
    long stages = 0, unconverged = 0;
    for (const int set : { 0, 1, 4, 6, 9 })
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
                for (const bool switching : { false, true })
                {
                    SCOPED_TRACE (::testing::Message() << "set " << set << ", " << rate << " Hz, " << signalName (signal) << (switching ? ", switching" : ""));
                    const auto& comp = componentSets[static_cast<size_t> (set)];
                    const double period = 1.0 / (2.0 * rate);
                    const auto input = makeSignal (signal, 2.0 * rate, 600);
                    CircuitNodes nodes;
                    int failures = 0;
                    for (size_t n = 0; n < input.size(); ++n)
                    {
                        // The DAC word, its load and the slew limit move as settings pushes move them.
                        const double level = std::round (input[n] * 2047.0) / 2048.0;
                        const double current = 5.0 * level / comp[0];
                        const double capacitance = 1.11e-10 + 2.0e-12 * level;
                        const bool on = ! switching || n % 4 != 3;
                        const double slew = 0.55 + 0.45 * std::sin (2.0 * std::numbers::pi * static_cast<double> (n / 16) / 40.0);
                        const auto k = circuitCoefficients (current, capacitance, on, slew, comp);
                        auto atNodes = evaluateCircuit (nodes, k);

                        for (double t = 0.0; period - t > 1.0e-13;)
                        {
                            const auto& d = atNodes.rates;
                            const double peak = std::max ({ std::abs (d.vSum), std::abs (d.vAmp), std::abs (d.vOut), std::abs (d.vHold) });
                            double h = peak > 1.0e6 ? 1.8e-7 : (peak > 1.0e5 ? 3.8e-7 : (peak > 1.0e4 ? 9.0e-7 : 2.4e-6));
                            h = std::min (h, period - t);
                            const double kk = trCoefficient * h;

                            auto compareStage = [&] (const CircuitNodes& guess, const CircuitEvaluation* atGuess, const CircuitNodes& rhs) {
                                const auto now = solveCircuitStep (guess, atGuess, rhs, kk, k);
                                const auto before = earlier::solveStage (toArray (guess), toArray (rhs), kk, current, capacitance, on, slew, comp);
                                ++stages;
                                EXPECT_EQ (now.finite, before.finite);
                                for (int j = 0; j < 5; ++j)
                                    worstNodes = std::max (worstNodes, std::abs (now.nodes[j] - before.nodes[static_cast<size_t> (j)]));
                                const CircuitNodes b { before.nodes[0], before.nodes[1], before.nodes[2], before.nodes[3], before.nodes[4] };
                                const double a = stageResidual (now.nodes, rhs, kk, current, capacitance, on, slew, comp);
                                const double r = stageResidual (b, rhs, kk, current, capacitance, on, slew, comp);
                                if (r < 1.0e-8)
                                {
                                    if (! (a <= r + roundingFloor) && failures++ < 3)
                                        ADD_FAILURE() << "sample " << n << ": residual " << a << " against " << r;
                                    worstExcess = std::max (worstExcess, a - r);
                                }
                                else
                                {
                                    ++unconverged;
                                    EXPECT_NEAR (a, r, 1.0e-3 * r) << "sample " << n;
                                }
                                return now;
                            };

                            const auto trStage = compareStage (nodes, &atNodes, nodes + kk * atNodes.rates);
                            const auto bdfStage = compareStage (trStage.nodes, trStage.evaluated ? &trStage.atNodes : nullptr,
                                                                bdfIntermediate * trStage.nodes - bdfStart * nodes);
                            nodes = bdfStage.nodes;
                            atNodes = bdfStage.evaluated ? bdfStage.atNodes : evaluateCircuit (nodes, k);
                            t += h;
                        }
                    }
                }
    std::printf ("output circuit stages: %ld solved, %ld stopped at five updates; largest node difference %.3g V, "
                 "largest residual above the earlier solve's %.3g V\n",
                 stages, unconverged, worstNodes, worstExcess);
    EXPECT_LE (worstNodes, 1.0e-9);
}

} // namespace
