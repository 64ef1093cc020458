#pragma once

// The converter bank exactly as it stepped each voice's input stage and track-and-hold on its own,
// before the voices' front ends were stored lane-wise: the deck's output must stay bit-identical to
// it. The same source as the reference build's earlier bank, built here on the product's blocks
// (whose own equivalence is tested in tests/engines).

#include "paddeck/Tz48Tdm8ConverterBank.h"

#include "engines/EngineParams.h"
#include "engines/blocks/BandLimitedTables.h"
#include "engines/blocks/ChannelZoneFilter.h"
#include "engines/blocks/ConverterClock.h"
#include "engines/blocks/InputStage.h"
#include "engines/blocks/LadderDacTable.h"
#include "engines/blocks/Oversampler.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/SarConverter.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48::baseline
{

#include "engines/reference/shadow/paddeck/EarlierConverterBank.h"

using ConverterBank = Tz48Tdm8ConverterBank;

} // namespace quillmarsh::tz48::baseline
