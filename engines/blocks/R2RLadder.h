#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The converters' 12-bit current-output R-2R ladder, resistor by resistor.

    Node k (0..10) meets bit k's source through leg k, node 0 goes to ground through the
    termination, node k to node k + 1 through series resistor k, and node 10 into the virtual
    ground of the output amplifier through series resistor 10. The MSB leg runs from bit 11's
    source straight into the virtual ground. */
struct R2RLadder
{
    static constexpr double nominalSeries = 10000.0;
    static constexpr double nominalLeg = 20000.0;

    std::array<double, 11> series { nominalSeries, nominalSeries, nominalSeries, nominalSeries, nominalSeries, nominalSeries,
                                    nominalSeries, nominalSeries, nominalSeries, nominalSeries, nominalSeries };
    std::array<double, 12> legs { nominalLeg, nominalLeg, nominalLeg, nominalLeg, nominalLeg, nominalLeg,
                                  nominalLeg, nominalLeg, nominalLeg, nominalLeg, nominalLeg, nominalLeg };
    double termination = nominalLeg;

    /** The ladder with relative mismatches: series 0..10 from draws 0..10, legs 0..11 from draws
        12..23 and the termination from draw 24 (draw 11 is unused). Reads 25 draws. */
    static R2RLadder withMismatch (const double* mismatch) noexcept;

    /** Output of a 10 kOhm transimpedance stage for each bit with that bit's source at 1 V and all
        other sources at 0 V; exactly 2^(k - 12) for bit k of the nominal ladder. */
    std::array<double, 12> bitWeights() const noexcept;
};

/** Fills count relative mismatch draws, uniform in [-width, width), in groups: draw j of group g
    is SplitMix64 draw j of the state base + g x groupStride. */
void fillLadderMismatch (double* out, int count, int groupSize, uint64_t base, uint64_t groupStride, double width) noexcept;

} // namespace quillmarsh::tz48
