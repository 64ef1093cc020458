#pragma once

#include "engines/EngineParams.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** One unit's 12-bit R-2R DAC, precomputed per word.

    For each of the 4096 words: the ladder's load capacitance and the coefficients of the two-pole
    filter through which the output settles at that word; plus the bit weights (with resistor
    mismatch, a continuous bit-depth taper and an MSB trim) from which `levelOf` sums a word's
    output level as it is played, and the per-nibble weight sums from which the engines size carry
    glitches. `settle` runs the per-word settling sample by sample.

    The load and settling tables depend only on the tolerance (and the rate), so a rebuild that
    moves only the bit depth or the trim (as modulation does every few samples) refreshes the
    weights and glitch tables alone, with the same values a full rebuild gives. A fresh table is already prepared at 192 kHz with
    the default unit seed. */
class LadderDacTable
{
public:
    LadderDacTable() noexcept;

    /** Working rate (floored at 8 kHz) and mismatch seed; forgets the last rebuild inputs, builds
        the stock table (tolerance 1, 12 bits, no trim) and clears the settling state. */
    void prepare (double sampleRate, uint64_t seed) noexcept;

    /** Clears the settling filter. */
    void reset() noexcept;

    /** Rebuilds for a component tolerance, a bit depth (4..16) and an MSB trim in LSB; does
        nothing when none moved by 1e-9 or more. A non-finite value counts as the stock setting. */
    void rebuild (double tolerance, double bits, double msbTrim) noexcept;

    /** One working-rate sample of the DAC output through the settling of the given word;
        amount is the per-profile settling scale. */
    double settle (double dacLevel, uint16_t word, double amount) noexcept;

    /** The working rate in Hz. */
    double sampleRate() const noexcept { return rate; }

    // The tables the engines' kernels read directly; only rebuild writes them.

    /** Effective bit weights after mismatch, taper and trim (bit 11 the MSB). */
    std::array<double, 12> weight {};
    /** Ladder load capacitance per word in pF (111 at zero tolerance). */
    std::array<float, 4096> loadPf {};
    /** Per-nibble weight sums for carry glitches: rows 0..2 the switching-on energy of bits
        0..3, 4..7 and 8..11, rows 3..5 the switching-off energy of the same nibbles. */
    std::array<std::array<double, 16>, 6> glitch {};

    /** DAC output of a word (its low 12 bits), -1..+1: the weights of its set bits summed from
        bit 0 upwards, in single precision as a stored table would hold it. */
    float levelOf (uint16_t word) const noexcept
    {
        // The low nibble's partial sums are kept; the upper bits add on in ascending order. A clear
        // bit adds an exact zero, which leaves the sum unchanged, so no branch is needed.
        const uint32_t w = word & 0xFFFu;
        double sum = lowNibbleSum[w & 15u];
        for (uint32_t b = 4; b < 12; ++b)
            sum += ((w >> b) & 1u) != 0 ? weight[b] : 0.0;
        return static_cast<float> (2.0 * sum - 1.0);
    }

private:
    void rebuildToleranceTables (double tolerance) noexcept;
    void rebuildWordLevels (double bits, double msbTrim) noexcept;

    double rate = 192000.0;
    double period = 1.0 / 192000.0;
    uint64_t seed = defaultUnitSeed;
    double lastTolerance = -1.0;
    double lastBits = -1.0;
    double lastTrim = -999.0;
    // Sums of the weights of bits 0..3 for every low-nibble pattern, in ascending bit order.
    std::array<double, 16> lowNibbleSum {};
    std::array<float, 4096> settleA1 {};
    std::array<float, 4096> settleA2 {};
    std::array<float, 4096> settleA3 {};
    double settleIc1 = 0.0;
    double settleIc2 = 0.0;

    // Untapered bit weights of the current tolerance, kept so that a bit-depth or trim change
    // does not solve the ladder and rebuild the settling tables again.
    std::array<double, 12> ladderWeight {};
    bool toleranceTablesValid = false;
};

} // namespace quillmarsh::tz48
