#pragma once

#include <cstdint>

namespace quillmarsh::tz48
{

/** The resonant low-pass biquad of a digital filter chip: 4.12 fixed-point coefficients, a 17-bit
    input word, transposed direct form II with 64-bit accumulators and an arithmetic shift. */
class YmFixedPointBiquad
{
public:
    /** The quantised coefficients (4.12 fixed point). */
    struct Coefficients
    {
        int64_t b0, b1, b2, a1, a2;
    };

    /** Clears the accumulator states; the coefficients stay. */
    void reset() noexcept;

    /** One sample at sampleRate (floored at 8000 Hz): cornerHz limited to 40 Hz .. 0.42 x rate,
        resonance 0..1 mapping to Q 0.55..9.05. */
    double process (double x, double cornerHz, double resonance, double sampleRate) noexcept;

    /** The coefficients in use. */
    Coefficients coefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

    /** True when the coefficients leave the chip silent (see process). */
    bool isMuted() const noexcept { return muted; }

private:
    void updateCoefficients (double cutoffHz, double resonance, double rate) noexcept;

    double lastCutoff = 0.0, lastResonance = 0.0, lastRate = 0.0;
    int64_t b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    int64_t s1 = 0, s2 = 0;
    bool muted = false;
};

} // namespace quillmarsh::tz48
