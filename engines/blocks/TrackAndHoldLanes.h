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

    /** Steps the holds in vector lanes when the processor has them (the default: all eight in one
        register with AVX-512 unless wide is off, four with AVX2) or in the portable ones; every
        path holds alike. */
    void setVectorPath (bool enabled, bool wide = true) noexcept;

    /** A lane's held signal at a position 0..1 between the values written four and three samples ago. */
    double readHeld (int lane, double fraction, double tolerance) const noexcept
    {
        return trackAndHoldDetail::readHeld (history[static_cast<size_t> (lane) & 7u], historyCount, fraction,
                                             tolerance);
    }

private:
    /** The step of every lane when all of them track at the capped bandwidth, writing y; false,
        changing nothing, when one does not. */
    bool holdCapped (const double x[numLanes], double* y, double tolerance) noexcept;

    double rate = 192000.0;
    double cappedTrackLimit = 0.0;
    double cappedTrackGain = 0.0;
    std::array<double, numLanes> held {};
    std::array<std::array<double, 8>, numLanes> history {};
    uint32_t historyCount = 0;
    bool vectorPath = false;
    bool wideVectorPath = false;
};

} // namespace quillmarsh::tz48
