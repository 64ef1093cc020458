#include "engines/blocks/R2RLadder.h"

#include "engines/blocks/RandomStream.h"

namespace quillmarsh::tz48
{

R2RLadder R2RLadder::withMismatch (const double* mismatch) noexcept
{
    R2RLadder ladder;
    for (int k = 0; k < 11; ++k)
        ladder.series[static_cast<std::size_t> (k)] = nominalSeries * (1.0 + mismatch[k]);
    for (int k = 0; k < 12; ++k)
        ladder.legs[static_cast<std::size_t> (k)] = nominalLeg * (1.0 + mismatch[12 + k]);
    ladder.termination = nominalLeg * (1.0 + mismatch[24]);
    return ladder;
}

std::array<double, 12> R2RLadder::bitWeights() const noexcept
{
    // Solved by Thevenin reduction from the termination upwards. toGround[k] is the resistance
    // from node k to ground through everything below it (leg k excluded); the divider between
    // leg k and that resistance sets node k's open-circuit voltage for bit k, and each node above
    // divides it again between its own leg and the path below. Written as products over sums so
    // that the nominal ladder comes out in exact binary weights.
    std::array<double, 11> toGround {};
    std::array<double, 11> nodeResistance {};
    for (std::size_t k = 0; k < 11; ++k)
    {
        toGround[k] = k == 0 ? termination : nodeResistance[k - 1] + series[k - 1];
        nodeResistance[k] = toGround[k] * legs[k] / (toGround[k] + legs[k]);
    }

    std::array<double, 12> weights {};
    for (std::size_t k = 0; k < 11; ++k)
    {
        double v = toGround[k] / (toGround[k] + legs[k]);
        for (std::size_t j = k + 1; j < 11; ++j)
            v *= legs[j] / (toGround[j] + legs[j]);
        // The transimpedance stage's 10 kOhm times the current through the last series resistor.
        weights[k] = 10000.0 * v / (nodeResistance[10] + series[10]);
    }
    weights[11] = 10000.0 / legs[11];
    return weights;
}

void fillLadderMismatch (double* out, int count, int groupSize, uint64_t base, uint64_t groupStride, double width) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto group = static_cast<uint64_t> (i / groupSize);
        const auto draw = static_cast<uint64_t> (i % groupSize);
        out[i] = toleranceDraw (base + group * groupStride, draw, width);
    }
}

} // namespace quillmarsh::tz48
