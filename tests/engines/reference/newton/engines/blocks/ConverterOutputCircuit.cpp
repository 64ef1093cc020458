// Reference copy of the converter output circuit's source before the current stage solve; see
// ConverterOutputCircuit.h beside it. Included (not compiled on its own) by NewtonSolverReferences.cpp.

#include "engines/reference/newton/engines/blocks/ConverterOutputCircuit.h"

#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48
{

namespace
{
    // Op-amp: compensation capacitance, differential input scale, open-loop gain, full output
    // current at slew factor 1 (12 V/us into the compensation capacitance).
    constexpr double compensationCapacitance = 3.3333333e-11;
    constexpr double inputScale = 0.65;
    constexpr double openLoopGain = 1.0e5;
    constexpr double fullOutputCurrent = 4.0e-4;

    // Output rails and the conductance with which the output stage clamps beyond them.
    constexpr double railVoltage = 13.15;
    constexpr double railConductance = 0.02;

    constexpr double holdLeakage = 1.0e-9;
    constexpr double switchOffConductance = 1.0e-9;

    constexpr double nodeLimit = 18.0;
    constexpr double residualTolerance = 1.0e-8;
    constexpr double maxSumNodeUpdate = 0.45;
    constexpr int maxNewtonUpdates = 5;

    constexpr double invCompensation = 1.0 / compensationCapacitance;

    bool allFinite (const CircuitNodes& y) noexcept
    {
        for (int k = 0; k < CircuitNodes::numNodes; ++k)
            if (! std::isfinite (y[k]))
                return false;
        return true;
    }

    /** The switch's conductance and slope: an NMOS and a PMOS in parallel, gates at +12 V and
        -12 V, each threshold rising with the square root of its source-to-body voltage (the body
        effect), referred to its value at the 0.7 V floor (sqrt 0.7 = 0.8366600265). Where the
        source-to-body voltage sits at that floor the threshold stops moving with vMid, so the
        slope loses its body-effect part there. */
    [[gnu::always_inline]] inline SwitchConductance switchConductance (double vMid, bool switchOn) noexcept
    {
        if (! switchOn)
            return { switchOffConductance, 0.0 };

        constexpr double bodyReference = 0.8366600265;
        constexpr double bodyFloor = 0.7;
        const double bodyN = vMid + 12.0 + 0.7;
        const double sN = std::sqrt (std::max (bodyN, bodyFloor));
        const double thresholdN = 1.55 + 0.35 * (sN - bodyReference);
        const double overdriveN = 12.0 - vMid - thresholdN;

        const double bodyP = 12.0 - vMid + 0.7;
        const double sP = std::sqrt (std::max (bodyP, bodyFloor));
        const double thresholdP = 1.55 + 0.32 * (sP - bodyReference);
        const double overdriveP = vMid + 12.0 - thresholdP;

        SwitchConductance result { 1.0e-6, 0.0 };

        if (overdriveN > 0.0)
        {
            result.conductance += 5.2e-4 * overdriveN;
            result.derivative -= (1.0 + (bodyN > bodyFloor ? 0.175 / sN : 0.0)) * 5.2e-4;
        }

        if (overdriveP > 0.0)
        {
            result.conductance += 4.6e-4 * overdriveP;
            result.derivative += (1.0 + (bodyP > bodyFloor ? 0.16 / sP : 0.0)) * 4.6e-4;
        }

        return result;
    }

    /** Derivatives of the five nodes, keeping what their Jacobian at the same nodes needs. */
    [[gnu::always_inline]] inline CircuitEvaluation evaluate (const CircuitNodes& y, const CircuitCoefficients& k) noexcept
    {
        // The output is pulled back beyond the rails.
        const double ampMagnitude = std::abs (y.vAmp);
        const bool beyondRail = ampMagnitude > railVoltage;
        const double iRail = beyondRail ? std::copysign (railConductance * (ampMagnitude - railVoltage), y.vAmp) : 0.0;
        const double drive = fastTanh (-y.vSum / inputScale);

        const auto sw = switchConductance ((y.vOut + y.vHold) * 0.5, k.switchOn);
        const double iSwitch = (y.vOut - y.vHold) * sw.conductance;

        const double iR0 = (y.vOut - y.vSum) * k.invR0;
        const double iR6 = (y.vAmp - y.vOut) * k.invR6;
        const double iR5 = (y.vHold - y.vLoad) * k.invR5;

        // Nodes 0 and 2 are coupled through C1, so their rates come from a 2x2 capacitance system.
        const double sumCurrent = iR0 - k.dacCurrent;
        const double outCurrent = iR6 - iR0 - iSwitch;

        CircuitEvaluation e;
        e.rates.vSum = (sumCurrent * k.cb + k.c1 * outCurrent) * k.invDet;
        e.rates.vAmp = (k.iMax * drive - k.gOut * y.vAmp - iRail) * invCompensation;
        e.rates.vOut = (outCurrent * k.ca + k.c1 * sumCurrent) * k.invDet;
        e.rates.vHold = (iSwitch - iR5 - holdLeakage * y.vHold) * k.invC3;
        e.rates.vLoad = iR5 * k.invC4;
        e.drive = drive;
        e.beyondRail = beyondRail;
        e.sw = sw;
        return e;
    }

    /** The non-zero entries of dF/dy: nodes 0 and 2 see nodes 0..3, the amplifier only the summing
        node and itself, the hold node its neighbours 2 and 4, the load node 3 and itself. */
    struct SparseJacobian
    {
        std::array<double, 4> row0, row2; // columns 0..3
        double a10, a11;
        double a32, a33, a34;
        double a43, a44;
    };

    /** The Jacobian's non-zero entries at the nodes last evaluated. */
    [[gnu::always_inline]] inline SparseJacobian jacobianAt (const CircuitNodes& y, const CircuitCoefficients& k, const CircuitEvaluation& e) noexcept
    {
        SparseJacobian J;
        const auto& sw = e.sw;
        const double dSwitchDOut = sw.conductance + sw.derivative * (y.vOut - y.vHold) * 0.5;
        const double dSwitchDHold = -sw.conductance + sw.derivative * (y.vOut - y.vHold) * 0.5;

        // Partial derivatives of the two current sums feeding the capacitance system.
        const std::array<double, 4> dSum { -k.invR0, 0.0, k.invR0, 0.0 };
        const std::array<double, 4> dOut { k.invR0, k.invR6, -k.invR6 - k.invR0 - dSwitchDOut, -dSwitchDHold };
        for (size_t j = 0; j < 4; ++j)
        {
            J.row0[j] = (k.cb * dSum[j] + k.c1 * dOut[j]) * k.invDet;
            J.row2[j] = (k.ca * dOut[j] + k.c1 * dSum[j]) * k.invDet;
        }

        J.a10 = k.iMax * (1.0 - e.drive * e.drive) * (-1.0 / inputScale) * invCompensation;
        J.a11 = -(k.gOut + (e.beyondRail ? railConductance : 0.0)) * invCompensation;

        J.a32 = dSwitchDOut * k.invC3;
        J.a33 = (dSwitchDHold - k.invR5 - holdLeakage) * k.invC3;
        J.a34 = k.invR5 * k.invC3;

        J.a43 = k.invR5 * k.invC4;
        J.a44 = -k.invR5 * k.invC4;
        return J;
    }

    /** The terms of the Newton matrix I - h J that stay fixed through one solve: the amplifier's
        diagonal (one value inside the rails, one beyond) and the load node's, both inverted, and
        the couplings that do not move with the nodes. */
    struct UpdateConstants
    {
        double inv11Inside, inv11Beyond, inv44, m43, m01, m21, m34, r00, r20;
    };

    [[gnu::always_inline]] inline UpdateConstants updateConstantsFor (const CircuitCoefficients& k, double h) noexcept
    {
        // The same sums jacobianAt forms, in the same order, so the update's bits do not change.
        const double a11Inside = -(k.gOut + 0.0) * invCompensation;
        const double a11Beyond = -(k.gOut + railConductance) * invCompensation;
        const double a44 = -k.invR5 * k.invC4;
        const double a43 = k.invR5 * k.invC4;
        const double a34 = k.invR5 * k.invC3;
        const double row0Col0 = (k.cb * -k.invR0 + k.c1 * k.invR0) * k.invDet;
        const double row0Col1 = (k.cb * 0.0 + k.c1 * k.invR6) * k.invDet;
        const double row2Col0 = (k.ca * k.invR0 + k.c1 * -k.invR0) * k.invDet;
        const double row2Col1 = (k.ca * k.invR6 + k.c1 * 0.0) * k.invDet;
        return { 1.0 / (1.0 - h * a11Inside), 1.0 / (1.0 - h * a11Beyond), 1.0 / (1.0 - h * a44), -h * a43, -h * row0Col1,
                 -h * row2Col1, -h * a34, 1.0 - h * row0Col0, -h * row2Col0 };
    }

    /** Solves (I - h J) x = b for the Newton update. Node 1 couples only to node 0 and node 4 only
        to node 3, so both are eliminated first and a 3x3 system in nodes 0, 2 and 3 remains. The
        reciprocals are taken once, so the back substitution multiplies. */
    [[gnu::always_inline]] inline std::array<double, 5> solveUpdate (const CircuitNodes& y,
                                                                     const CircuitCoefficients& k,
                                                                     const CircuitEvaluation& e,
                                                                     const UpdateConstants& u,
                                                                     double h,
                                                                     const std::array<double, 5>& b) noexcept
    {
        const auto& sw = e.sw;
        const double dSwitchDOut = sw.conductance + sw.derivative * (y.vOut - y.vHold) * 0.5;
        const double dSwitchDHold = -sw.conductance + sw.derivative * (y.vOut - y.vHold) * 0.5;
        const double dOut2 = -k.invR6 - k.invR0 - dSwitchDOut;
        const double dOut3 = -dSwitchDHold;
        const double row02 = (k.cb * k.invR0 + k.c1 * dOut2) * k.invDet;
        const double row03 = (k.cb * 0.0 + k.c1 * dOut3) * k.invDet;
        const double row22 = (k.ca * dOut2 + k.c1 * k.invR0) * k.invDet;
        const double row23 = (k.ca * dOut3 + k.c1 * 0.0) * k.invDet;
        const double a10 = k.iMax * (1.0 - e.drive * e.drive) * (-1.0 / inputScale) * invCompensation;
        const double a32 = dSwitchDOut * k.invC3;
        const double a33 = (dSwitchDHold - k.invR5 - holdLeakage) * k.invC3;

        const double inv11 = e.beyondRail ? u.inv11Beyond : u.inv11Inside;
        const double m10 = -h * a10;

        // Rows 0 and 2 with node 1 eliminated, row 3 with node 4 eliminated.
        const std::array<double, 4> r0 { u.r00 - u.m01 * m10 * inv11, -h * row02, -h * row03, b[0] - u.m01 * b[1] * inv11 };
        const std::array<double, 4> r2 { u.r20 - u.m21 * m10 * inv11, 1.0 - h * row22, -h * row23, b[2] - u.m21 * b[1] * inv11 };
        const std::array<double, 3> r3 { -h * a32, 1.0 - h * a33 - u.m34 * u.m43 * u.inv44, b[3] - u.m34 * b[4] * u.inv44 };

        // Partial pivoting between the two rows that reach node 0; node 0 leaves the other row by
        // cross-multiplication, so its pivot's reciprocal is taken beside the 2x2 that follows
        // instead of before it, and nodes 2 and 3 come from that 2x2 by Cramer's rule.
        const bool swapRows = std::abs (r2[0]) > std::abs (r0[0]);
        const std::array<double, 4>& p0 = swapRows ? r2 : r0;
        const std::array<double, 4>& p2 = swapRows ? r0 : r2;
        const double inv0 = 1.0 / p0[0];
        const std::array<double, 3> s2 { p0[0] * p2[1] - p2[0] * p0[1], p0[0] * p2[2] - p2[0] * p0[2], p0[0] * p2[3] - p2[0] * p0[3] };
        const double invDet = 1.0 / (s2[0] * r3[1] - s2[1] * r3[0]);
        const double x2 = (s2[2] * r3[1] - s2[1] * r3[2]) * invDet;
        const double x3 = (s2[0] * r3[2] - r3[0] * s2[2]) * invDet;
        const double x0 = (p0[3] - p0[1] * x2 - p0[2] * x3) * inv0;

        return { x0, (b[1] - m10 * x0) * inv11, x2, x3, (b[4] - u.m43 * x3) * u.inv44 };
    }
} // namespace

SwitchConductance analogSwitchConductance (double vMid, bool switchOn) noexcept
{
    return switchConductance (vMid, switchOn);
}

CircuitCoefficients circuitCoefficients (double dacCurrent, double dacCapacitance, bool switchOn, double slewFactor, const CircuitComponents& comp) noexcept
{
    // The op-amp is a transconductance stage into its compensation capacitor: its current
    // saturates at the slew-limiting maximum.
    const double iMax = slewFactor * fullOutputCurrent;
    const double c1 = comp[1];
    const double ca = c1 + dacCapacitance;
    const double cb = c1 + comp[2];
    return { 1.0 / comp[0], 1.0 / comp[5], 1.0 / comp[6], c1, ca, cb, 1.0 / (cb * ca - c1 * c1), 1.0 / comp[3], 1.0 / comp[4],
             iMax, iMax / inputScale / openLoopGain, dacCurrent, switchOn };
}

CircuitEvaluation evaluateCircuit (const CircuitNodes& y, const CircuitCoefficients& k) noexcept
{
    return evaluate (y, k);
}

CircuitNodes circuitDerivatives (const CircuitNodes& nodes,
                                 double dacCurrent,
                                 double dacCapacitance,
                                 bool switchOn,
                                 double slewFactor,
                                 const CircuitComponents& comp) noexcept
{
    return evaluate (nodes, circuitCoefficients (dacCurrent, dacCapacitance, switchOn, slewFactor, comp)).rates;
}

CircuitNodes circuitDerivativesWithJacobian (const CircuitNodes& nodes,
                                             double dacCurrent,
                                             double dacCapacitance,
                                             bool switchOn,
                                             double slewFactor,
                                             const CircuitComponents& comp,
                                             std::array<std::array<double, 5>, 5>& jacobian) noexcept
{
    const auto k = circuitCoefficients (dacCurrent, dacCapacitance, switchOn, slewFactor, comp);
    const auto e = evaluate (nodes, k);
    const auto J = jacobianAt (nodes, k, e);
    for (auto& row : jacobian)
        row.fill (0.0);
    for (size_t j = 0; j < 4; ++j)
    {
        jacobian[0][j] = J.row0[j];
        jacobian[2][j] = J.row2[j];
    }
    jacobian[1][0] = J.a10;
    jacobian[1][1] = J.a11;
    jacobian[3][2] = J.a32;
    jacobian[3][3] = J.a33;
    jacobian[3][4] = J.a34;
    jacobian[4][3] = J.a43;
    jacobian[4][4] = J.a44;
    return e.rates;
}

CircuitStep solveCircuitStep (const CircuitNodes& guess,
                              const CircuitEvaluation* atGuess,
                              const CircuitNodes& rhs,
                              double h,
                              const CircuitCoefficients& k) noexcept
{
    const UpdateConstants u = updateConstantsFor (k, h);
    CircuitNodes y = guess;
    CircuitEvaluation e = atGuess != nullptr ? *atGuess : evaluate (y, k);

    for (int update = 0;; ++update)
    {
        std::array<double, 5> delta;
        double largest = 0.0;
        bool residualFinite = true;
        for (int n = 0; n < 5; ++n)
        {
            const double r = y[n] - h * e.rates[n] - rhs[n];
            residualFinite = residualFinite && std::isfinite (r);
            largest = std::max (largest, std::abs (r));
            delta[static_cast<size_t> (n)] = -r;
        }

        // A non-finite residual means the inputs or the iterate cannot be trusted: stop here
        // rather than let NaN latch into the node voltages the owner keeps.
        if (! residualFinite)
            return { allFinite (y) ? y : CircuitNodes {}, false, false, {} };

        if (largest < residualTolerance)
            return { y, true, true, e };

        // The Jacobian only once the residual asks for another update.
        delta = solveUpdate (y, k, e, u, h, delta);

        bool stepFinite = true;
        for (double v : delta)
            stepFinite = stepFinite && std::isfinite (v);
        if (! stepFinite)
            return { y, false, false, {} };

        // The summing node sees the whole open-loop gain: limit its move per update and scale
        // every node alike so the update keeps its direction.
        const double lambda = std::abs (delta[0]) > maxSumNodeUpdate ? maxSumNodeUpdate / std::abs (delta[0]) : 1.0;

        for (int n = 0; n < 5; ++n)
            y[n] = std::clamp (y[n] + lambda * delta[static_cast<size_t> (n)], -nodeLimit, nodeLimit);

        if (update + 1 == maxNewtonUpdates)
            return { y, true, false, {} };
        e = evaluate (y, k);
    }
}

CircuitStep solveCircuitStep (const CircuitNodes& guess,
                              const CircuitNodes& rhs,
                              double h,
                              double dacCurrent,
                              double dacCapacitance,
                              bool switchOn,
                              double slewFactor,
                              const CircuitComponents& comp) noexcept
{
    return solveCircuitStep (guess, nullptr, rhs, h, circuitCoefficients (dacCurrent, dacCapacitance, switchOn, slewFactor, comp));
}

} // namespace quillmarsh::tz48
