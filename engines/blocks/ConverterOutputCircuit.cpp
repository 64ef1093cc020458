#include "engines/blocks/ConverterOutputCircuit.h"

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

    using Matrix5 = std::array<std::array<double, 5>, 5>;

    bool allFinite (const CircuitNodes& y) noexcept
    {
        for (int k = 0; k < CircuitNodes::numNodes; ++k)
            if (! std::isfinite (y[k]))
                return false;
        return true;
    }

    /** Derivatives of the five nodes; fills dF/dy when a Jacobian is asked for. */
    CircuitNodes evaluate (const CircuitNodes& y,
                           double dacCurrent,
                           double dacCapacitance,
                           bool switchOn,
                           double slewFactor,
                           const CircuitComponents& comp,
                           Matrix5* jacobian) noexcept
    {
        const double r0 = comp[0];
        const double c1 = comp[1];
        const double c2 = comp[2];
        const double c3 = comp[3];
        const double c4 = comp[4];
        const double r5 = comp[5];
        const double r6 = comp[6];

        // The op-amp is a transconductance stage into its compensation capacitor: its current
        // saturates at the slew-limiting maximum and the output is pulled back beyond the rails.
        const double iMax = slewFactor * fullOutputCurrent;
        const double gOut = iMax / inputScale / openLoopGain;
        const double ampMagnitude = std::abs (y.vAmp);
        const bool beyondRail = ampMagnitude > railVoltage;
        const double iRail = beyondRail ? std::copysign (railConductance * (ampMagnitude - railVoltage), y.vAmp) : 0.0;
        const double drive = fastTanh (-y.vSum / inputScale);

        const auto sw = analogSwitchConductance ((y.vOut + y.vHold) * 0.5, switchOn);
        const double iSwitch = (y.vOut - y.vHold) * sw.conductance;

        const double iR0 = (y.vOut - y.vSum) / r0;
        const double iR6 = (y.vAmp - y.vOut) / r6;
        const double iR5 = (y.vHold - y.vLoad) / r5;

        // Nodes 0 and 2 are coupled through C1, so their rates come from a 2x2 capacitance system.
        const double ca = c1 + dacCapacitance;
        const double cb = c1 + c2;
        const double det = cb * ca - c1 * c1;
        const double sumCurrent = iR0 - dacCurrent;
        const double outCurrent = iR6 - iR0 - iSwitch;

        CircuitNodes d;
        d.vSum = (sumCurrent * cb + c1 * outCurrent) / det;
        d.vAmp = (iMax * drive - gOut * y.vAmp - iRail) / compensationCapacitance;
        d.vOut = (outCurrent * ca + c1 * sumCurrent) / det;
        d.vHold = (iSwitch - iR5 - holdLeakage * y.vHold) / c3;
        d.vLoad = iR5 / c4;

        if (jacobian != nullptr)
        {
            auto& J = *jacobian;
            for (auto& row : J)
                row.fill (0.0);

            const double dSwitchDOut = sw.conductance + sw.derivative * (y.vOut - y.vHold) * 0.5;
            const double dSwitchDHold = -sw.conductance + sw.derivative * (y.vOut - y.vHold) * 0.5;

            // Partial derivatives of the two current sums feeding the capacitance system.
            const std::array<double, 5> dSum { -1.0 / r0, 0.0, 1.0 / r0, 0.0, 0.0 };
            const std::array<double, 5> dOut { 1.0 / r0, 1.0 / r6, -1.0 / r6 - 1.0 / r0 - dSwitchDOut, -dSwitchDHold, 0.0 };

            for (int j = 0; j < 5; ++j)
            {
                J[0][j] = (cb * dSum[j] + c1 * dOut[j]) / det;
                J[2][j] = (ca * dOut[j] + c1 * dSum[j]) / det;
            }

            J[1][0] = iMax * (1.0 - drive * drive) * (-1.0 / inputScale) / compensationCapacitance;
            J[1][1] = -(gOut + (beyondRail ? railConductance : 0.0)) / compensationCapacitance;

            J[3][2] = dSwitchDOut / c3;
            J[3][3] = (dSwitchDHold - 1.0 / r5 - holdLeakage) / c3;
            J[3][4] = 1.0 / (r5 * c3);

            J[4][3] = 1.0 / (r5 * c4);
            J[4][4] = -1.0 / (r5 * c4);
        }

        return d;
    }

    /** Solves a x = b in place by Gaussian elimination with partial pivoting; b becomes x. */
    void solveLinear (Matrix5& a, std::array<double, 5>& b) noexcept
    {
        for (int col = 0; col < 5; ++col)
        {
            int pivot = col;
            for (int row = col + 1; row < 5; ++row)
                if (std::abs (a[row][col]) > std::abs (a[pivot][col]))
                    pivot = row;

            if (pivot != col)
            {
                std::swap (a[pivot], a[col]);
                std::swap (b[pivot], b[col]);
            }

            const double inv = 1.0 / a[col][col];
            for (int row = col + 1; row < 5; ++row)
            {
                const double factor = a[row][col] * inv;
                if (factor == 0.0)
                    continue;
                for (int k = col; k < 5; ++k)
                    a[row][k] -= factor * a[col][k];
                b[row] -= factor * b[col];
            }
        }

        for (int row = 4; row >= 0; --row)
        {
            double sum = b[row];
            for (int k = row + 1; k < 5; ++k)
                sum -= a[row][k] * b[k];
            b[row] = sum / a[row][row];
        }
    }
} // namespace

SwitchConductance analogSwitchConductance (double vMid, bool switchOn) noexcept
{
    if (! switchOn)
        return { switchOffConductance, 0.0 };

    // The body effect: each threshold rises with the square root of the source-to-body voltage,
    // referred to its value at the 0.7 V floor (sqrt 0.7 = 0.8366600265).
    // Where the source-to-body voltage sits at that floor the threshold stops moving with vMid,
    // so the slope loses its body-effect part there.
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

CircuitNodes circuitDerivatives (const CircuitNodes& nodes,
                                 double dacCurrent,
                                 double dacCapacitance,
                                 bool switchOn,
                                 double slewFactor,
                                 const CircuitComponents& comp) noexcept
{
    return evaluate (nodes, dacCurrent, dacCapacitance, switchOn, slewFactor, comp, nullptr);
}

CircuitNodes circuitDerivativesWithJacobian (const CircuitNodes& nodes,
                                             double dacCurrent,
                                             double dacCapacitance,
                                             bool switchOn,
                                             double slewFactor,
                                             const CircuitComponents& comp,
                                             std::array<std::array<double, 5>, 5>& jacobian) noexcept
{
    return evaluate (nodes, dacCurrent, dacCapacitance, switchOn, slewFactor, comp, &jacobian);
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
    CircuitNodes y = guess;

    for (int update = 0; update < maxNewtonUpdates; ++update)
    {
        Matrix5 J;
        const CircuitNodes f = evaluate (y, dacCurrent, dacCapacitance, switchOn, slewFactor, comp, &J);

        std::array<double, 5> delta;
        double largest = 0.0;
        bool residualFinite = true;
        for (int k = 0; k < 5; ++k)
        {
            const double r = y[k] - h * f[k] - rhs[k];
            residualFinite = residualFinite && std::isfinite (r);
            largest = std::max (largest, std::abs (r));
            delta[k] = -r;
        }

        // A non-finite residual means the inputs or the iterate cannot be trusted: stop here
        // rather than let NaN latch into the node voltages the owner keeps.
        if (! residualFinite)
            return { allFinite (y) ? y : CircuitNodes {}, false };

        if (largest < residualTolerance)
            break;

        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 5; ++col)
                J[row][col] = (row == col ? 1.0 : 0.0) - h * J[row][col];

        solveLinear (J, delta);

        bool stepFinite = true;
        for (double v : delta)
            stepFinite = stepFinite && std::isfinite (v);
        if (! stepFinite)
            return { y, false };

        // The summing node sees the whole open-loop gain: limit its move per update and scale
        // every node alike so the update keeps its direction.
        const double lambda = std::abs (delta[0]) > maxSumNodeUpdate ? maxSumNodeUpdate / std::abs (delta[0]) : 1.0;

        for (int k = 0; k < 5; ++k)
            y[k] = std::clamp (y[k] + lambda * delta[k], -nodeLimit, nodeLimit);
    }

    return { y, true };
}

} // namespace quillmarsh::tz48
