#pragma once

#include "engines/EngineParams.h"

#include <cmath>

namespace quillmarsh::tz48
{

/** A gain set in decibels, clamped to -96..48 dB, converted only when the setting moved. */
class DecibelGain
{
public:
    /** Linear gain of a setting in dB; a setting that is not finite counts as 0 dB. */
    double gainFor (double dB) noexcept
    {
        if (dB != lastDb)
        {
            lastDb = dB;
            gain = std::pow (10.0, clampFinite (dB, -96.0, 48.0, 0.0) / 20.0);
        }
        return gain;
    }

private:
    // The pair starts consistent (0 dB is unity), so the first call needs no special case.
    double lastDb = 0.0;
    double gain = 1.0;
};

} // namespace quillmarsh::tz48
