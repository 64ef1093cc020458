/*
 * Turns an engine type number into a newly built engine, returned through a std::unique_ptr that
 * the caller owns. A single switch picks the class by value, and any number without a case of its
 * own falls to the default and gets the QM01 engine. No input yields a null pointer:
 * std::make_unique either returns an object or throws.
 */
#include "engines/EngineFactory.h"

#include "engines/E01_NaiveHostCrushEngine.h"
#include "engines/E02_FracHostBiquadEngine.h"
#include "engines/E03_StaticIrCrushEngine.h"
#include "engines/E04_VolterraKernelEngine.h"
#include "engines/E05_RtNeuralGruEngine.h"
#include "engines/E06_Oversampled16xEngine.h"
#include "engines/E07_BehavioralStripEngine.h"
#include "engines/E08_StaticInlLutEngine.h"
#include "engines/E09_IdealBlepZohEngine.h"
#include "engines/E10_CycleExactBusEngine.h"
#include "engines/E11_FixedStepMnaNaiveEngine.h"
#include "engines/E12_FixedPointRtlSimEngine.h"
#include "engines/QM01_Tickloom12Engine.h"
#include "engines/QM02_Waferfen12Engine.h"
#include "engines/QM03_Overtonia12Engine.h"

namespace quillmarsh::tz48
{

std::unique_ptr<ITz48Engine> createEngine (uint8_t type)
{
    // Case order does not affect matching, so engineE01 after engineE12 is still found by value;
    // two equal type constants would fail to compile.
    switch (type)
    {
        case engineE02: return std::make_unique<engines::E02_FracHostBiquadEngine>();
        case engineE03: return std::make_unique<engines::E03_StaticIrCrushEngine>();
        case engineE04: return std::make_unique<engines::E04_VolterraKernelEngine>();
        case engineE05: return std::make_unique<engines::E05_RtNeuralGruEngine>();
        case engineE06: return std::make_unique<engines::E06_Oversampled16xEngine>();
        case engineE07: return std::make_unique<engines::E07_BehavioralStripEngine>();
        case engineE08: return std::make_unique<engines::E08_StaticInlLutEngine>();
        // E09's constructor runs prepare at the default working rate, so the engine can process at
        // once; a later prepare sets the host's real rate.
        case engineE09: return std::make_unique<engines::E09_IdealBlepZohEngine>();
        case engineE10: return std::make_unique<engines::E10_CycleExactBusEngine>();
        case engineE11: return std::make_unique<engines::E11_FixedStepMnaNaiveEngine>();
        case engineE12: return std::make_unique<engines::E12_FixedPointRtlSimEngine>();
        case engineE01: return std::make_unique<engines::E01_NaiveHostCrushEngine>();
        case engineQM02: return std::make_unique<engines::QM02_Waferfen12Engine>();
        case engineQM03: return std::make_unique<engines::QM03_Overtonia12Engine>();
        // Type 12 and every number past the table build the first of the maker's engines.
        default: return std::make_unique<engines::QM01_Tickloom12Engine>();
    }
}

} // namespace quillmarsh::tz48
