// The equivalence runners and the previous circuit solvers, compiled into the reference build of
// the engines (tz48 renamed to tz48_reference, the old OTA filter header found first).

#include "engines/reference/PreviousCircuitSolvers.h"
#include "engines/SolverEquivalenceRunners.h"
