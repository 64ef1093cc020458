#pragma once

#include "engines/ITz48Engine.h"

#include <memory>

namespace quillmarsh::tz48
{

/** Builds a new, unprepared engine of a type number 0..14; 12 and every number above 14 build QM01.
    Never returns null. */
std::unique_ptr<ITz48Engine> createEngine (uint8_t type);

} // namespace quillmarsh::tz48
