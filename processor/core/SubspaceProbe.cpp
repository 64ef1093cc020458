#include "processor/core/SubspaceProbe.h"

#include "engines/QM03_Overtonia12Engine.h"

namespace quillmarsh::tz48
{

bool readSubspaceEnergies (const ITz48Engine& engine, std::array<double, 5>& energies) noexcept
{
    if (engine.engineId() != engineQM03)
        return false;

    // The type number identifies the class: only the factory builds engines, and type 14 is QM03.
    const auto& qm03 = static_cast<const engines::QM03_Overtonia12Engine&> (engine);
    const auto& source = qm03.subspaceEnergy();
    for (size_t k = 0; k < energies.size(); ++k)
        energies[k] = source[k];
    return true;
}

} // namespace quillmarsh::tz48
