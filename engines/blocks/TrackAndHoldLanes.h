#pragma once

#include "engines/blocks/TrackAndHoldCurve.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The track-and-hold of eight converters that sample together, kept lane by lane: each lane holds
    and reads exactly as a SarConverter's own trackAndHold and readHeld with that lane's input. */
class TrackAndHoldLanes
{
public:
    static constexpr int numLanes = 8;

    TrackAndHoldLanes() noexcept;

    /** Working rate (floored at 8 kHz); clears every lane. */
    void prepare (double sampleRate) noexcept;

    /** Clears every lane's hold and history. */
    void reset() noexcept;

    /** One working-rate sample into every lane's hold. */
    void process (const double x[numLanes], double tolerance) noexcept;

    /** A lane's held signal at a position 0..1 between the values written four and three samples ago. */
    double readHeld (int lane, double fraction, double tolerance) const noexcept
    {
        return trackAndHoldDetail::readHeld (history[static_cast<size_t> (lane) & 7u], historyCount, fraction,
                                             tolerance);
    }

private:
    double rate = 192000.0;
    double cappedTrackLimit = 0.0;
    double cappedTrackGain = 0.0;
    std::array<double, numLanes> held {};
    std::array<std::array<double, 8>, numLanes> history {};
    uint32_t historyCount = 0;
};

} // namespace quillmarsh::tz48
