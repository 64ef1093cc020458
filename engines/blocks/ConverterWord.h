#pragma once

#include <cstdint>

namespace quillmarsh::tz48
{

/** One stored conversion: the machine's own code, its value on the 16-bit scale and the
    12-bit offset-binary word that drives the DAC (2048 is mid-scale). */
struct SampleWord
{
    uint16_t code = 2048;
    int32_t value = 0;
    uint16_t word = 2048;
};

/** The word an empty memory plays: mid-scale, value 0. */
inline constexpr SampleWord neutralSampleWord { 2048, 0, 2048 };

/** Stores a conversion the way the emulated machine stored it.

    encoderKind 0 and 1 keep the linear SAR code; 2 is floating-point 12-bit, 3 is 8-bit
    segment companding, 4 is predictive 8-bit companding whose predictor is deltaState (owned
    by the caller, one per converter path), 5 is floating-point 13-bit; any other kind stores
    the neutral word. code12 is read by kinds 0 and 1, sample16 by kinds 2 to 5. */
SampleWord encodeConverterWord (double& deltaState, uint8_t encoderKind, uint16_t code12, int32_t sample16) noexcept;

} // namespace quillmarsh::tz48
