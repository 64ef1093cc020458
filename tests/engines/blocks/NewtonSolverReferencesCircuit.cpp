// The earlier output circuit stage solve, compiled here with the product namespace renamed so it
// sits beside the product's own in the test binary (see NewtonSolverReferencesVcf.cpp).

#define tz48 tz48_newton_reference

#include "engines/reference/newton/engines/blocks/ConverterOutputCircuit.cpp"

#include "NewtonSolverReferences.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::newtonreference
{

StageSolve solveStage (const std::array<double, 5>& guess,
                       const std::array<double, 5>& rhs,
                       double h,
                       double dacCurrent,
                       double dacCapacitance,
                       bool switchOn,
                       double slewFactor,
                       const std::array<double, 11>& components)
{
    const tz48::CircuitNodes g { guess[0], guess[1], guess[2], guess[3], guess[4] };
    const tz48::CircuitNodes r { rhs[0], rhs[1], rhs[2], rhs[3], rhs[4] };
    const auto step = tz48::solveCircuitStep (g, r, h, dacCurrent, dacCapacitance, switchOn, slewFactor, components);
    return { { step.nodes.vSum, step.nodes.vAmp, step.nodes.vOut, step.nodes.vHold, step.nodes.vLoad }, step.finite };
}

} // namespace quillmarsh::newtonreference
