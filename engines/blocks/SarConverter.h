#pragma once

#include "engines/EngineParams.h"
#include "engines/blocks/RandomStream.h"
#include "engines/blocks/SarSubDac.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** A 12-bit successive-approximation converter with its track-and-hold.

    The hold switch's resistance grows with the signal; the held value is read between samples
    by interpolation; twelve bit trials compare it against a current-output R-2R sub-DAC whose
    resistors carry per-unit mismatch, while the reference droops with the weight under trial,
    the comparator drifts a little per trial, adds noise and leans towards its last decision.

    A fresh converter is already prepared at 192 kHz with the default unit seed. */
class SarConverter
{
public:
    SarConverter() noexcept;

    /** Working rate (floored at 8 kHz) and seed; builds the stock ladder (tolerance 1, no trim)
        and clears the state with reseeding. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the hold and its history; with reseed the comparator noise restarts from the seed. */
    void reset (bool reseed) noexcept;

    /** Rebuilds the bit weights for a component tolerance and an MSB trim in LSB; does nothing
        when neither moved by 1e-9 or more. A non-finite value counts as the stock setting. */
    void rebuildLadder (double tolerance, double msbTrim) noexcept;

    /** One working-rate sample into the hold. */
    void trackAndHold (double x, double tolerance) noexcept;

    /** The held signal at a position 0..1 between the values written four and three samples ago. */
    double readHeld (double fraction, double tolerance) const noexcept;

    /** A 12-bit offset-binary code 0..4095 for an input on the bipolar scale -1..1. */
    uint16_t convert (double x, double tolerance, double noise) noexcept;

    /** Weights of bits 0..11 of the sub-DAC (bit 11 the MSB), full scale 1. */
    const std::array<double, 12>& bitWeights() const noexcept { return subDac.bitWeights(); }

    /** The working rate in Hz. */
    double sampleRate() const noexcept { return rate; }

    /** The comparator's noise stream; owners also draw their dither from it. */
    RandomStream comparatorNoise;

private:
    void updateTrackLimit() noexcept;

    double rate = 192000.0;
    uint64_t seed = defaultUnitSeed;
    // The switch's widest bandwidth is capped; up to this signal factor the cap holds, and the
    // hold's gain at the cap is kept so the sample needs no divisions.
    double cappedTrackLimit = 0.0;
    double cappedTrackGain = 0.0;
    std::array<double, 8> history {};
    uint32_t historyCount = 0;
    double held = 0.0;
    double lastDecision = 1.0;
    SarSubDac subDac;
};

} // namespace quillmarsh::tz48
