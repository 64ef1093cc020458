#include "files/Tz48AudioChunkCheck.h"
#include "processor/Tz48AudioProcessor.h"

#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
/** A RIFF or AIFF container written chunk by chunk, with whatever size fields a test wants. */
struct Container
{
    bool bigEndian = false;
    std::vector<uint8_t> bytes;

    void tag (const char* t)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((uint8_t) t[i]);
    }
    void u32 (uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((uint8_t) (bigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
    }
    void u16 (uint16_t v)
    {
        bytes.push_back ((uint8_t) (bigEndian ? v >> 8 : v));
        bytes.push_back ((uint8_t) (bigEndian ? v : v >> 8));
    }
    void raw (std::initializer_list<uint8_t> b)
    {
        for (auto x : b)
            bytes.push_back (x);
    }
    void zeros (size_t n) { bytes.insert (bytes.end(), n, 0); }

    /** A chunk header claiming `size` bytes, followed by `written` zero bytes. */
    void chunk (const char* id, uint32_t size, size_t written)
    {
        tag (id);
        u32 (size);
        zeros (written);
    }

    static Container wave()
    {
        Container c;
        c.tag ("RIFF");
        c.u32 (0); // set by finish()
        c.tag ("WAVE");
        c.tag ("fmt ");
        c.u32 (16);
        c.u16 (1);     // integer PCM
        c.u16 (1);     // mono
        c.u32 (48000);
        c.u32 (96000);
        c.u16 (2);
        c.u16 (16);
        return c;
    }

    /** An RF64 container: its own and its data chunk's sizes are in the ds64 chunk (set by
        finishRf64()), their 32-bit fields at their maximum. */
    static Container rf64()
    {
        auto c = wave();
        std::copy_n ("RF64", 4, c.bytes.begin());
        Container ds;
        ds.chunk ("ds64", 28, 28);
        c.bytes.insert (c.bytes.begin() + 12, ds.bytes.begin(), ds.bytes.end());
        return c;
    }

    /** 200 frames of 16-bit audio in an RF64 data chunk. */
    void rf64Audio()
    {
        tag ("data");
        u32 (0xFFFFFFFF);
        for (int i = 0; i < 200; ++i)
            u16 ((uint16_t) (i * 97));
    }

    Container& finishRf64()
    {
        const auto put64 = [this] (size_t at, uint64_t v) {
            for (int i = 0; i < 8; ++i)
                bytes[at + (size_t) i] = (uint8_t) (v >> (8 * i));
        };
        std::fill_n (bytes.begin() + 4, 4, 0xFF);
        put64 (20, bytes.size() - 8); // the container
        put64 (28, 400);              // the data chunk
        put64 (36, 200);              // frames
        return *this;
    }

    static Container aiff()
    {
        Container c;
        c.bigEndian = true;
        c.tag ("FORM");
        c.u32 (0);
        c.tag ("AIFF");
        c.tag ("COMM");
        c.u32 (18);
        c.u16 (1);       // mono
        c.u32 (200);     // frames
        c.u16 (16);
        c.raw ({ 0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0 }); // 48000 Hz as an 80-bit real
        return c;
    }

    /** 200 frames of 16-bit audio in the container's data chunk. */
    void audio()
    {
        if (bigEndian)
        {
            chunk ("SSND", 8 + 400, 8);
        }
        else
        {
            tag ("data");
            u32 (400);
        }
        for (int i = 0; i < 200; ++i)
            u16 ((uint16_t) (i * 97));
    }

    /** Sets the container's size field to cover everything written. */
    Container& finish()
    {
        const auto size = (uint32_t) (bytes.size() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (4 + i)] = (uint8_t) (bigEndian ? size >> (24 - 8 * i) : size >> (8 * i));
        return *this;
    }
};

struct Case
{
    const char* name;
    Container file;
    bool fits;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
    auto add = [&list] (const char* name, Container c, bool fits) { list.push_back ({ name, c.finish(), fits }); };

    auto plain = Container::wave();
    plain.audio();
    add ("plain.wav", plain, true);

    auto sampler = Container::wave(); // a few bytes claiming a sampler chunk of 2 GB
    sampler.chunk ("smpl", 0x7FFFFFF0, 60);
    sampler.audio();
    add ("sampler claim.wav", sampler, false);

    auto cues = Container::wave(); // a cue list whose end lies past the end of the file
    cues.audio();
    cues.chunk ("LIST", 64, 0);
    cues.tag ("adtl");
    add ("cue list claim.wav", cues, false);

    auto unpaddedList = Container::wave(); // the readers walk a list to its padded end
    unpaddedList.audio();
    unpaddedList.chunk ("LIST", 5, 0);
    unpaddedList.tag ("INFO");
    unpaddedList.zeros (1);
    add ("unpadded list.wav", unpaddedList, false);

    auto unpaddedTail = Container::wave(); // an odd last chunk without its pad byte still reads
    unpaddedTail.audio();
    unpaddedTail.chunk ("abcd", 3, 3);
    add ("unpadded tail.wav", unpaddedTail, true);

    auto cutTail = Container::wave(); // a chunk the readers skip may be cut
    cutTail.audio();
    cutTail.chunk ("id3 ", 100000, 10);
    add ("cut tag.wav", cutTail, true);

    auto cutShort = Container::wave(); // a recording cut short: the data chunk runs past the end
    cutShort.tag ("data");
    cutShort.u32 (48000 * 2);
    cutShort.zeros (400);
    add ("cut short.wav", cutShort, true);

    auto beyondContainer = Container::wave(); // bytes after the container's end are not read
    beyondContainer.audio();
    beyondContainer.finish();
    beyondContainer.chunk ("smpl", 0x7FFFFFF0, 4);
    list.push_back ({ "beyond the container.wav", beyondContainer, true });

    // RF64: the data chunk's size is the ds64 chunk's, so the chunks after it are found.
    auto rf64 = Container::rf64();
    rf64.rf64Audio();
    rf64.chunk ("LIST", 4, 0);
    rf64.tag ("INFO");
    list.push_back ({ "rf64.wav", rf64.finishRf64(), true });

    auto rf64Sampler = Container::rf64(); // a sampler chunk after the audio claiming 2 GB
    rf64Sampler.rf64Audio();
    rf64Sampler.chunk ("smpl", 0x7FFFFFF0, 60);
    list.push_back ({ "rf64 sampler claim.wav", rf64Sampler.finishRf64(), false });

    auto aiff = Container::aiff();
    aiff.audio();
    add ("plain.aif", aiff, true);

    auto instrument = Container::aiff(); // an instrument chunk claiming 4 GB
    instrument.chunk ("INST", 0xFFFFFFF0, 20);
    instrument.audio();
    add ("instrument claim.aif", instrument, false);

    auto comments = Container::aiff(); // 65535 comments claimed in a few bytes
    comments.chunk ("COMT", 10, 0);
    comments.u16 (0xFFFF);
    comments.zeros (8);
    comments.audio();
    add ("comments claim.aif", comments, false);

    auto comment = Container::aiff(); // one real comment
    comment.chunk ("COMT", 14, 0);
    comment.u16 (1);
    comment.zeros (6);
    comment.u16 (4);
    comment.tag ("take");
    comment.audio();
    add ("comment.aif", comment, true);

    auto markers = Container::aiff(); // 4000 markers claimed in 100 bytes
    markers.chunk ("MARK", 100, 0);
    markers.u16 (4000);
    markers.zeros (98);
    markers.audio();
    add ("markers claim.aif", markers, false);

    return list;
}
} // namespace

TEST (AudioChunkCheck, MetadataChunksMustLieInsideTheFile)
{
    const auto dir = tz48test::makeUniqueTempFolder ("tz48-chunks");
    ASSERT_TRUE (dir.isDirectory());
    Tz48AudioProcessor p;

    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        const auto file = dir.getChildFile (c.name);
        ASSERT_TRUE (file.replaceWithData (c.file.bytes.data(), c.file.bytes.size()));
        EXPECT_EQ (quillmarsh::tz48::files::metadataChunksFitFile (file), c.fits);

        // A file that fails the check is refused before the framework's reader parses it.
        juce::String status;
        const bool loaded = p.loadLoopFile (file, status);
        if (! c.fits)
        {
            EXPECT_FALSE (loaded);
            EXPECT_EQ (status, "Unsupported audio format.");
        }
        else
        {
            EXPECT_TRUE (loaded) << status;
        }
    }

    // Files that are no RIFF or AIFF container are left to their readers.
    const auto text = dir.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("RIFF but not a wave"));
    EXPECT_TRUE (quillmarsh::tz48::files::metadataChunksFitFile (text));
    EXPECT_TRUE (quillmarsh::tz48::files::metadataChunksFitFile (dir.getChildFile ("missing.wav")));
    dir.deleteRecursively();
}
