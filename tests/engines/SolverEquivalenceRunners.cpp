// The equivalence runners over the product's solvers.
#include "SolverEquivalenceRunners.h"
