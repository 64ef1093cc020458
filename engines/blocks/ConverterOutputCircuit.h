#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** One row of the per-profile component table: R0, C1..C4, R5, R6 and the glitch columns. */
using CircuitComponents = std::array<double, 11>;

/** The five node voltages of the converter output circuit, in volts.

    The same record carries their time derivatives (V/s) where a routine returns rates of change. */
struct CircuitNodes
{
    double vSum = 0.0;  ///< summing node (inverting input) of the current-to-voltage amplifier
    double vAmp = 0.0;  ///< op-amp internal output, before its output resistance
    double vOut = 0.0;  ///< amplifier output
    double vHold = 0.0; ///< hold capacitor behind the analog switch
    double vLoad = 0.0; ///< load node behind the series resistor

    static constexpr int numNodes = 5;

    /** Node by number 0..4, in the order of the fields. */
    constexpr double& operator[] (int node) noexcept { return this->*members[node]; }
    constexpr double operator[] (int node) const noexcept { return this->*members[node]; }

private:
    static constexpr double CircuitNodes::* members[numNodes] {
        &CircuitNodes::vSum, &CircuitNodes::vAmp, &CircuitNodes::vOut, &CircuitNodes::vHold, &CircuitNodes::vLoad
    };
};

constexpr CircuitNodes operator+ (const CircuitNodes& a, const CircuitNodes& b) noexcept
{
    return { a.vSum + b.vSum, a.vAmp + b.vAmp, a.vOut + b.vOut, a.vHold + b.vHold, a.vLoad + b.vLoad };
}

constexpr CircuitNodes operator- (const CircuitNodes& a, const CircuitNodes& b) noexcept
{
    return { a.vSum - b.vSum, a.vAmp - b.vAmp, a.vOut - b.vOut, a.vHold - b.vHold, a.vLoad - b.vLoad };
}

constexpr CircuitNodes operator* (double k, const CircuitNodes& a) noexcept
{
    return { k * a.vSum, k * a.vAmp, k * a.vOut, k * a.vHold, k * a.vLoad };
}

/** Conductance of the analog CMOS switch and its slope with respect to the mid voltage. */
struct SwitchConductance
{
    double conductance = 0.0; ///< siemens
    double derivative = 0.0;  ///< siemens per volt of vMid
};

/** The node equations' terms that do not depend on the node voltages, for one DAC state (current,
    capacitance, switch) and one set of components: worked out once and kept while they hold. */
struct CircuitCoefficients
{
    double invR0 = 0.0, invR5 = 0.0, invR6 = 0.0;
    double c1 = 0.0, ca = 0.0, cb = 0.0, invDet = 0.0; ///< the 2x2 capacitance system of nodes 0 and 2
    double invC3 = 0.0, invC4 = 0.0;
    double iMax = 0.0, gOut = 0.0;
    double dacCurrent = 0.0;
    bool switchOn = true;
};

/** The node rates at one point, with what their Jacobian at the same point needs. */
struct CircuitEvaluation
{
    CircuitNodes rates;     ///< V/s
    double drive = 0.0;     ///< the op-amp's input stage output, -1..1
    bool beyondRail = false;
    SwitchConductance sw;
};

/** Everything of one implicit stage y - h f(y) = rhs that stays fixed through its solve.

    The residual's rows are formed from the branch currents with h and the capacitance terms
    folded in, so an iterate's residual is a multiply and a subtraction behind its currents.
    The Newton matrix I - h J is affine in the three quantities that move with the nodes: the
    op-amp's tanh slope t = 1 - drive^2 and the switch current's slopes with respect to the
    amplifier output and the hold node. Node 1 couples only to node 0 and node 4 only to node
    3; both are eliminated with their fixed diagonals (inverted once), leaving a 3x3 system in
    nodes 0, 2 and 3 whose entries are each one multiply-add away from those slopes. */
struct CircuitStageConstants
{
    // Residual rows: 0 and 2 from the capacitance system's currents, 1 the amplifier, 3 and 4
    // the hold and load nodes.
    double sum0, out0, sum2, out2;
    double ampSelf, ampDrive, ampRail;
    double holdSelf, hold, load;

    // The eliminated diagonals and couplings.
    double inv11Inside, inv11Beyond, inv44, m43;
    double slopeToM10;            ///< m10 = slopeToM10 * t
    double q01Inside, q01Beyond;  ///< m01 / d11, the amplifier row folded into row 0
    double q21Inside, q21Beyond;  ///< m21 / d11, into row 2
    double q34;                   ///< m34 / d44, the load row folded into row 3

    // Entries of the 3x3 system: a0 = a00 - k0 t, a2 = a02 + g02 gOut, a3 = g02 gHold, and so on.
    double a00, b00, k0Inside, k0Beyond, k2Inside, k2Beyond;
    double a02, g02, b02, g22;
    double c33, gHoldRow;
};

/** How an implicit stage solve ended. */
struct CircuitStepStatus
{
    bool finite = true;     ///< false when a residual or Newton update was not finite: the owner must reset
    bool evaluated = false; ///< true when the rates at the result were written (the solve converged)
};

/** Result of one implicit stage solve. */
struct CircuitStep
{
    CircuitNodes nodes;      ///< the last iterate; always finite
    bool finite = true;      ///< false when a residual or Newton update was not finite: the owner must reset
    bool evaluated = false;  ///< true when atNodes holds the rates at nodes (the solve converged)
    CircuitEvaluation atNodes;
};

/** The switch between the amplifier output and the hold capacitor: an NMOS and a PMOS in parallel,
    gates at +12 V and -12 V, whose thresholds rise with the body effect as vMid nears a supply. */
SwitchConductance analogSwitchConductance (double vMid, bool switchOn) noexcept;

/** Time derivatives (V/s) of the five nodes for a DAC current drawn from the summing node. */
CircuitNodes circuitDerivatives (const CircuitNodes& nodes,
                                 double dacCurrent,
                                 double dacCapacitance,
                                 bool switchOn,
                                 double slewFactor,
                                 const CircuitComponents& comp) noexcept;

/** The terms of the node equations that stay fixed for one DAC state. */
CircuitCoefficients circuitCoefficients (double dacCurrent,
                                         double dacCapacitance,
                                         bool switchOn,
                                         double slewFactor,
                                         const CircuitComponents& comp) noexcept;

/** The same terms for another DAC state, the components' and the op-amp's terms taken from fixed
    (worked out by the full form for the same components and slew factor): equal, bit for bit, to
    circuitCoefficients with the full argument list. */
CircuitCoefficients circuitCoefficients (const CircuitCoefficients& fixed, double dacCurrent, double dacCapacitance, bool switchOn) noexcept;

/** The node rates at y; the same values circuitDerivatives returns for the same state. */
CircuitEvaluation evaluateCircuit (const CircuitNodes& y, const CircuitCoefficients& k) noexcept;

/** solveCircuitStep for a state whose coefficients are already known. atGuess, when given, must be
    evaluateCircuit (guess, k): the solve then starts from it instead of evaluating the guess again.
    When the solve converges, the result carries the rates at its nodes. */
CircuitStep solveCircuitStep (const CircuitNodes& guess,
                              const CircuitEvaluation* atGuess,
                              const CircuitNodes& rhs,
                              double h,
                              const CircuitCoefficients& k) noexcept;

/** solveCircuitStep writing its result straight into the owner's records: the last iterate to
    nodes and, when the solve converged, the rates there to atNodes (left alone otherwise). The
    inputs are read before anything is written, so nodes and atNodes may be the guess's own. */
CircuitStepStatus solveCircuitStepInPlace (CircuitNodes& nodes,
                                           CircuitEvaluation& atNodes,
                                           const CircuitNodes& guess,
                                           const CircuitEvaluation* atGuess,
                                           const CircuitNodes& rhs,
                                           double h,
                                           const CircuitCoefficients& k) noexcept;

/** The terms of a stage solve with step coefficient h that stay fixed for one set of coefficients:
    only the components, the slew limit, the DAC's capacitance and h enter them, so an owner may
    keep them while those stay. */
CircuitStageConstants circuitStageConstants (const CircuitCoefficients& k, double h) noexcept;

/** The builds of the stage solve: one for the baseline instruction set and, where this build and
    the processor have AVX-512, one whose 32 registers hold the iterate and the stage's terms that
    the baseline's 16 spill to the stack on the chain of every update. Both run the same
    operations, none fused, so they give the same bits. */
enum class CircuitSolveBuild : uint8_t
{
    baseline,
    wide
};

/** The wide build where this build and processor have it, else the baseline. */
CircuitSolveBuild fastestCircuitSolveBuild() noexcept;

/** solveCircuitStepInPlace with the stage's fixed terms already known (stage must be
    circuitStageConstants (k, h)), in the given build; the wide build runs only where
    fastestCircuitSolveBuild gives it, the baseline otherwise. Gives the same bits as the form
    that works the terms out. */
CircuitStepStatus solveCircuitStepInPlace (CircuitNodes& nodes,
                                           CircuitEvaluation& atNodes,
                                           const CircuitNodes& guess,
                                           const CircuitEvaluation* atGuess,
                                           const CircuitNodes& rhs,
                                           double h,
                                           const CircuitCoefficients& k,
                                           const CircuitStageConstants& stage,
                                           CircuitSolveBuild build) noexcept;

/** Solves y - h * circuitDerivatives(y) = rhs by damped Newton iteration from guess (at most five
    updates, nodes held within +-18 V). Stops at once and reports finite = false when a residual or
    an update is not finite; the returned nodes are then the last finite iterate, or all zero. */
CircuitStep solveCircuitStep (const CircuitNodes& guess,
                              const CircuitNodes& rhs,
                              double h,
                              double dacCurrent,
                              double dacCapacitance,
                              bool switchOn,
                              double slewFactor,
                              const CircuitComponents& comp) noexcept;

/** Derivatives together with their Jacobian dF/dy (row = node equation, column = node). */
CircuitNodes circuitDerivativesWithJacobian (const CircuitNodes& nodes,
                                             double dacCurrent,
                                             double dacCapacitance,
                                             bool switchOn,
                                             double slewFactor,
                                             const CircuitComponents& comp,
                                             std::array<std::array<double, 5>, 5>& jacobian) noexcept;

} // namespace quillmarsh::tz48
