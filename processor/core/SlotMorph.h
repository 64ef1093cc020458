#pragma once

#include "engines/EngineParams.h"

namespace quillmarsh::tz48
{

/** Geometric blend of two frequencies, each held to 20..60000 Hz; t is not clamped. */
double logInterpolate (double a, double b, double t) noexcept;

/** The Arena morph from the active slot's settings a toward the reference slot's b.

    Continuous settings blend (frequencies geometrically), switches, the unit seed and the
    sequencer settings stay a's. t is clamped to 0..1; up to 1e-6 the result is a unchanged. */
EngineParams morphEngineParams (const EngineParams& a, const EngineParams& b, double t) noexcept;

} // namespace quillmarsh::tz48
