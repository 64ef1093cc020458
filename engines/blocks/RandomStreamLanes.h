#pragma once

#include <cstdint>

namespace quillmarsh::tz48
{

/** Eight xoshiro256++ noise streams stepped together, their state words stored lane by lane: each
    lane draws exactly what a RandomStream seeded alike draws. On a processor with AVX2 four lanes
    step in one register (all eight with AVX-512); elsewhere the lanes step one after the other through the same kernel. */
class RandomStreamLanes
{
public:
    static constexpr int numLanes = 8;

    RandomStreamLanes() noexcept;

    /** Expands a seed into one lane's state words, as RandomStream::seed does. */
    void seed (int lane, uint64_t seedValue) noexcept;

    /** Draws `count` bell-shaped values (RandomStream::nextGauss3) in every lane whose bit is set in
        laneMask, into out[n * numLanes + lane]; the other lanes keep their state (their entries are
        written over with values that are not theirs). */
    void fillGauss3 (double* out, int count, uint32_t laneMask) noexcept;

    /** Runs the vector lanes when the processor has them (the default: eight in one register with
        AVX-512 unless wide is off, four with AVX2) or the portable ones. */
    void setVectorPath (bool enabled, bool wide = true) noexcept;
    bool usesVectorPath() const noexcept { return vectorPath; }

    /** The state words of a lane, for tests. */
    uint64_t state (int lane, int word) const noexcept { return s[word & 3][lane & 7]; }

private:
    alignas (32) uint64_t s[4][numLanes] {};
    bool vectorPath = false;
    bool wideVectorPath = false; // all eight lanes in one register
};

} // namespace quillmarsh::tz48
