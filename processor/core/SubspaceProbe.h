#pragma once

#include "engines/ITz48Engine.h"

#include <array>

namespace quillmarsh::tz48
{

/** The smoothed energies of the five converter components (clean, sinc, fold, quant, glitch) that the
    QM03 engine keeps. Returns false and leaves `energies` alone for any other engine. */
bool readSubspaceEnergies (const ITz48Engine& engine, std::array<double, 5>& energies) noexcept;

} // namespace quillmarsh::tz48
