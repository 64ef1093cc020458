// Compiled only into the reference build, where the product namespace is renamed and the changed
// blocks are the earlier algorithms of this folder.
#include "EquivalenceRunnerBuild.h"

TZ48_DEFINE_RUNNER_FACTORIES (Reference)
