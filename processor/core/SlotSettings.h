#pragma once

#include "engines/EngineParams.h"
#include "engines/ITz48Engine.h"

#include <cstdint>

namespace quillmarsh::tz48
{

/** One Arena slot: the engine type that plays it and the settings block handed to that engine. */
struct SlotSettings
{
    uint8_t engine = engineQM03; // engine type 0..14
    EngineParams params;
};

} // namespace quillmarsh::tz48
