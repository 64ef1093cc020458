// The OTA filter model's single Newton solve and the output circuit's structured solve against
// their previous algorithms (the reference engines library), sample by sample.

#include "engines/SolverEquivalence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

using namespace quillmarsh::solverequivalence;
namespace current = quillmarsh::tz48::solverequivalence;
namespace previous = quillmarsh::tz48_reference::solverequivalence;

double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double d = 0.0;
    for (size_t n = 0; n < std::min (a.size(), b.size()); ++n)
        d = std::max (d, std::abs (a[n] - b[n]));
    return a.size() == b.size() ? d : INFINITY;
}

// Per equation: capacitor currents (A), the mixing divider (V), the summing node's currents (A):
// residuals below these are rounding of the evaluation itself.
constexpr std::array<double, 4> roundingFloor { 1.0e-17, 1.0e-17, 4.0e-15, 1.0e-17 };

bool solvedToRounding (const VcfRun& run)
{
    for (const auto& r : run.residuals)
        for (size_t k = 0; k < 4; ++k)
            if (! (std::abs (r[k]) <= 100.0 * roundingFloor[k]))
                return false;
    return true;
}

/** Outputs agree within 1e-9 V wherever the nested iteration converged. It does not always: with
    the corner pushed near the working rate's Nyquist limit (18 kHz at a 44.1 or 48 kHz working rate,
    modulated up to the 0.44 cap, where the bank never runs since it works oversampled) its seven
    outer updates of at most 0.5 V leave the summing node's current unbalanced by up to 1e-3 A; the
    single solve converges there, and then its output is the better one. Those cases are bounded to
    that corner and must show the new solve at rounding level. */
TEST (CircuitVcfEquivalenceTest, MatchesTheNestedIterationAtEveryRateDriveAndResonance)
{
    double worst = 0.0;
    int unconvergedBefore = 0;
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
                            const auto before = previous::runVcf (c);
                            EXPECT_TRUE (solvedToRounding (now));
                            const double d = largestDifference (now.output, before.output);
                            if (! solvedToRounding (before))
                            {
                                ++unconvergedBefore;
                                EXPECT_GT (cutoff, 0.35 * rate);
                                continue;
                            }
                            EXPECT_LE (d, 1.0e-9);
                            worst = std::max (worst, d);
                            if (signal == Signal::silence)
                            {
                                EXPECT_EQ (d, 0.0);
                            }
                        }
    std::printf ("circuit VCF: largest output difference %.3g V; %d cases where the nested iteration stopped short\n", worst, unconvergedBefore);
}

/** Both solves stop within their tolerances, so their solutions may differ in the last digits;
    the single Newton solve must leave each equation's residual no larger than the nested
    iteration did. Residuals at rounding level (a few ulps of the equation's largest term) are
    noise of either evaluation and are compared against that floor instead. */
TEST (CircuitVcfEquivalenceTest, ResidualsAreNoLargerThanTheNestedIterations)
{
    std::array<double, 4> worstNow {}, worstBefore {};
    for (const double rate : allRates)
        for (const Signal signal : { Signal::sine, Signal::noise, Signal::click })
            for (const double drive : { 1.0, 4.0 })
                for (const double resonance : { 0.08, 1.0 })
                    for (const double cutoff : { 5000.0, 18000.0 })
                {
                    const VcfCase c { rate, signal, drive, cutoff, resonance, false, true, static_cast<int> (rate * 0.02) };
                    SCOPED_TRACE (::testing::Message() << rate << " Hz, " << signalName (signal) << ", drive " << drive << ", resonance " << resonance << ", cutoff " << cutoff);
                    const auto now = current::runVcf (c);
                    const auto before = previous::runVcf (c);
                    int failures = 0;
                    for (size_t n = 0; n < now.residuals.size(); ++n)
                        for (size_t k = 0; k < 4; ++k)
                        {
                            const double a = std::abs (now.residuals[n][k]);
                            const double b = std::abs (before.residuals[n][k]);
                            worstNow[k] = std::max (worstNow[k], a);
                            worstBefore[k] = std::max (worstBefore[k], b);
                            if (a > std::max (b, roundingFloor[k]) && failures++ < 3)
                                ADD_FAILURE() << "sample " << n << ", equation " << k << ": residual " << a << " against " << b;
                        }
                }
    for (size_t k = 0; k < 4; ++k)
    {
        std::printf ("equation %zu: largest residual %.3g (nested iteration %.3g)\n", k, worstNow[k], worstBefore[k]);
        EXPECT_LE (worstNow[k], std::max (worstBefore[k], roundingFloor[k]));
    }
}

TEST (ConverterOutputCircuitEquivalenceTest, StructuredSolveMatchesTheDenseNewtonStep)
{
    double worst = 0.0;
    double worstConverged = 0.0, worstConvergedBefore = 0.0;
    for (int set = 0; set < 11; ++set)
        for (const double rate : allRates)
            for (const Signal signal : allSignals)
                for (const double slew : { 0.05, 1.0 })
                    for (const bool alternate : { false, true })
                        for (const int oversampling : { 1, 8 })
                        {
                            const CircuitStepCase c { set, 1.0 / (rate * oversampling), slew, alternate, signal, 2000 };
                            SCOPED_TRACE (::testing::Message() << "set " << set << ", " << rate << " Hz x" << oversampling << ", " << signalName (signal)
                                                               << ", slew " << slew << (alternate ? ", switching" : ""));
                            const auto now = current::runCircuitSteps (c);
                            const auto before = previous::runCircuitSteps (c);
                            ASSERT_EQ (now.size(), before.size());
                            double d = 0.0;
                            for (size_t n = 0; n < now.size(); ++n)
                            {
                                for (size_t k = 0; k < 6; ++k)
                                    d = std::max (d, std::abs (now[n][k] - before[n][k]));
                                // Both stop once every residual is below 1e-8 V. Where the previous
                                // solve got there, the structured one does too, with a residual no
                                // larger beyond rounding of the two solves' own arithmetic; where the
                                // previous one did not within five updates (the summing node's move
                                // limit on a big jump), both stop at the same point up to rounding
                                // (the node bound below) and their residuals, left by a damped last
                                // update, agree to 1e-3 relative.
                                const double a = now[n][6], b = before[n][6];
                                if (b < 1.0e-8)
                                {
                                    EXPECT_LE (a, std::max (b, 1.0e-8)) << "step " << n;
                                }
                                else
                                {
                                    EXPECT_NEAR (a, b, 1.0e-3 * b) << "step " << n;
                                }
                                if (b < 1.0e-8)
                                {
                                    worstConverged = std::max (worstConverged, a);
                                    worstConvergedBefore = std::max (worstConvergedBefore, b);
                                }
                            }
                            EXPECT_LE (d, 1.0e-9);
                            worst = std::max (worst, d);
                        }
    std::printf ("output circuit: largest node difference %.3g V; largest residual of a converged step %.3g V (previous %.3g V)\n", worst,
                 worstConverged, worstConvergedBefore);
    EXPECT_LE (worstConverged, worstConvergedBefore);
}

} // namespace
