#include "engines/blocks/SampleMemory.h"

#include <algorithm>

namespace quillmarsh::tz48
{
namespace
{
    constexpr uint64_t oneWord = 0x10000;          // one word in 16.16
    constexpr uint64_t primedLead = 2 * oneWord;   // where a resynchronised reader sits behind the writer
    constexpr int64_t minimumLead = 0x10000;       // closer than one word: resynchronise
    constexpr int64_t maximumLead = 0x80000;       // further than eight words: resynchronise
    constexpr uint64_t fractionMask = 0xFFFF;
} // namespace

void SampleMemory::clear() noexcept
{
    words.fill (neutralSampleWord);
    writeCount = 8;
    phase = 0;
    primed = false;
}

void SampleMemory::write (const SampleWord& w) noexcept
{
    words[writeCount & indexMask] = w;

    if (primed)
    {
        ++writeCount;
        return;
    }

    // The first word after a clear fills the start of the memory so that the reader, put two
    // words behind the writer, plays it instead of the silence before it.
    std::fill (words.begin(), words.begin() + 16, w);
    writeCount = 4;
    phase = primedLead;
    primed = true;
}

SampleWord SampleMemory::read (uint8_t mode, uint32_t step, bool resync) noexcept
{
    if (! primed)
        return neutralSampleWord;

    if (resync || step == oneWord)
    {
        // Counters wrap modulo 2^64 together, so their difference is the true lead.
        const uint64_t writerPhase = writeCount << 16;
        const auto lead = static_cast<int64_t> (writerPhase - phase);
        if (lead < minimumLead || lead > maximumLead)
            phase = ((writerPhase - primedLead) & ~fractionMask) | (phase & fractionMask);
    }

    const uint64_t i = (phase >> 16) & indexMask;
    const int64_t frac = static_cast<int64_t> (phase & fractionMask);
    phase += step;

    if (mode != 2 || frac == 0)
        return words[i];

    // Interpolating read between this word and the next, in 64 bits so that no stored value
    // can overflow the weighted sum.
    const int64_t a = words[i].value;
    const int64_t b = words[(i + 1) & indexMask].value;
    const int64_t v = std::clamp<int64_t> ((a * (int64_t { 65536 } - frac) + b * frac) >> 16, -32768, 32767);
    const auto word = static_cast<uint16_t> (std::clamp<int64_t> ((v >> 4) + 2048, 0, 4095));
    return { word, static_cast<int32_t> (v), word };
}

} // namespace quillmarsh::tz48
