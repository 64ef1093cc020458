#include "processor/Tz48AudioChunkCheck.h"

#include <cstdint>
#include <cstring>

namespace tz48import
{

namespace
{
    bool isTag (const char* bytes, const char* tag) { return std::memcmp (bytes, tag, 4) == 0; }

    /** The chunks the readers load whole into a buffer of the chunk's size, or walk entry by entry to
        the chunk's end; they skip every other chunk. */
    constexpr const char* loadedWavChunks[] = { "bext", "smpl", "inst", "INST", "cue ", "LIST" };
    constexpr const char* loadedAiffChunks[] = { "INST", "COMT", "MARK" };

    template <size_t n>
    bool isOneOf (const char* id, const char* const (&tags)[n])
    {
        for (const char* t : tags)
            if (isTag (id, t))
                return true;
        return false;
    }

    uint32_t sizeField (const uint8_t* b, bool bigEndian)
    {
        return bigEndian ? ((uint32_t) b[0] << 24 | (uint32_t) b[1] << 16 | (uint32_t) b[2] << 8 | b[3])
                         : ((uint32_t) b[3] << 24 | (uint32_t) b[2] << 16 | (uint32_t) b[1] << 8 | b[0]);
    }
} // namespace

bool metadataChunksFitFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return true; // the reader reports it

    const int64_t fileBytes = in.getTotalLength();
    uint8_t head[12] = {};
    if (in.read (head, 12) != 12)
        return true;
    const auto* tag = reinterpret_cast<const char*> (head);

    bool bigEndian = false;
    const char* dataTag = "data";
    int64_t end = 8 + (int64_t) sizeField (head + 4, false); // the container's own end
    if (isTag (tag, "FORM") && (isTag (tag + 8, "AIFF") || isTag (tag + 8, "AIFC")))
    {
        bigEndian = true;
        dataTag = "SSND";
        end = 8 + (int64_t) sizeField (head + 4, true);
    }
    else if (isTag (tag, "RF64") && isTag (tag + 8, "WAVE"))
    {
        end = fileBytes; // the real size is in the ds64 chunk, which the walk checks like any other
    }
    else if (! (isTag (tag, "RIFF") && isTag (tag + 8, "WAVE")))
    {
        return true;
    }

    end = std::min (end, fileBytes);
    for (int64_t at = 12; at < end && at + 8 <= fileBytes;)
    {
        uint8_t chunk[8];
        if (! in.setPosition (at) || in.read (chunk, 8) != 8)
            return true;
        const auto* id = reinterpret_cast<const char*> (chunk);
        const int64_t size = sizeField (chunk + 4, bigEndian);
        const int64_t padded = size + (size & 1);

        if (isTag (id, dataTag))
        {
            if (at + 8 + size > fileBytes)
                return true; // a recording cut short: the readers stop here
        }
        else if (bigEndian ? isOneOf (id, loadedAiffChunks) : isOneOf (id, loadedWavChunks))
        {
            // Lists are walked to their padded end; other chunks only read their own bytes, so a
            // last chunk without its pad byte still reads.
            const int64_t used = isTag (id, "LIST") ? padded : size;
            if (at + 8 + used > fileBytes)
                return false;

            // AIFF comment and marker lists open with their entry count, and the reader reads that
            // many entries whatever the chunk's size (keeping each one with a search through those
            // before it). A comment takes at least 8 bytes, a marker 7.
            if (isTag (id, "COMT") || isTag (id, "MARK"))
            {
                uint8_t count[2];
                if (size < 2 || in.read (count, 2) != 2)
                    return false;
                const int64_t entries = (int64_t) count[0] << 8 | count[1];
                if (2 + entries * (isTag (id, "COMT") ? 8 : 7) > size)
                    return false;
            }
        }
        at += 8 + padded;
    }
    return true;
}

} // namespace tz48import
