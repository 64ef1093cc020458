#pragma once

#include "engines/blocks/RandomStreamLanes.h"
#include "engines/blocks/SarSubDac.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The conversion half of eight successive-approximation converters that take turns, kept lane by
    lane: each lane converts exactly as a SarConverter seeded alike, with its own mismatched
    sub-DAC, comparator memory and comparator noise. The lanes' noise streams are drawn ahead
    together, a few conversions at a time; nothing else reads those streams, so every conversion
    still takes the same draws in the same order. */
class SarConverterLanes
{
public:
    static constexpr int numLanes = 8;

    SarConverterLanes() noexcept;

    /** One seed per lane (as SarConverter::prepare takes it): builds the stock ladders (tolerance 1,
        no trim) and clears the lanes with reseeding. */
    void prepare (const std::array<uint64_t, numLanes>& seeds) noexcept;

    /** Clears the comparators' memories; with reseed the noise restarts from the seeds. */
    void reset (bool reseed) noexcept;

    /** SarConverter::rebuildLadder for every lane. */
    void rebuildLadders (double tolerance, double msbTrim) noexcept;

    /** SarConverter::convert on one lane, at once; the lane must have no queued conversion. */
    uint16_t convert (int lane, double x, double tolerance, double noise) noexcept;

    /** SarConverter::convert on one lane, decided at the next decideQueued together with the other
        lanes' queued conversions (the trial noise is drawn now). A lane queues one at a time. */
    void queue (int lane, double x, double tolerance, double noise) noexcept;

    /** Whether a lane has a conversion waiting for decideQueued. */
    bool isQueued (int lane) const noexcept { return ((queuedLanes >> (lane & 7)) & 1u) != 0; }

    /** Decides every queued conversion, their trials interleaved; codes[lane] takes each lane's
        code. Returns the lanes decided, one bit per lane. */
    uint32_t decideQueued (std::array<uint16_t, numLanes>& codes) noexcept;

    /** Draws the noise in vector lanes when the processor has them (the default: all eight in one
        register with AVX-512 unless wide is off, four with AVX2) or in the portable ones. */
    void setVectorPath (bool enabled, bool wide = true) noexcept { streams.setVectorPath (enabled, wide); }

private:
    static constexpr int trialsPerConversion = 12;
    static constexpr int batch = 4 * trialsPerConversion;      // values drawn per lane at a time
    static constexpr uint32_t queueSize = 128;           // a power of two above batch + trialsPerConversion
    static constexpr uint32_t queueMask = queueSize - 1;

    void drawAhead() noexcept;
    void prepareConversion (SarSubDac::Conversion& c, std::size_t lane, double x, double tolerance, double noise) noexcept;

    std::array<uint64_t, numLanes> seeds {};
    std::array<SarSubDac, numLanes> subDacs {};
    std::array<double, numLanes> lastDecision {};
    RandomStreamLanes streams;
    // Each lane's drawn values not yet taken, oldest at `first`.
    std::array<std::array<double, queueSize>, numLanes> aheadValues {};
    std::array<uint32_t, numLanes> first {};
    std::array<uint32_t, numLanes> queued {};
    alignas (32) double drawn[batch * numLanes] {};
    std::array<SarSubDac::Conversion, numLanes> queuedConversions {};
    uint32_t queuedLanes = 0;
};

} // namespace quillmarsh::tz48
