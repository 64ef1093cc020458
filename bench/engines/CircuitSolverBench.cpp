// The output circuits' solvers and the engines that use them, previous ("old") and current ("new")
// side by side in one run.

#include "CircuitSolverBenchBody.h"
#include "engines/ITz48Engine.h"

#include <string>

namespace
{

namespace current = quillmarsh::tz48::circuitbench;
namespace previous = quillmarsh::tz48_reference::circuitbench;

using BenchFunction = void (*) (benchmark::State&);

void registerPair (const std::string& name, BenchFunction before, BenchFunction now, const std::vector<int64_t>& args)
{
    benchmark::RegisterBenchmark ((name + "/old").c_str(), before)->Args (args);
    benchmark::RegisterBenchmark ((name + "/new").c_str(), now)->Args (args);
}

const bool registered = [] {
    for (const int64_t resonance : { 8, 100 })
        for (const int64_t drive : { 1, 4 })
            registerPair ("circuitVcfSample", previous::circuitVcfSample, current::circuitVcfSample, { resonance, drive });

    for (const int64_t slew : { 5, 10 })
        registerPair ("circuitStep", previous::circuitStep, current::circuitStep, { slew });

    // Every engine on the profiles of the circuit filter (5, 6) and on profile 1; QM02 also with noise.
    for (const int64_t hw : { 1, 5, 6 })
        for (int64_t type = 0; type < quillmarsh::tz48::numEngineTypes; ++type)
            registerPair ("circuitEngines", previous::engineThroughput, current::engineThroughput, { type, hw, 0 });
    for (const int64_t hw : { 1, 5, 6 })
        for (const int64_t type : { 10, 13 })
            registerPair ("circuitEngines", previous::engineThroughput, current::engineThroughput, { type, hw, 1 });
    return true;
}();

} // namespace
