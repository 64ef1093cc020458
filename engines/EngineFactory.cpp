#include "engines/EngineFactory.h"

#include "engines/E01_NaiveHostCrushEngine.h"
#include "engines/E02_FracHostBiquadEngine.h"
#include "engines/E03_StaticIrCrushEngine.h"
#include "engines/E04_VolterraKernelEngine.h"
#include "engines/E05_RtNeuralGruEngine.h"

namespace quillmarsh::tz48
{

std::unique_ptr<ITz48Engine> createEngine (uint8_t type)
{
    switch (type)
    {
        case engineE02: return std::make_unique<engines::E02_FracHostBiquadEngine>();
        case engineE03: return std::make_unique<engines::E03_StaticIrCrushEngine>();
        case engineE04: return std::make_unique<engines::E04_VolterraKernelEngine>();
        case engineE05: return std::make_unique<engines::E05_RtNeuralGruEngine>();
        default: return std::make_unique<engines::E01_NaiveHostCrushEngine>();
    }
}

} // namespace quillmarsh::tz48
