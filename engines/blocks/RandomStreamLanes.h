#pragma once

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** A xoshiro256 stream's state a fixed number of draws later. The generator's step is linear in
    the bits of its state, so any number of steps is one linear map: column i holds where state bit
    i goes, and a state jumps ahead by the sum (exclusive or) of the columns of its set bits. */
struct RandomStreamJump
{
    std::array<std::array<uint64_t, 4>, 256> column {};

    /** The jump over a number of draws; takes a few milliseconds, so it is formed once, off the
        audio thread. */
    static RandomStreamJump over (uint64_t draws) noexcept;

    /** Moves state words (s[0] .. s[3] as RandomStream keeps them) ahead by the jump. */
    void apply (uint64_t (&state)[4]) const noexcept;
};

/** Eight xoshiro256++ noise streams stepped together, their state words stored lane by lane: each
    lane draws exactly what a RandomStream seeded alike draws. On a processor with AVX2 four lanes
    step in one register, with AVX-512 all eight; elsewhere the lanes step one after the other
    through the same kernel. */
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

    /** Moves every lane ahead by the jump's number of draws. */
    void jump (const RandomStreamJump& j) noexcept;

    /** Gives a lane the state of another lane moved ahead by the jump. */
    void placeAhead (int lane, int fromLane, const RandomStreamJump& j) noexcept;

    /** The state words of a lane, for tests. */
    uint64_t state (int lane, int word) const noexcept { return s[word & 3][lane & 7]; }

private:
    alignas (32) uint64_t s[4][numLanes] {};
    bool vectorPath = false;
    bool wideVectorPath = false; // all eight lanes in one register
};

/** One RandomStream's bell-shaped draws (nextGauss3), taken one by one in the stream's order but
    drawn ahead a block at a time: eight lanes start an eighth of a block apart and draw their
    eighths together, then jump on to the next block. Gives exactly what the stream gives. */
class RandomStreamAhead
{
public:
    static constexpr int perLane = 256;
    static constexpr int blockSize = perLane * RandomStreamLanes::numLanes;

    /** The first one in a process forms the jumps (a few milliseconds): construct off the audio thread. */
    RandomStreamAhead() noexcept;

    /** Expands a seed as RandomStream::seed does; what was drawn ahead is dropped. */
    void seed (uint64_t seedValue) noexcept;

    /** The stream's next RandomStream::nextGauss3. */
    double nextGauss3() noexcept
    {
        if (taken == static_cast<uint32_t> (blockSize))
            drawBlock();
        const uint32_t q = taken++;
        return ahead[(q % perLane) * RandomStreamLanes::numLanes + q / perLane];
    }

    /** Draws in vector lanes when the processor has them (see RandomStreamLanes::setVectorPath). */
    void setVectorPath (bool enabled, bool wide = true) noexcept { lanes.setVectorPath (enabled, wide); }

private:
    /** The jumps between the lanes and from one block to the next. */
    struct Jumps
    {
        RandomStreamJump lane;  // three draws a value, perLane values
        RandomStreamJump block; // seven lanes' worth more
    };

    void drawBlock() noexcept;

    RandomStreamLanes lanes;
    const Jumps* jumps = nullptr;
    uint32_t taken = blockSize;
    alignas (64) double ahead[blockSize] {};
};

} // namespace quillmarsh::tz48
