/*
 * Expands the shared runner-factory macro for Product, mirroring the Reference build's expansion.
 */
#include "EquivalenceRunnerBuild.h"

TZ48_DEFINE_RUNNER_FACTORIES (Product)
