#pragma once

// The buffers a host may hand over for the plug-in's eighteen output channels (the main pair, then
// eight direct pairs, in the order the processor's buffer and the plug-in formats count them): each
// channel its own memory, or the direct channels on the main pair's memory, on one buffer the host
// keeps for the outputs it does not use, or on the input's; whole, or overlapping only part of it.
// The layout tests of the processor and of each plug-in format play the same pads in the same
// layouts and hold them to the same tolerance.

namespace tz48test::hostbuffers
{

inline constexpr double rate = 48000.0;
inline constexpr int blockSize = 256;
inline constexpr int blocksPerNote = 24; // an eighth of a second: every pad's attack and its loudest part

inline constexpr int numChannels = 18; // the main pair and eight direct pairs
inline constexpr int hostScratch = numChannels; // the memory channel the host keeps for itself
inline constexpr int memoryChannels = numChannels + 1;

// The converter model's own noise: a peak differs by less than this between two renders of one note.
inline constexpr double converterNoise = 3.0e-3;

// What a host leaves in memory it hands over for output: a channel that still holds it afterwards
// was never written.
inline constexpr float hostLeftovers = 1234.5f;

/** Where the host points each output channel. */
enum class Channels
{
    separate,           // every channel its own memory
    directsOnMain,      // direct lefts on the main left, direct rights on the main right
    directsOnOne,       // all sixteen direct channels on the host's one scratch buffer
    directsOnInput,     // all sixteen direct channels on the input's left channel
    directLeftsOnMain,  // direct lefts on the main left, direct rights their own memory
    directsOverlapOne,  // the sixteen direct channels cut from one buffer of the host's, each
                        // starting overlapStep samples after the one before it
    directsOverlapMain, // each direct pair over the main pair, starting pad * overlapStep samples in
};

// How far apart overlapping channels start; they overlap partly, never at the same address.
inline constexpr int overlapStep = 8;

// Samples of host memory per memory channel: a block and room for the furthest overlapping start.
inline constexpr int memoryLength = blockSize + 16 * overlapStep;

/** Where in its memory channel output channel `ch` starts, in samples. */
constexpr int memoryOffsetOf (Channels c, int ch) noexcept
{
    if (ch < 2)
        return 0;
    if (c == Channels::directsOverlapOne)
        return (ch - 2) * overlapStep;
    if (c == Channels::directsOverlapMain)
        return (ch / 2) * overlapStep;
    return 0;
}

/** Whether the layout lets channels share only part of their memory. */
constexpr bool overlapsPartly (Channels c) noexcept
{
    return c == Channels::directsOverlapOne || c == Channels::directsOverlapMain;
}

/** The memory channel output channel `ch` is pointed at. Memory channel c is the channel's own
    memory; `inputLeft` is the memory of the input's left channel (0 when the main pair is in place
    over the input, as it always is for processBlock). */
constexpr int memoryChannelOf (Channels c, int ch, int inputLeft = 0) noexcept
{
    switch (c)
    {
        case Channels::separate: return ch;
        case Channels::directsOnMain: return ch % 2;
        case Channels::directsOnOne: return ch < 2 ? ch : hostScratch;
        case Channels::directsOnInput: return ch < 2 ? ch : inputLeft;
        case Channels::directLeftsOnMain: return ch % 2 == 0 ? 0 : ch;
        case Channels::directsOverlapOne: return ch < 2 ? ch : hostScratch;
        case Channels::directsOverlapMain: return ch % 2;
    }
    return ch;
}

/** The memory channel that only direct channels share (so it must carry the first pad on it,
    pad 1), or -1 when the layout has none. */
constexpr int directsOnlyBufferOf (Channels c, int inputLeft = 0) noexcept
{
    if (c == Channels::directsOnOne || c == Channels::directsOverlapOne)
        return hostScratch;
    if (c == Channels::directsOnInput && inputLeft >= 2)
        return inputLeft;
    return -1;
}

} // namespace tz48test::hostbuffers
