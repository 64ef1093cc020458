#pragma once

// The OTA filter model and the converter output circuit's stage solve as they were before their
// current starting guess and arithmetic (copies in engines/reference/newton), built in a namespace of
// their own and reached through plain values only.

#include "engines/SolverEquivalence.h"

#include <array>

namespace quillmarsh::newtonreference
{

/** solverequivalence::runVcf over the earlier model, which started each sample from the last four
    solutions extrapolated by a cubic. */
solverequivalence::VcfRun runVcf (const solverequivalence::VcfCase& c);

/** One implicit stage y - h f(y) = rhs solved by the earlier stage solve. */
struct StageSolve
{
    std::array<double, 5> nodes;
    bool finite;
};

StageSolve solveStage (const std::array<double, 5>& guess,
                       const std::array<double, 5>& rhs,
                       double h,
                       double dacCurrent,
                       double dacCapacitance,
                       bool switchOn,
                       double slewFactor,
                       const std::array<double, 11>& components);

} // namespace quillmarsh::newtonreference
