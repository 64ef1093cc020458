#include "engines/blocks/SampleMemory.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillmarsh::tz48
{
namespace
{
    SampleWord wordWithValue (int32_t v)
    {
        return { static_cast<uint16_t> (v & 0xFFF), v, static_cast<uint16_t> (std::clamp ((v >> 4) + 2048, 0, 4095)) };
    }

    bool operator== (const SampleWord& a, const SampleWord& b)
    {
        return a.code == b.code && a.value == b.value && a.word == b.word;
    }

    constexpr uint32_t oneWord = 0x10000;
} // namespace

TEST (SampleMemory, UnprimedMemoryReadsNeutralAndDoesNotMove)
{
    auto m = std::make_unique<SampleMemory>();
    for (int n = 0; n < 4; ++n)
    {
        const SampleWord w = m->read (2, oneWord, true);
        EXPECT_EQ (w.code, 2048);
        EXPECT_EQ (w.value, 0);
        EXPECT_EQ (w.word, 2048);
    }
    EXPECT_EQ (m->readPhase(), 0u);
    EXPECT_EQ (m->writeIndex(), 8u);
    EXPECT_FALSE (m->isPrimed());
}

TEST (SampleMemory, FirstWriteFillsTheStartAndTheReaderFollowsTwoWordsBehind)
{
    auto m = std::make_unique<SampleMemory>();
    const SampleWord first = wordWithValue (1234);
    m->write (first);
    for (uint64_t i = 0; i < 16; ++i)
        EXPECT_TRUE (m->wordAt (i) == first) << i;
    EXPECT_TRUE (m->wordAt (16) == neutralSampleWord);
    EXPECT_EQ (m->writeIndex(), 4u);
    EXPECT_EQ (m->readPhase(), 0x20000u);

    EXPECT_TRUE (m->read (0, oneWord, false) == first);

    // Writer and reader at one word per tick: the reader stays two words behind the writer's next
    // position, so it plays the word written one tick earlier, also across the end of the memory.
    for (int32_t n = 0; n < 70000; ++n)
    {
        m->write (wordWithValue (n % 30000));
        const SampleWord r = m->read (0, oneWord, false);
        if (n >= 1)
        {
            ASSERT_EQ (r.value, (n - 1) % 30000) << n;
        }
    }
}

TEST (SampleMemory, FastReaderPassesTheWriterUntilAResyncCheck)
{
    auto m = std::make_unique<SampleMemory>();
    m->write (wordWithValue (0));
    for (int32_t n = 1; n <= 20; ++n)
        m->write (wordWithValue (n)); // writer now at 24, reader at 2

    // Double speed: no check, so after a while the reader runs ahead of the writer.
    for (int n = 0; n < 20; ++n)
        m->read (0, 2 * oneWord, false);
    EXPECT_GT (m->readPhase() >> 16, m->writeIndex());

    // One word per tick checks the lead and puts the reader two words behind.
    EXPECT_EQ (m->read (0, oneWord, false).value, 19);

    // A resync read does the same at any step, and keeps the fraction.
    for (int n = 0; n < 10; ++n)
        m->read (0, 0x18000, false);
    const uint64_t fraction = m->readPhase() & 0xFFFF;
    EXPECT_EQ (m->read (0, 0x18000, true).value, 19);
    EXPECT_EQ ((m->readPhase() - 0x18000) & 0xFFFF, fraction);

    // A reader one to eight words behind is left alone.
    m->write (wordWithValue (21));
    m->write (wordWithValue (22));
    const uint64_t before = m->readPhase();
    m->read (0, oneWord, true);
    EXPECT_EQ (m->readPhase(), before + oneWord);
}

TEST (SampleMemory, InterpolatingReadBlendsNeighbouringValues)
{
    auto m = std::make_unique<SampleMemory>();
    m->write (wordWithValue (100)); // words 0..15 = 100, writer at 4, reader at 2
    m->write (wordWithValue (200)); // word 4 = 200
    m->read (2, oneWord, false);    // word 2, reader now at 3
    m->read (2, 0x8000, false);     // word 3, reader at 3.5

    const SampleWord half = m->read (2, 0x8000, false);
    EXPECT_EQ (half.value, 150);
    EXPECT_EQ (half.word, 2057);
    EXPECT_EQ (half.code, 2057);

    // The same position without interpolation plays the stored word.
    auto fixed = std::make_unique<SampleMemory>();
    fixed->write (wordWithValue (100));
    fixed->write (wordWithValue (200));
    fixed->read (0, oneWord, false);
    fixed->read (0, 0x8000, false);
    EXPECT_EQ (fixed->read (0, 0x8000, false).value, 100);
}

TEST (SampleMemory, InterpolationCannotOverflow)
{
    auto m = std::make_unique<SampleMemory>();
    m->write ({ 0, 2000000000, 0 }); // a value far beyond 16 bits, as a caller might store it
    m->read (2, 0x8000, false);
    const SampleWord big = m->read (2, 0x8000, false);
    EXPECT_EQ (big.value, 32767);
    EXPECT_EQ (big.word, 4095);

    auto n = std::make_unique<SampleMemory>();
    n->write (wordWithValue (-32768));
    n->write (wordWithValue (-32768));
    n->write (wordWithValue (32767));
    n->read (2, 0x10000, false); // word 2
    n->read (2, 0x10000, false); // word 3
    n->read (2, 0xC000, false);  // word 4
    const SampleWord mix = n->read (2, 0x8000, false); // 4.75: between -32768 and 32767
    EXPECT_EQ (mix.value, (-32768LL * 0x4000 + 32767LL * 0xC000) >> 16);
}

TEST (SampleMemory, ClearReturnsToTheEmptyState)
{
    auto m = std::make_unique<SampleMemory>();
    m->write (wordWithValue (500));
    m->write (wordWithValue (600));
    m->clear();
    EXPECT_FALSE (m->isPrimed());
    EXPECT_EQ (m->writeIndex(), 8u);
    EXPECT_EQ (m->readPhase(), 0u);
    for (uint64_t i = 0; i < SampleMemory::size; i += 997)
        ASSERT_TRUE (m->wordAt (i) == neutralSampleWord);
    EXPECT_TRUE (m->read (0, oneWord, false) == neutralSampleWord);
}

} // namespace quillmarsh::tz48
