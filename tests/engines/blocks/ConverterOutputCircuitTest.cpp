#include "engines/blocks/ConverterOutputCircuit.h"

#include "engines/EngineParams.h"
#include "engines/blocks/RandomStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace quillmarsh::tz48
{
namespace
{

constexpr double compensationCapacitance = 3.3333333e-11;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Matrix5 = std::array<std::array<double, 5>, 5>;

double largestResidual (const CircuitNodes& y, const CircuitNodes& rhs, double h, double current, double capacitance, bool on,
                        double slew, const CircuitComponents& comp)
{
    const auto f = circuitDerivatives (y, current, capacitance, on, slew, comp);
    double largest = 0.0;
    for (int k = 0; k < CircuitNodes::numNodes; ++k)
        largest = std::max (largest, std::abs (y[k] - h * f[k] - rhs[k]));
    return largest;
}

bool allFinite (const CircuitNodes& y)
{
    for (int k = 0; k < CircuitNodes::numNodes; ++k)
        if (! std::isfinite (y[k]))
            return false;
    return true;
}

TEST (ConverterOutputCircuitTest, SwitchOffConductsOnlyLeakage)
{
    for (double v : { -18.0, -5.0, 0.0, 3.3, 18.0 })
    {
        const auto sw = analogSwitchConductance (v, false);
        EXPECT_EQ (sw.conductance, 1.0e-9) << v;
        EXPECT_EQ (sw.derivative, 0.0) << v;
    }
}

TEST (ConverterOutputCircuitTest, SwitchOnAtMidSupplyConductsThroughBothTransistors)
{
    const auto sw = analogSwitchConductance (0.0, true);
    const double expected = 1.0e-6 + 5.2e-4 * 9.4955 + 4.6e-4 * 9.5773;
    EXPECT_NEAR (sw.conductance, expected, 1.0e-7);
    EXPECT_NEAR (sw.conductance, 9.344e-3, 1.0e-6);
}

TEST (ConverterOutputCircuitTest, SwitchSlopeMatchesFiniteDifferences)
{
    // Across the whole node range, including beyond +-12 V where the body-effect term is floored.
    for (double v = -17.9; v <= 17.9; v += 0.37)
    {
        const double step = 1.0e-6;
        const double fd = (analogSwitchConductance (v + step, true).conductance - analogSwitchConductance (v - step, true).conductance) / (2.0 * step);
        EXPECT_NEAR (analogSwitchConductance (v, true).derivative, fd, 1.0e-9) << v;
    }
}

TEST (ConverterOutputCircuitTest, OpAmpSlewsAtItsCurrentLimitAndClampsAtTheRails)
{
    const auto& comp = componentSets[1];
    EXPECT_EQ (circuitDerivatives ({}, 0.0, 1.11e-10, true, 1.0, comp).vAmp, 0.0);

    CircuitNodes saturated;
    saturated.vSum = -10.0;
    EXPECT_NEAR (circuitDerivatives (saturated, 0.0, 1.11e-10, true, 1.0, comp).vAmp, 4.0e-4 / compensationCapacitance, 1.0);
    EXPECT_NEAR (circuitDerivatives (saturated, 0.0, 1.11e-10, true, 1.0, comp).vAmp, 1.2e7, 10.0);

    CircuitNodes railed;
    railed.vAmp = 14.0;
    const double gOut = 4.0e-4 / 0.65 / 1.0e5;
    const double expected = (-gOut * 14.0 - 0.017) / compensationCapacitance;
    EXPECT_NEAR (circuitDerivatives (railed, 0.0, 1.11e-10, true, 1.0, comp).vAmp, expected, 1.0e-6 * std::abs (expected));
    railed.vAmp = -14.0;
    EXPECT_NEAR (circuitDerivatives (railed, 0.0, 1.11e-10, true, 1.0, comp).vAmp, -expected, 1.0e-6 * std::abs (expected));
}

// The analytic Jacobian must agree with central differences of the derivatives: both switch
// states, every profile's components, the op-amp linear, slewing and beyond its rails. The op-amp
// entry uses 1 - tanh^2 as the slope of its input stage; the rational tanh's own slope departs
// from that only in its last volts before the clip, so the linear-range points stay within
// |vSum| < 1.5 V and the slewing points beyond the clip at 4.8 x 0.65 V.
TEST (ConverterOutputCircuitTest, JacobianMatchesFiniteDifferences)
{
    RandomStream random;
    random.seed (0xC1C0u);

    for (int trial = 0; trial < 300; ++trial)
    {
        const auto& comp = componentSets[static_cast<size_t> (trial) % componentSets.size()];
        const bool on = trial % 3 != 0;
        const double slew = 0.1 + 1.4 * (random.nextBipolar() + 1.0);
        const double current = 5.0e-4 * random.nextBipolar();
        const double capacitance = 1.11e-10 * (1.0 + 0.4 * random.nextBipolar());

        CircuitNodes y;
        y.vSum = trial % 4 == 0 ? std::copysign (3.2 + 10.0 * (random.nextBipolar() + 1.0), random.nextBipolar())
                                : (trial % 4 == 1 ? 1.5 * random.nextBipolar() : 0.01 * random.nextBipolar());
        y.vAmp = trial % 5 == 0 ? 13.15 + std::copysign (0.5 + random.nextBipolar() * 0.2, random.nextBipolar()) * 2.0
                                : 11.0 * random.nextBipolar();
        y.vOut = 14.0 * random.nextBipolar();
        y.vHold = trial % 7 == 0 ? 16.0 * random.nextBipolar() : y.vOut + 0.5 * random.nextBipolar();
        y.vLoad = 11.0 * random.nextBipolar();

        Matrix5 J;
        const auto f = circuitDerivativesWithJacobian (y, current, capacitance, on, slew, comp, J);
        const auto plain = circuitDerivatives (y, current, capacitance, on, slew, comp);
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ (f[k], plain[k]);

        for (int col = 0; col < 5; ++col)
        {
            const double step = 1.0e-6;
            auto up = y, down = y;
            up[col] += step;
            down[col] -= step;
            const auto fu = circuitDerivatives (up, current, capacitance, on, slew, comp);
            const auto fdn = circuitDerivatives (down, current, capacitance, on, slew, comp);

            for (int row = 0; row < 5; ++row)
            {
                double rowScale = 0.0;
                for (int k = 0; k < 5; ++k)
                    rowScale = std::max (rowScale, std::abs (J[row][k]));
                const double fd = (fu[row] - fdn[row]) / (2.0 * step);
                EXPECT_NEAR (J[row][col], fd, 1.0e-5 * rowScale + 1.0e-6 * std::abs (fd))
                    << "trial " << trial << " d F" << row << " / d y" << col;
            }
        }
    }
}

TEST (ConverterOutputCircuitTest, DcLevelSettlesAtFiveVoltsPerFullScale)
{
    for (size_t row : { size_t { 0 }, size_t { 1 }, size_t { 4 }, size_t { 9 } })
    {
        const auto& comp = componentSets[row];
        for (double level : { -0.8, 0.25, 0.6 })
        {
            const double current = 5.0 * level / comp[0];
            const double h = 1.0 / 176400.0;
            CircuitNodes y;
            for (int n = 0; n < 4000; ++n)
            {
                const auto step = solveCircuitStep (y, y, h, current, 1.11e-10, true, 1.0, comp);
                ASSERT_TRUE (step.finite);
                y = step.nodes;
            }
            EXPECT_NEAR (y.vOut, 5.0 * level, 1.0e-3) << row << " " << level;
            EXPECT_NEAR (y.vHold, y.vOut, 1.0e-3);
            EXPECT_NEAR (y.vLoad, y.vHold, 1.0e-3);
            EXPECT_NEAR (y.vSum, 0.0, 1.0e-3);
        }
    }
}

TEST (ConverterOutputCircuitTest, SolverConvergesAlongASteppedWaveform)
{
    // Backward-Euler steps over a staircase of DAC levels, the way a converter kernel drives it.
    const auto& comp = componentSets[1];
    const double h = 1.0 / 192000.0;
    CircuitNodes y;
    int converged = 0, total = 0;
    for (int n = 0; n < 2000; ++n)
    {
        const double level = std::round (8.0 * std::sin (0.013 * n)) / 10.0;
        const double current = 5.0 * level / comp[0];
        const auto step = solveCircuitStep (y, y, h, current, 1.11e-10, true, 1.0, comp);
        ASSERT_TRUE (step.finite);
        const double r = largestResidual (step.nodes, y, h, current, 1.11e-10, true, 1.0, comp);
        ++total;
        if (r < 1.0e-8)
            ++converged;
        y = step.nodes;
    }
    EXPECT_EQ (converged, total);
}

/** The stepping engine hands the rates at one stage's result to the next stage as its starting
    evaluation: that must give the same bits as evaluating the guess again, and the rates a
    converged solve returns must be those at its nodes. Switch open and closed, slew limit on and
    off, along a staircase that keeps the solves working. */
TEST (ConverterOutputCircuitTest, HandedOnRatesGiveTheSameSolveAsFreshOnes)
{
    const auto& comp = componentSets[6];
    const double h = 3.8e-7;
    int evaluatedResults = 0;
    for (const bool on : { true, false })
        for (const double slew : { 0.05, 1.0 })
        {
            CircuitNodes y;
            for (int n = 0; n < 400; ++n)
            {
                const double current = 5.0 * std::round (8.0 * std::sin (0.07 * n)) / 10.0 / comp[0];
                const auto k = circuitCoefficients (current, 1.2e-10, on, slew, comp);
                const auto atGuess = evaluateCircuit (y, k);
                for (int j = 0; j < 5; ++j)
                    ASSERT_EQ (atGuess.rates[j], circuitDerivatives (y, current, 1.2e-10, on, slew, comp)[j]);

                const auto fresh = solveCircuitStep (y, y, h, current, 1.2e-10, on, slew, comp);
                const auto handed = solveCircuitStep (y, &atGuess, y, h, k);
                ASSERT_TRUE (fresh.finite && handed.finite);
                ASSERT_EQ (fresh.evaluated, handed.evaluated);
                for (int j = 0; j < 5; ++j)
                    ASSERT_EQ (fresh.nodes[j], handed.nodes[j]) << "step " << n << ", node " << j;

                if (handed.evaluated)
                {
                    ++evaluatedResults;
                    const auto atResult = evaluateCircuit (handed.nodes, k);
                    for (int j = 0; j < 5; ++j)
                        ASSERT_EQ (handed.atNodes.rates[j], atResult.rates[j]) << "step " << n << ", node " << j;
                    EXPECT_EQ (handed.atNodes.drive, atResult.drive);
                    EXPECT_EQ (handed.atNodes.sw.conductance, atResult.sw.conductance);
                }
                y = handed.nodes;
            }
        }
    EXPECT_GT (evaluatedResults, 1000);
}

/** The stage's fixed terms worked out once and handed in, in either build of the solve, give the
    solve that works them out itself, bit for bit: iterate, rates, status. The stages follow a
    stepped waveform, both switch states, both slew limits and the rails; guesses far off, beyond
    the node limits and not finite. */
TEST (ConverterOutputCircuitTest, HandedInStageTermsGiveTheSameSolveInEitherBuild)
{
    const auto& comp = componentSets[6];
    RandomStream random;
    random.seed (0x57A6E);
    long solves = 0, unfinished = 0, broken = 0;
    for (const bool on : { true, false })
        for (const double slew : { 0.05, 1.0, 3.0 })
            for (const double h : { 5.3e-8, 2.8e-7, 7.0e-7 })
            {
                CircuitNodes y;
                for (int n = 0; n < 300; ++n)
                {
                    const double current = 5.0 * std::round (8.0 * std::sin (0.07 * n)) / 10.0 / comp[0];
                    const auto k = circuitCoefficients (current, 1.2e-10 + 2.0e-11 * std::sin (0.3 * n), on, slew, comp);
                    const auto stage = circuitStageConstants (k, h);

                    CircuitNodes guess = y;
                    if (n % 37 == 5)
                        guess = { 20.0 * random.nextBipolar(), 30.0, -25.0, 17.0 * random.nextBipolar(), 0.0 }; // far off, past the limits
                    if (n == 211)
                        guess.vOut = nan;
                    const CircuitNodes rhs = guess + h * circuitDerivatives (guess, current, 1.2e-10, on, slew, comp);

                    CircuitNodes whole, baseline, wide;
                    CircuitEvaluation atWhole, atBaseline, atWide;
                    const auto a = solveCircuitStepInPlace (whole, atWhole, guess, nullptr, rhs, h, k);
                    const auto b = solveCircuitStepInPlace (baseline, atBaseline, guess, nullptr, rhs, h, k, stage, CircuitSolveBuild::baseline);
                    const auto c = solveCircuitStepInPlace (wide, atWide, guess, nullptr, rhs, h, k, stage, fastestCircuitSolveBuild());
                    ++solves;
                    unfinished += a.finite && ! a.evaluated ? 1 : 0;
                    broken += a.finite ? 0 : 1;

                    for (const auto& [status, nodes, at] : { std::tie (b, baseline, atBaseline), std::tie (c, wide, atWide) })
                    {
                        ASSERT_EQ (status.finite, a.finite) << "solve " << solves;
                        ASSERT_EQ (status.evaluated, a.evaluated) << "solve " << solves;
                        for (int j = 0; j < 5; ++j)
                        {
                            ASSERT_EQ (std::memcmp (&nodes[j], &whole[j], sizeof (double)), 0) << "solve " << solves << ", node " << j;
                            if (a.evaluated)
                            {
                                ASSERT_EQ (std::memcmp (&at.rates[j], &atWhole.rates[j], sizeof (double)), 0) << "solve " << solves;
                            }
                        }
                    }
                    y = a.finite ? whole : CircuitNodes {};
                }
            }
    EXPECT_EQ (solves, 2 * 3 * 3 * 300);
    EXPECT_GT (unfinished, 0); // solves that ran out of updates
    EXPECT_GT (broken, 0);     // and that met a value that is not finite
}

/** QM02 works the components' and the slew limit's terms out once and only the DAC state's per
    event: those coefficients must be the full form's, bit for bit, or the step sizes and rest
    decisions taken from the rates could part. */
TEST (ConverterOutputCircuitTest, CoefficientsForAnotherDacStateEqualTheFullForm)
{
    for (const auto& comp : componentSets)
        for (const double slew : { 0.04, 0.5, 1.0, 3.0 })
        {
            const auto fixed = circuitCoefficients (0.0, 1.11e-10, true, slew, comp);
            for (const double current : { -5.0e-4, 0.0, 1.234e-4, 5.0e-4 })
                for (const double capacitance : { 1.0e-10, 1.11e-10, 1.3e-10 })
                    for (const bool on : { true, false })
                    {
                        const auto full = circuitCoefficients (current, capacitance, on, slew, comp);
                        const auto moved = circuitCoefficients (fixed, current, capacitance, on);
                        for (const auto field : { &CircuitCoefficients::invR0, &CircuitCoefficients::invR5, &CircuitCoefficients::invR6,
                                                  &CircuitCoefficients::c1, &CircuitCoefficients::ca, &CircuitCoefficients::cb,
                                                  &CircuitCoefficients::invDet, &CircuitCoefficients::invC3, &CircuitCoefficients::invC4,
                                                  &CircuitCoefficients::iMax, &CircuitCoefficients::gOut, &CircuitCoefficients::dacCurrent })
                            EXPECT_EQ (moved.*field, full.*field);
                        EXPECT_EQ (moved.switchOn, full.switchOn);
                    }
        }
}

TEST (ConverterOutputCircuitTest, SatisfiedGuessComesBackUnchanged)
{
    const auto& comp = componentSets[6];
    CircuitNodes y { 1.0e-5, -1.3, 2.2, 2.19, 2.1 };
    const double h = 2.0e-7;
    const auto f = circuitDerivatives (y, 2.0e-4, 1.2e-10, true, 0.75, comp);
    const CircuitNodes rhs = y - h * f;

    const auto step = solveCircuitStep (y, rhs, h, 2.0e-4, 1.2e-10, true, 0.75, comp);
    EXPECT_TRUE (step.finite);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (step.nodes[k], y[k]) << k;
}

TEST (ConverterOutputCircuitTest, SummingNodeMovesAtMostHalfAVoltPerUpdate)
{
    // From a guess far off virtual ground the damped updates need all five iterations, and each
    // one moves the summing node by no more than 0.45 V.
    const auto& comp = componentSets[1];
    CircuitNodes guess;
    guess.vSum = 10.0;
    const CircuitNodes rhs {};
    const auto step = solveCircuitStep (guess, rhs, 1.0 / 48000.0, 0.0, 1.11e-10, true, 1.0, comp);
    EXPECT_TRUE (step.finite);
    EXPECT_GE (step.nodes.vSum, 10.0 - 5.0 * 0.45 - 1.0e-12);
    EXPECT_LT (step.nodes.vSum, 10.0);
}

TEST (ConverterOutputCircuitTest, NodesStayWithinEighteenVolts)
{
    const auto& comp = componentSets[2];
    const CircuitNodes rhs { 50.0, -60.0, 70.0, -80.0, 90.0 };
    const auto step = solveCircuitStep ({}, rhs, 1.0e-6, 0.2, 1.11e-10, false, 1.0, comp);
    EXPECT_TRUE (step.finite);
    for (int k = 0; k < 5; ++k)
        EXPECT_LE (std::abs (step.nodes[k]), 18.0) << k;
}

struct NonFiniteCase
{
    const char* name;
    CircuitNodes guess;
    CircuitNodes rhs;
    double h;
    double current;
    double capacitance;
    double slew;
    bool zeroCapacitors;
};

// A non-finite step stops the solver and is reported; the nodes handed back never carry NaN.
TEST (ConverterOutputCircuitTest, NonFiniteStepIsReportedAndNeverReturned)
{
    const CircuitNodes good { 0.0, -0.4, 1.0, 1.0, 0.9 };
    const NonFiniteCase cases[] {
        { "guess", { nan, 0, 0, 0, 0 }, good, 1.0e-6, 1.0e-4, 1.11e-10, 1.0, false },
        { "rhs", good, { 0, 0, 0, nan, 0 }, 1.0e-6, 1.0e-4, 1.11e-10, 1.0, false },
        { "step", good, good, nan, 1.0e-4, 1.11e-10, 1.0, false },
        { "current", good, good, 1.0e-6, std::numeric_limits<double>::infinity(), 1.11e-10, 1.0, false },
        { "capacitance", good, good, 1.0e-6, 1.0e-4, nan, 1.0, false },
        { "slew", good, good, 1.0e-6, 1.0e-4, 1.11e-10, nan, false },
        { "singular", good, good, 1.0e-6, 1.0e-4, 0.0, 1.0, true },
    };

    for (const auto& k : cases)
    {
        auto comp = componentSets[1];
        if (k.zeroCapacitors)
            comp[1] = comp[2] = 0.0;
        const auto step = solveCircuitStep (k.guess, k.rhs, k.h, k.current, k.capacitance, true, k.slew, comp);
        EXPECT_FALSE (step.finite) << k.name;
        EXPECT_TRUE (allFinite (step.nodes)) << k.name;
    }

    const auto fine = solveCircuitStep (good, good, 1.0e-6, 1.0e-4, 1.11e-10, true, 1.0, componentSets[1]);
    EXPECT_TRUE (fine.finite);
}

TEST (ConverterOutputCircuitTest, NodeArithmeticWorksPerNode)
{
    const CircuitNodes a { 1, 2, 3, 4, 5 };
    const CircuitNodes b { 0.5, 0.5, 0.5, 0.5, 0.5 };
    const auto sum = a + 2.0 * b - b;
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (sum[k], a[k] + 0.5);
    EXPECT_EQ (a.vHold, a[3]);
}

} // namespace
} // namespace quillmarsh::tz48
