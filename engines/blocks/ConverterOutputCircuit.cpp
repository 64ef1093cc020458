#include "engines/blocks/ConverterOutputCircuit.h"

#include "engines/blocks/LanePack.h"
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
    constexpr double invInputScale = 1.0 / inputScale;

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
        const double clampedN = std::max (bodyN, bodyFloor);
        const double sN = std::sqrt (clampedN);
        const double invN = 1.0 / clampedN;
        const double thresholdN = 1.55 + 0.35 * (sN - bodyReference);
        const double overdriveN = 12.0 - vMid - thresholdN;

        const double bodyP = 12.0 - vMid + 0.7;
        const double clampedP = std::max (bodyP, bodyFloor);
        const double sP = std::sqrt (clampedP);
        const double invP = 1.0 / clampedP;
        const double thresholdP = 1.55 + 0.32 * (sP - bodyReference);
        const double overdriveP = vMid + 12.0 - thresholdP;

        SwitchConductance result { 1.0e-6, 0.0 };

        if (overdriveN > 0.0)
        {
            result.conductance += 5.2e-4 * overdriveN;
            result.derivative -= (1.0 + (bodyN > bodyFloor ? 0.175 * sN * invN : 0.0)) * 5.2e-4;
        }

        if (overdriveP > 0.0)
        {
            result.conductance += 4.6e-4 * overdriveP;
            result.derivative += (1.0 + (bodyP > bodyFloor ? 0.16 * sP * invP : 0.0)) * 4.6e-4;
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
        const double drive = fastTanh (y.vSum * -invInputScale);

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

    [[gnu::always_inline]] inline CircuitStageConstants stageConstantsFor (const CircuitCoefficients& k, double h) noexcept
    {
        CircuitStageConstants c;
        const double hDet = h * k.invDet;
        c.sum0 = hDet * k.cb;
        c.out0 = hDet * k.c1;
        c.sum2 = hDet * k.c1;
        c.out2 = hDet * k.ca;
        const double hAmp = h * invCompensation;
        c.ampSelf = 1.0 + hAmp * k.gOut;
        c.ampDrive = hAmp * k.iMax;
        c.ampRail = hAmp;
        const double hHold = h * k.invC3;
        c.holdSelf = 1.0 + hHold * holdLeakage;
        c.hold = hHold;
        c.load = h * k.invC4;

        // I - h J: the amplifier's diagonal inside and beyond the rails, the load node's, and the
        // fixed couplings between them and the 3x3 block.
        c.inv11Inside = 1.0 / c.ampSelf;
        c.inv11Beyond = 1.0 / (1.0 + hAmp * (k.gOut + railConductance));
        const double m44 = 1.0 + h * k.invR5 * k.invC4;
        c.inv44 = 1.0 / m44;
        c.m43 = -h * k.invR5 * k.invC4;
        const double m34 = -hHold * k.invR5;
        c.q34 = m34 * c.inv44;
        c.slopeToM10 = hAmp * k.iMax * invInputScale;
        const double m01 = -hDet * k.c1 * k.invR6;
        const double m21 = -hDet * k.ca * k.invR6;
        c.q01Inside = m01 * c.inv11Inside;
        c.q01Beyond = m01 * c.inv11Beyond;
        c.q21Inside = m21 * c.inv11Inside;
        c.q21Beyond = m21 * c.inv11Beyond;

        // Row 0 of I - h J: 1 - h (c1 - cb) invR0 invDet on node 0, -h (cb invR0 - c1 (invR6 + invR0 + gOut)) invDet
        // on node 2, h c1 gHold invDet on node 3; row 2 alike with ca and c1 exchanged.
        c.a00 = 1.0 - hDet * (k.c1 - k.cb) * k.invR0;
        c.b00 = -hDet * (k.ca - k.c1) * k.invR0;
        c.k0Inside = m01 * c.inv11Inside * c.slopeToM10;
        c.k0Beyond = m01 * c.inv11Beyond * c.slopeToM10;
        c.k2Inside = m21 * c.inv11Inside * c.slopeToM10;
        c.k2Beyond = m21 * c.inv11Beyond * c.slopeToM10;
        c.a02 = -hDet * (k.cb * k.invR0 - k.c1 * (k.invR6 + k.invR0));
        c.g02 = hDet * k.c1;
        c.b02 = 1.0 + hDet * (k.ca * (k.invR6 + k.invR0) - k.c1 * k.invR0);
        c.g22 = hDet * k.ca;

        // Row 3 with node 4 eliminated: -h gOut / C3 on node 2, 1 + h (invR5 + leak - gHold) / C3 - m34 m43 / d44 on node 3.
        c.c33 = 1.0 + hHold * (k.invR5 + holdLeakage) - m34 * c.m43 * c.inv44;
        c.gHoldRow = hHold;
        return c;
    }

    /** One iterate of a stage solve: the nodes, the rates there with what the Jacobian needs, and
        the stage's residual y - h f(y) - rhs. Plain values, so the solve keeps them in registers. */
    struct StagePoint
    {
        std::array<double, 5> y, rates, residual;
        double drive, conductance, slope;
        bool beyondRail;

        CircuitNodes nodes() const noexcept { return { y[0], y[1], y[2], y[3], y[4] }; }

        /** Writes the rates and what the Jacobian needs into e, field by field (no temporary
            record, whose copy would have to wait for its stores). */
        void writeEvaluation (CircuitEvaluation& e) const noexcept
        {
            e.rates.vSum = rates[0];
            e.rates.vAmp = rates[1];
            e.rates.vOut = rates[2];
            e.rates.vHold = rates[3];
            e.rates.vLoad = rates[4];
            e.drive = drive;
            e.beyondRail = beyondRail;
            e.sw.conductance = conductance;
            e.sw.derivative = slope;
        }
    };

    /** The rates at y together with the stage's residual, formed from the same branch currents. */
    [[gnu::always_inline]] inline void evaluateStage (StagePoint& p, const CircuitCoefficients& k, const CircuitStageConstants& c, const CircuitNodes& rhs) noexcept
    {
        const auto& y = p.y;
        const double ampMagnitude = std::abs (y[1]);
        const bool beyondRail = ampMagnitude > railVoltage;
        const double iRail = beyondRail ? std::copysign (railConductance * (ampMagnitude - railVoltage), y[1]) : 0.0;
        const double drive = fastTanh (y[0] * -invInputScale);

        const auto sw = switchConductance ((y[2] + y[3]) * 0.5, k.switchOn);
        const double iSwitch = (y[2] - y[3]) * sw.conductance;

        const double iR0 = (y[2] - y[0]) * k.invR0;
        const double iR6 = (y[1] - y[2]) * k.invR6;
        const double iR5 = (y[3] - y[4]) * k.invR5;
        const double sumCurrent = iR0 - k.dacCurrent;
        const double outCurrent = iR6 - iR0 - iSwitch;
        const double holdCurrent = iSwitch - iR5;

        p.residual[0] = (y[0] - rhs.vSum) - (sumCurrent * c.sum0 + outCurrent * c.out0);
        p.residual[1] = (y[1] * c.ampSelf - rhs.vAmp) - (drive * c.ampDrive - iRail * c.ampRail);
        p.residual[2] = (y[2] - rhs.vOut) - (outCurrent * c.out2 + sumCurrent * c.sum2);
        p.residual[3] = (y[3] * c.holdSelf - rhs.vHold) - holdCurrent * c.hold;
        p.residual[4] = (y[4] - rhs.vLoad) - iR5 * c.load;

        p.rates[0] = (sumCurrent * k.cb + k.c1 * outCurrent) * k.invDet;
        p.rates[1] = (k.iMax * drive - k.gOut * y[1] - iRail) * invCompensation;
        p.rates[2] = (outCurrent * k.ca + k.c1 * sumCurrent) * k.invDet;
        p.rates[3] = (holdCurrent - holdLeakage * y[3]) * k.invC3;
        p.rates[4] = iR5 * k.invC4;
        p.drive = drive;
        p.beyondRail = beyondRail;
        p.conductance = sw.conductance;
        p.slope = sw.derivative;
    }

    /** Solves (I - h J) x = b for the Newton update at the iterate p. */
    [[gnu::always_inline]] inline std::array<double, 5> solveUpdate (const StagePoint& p, const CircuitStageConstants& c, const std::array<double, 5>& b) noexcept
    {
        const double spread = p.slope * (p.y[2] - p.y[3]) * 0.5;
        const double gOut = p.conductance + spread;
        const double gHold = spread - p.conductance;
        const double t = 1.0 - p.drive * p.drive;

        const bool beyond = p.beyondRail;
        const double inv11 = beyond ? c.inv11Beyond : c.inv11Inside;

        // Rows 0 and 2 with node 1 eliminated, row 3 with node 4 eliminated.
        const double a0 = c.a00 - (beyond ? c.k0Beyond : c.k0Inside) * t;
        const double a2 = c.a02 + c.g02 * gOut;
        const double a3 = c.g02 * gHold;
        const double ab = b[0] - (beyond ? c.q01Beyond : c.q01Inside) * b[1];
        const double b0 = c.b00 - (beyond ? c.k2Beyond : c.k2Inside) * t;
        const double b2 = c.b02 + c.g22 * gOut;
        const double b3 = c.g22 * gHold;
        const double bb = b[2] - (beyond ? c.q21Beyond : c.q21Inside) * b[1];
        const double c2 = -c.gHoldRow * gOut;
        const double c3 = c.c33 - c.gHoldRow * gHold;
        const double cb = b[3] - c.q34 * b[4];

        // Partial pivoting between the two rows that reach node 0; node 0 leaves the other row by
        // cross-multiplication, so its pivot's reciprocal is taken beside the 2x2 that follows
        // instead of before it, and nodes 2 and 3 come from that 2x2 by Cramer's rule.
        const bool swapRows = std::abs (b0) > std::abs (a0);
        const double p0 = swapRows ? b0 : a0, p2 = swapRows ? b2 : a2, p3 = swapRows ? b3 : a3, pb = swapRows ? bb : ab;
        const double o0 = swapRows ? a0 : b0, o2 = swapRows ? a2 : b2, o3 = swapRows ? a3 : b3, ob = swapRows ? ab : bb;
        const double inv0 = 1.0 / p0;
        const double s2 = p0 * o2 - o0 * p2, s3 = p0 * o3 - o0 * p3, sb = p0 * ob - o0 * pb;
        const double invDet = 1.0 / (s2 * c3 - s3 * c2);
        const double x2 = (sb * c3 - s3 * cb) * invDet;
        const double x3 = (s2 * cb - c2 * sb) * invDet;
        const double x0 = (pb - p2 * x2 - p3 * x3) * inv0;

        return { x0, (b[1] - c.slopeToM10 * t * x0) * inv11, x2, x3, (b[4] - c.m43 * x3) * c.inv44 };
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

CircuitCoefficients circuitCoefficients (const CircuitCoefficients& fixed, double dacCurrent, double dacCapacitance, bool switchOn) noexcept
{
    // Only the DAC's capacitance enters the capacitance system's terms; the components'
    // reciprocals and the op-amp's currents carry over.
    CircuitCoefficients k = fixed;
    k.ca = fixed.c1 + dacCapacitance;
    k.invDet = 1.0 / (k.cb * k.ca - k.c1 * k.c1);
    k.dacCurrent = dacCurrent;
    k.switchOn = switchOn;
    return k;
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

CircuitStageConstants circuitStageConstants (const CircuitCoefficients& k, double h) noexcept
{
    return stageConstantsFor (k, h);
}

namespace
{
    [[gnu::always_inline]] inline CircuitStepStatus solveStage (CircuitNodes& nodes,
                                                               CircuitEvaluation& atNodes,
                                                               const CircuitNodes& guess,
                                                               const CircuitEvaluation* atGuess,
                                                               const CircuitNodes& stageRhs,
                                                               double h,
                                                               const CircuitCoefficients& k,
                                                               const CircuitStageConstants& stage) noexcept
    {
        // Every input is read before anything is written, so the results may overwrite the guess.
        const CircuitNodes rhs = stageRhs;
        const CircuitStageConstants& c = stage;
        StagePoint p;
        p.y = { guess.vSum, guess.vAmp, guess.vOut, guess.vHold, guess.vLoad };
        if (atGuess != nullptr)
        {
            p.rates = { atGuess->rates.vSum, atGuess->rates.vAmp, atGuess->rates.vOut, atGuess->rates.vHold, atGuess->rates.vLoad };
            p.drive = atGuess->drive;
            p.beyondRail = atGuess->beyondRail;
            p.conductance = atGuess->sw.conductance;
            p.slope = atGuess->sw.derivative;
        }
        else
        {
            evaluateStage (p, k, c, rhs);
        }

        // The guess's residual from its rates, whether handed in or evaluated here, so both starts
        // give the same bits.
        p.residual = { p.y[0] - h * p.rates[0] - rhs.vSum, p.y[1] - h * p.rates[1] - rhs.vAmp, p.y[2] - h * p.rates[2] - rhs.vOut,
                       p.y[3] - h * p.rates[3] - rhs.vHold, p.y[4] - h * p.rates[4] - rhs.vLoad };

        for (int update = 0;; ++update)
        {
            std::array<double, 5> delta;
            double largest = 0.0;
            bool residualFinite = true;
            for (size_t n = 0; n < 5; ++n)
            {
                const double r = p.residual[n];
                residualFinite &= std::isfinite (r);
                largest = std::max (largest, std::abs (r));
                delta[n] = -r;
            }

            // A non-finite residual means the inputs or the iterate cannot be trusted: stop here
            // rather than let NaN latch into the node voltages the owner keeps.
            if (! residualFinite)
            {
                nodes = allFinite (p.nodes()) ? p.nodes() : CircuitNodes {};
                return { false, false };
            }

            if (largest < residualTolerance)
            {
                nodes = p.nodes();
                p.writeEvaluation (atNodes);
                return { true, true };
            }

            // The Jacobian only once the residual asks for another update.
            delta = solveUpdate (p, c, delta);

            bool stepFinite = true;
            for (double v : delta)
                stepFinite &= std::isfinite (v);
            if (! stepFinite)
            {
                nodes = p.nodes();
                return { false, false };
            }

            // The summing node sees the whole open-loop gain: limit its move per update and scale
            // every node alike so the update keeps its direction.
            const double lambda = std::abs (delta[0]) > maxSumNodeUpdate ? maxSumNodeUpdate / std::abs (delta[0]) : 1.0;

            for (size_t n = 0; n < 5; ++n)
                p.y[n] = std::clamp (p.y[n] + lambda * delta[n], -nodeLimit, nodeLimit);

            if (update + 1 == maxNewtonUpdates)
            {
                nodes = p.nodes();
                return { true, false };
            }
            evaluateStage (p, k, c, rhs);
        }
    }

    CircuitStepStatus solveStageBaseline (CircuitNodes& nodes, CircuitEvaluation& atNodes, const CircuitNodes& guess,
                                          const CircuitEvaluation* atGuess, const CircuitNodes& rhs, double h,
                                          const CircuitCoefficients& k, const CircuitStageConstants& stage) noexcept
    {
        return solveStage (nodes, atNodes, guess, atGuess, rhs, h, k, stage);
    }

#if TZ48_LANES_HAVE_AVX512
    // The same solve where the processor has AVX-512: its 32 registers hold the iterate, the
    // slopes and the stage's terms, which the 16 of the baseline set spill to the stack on the
    // chain of every update. Nothing is fused, so each operation rounds as in the baseline.
    [[gnu::target ("avx512f,avx512dq"), gnu::optimize ("fp-contract=off")]] CircuitStepStatus
        solveStageAvx512 (CircuitNodes& nodes, CircuitEvaluation& atNodes, const CircuitNodes& guess,
                          const CircuitEvaluation* atGuess, const CircuitNodes& rhs, double h,
                          const CircuitCoefficients& k, const CircuitStageConstants& stage) noexcept
    {
        return solveStage (nodes, atNodes, guess, atGuess, rhs, h, k, stage);
    }
#endif

} // namespace

CircuitSolveBuild fastestCircuitSolveBuild() noexcept
{
#if TZ48_LANES_HAVE_AVX512
    static const bool wide = lanes::avx512Available();
    return wide ? CircuitSolveBuild::wide : CircuitSolveBuild::baseline;
#else
    return CircuitSolveBuild::baseline;
#endif
}

CircuitStepStatus solveCircuitStepInPlace (CircuitNodes& nodes,
                                           CircuitEvaluation& atNodes,
                                           const CircuitNodes& guess,
                                           const CircuitEvaluation* atGuess,
                                           const CircuitNodes& rhs,
                                           double h,
                                           const CircuitCoefficients& k,
                                           const CircuitStageConstants& stage,
                                           CircuitSolveBuild build) noexcept
{
#if TZ48_LANES_HAVE_AVX512
    if (build == CircuitSolveBuild::wide && fastestCircuitSolveBuild() == CircuitSolveBuild::wide)
        return solveStageAvx512 (nodes, atNodes, guess, atGuess, rhs, h, k, stage);
#else
    (void) build;
#endif
    return solveStageBaseline (nodes, atNodes, guess, atGuess, rhs, h, k, stage);
}

CircuitStepStatus solveCircuitStepInPlace (CircuitNodes& nodes,
                                           CircuitEvaluation& atNodes,
                                           const CircuitNodes& guess,
                                           const CircuitEvaluation* atGuess,
                                           const CircuitNodes& rhs,
                                           double h,
                                           const CircuitCoefficients& k) noexcept
{
    const CircuitStageConstants stage = stageConstantsFor (k, h);
    return solveCircuitStepInPlace (nodes, atNodes, guess, atGuess, rhs, h, k, stage, fastestCircuitSolveBuild());
}

CircuitStep solveCircuitStep (const CircuitNodes& guess,
                              const CircuitEvaluation* atGuess,
                              const CircuitNodes& rhs,
                              double h,
                              const CircuitCoefficients& k) noexcept
{
    CircuitStep step;
    const auto status = solveCircuitStepInPlace (step.nodes, step.atNodes, guess, atGuess, rhs, h, k);
    step.finite = status.finite;
    step.evaluated = status.evaluated;
    if (! step.evaluated)
        step.atNodes = {};
    return step;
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
