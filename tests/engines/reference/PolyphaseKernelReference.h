#pragma once

// Adding a band-limited kernel into the transition ring tap by tap through the ring mask; kept as
// the reference the product's straight-run addition must match bit for bit.

#include "engines/blocks/BandLimitedTables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quillmarsh::tz48::reference
{

inline void addPolyphaseKernel (TransitionRing& ring, uint32_t start, double phase, double amount,
                               const BandLimitedTable& table) noexcept
{
    if (! (std::abs (amount) >= 1.0e-15) || ! std::isfinite (amount) || ! std::isfinite (phase))
        return;

    const double e = (phase < 0.0 ? 0.0 : (phase > 1.0 ? 1.0 : phase)) * 256.0;
    const int rowIndex = std::min (static_cast<int> (e), 255);
    const auto frac = static_cast<float> (e - rowIndex);
    const auto& row = table[static_cast<size_t> (rowIndex)];
    const auto& next = table[static_cast<size_t> (rowIndex + 1)];

#pragma GCC unroll 16
    for (uint32_t k = 0; k < static_cast<uint32_t> (bandLimitedTaps); ++k)
    {
        const float tap = row[k] + (next[k] - row[k]) * frac;
        ring[(start + k) & transitionRingMask] += static_cast<double> (tap) * amount;
    }
}

} // namespace quillmarsh::tz48::reference
