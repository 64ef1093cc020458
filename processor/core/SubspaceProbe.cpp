#include "processor/core/SubspaceProbe.h"

// ADAPTER: the QM03 engine class is not in the tree yet. Once engines/QM03_Overtonia12Engine.h exists,
// include it here and replace the body below by a read of its `subspaceEnergy` values:
//     const auto& qm03 = static_cast<const engines::QM03_Overtonia12Engine&> (engine); // type checked by engineId
//     for (size_t k = 0; k < energies.size(); ++k) energies[k] = <qm03's subspaceEnergy k>;
//     return true;
// Until then the telemetry shows the peak-based substitute for every engine.

namespace quillmarsh::tz48
{

bool readSubspaceEnergies (const ITz48Engine& engine, std::array<double, 5>& energies) noexcept
{
    if (engine.engineId() != engineQM03)
        return false;
    (void) energies;
    return false;
}

} // namespace quillmarsh::tz48
