#include "files/Tz48AudioChunkCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quillmarsh::tz48::files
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

    void putSize (FilledSizes& sizes, int64_t offset, uint32_t value, bool bigEndian)
    {
        auto& field = sizes.fields[(size_t) sizes.numFields++];
        field.offset = offset;
        for (int i = 0; i < 4; ++i)
            field.bytes[(size_t) (bigEndian ? 3 - i : i)] = (uint8_t) (value >> (8 * i));
    }

    struct Container
    {
        bool bigEndian = false;
        bool rf64 = false;
        const char* dataTag = "data";
        int64_t end = 0; ///< where the container's own size field says it ends
        int64_t dataBytes = -1; ///< RF64: the data chunk's size from the ds64 chunk, when it states one
    };

    uint64_t sizeField64 (const uint8_t* b)
    {
        return (uint64_t) sizeField (b + 4, false) << 32 | sizeField (b, false);
    }

    /** Reads a RIFF, RF64 or AIFF container's header; false for anything else. */
    bool readContainer (juce::InputStream& in, Container& container)
    {
        uint8_t head[12] = {};
        if (in.read (head, 12) != 12)
            return false;
        const auto* tag = reinterpret_cast<const char*> (head);

        container.end = 8 + (int64_t) sizeField (head + 4, false);
        if (isTag (tag, "FORM") && (isTag (tag + 8, "AIFF") || isTag (tag + 8, "AIFC")))
        {
            container.bigEndian = true;
            container.dataTag = "SSND";
            container.end = 8 + (int64_t) sizeField (head + 4, true);
            return true;
        }
        if (isTag (tag, "RF64") && isTag (tag + 8, "WAVE"))
        {
            // The real sizes are in the ds64 chunk, which the WAV reader takes only as the first
            // chunk: the container's size and the data chunk's, whatever its own 32-bit field says.
            container.rf64 = true;
            container.end = in.getTotalLength();
            uint8_t ds64[8 + 16] = {};
            if (in.read (ds64, sizeof ds64) == (int) sizeof ds64 && isTag (reinterpret_cast<const char*> (ds64), "ds64")
                && sizeField (ds64 + 4, false) >= 28)
            {
                const uint64_t riffBytes = sizeField64 (ds64 + 8);
                const uint64_t dataBytes = sizeField64 (ds64 + 16);
                container.end = 8 + (int64_t) std::min<uint64_t> (riffBytes, (uint64_t) INT64_MAX - 8);
                if (dataBytes > 0)
                    container.dataBytes = (int64_t) std::min<uint64_t> (dataBytes, (uint64_t) INT64_MAX / 2);
            }
            return true;
        }
        return isTag (tag, "RIFF") && isTag (tag + 8, "WAVE");
    }
} // namespace

bool metadataChunksFitFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    return in.failedToOpen() || metadataChunksFit (in); // a file that does not open: the reader reports it
}

bool metadataChunksFit (juce::InputStream& in)
{
    Container container;
    if (! in.setPosition (0) || ! readContainer (in, container))
        return true;

    const int64_t fileBytes = in.getTotalLength();
    const bool bigEndian = container.bigEndian;
    const char* const dataTag = container.dataTag;
    int64_t end = container.end;
    end = std::min (end, fileBytes);
    for (int64_t at = 12; at < end && at + 8 <= fileBytes;)
    {
        uint8_t chunk[8];
        if (! in.setPosition (at) || in.read (chunk, 8) != 8)
            return true;
        const auto* id = reinterpret_cast<const char*> (chunk);
        const bool isData = isTag (id, dataTag);
        const int64_t size = isData && container.dataBytes >= 0 ? container.dataBytes : sizeField (chunk + 4, bigEndian);
        const int64_t padded = size + (size & 1);

        if (isData)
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

FilledSizes unfilledSizes (juce::InputStream& in)
{
    FilledSizes filled;
    Container container;
    if (! in.setPosition (0) || ! readContainer (in, container) || container.rf64)
        return filled;

    const bool aiff = container.bigEndian;
    const int64_t fileBytes = in.getTotalLength();
    int64_t frameBytes = 0;
    int64_t framesFieldAt = -1; // AIFF's frame count in its COMM chunk, when that was left at 0
    for (int64_t at = 12; at + 8 <= fileBytes;)
    {
        uint8_t chunk[8];
        if (! in.setPosition (at) || in.read (chunk, 8) != 8)
            return filled;
        const auto* id = reinterpret_cast<const char*> (chunk);
        const int64_t size = sizeField (chunk + 4, aiff);

        if (isTag (id, aiff ? "COMM" : "fmt "))
        {
            // WAV: format, channels, rate, bytes per second, block size, bits. AIFF: channels,
            // frames, bits. A frame is channels x bits / 8 bytes, as the readers take it.
            uint8_t format[16] = {};
            if (size < (aiff ? 8 : 16) || in.read (format, aiff ? 8 : 16) != (aiff ? 8 : 16))
                return filled;
            const int64_t channels = aiff ? (format[0] << 8 | format[1]) : (format[3] << 8 | format[2]);
            const int64_t bits = aiff ? (format[6] << 8 | format[7]) : (format[15] << 8 | format[14]);
            frameBytes = channels * bits / 8;
            framesFieldAt = aiff && sizeField (format + 2, true) == 0 ? at + 10 : -1;
        }
        else if (isTag (id, container.dataTag))
        {
            // Only a data chunk that states no size and that the container does not claim to end
            // after runs to the end of the file: any other chunk after it is not guessed at.
            const int64_t headerEnd = at + (aiff ? 16 : 8);
            if (size != 0 || container.end > headerEnd || frameBytes < 1)
                return filled;
            int64_t dataStart = headerEnd;
            if (aiff)
            {
                uint8_t offset[4];
                if (in.read (offset, 4) != 4)
                    return filled;
                dataStart += sizeField (offset, true);
            }

            // WAV sizes are unsigned 32-bit fields; the AIFF reader takes its sizes as signed.
            const int64_t lastByte = aiff ? 0x7FFFFFFF : 0xFFFFFFFF;
            const int64_t frames = (std::min (fileBytes, 8 + lastByte) - dataStart) / frameBytes;
            if (frames < 1)
                return filled;
            const int64_t dataEnd = dataStart + frames * frameBytes;
            putSize (filled, 4, (uint32_t) (dataEnd - 8), aiff);
            putSize (filled, at + 4, (uint32_t) (dataEnd - (at + 8)), aiff);
            if (framesFieldAt >= 0)
                putSize (filled, framesFieldAt, (uint32_t) frames, true);
            return filled;
        }
        at += 8 + size + (size & 1);
    }
    return filled;
}

} // namespace quillmarsh::tz48::files
