#pragma once

#include <cstdint>

namespace quillmarsh::tz48
{

/** The four-pole state-variable filter of a digital filter chip: two cascaded two-pole stages with
    2.14 fixed-point coefficients and 1.17 samples saturated to 20 bits at every step. */
class TvfFixedPointSvf
{
public:
    /** Clears the stage states; the coefficients stay. */
    void reset() noexcept;

    /** One sample at sampleRate (floored at 8000 Hz): cornerHz limited to 35 Hz .. 0.36 x rate, resonance 0..1. */
    double process (double x, double cornerHz, double resonance, double sampleRate) noexcept;

    /** The frequency coefficient in use (2.14 fixed point). */
    int64_t frequencyCoefficient() const noexcept { return f; }

    /** The damping coefficient in use (2.14 fixed point). */
    int64_t dampingCoefficient() const noexcept { return q; }

private:
    void updateCoefficients (double cutoffHz, double resonance, double rate) noexcept;

    double lastCutoff = 0.0, lastResonance = 0.0, lastRate = 0.0;
    int64_t f = 0, q = 0;
    int64_t lp1 = 0, bp1 = 0, lp2 = 0, bp2 = 0;
};

} // namespace quillmarsh::tz48
