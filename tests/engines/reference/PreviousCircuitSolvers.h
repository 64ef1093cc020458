#pragma once

// The output circuits' solvers as they were before the single-Newton and structured solves: the
// nested-iteration OTA filter model and the dense 5x5 Newton step of the converter output circuit,
// kept verbatim as the reference the equivalence tests and the benchmarks compare against.
//
// Definitions, not inline: include this in exactly one translation unit of a binary, compiled with
// tz48 defined to another namespace name so the old code sits beside the product's. The old
// model's header is the copy next to this file (found first through the quoted include).

#include "engines/blocks/CircuitVcfModel.h"
#include "engines/blocks/ConverterOutputCircuit.h"
#include "engines/blocks/Shaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmarsh::tz48
{

namespace
{
    // The filter board's component set in SI units. Only the roles
    // named here are read by the model; the rest of the set is kept so the table stays complete.
    constexpr CircuitConstants circuitConstantValues { {
        15.0, -15.0, 300.15,                      // 0-2: not read
        15000.0, 900.0, 8100.0, 8100.0, 8100.0,   // 3: summing-node input resistor, 5: its feedback resistor; 4, 6, 7 not read
        900.0,                                    // 8: not read
        1.0e-08, 3.3e-09, 1.0e-08, 6.8e-10,       // 9-12: stage capacitors C1..C4
        1.0e-05, 100000.0, 56000.0,               // 13-15: not read
        1000.0, 1200.0, -6.8,                     // 16-18: not read
        22000.0, 1800.0, 5.34,                    // 19-20: resonance-control resistors, 21: resonance control range
        10000.0, 910.0,                           // 22-23: not read
        10000.0, 450.0, 5652.0, 5.0e-11,          // 24-25: VCA control resistors, 26: its load, 27: control smoothing capacitor
        9.018e-05, 0.0024,                        // 28-29: OTA transconductance per kHz and its ceiling
        19.3, 0.105,                              // 30: not read, 31: OTA linear input range
        0.392, 2.5487, 0.6666666666666666,        // 32-34: resonance pair input scale, gain, weight of stage 2
        0.1224, 8.17,                             // 35-36: VCA input scale and gain
        0.00075, 1.39,                            // 37: current scale of the stage asymmetry, 38: input gain of the bank
        0.0013012345679012346,                    // 39: summing-node total conductance 1/900 + 1/8100 + 1/15000
        0.0013580246913580246,                    // 40: not read
        0.08340971585701192,                      // 41: VCA input divider 910 / (10000 + 910)
        1.8518518518518516, 6.833333333333333,    // 42: output gain without the VCA, 43: not read
        -6.8,                                     // 44: not read
    } };

    constexpr double pi = std::numbers::pi;
    constexpr double tanhLimit = 15.0;

    double clampedTanh (double v) noexcept { return std::tanh (std::clamp (v, -tanhLimit, tanhLimit)); }

    double finiteOr (double v, double fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    double clampedCutoff (double cutoffHz) noexcept
    {
        return std::isnan (cutoffHz) ? 5.0 : std::clamp (cutoffHz, 5.0, 64000.0);
    }
} // namespace

const CircuitConstants& defaultCircuitConstants() noexcept
{
    static const CircuitConstants table = circuitConstantValues;
    return table;
}

double otaTransconductance (double cutoffHz) noexcept
{
    const auto& c = defaultCircuitConstants();
    const double linear = clampedCutoff (cutoffHz) / 1000.0 * c[28];
    const double ratio = linear / c[29];
    const double r2 = ratio * ratio;
    return linear / std::sqrt (std::sqrt (r2 * r2 + 1.0));
}

CircuitVcfModel::CircuitVcfModel() noexcept
    : constants (&defaultCircuitConstants())
{
}

void CircuitVcfModel::reset() noexcept
{
    y.fill (0.0);
    s.fill (0.0);
    inputState = 0.0;
    vcaState = 0.0;
    feedbackNode = 0.0;
    mixNode = 0.0;
    lastRate = 0.0;
    coefficientsValid = false;
}

void CircuitVcfModel::updateRateCoefficients (double rate) noexcept
{
    const auto& c = *constants;
    period = 1.0 / rate;

    // Input coupling capacitor: a 1.59 Hz high-pass, corner kept below 0.4 of the rate.
    const double gi = std::tan (pi * std::min (0.4 * rate, 1.5915) * period);
    inputCoefficient = gi / (1.0 + gi);

    // The VCA's control smoothing (load resistor into the smoothing capacitor).
    const double gv = std::tan (std::min (0.5 * period / (c[26] * c[27]), 1.35));
    vcaCoefficient = gv / (1.0 + gv);

    lastRate = rate;
    coefficientsValid = true;
}

void CircuitVcfModel::updateControl (double cutoffHz, double tol, double modPhase) noexcept
{
    const auto& c = *constants;
    lastCutoff = cutoffHz;
    lastTolerance = tol;
    lastModPhase = modPhase;

    gm = otaTransconductance (cutoffHz);
    const double effectiveCutoff = gm / c[28] * 1000.0; // where the saturated OTAs actually put the corner

    // Component spread of this unit, with a slow skew of the capacitor pairs by the modulation phase.
    const double w = tol * 0.025;
    const double a = std::sin (modPhase) * w * 0.12;
    const std::array<double, 4> capacitance { c[9] * (1.0 - 1.2 * w + a),
                                              c[10] * (1.0 + 0.8 * w - a),
                                              c[11] * (1.0 + 1.1 * w + 0.7 * a),
                                              c[12] * (1.0 - 0.9 * w - 0.7 * a) };

    // Trapezoidal capacitor companions, pre-warped so the response is exact at the cutoff.
    const double om = 2.0 * pi * std::min (0.44 * lastRate, effectiveCutoff);
    const double g = om > 10.0 ? om / std::tan (std::min (0.5 * om * period, 1.42)) : 2.0 * lastRate;

    for (size_t k = 0; k < 4; ++k)
        conductance[k] = capacitance[k] * g;
}

CircuitVcfModel::StageSolution CircuitVcfModel::solveStage (double in, double G, double I) const noexcept
{
    // A tanh OTA charging its capacitor companion: G v - I = iMax tanh((in - v) / linear range).
    const double range = (*constants)[31];
    const double iMax = gm * range;

    double v = (gm * in + I) / (gm + G);
    for (int i = 0; i < 5; ++i)
    {
        const double h = clampedTanh ((in - v) / range);
        const double step = (G * v - I - iMax * h) / ((1.0 - h * h) * gm + G);
        v -= step;
        if (std::abs (step) < 1.0e-12)
            break;
    }

    const double h = clampedTanh ((in - v) / range);
    const double slope = (1.0 - h * h) * gm;
    return { v, slope / (slope + G) };
}

double CircuitVcfModel::asymmetric (double voltage, double current) const noexcept
{
    // The OTA output stage sinks current less cleanly than it sources it.
    if (current >= 0.0)
        return voltage;
    const auto& c = *constants;
    const double e = -current / c[37];
    return voltage - c[31] * 0.018 * e * e / (1.0 + e);
}

CircuitVcfModel::Cascade CircuitVcfModel::evaluate (double summingNode) const noexcept
{
    const auto& c = *constants;
    const double range = c[31];
    Cascade r {};

    // First loop: stage 1 follows the summing node, stage 2 integrates its inverted output.
    const auto s1 = solveStage (summingNode, conductance[0], companion[0]);
    const double h2 = clampedTanh (-s1.v / range);
    const double e2 = gm * range * h2;
    r.y1 = s1.v;
    r.y2raw = (e2 + companion[1]) / conductance[1];
    r.y2 = asymmetric (r.y2raw, e2);
    r.dy2 = -(1.0 - h2 * h2) * (gm / conductance[1]) * s1.slope;

    // Second loop: stages 3 and 4 around the mixing node, which sums y2 and y4 through 1:10.
    double m = mixNode;
    double a = 0.0;
    auto stagesThreeFour = [&] (double node) {
        const auto s3 = solveStage (node, conductance[2], companion[2]);
        const double h4 = clampedTanh (-s3.v / range);
        const double e4 = gm * range * h4;
        r.y3 = s3.v;
        r.y4raw = (e4 + companion[3]) / conductance[3];
        r.y4 = asymmetric (r.y4raw, e4);
        a = -(1.0 - h4 * h4) * (gm / conductance[3]) * s3.slope;
    };

    for (int i = 0; i < 5; ++i)
    {
        stagesThreeFour (m);
        const double residual = m - (r.y4 + r.y2) / 11.0;
        const double step = residual / (1.0 - a / 11.0);
        m -= step;
        if (std::abs (step) < 1.0e-12)
            break;
    }

    stagesThreeFour (m);
    r.mix = m;
    r.dy4 = (1.0 / 11.0) / (1.0 - a / 11.0) * a * r.dy2;
    return r;
}

// Inspection only: the four node equations of the sample last solved, with the library tanh.
std::array<double, 4> CircuitVcfModel::residualsAt (const Nodes& x) const noexcept
{
    const auto& c = *constants;
    const double range = c[31];
    const double iMax = gm * range;
    auto stage = [&] (double driving, size_t k) {
        const double h = clampedTanh (-driving / range);
        const double current = gm * range * h;
        return asymmetric ((current + companion[k]) / conductance[k], current);
    };
    const double y2 = stage (x.stage1, 1);
    const double y4 = stage (x.stage3, 3);
    const double L = clampedTanh ((c[34] * y2 + y4) / c[32]);
    return { conductance[0] * x.stage1 - companion[0] - iMax * clampedTanh ((x.summing - x.stage1) / range),
             conductance[2] * x.stage3 - companion[2] - iMax * clampedTanh ((x.mix - x.stage3) / range),
             x.mix - (y4 + y2) / 11.0,
             x.summing * c[39] - (y2 / c[5] + lastInputVolts / c[3] - lastFeedbackGain * L) };
}

double CircuitVcfModel::process (double x, double cutoffHz, double resonance, double sampleRate, double modPhase, double controlVolts) noexcept
{
    const auto& c = *constants;

    const double rate = std::max (finiteOr (sampleRate, 48000.0), 1000.0);
    bool controlStale = false;
    if (! coefficientsValid || std::abs (rate - lastRate) > 1.0)
    {
        updateRateCoefficients (rate);
        controlStale = true;
    }

    // Input coupling capacitor: the model sees only the AC part of its input.
    const double xin = std::isfinite (x) ? std::clamp (x, -24.0, 24.0) : 0.0;
    const double lp = (xin - inputState) * inputCoefficient + inputState;
    inputState = std::clamp (2.0 * lp - inputState, -24.0, 24.0);
    const double vin = std::clamp (xin - lp, -13.55, 13.55);

    const double cutoff = clampedCutoff (cutoffHz);
    const double tol = finiteOr (tolerance, 0.0);
    const double phase = finiteOr (modPhase, 0.0);
    if (controlStale || std::abs (cutoff - lastCutoff) > 1.0e-6 || std::abs (tol - lastTolerance) > 1.0e-12
        || std::abs (phase - lastModPhase) > 1.0e-12)
        updateControl (cutoff, tol, phase);

    // Resonance: the control voltage drives a current into the feedback pair once it passes 0.625 V.
    const double rc = std::clamp (resonance, 0.0, 1.0) * c[21];
    const double u = rc > 0.625 ? (rc - 0.625) / (c[20] + c[19]) : 0.0;
    const double feedbackGain = u * c[33] * c[32];

    for (size_t k = 0; k < 4; ++k)
        companion[k] = conductance[k] * y[k] + s[k];

    // Outer Newton iteration on the summing-node voltage.
    double H = feedbackNode;
    for (int i = 0; i < 7; ++i)
    {
        const auto e = evaluate (H);
        const double L = clampedTanh ((c[34] * e.y2 + e.y4) / c[32]);
        const double P = H * c[39] - (e.y2 / c[5] + vin / c[3] - feedbackGain * L);
        const double S = c[39] - ((1.0 - L * L) * (-u * c[33]) * (c[34] * e.dy2 + e.dy4) + e.dy2 / c[5]);
        double q = (std::isfinite (S) && std::abs (S) > 1.0e-9) ? P / S : P * 0.5;
        q = std::clamp (q, -0.5, 0.5);
        H -= q;
        if (std::abs (q) < 1.0e-12 && std::abs (P) < 1.0e-12)
            break;
    }

    const auto e = evaluate (H);
    solvedNodes = { H, e.y1, e.mix, e.y3 };
    lastInputVolts = vin;
    lastFeedbackGain = feedbackGain;
    feedbackNode = std::clamp (H, -8.0, 8.0);
    mixNode = std::clamp (e.mix, -8.0, 8.0);

    // Commit the capacitor companions with the stages' raw voltages.
    const std::array<double, 4> yNew { e.y1, e.y2raw, e.y3, e.y4raw };
    for (size_t k = 0; k < 4; ++k)
    {
        s[k] = std::clamp ((yNew[k] - y[k]) * conductance[k] - s[k], -1.0, 1.0);
        y[k] = std::clamp (yNew[k], -15.0, 15.0);
    }

    const double node = variant ? -e.y2 : e.y4;

    double out;
    if (cvEnabled)
    {
        const double ic = controlVolts > 0.615 ? (controlVolts - 0.615) / (c[25] + c[24]) : 0.0;
        const double vca = clampedTanh (node * c[41] / c[35]) * ic * c[36] * c[35] * c[26];
        out = (vca - vcaState) * vcaCoefficient + vcaState;
        vcaState = std::clamp (2.0 * out - vcaState, -20.0, 20.0);
    }
    else
    {
        out = node * c[42];
    }

    const double result = std::clamp (out, -13.55, 13.55);
    if (! std::isfinite (result))
    {
        reset();
        return 0.0;
    }
    return result;
}

} // namespace quillmarsh::tz48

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
