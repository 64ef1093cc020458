// Reference copy: the converter output circuit's engine and interface as they were before the
// solves handed the rates at their results on (see PreviousCircuitSolvers.h for the solver).

#pragma once

#include <array>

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

/** Result of one implicit stage solve. */
struct CircuitStep
{
    CircuitNodes nodes;  ///< the last iterate; always finite
    bool finite = true;  ///< false when a residual or Newton update was not finite: the owner must reset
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
