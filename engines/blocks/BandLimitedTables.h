#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** Taps per row of a band-limited transition table. */
inline constexpr int bandLimitedTaps = 16;

/** Phase rows of a band-limited transition table (one extra row closes the interpolation). */
inline constexpr int bandLimitedRows = 257;

/** 257 rows x 16 taps; row r holds the kernel of a transition r/256 of a sample after tap 7. */
using BandLimitedTable = std::array<std::array<float, bandLimitedTaps>, bandLimitedRows>;

/** The 64-entry correction ring of a reconstructed DAC output, indexed by a running sample counter. */
using TransitionRing = std::array<double, 64>;

/** Mask that turns a running sample counter into a TransitionRing index. */
inline constexpr uint32_t transitionRingMask = 63;

/** Band-limited unit impulse: a Kaiser-windowed sinc (cutoff 0.42 of the rate) normalised to unit area. */
extern const BandLimitedTable blitKernel;

/** Band-limited unit step minus the naive step that switches between taps 7 and 8. */
extern const BandLimitedTable blepResidual;

/** Band-limited unit-slope ramp minus the naive ramp starting at the transition. */
extern const BandLimitedTable blampResidual;

/** Adds amount x the row of table interpolated at phase (0..1) into ring[start .. start + 15]. */
void addPolyphaseKernel (TransitionRing& ring, uint32_t start, double phase, double amount,
                         const BandLimitedTable& table) noexcept;

/** Lets addPolyphaseKernel form and add its taps in AVX-512 lanes where the processor has them
    (the default) or keeps the portable loops, for every caller; both leave the ring bit for bit alike. */
void allowPolyphaseKernelLanes (bool allowed) noexcept;

/** Writes the band-limited corrections of one DAC level change at fraction (0..1) of sample
    position: a step, or a slew-limited ramp, plus an optional glitch impulse of glitchArea x glitchScale.
    Non-finite levels or fraction write nothing. */
void insertDacTransition (TransitionRing& ring, uint32_t position, double fraction, double previousLevel,
                          double newLevel, double glitchArea, double slewPerSample, double glitchScale) noexcept;

} // namespace quillmarsh::tz48
