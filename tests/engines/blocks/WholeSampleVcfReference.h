#pragma once

// The OTA filter model as it solved each sample whole (a copy in engines/reference/wholesample),
// built in a namespace of its own and reached through plain values only.

#include "engines/SolverEquivalence.h"

#include <vector>

namespace quillmarsh::wholesamplereference
{

/** The model as it was over a case's signal, rate, drive, corner and output, with the resonance
    given for each sample (the case's own resonance and modulation are not used). */
solverequivalence::VcfRun runVcf (const solverequivalence::VcfCase& c, const std::vector<double>& resonances);

} // namespace quillmarsh::wholesamplereference
