#pragma once

#include "engines/blocks/ConverterWord.h"

#include <array>
#include <cstdint>

namespace quillmarsh::tz48
{

/** The emulated machine's sample RAM: 65,536 words written at the sampling clock and read at
    the playback clock with a 16.16 read phase, so that a playback clock that differs from the
    sampling clock plays the recorded words faster or slower. */
class SampleMemory
{
public:
    static constexpr uint32_t size = 65536;
    static constexpr uint64_t indexMask = size - 1;

    SampleMemory() noexcept { clear(); }

    /** Every word neutral, the writer at word 8, the reader at 0, not primed. */
    void clear() noexcept;

    /** Stores one conversion. The first write after a clear also fills words 0..15 and puts the
        reader two words behind the writer. */
    void write (const SampleWord& w) noexcept;

    /** The word under the read phase, then advances the phase by step (16.16). mode is the
        profile's clock mode: 2 interpolates the value between neighbouring words. With resync,
        or at a step of exactly one word, a reader less than one or more than eight words behind
        the writer is put back two words behind it. Before the first write: the neutral word. */
    SampleWord read (uint8_t mode, uint32_t step, bool resync) noexcept;

    /** The stored word at a position (taken modulo the memory size). */
    const SampleWord& wordAt (uint64_t position) const noexcept { return words[position & indexMask]; }

    /** Write counter; its low 16 bits are the next write position. */
    uint64_t writeIndex() const noexcept { return writeCount; }

    /** 16.16 read phase; bits 16..31 are the read position. */
    uint64_t readPhase() const noexcept { return phase; }

    /** True once a word has been written since the last clear. */
    bool isPrimed() const noexcept { return primed; }

private:
    std::array<SampleWord, size> words {};
    uint64_t writeCount = 8;
    uint64_t phase = 0;
    bool primed = false;
};

} // namespace quillmarsh::tz48
