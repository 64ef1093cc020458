// The circuit solver benchmarks over the previous solvers: the old model's header from
// tests/engines/reference, their definitions and the engines from the reference engines library.
#define tz48 tz48_reference
#define TZ48_PREVIOUS_CIRCUIT_SOLVERS

#include "tests/engines/reference/circuit/engines/blocks/CircuitVcfModel.h"
#include "CircuitSolverBenchBody.h"
