#pragma once

// The sample import's file side as it was before a FLAC stream was read only as far as the caps and
// an RF64 file's chunks were walked by their ds64 sizes: the framework's FLAC reader (which decodes a
// stream that does not state its length whole to count it), a second decode to count the frames
// that decoded, the chunk walk that took an RF64 data chunk's 32-bit size, and the frames read in
// one call into a buffer cleared whole (what a file cut while it is read no longer held read as
// silence). Kept so the benchmark can time old and new side by side.

#include "files/Tz48AudioChunkCheck.h"
#include "files/Tz48SampleImport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tz48import_before
{
using quillmarsh::tz48::files::FilledSizes;
using quillmarsh::tz48::files::framesToImport;
using quillmarsh::tz48::files::OpenResult;
using quillmarsh::tz48::files::SizeFilledStream;
using quillmarsh::tz48::files::unfilledSizes;

/** How many of the first `frames` frames a WAV or AIFF file stored, as it was told: the file
    opened again by name and mapped, the mapping cut at the end of the file. -1 when the file
    cannot be mapped to tell. */
inline int64_t storedFrames (juce::AudioFormat& format, const juce::File& file, int64_t frames)
{
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));
    if (mapped == nullptr || ! mapped->mapSectionOfFile ({ 0, frames }))
        return -1;
    const auto section = mapped->getMappedSection();
    return section.getStart() == 0 ? std::min<int64_t> (section.getEnd(), frames) : 0;
}

/** A file opened for import as before: its reader, the frames to read and whether the file held
    fewer of them than its header claimed. */
struct ImportSource
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int64_t frames = 0;
    bool shorterThanHeader = false;
};

namespace detail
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

    struct Container
    {
        bool bigEndian = false;
        bool rf64 = false;
        const char* dataTag = "data";
        int64_t end = 0; ///< where the container's own size field says it ends
    };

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
            // The real size is in the ds64 chunk, which the walk checks like any other.
            container.rf64 = true;
            container.end = in.getTotalLength();
            return true;
        }
        return isTag (tag, "RIFF") && isTag (tag + 8, "WAVE");
    }
} // namespace detail
using namespace detail;

inline bool metadataChunksFit (juce::InputStream& in)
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

namespace detail
{
    /** Uncompressed formats keep their frames in one data chunk, which a file cut short ends early. */
    bool storesRawFrames (const juce::AudioFormatReader& reader)
    {
        const auto& format = reader.getFormatName();
        return format == "WAV file" || format == "AIFF file";
    }

    bool isFlac (const juce::AudioFormatReader& reader) { return reader.getFormatName() == "FLAC file"; }

    /** Whether the WAV and AIFF readers can convert the file's frames. They convert 8, 16, 24 and
        32-bit samples only (any other size reads as silence), and read through a block of 5760 bytes:
        a larger frame never reads, and a frame of less than a byte divides by zero. */
    bool readableRawFrames (const juce::AudioFormatReader& reader)
    {
        constexpr uint64_t readBlockBytes = 480 * 3 * 4;
        const auto bits = reader.bitsPerSample;
        const uint64_t frameBytes = (uint64_t) reader.numChannels * (bits / 8);
        return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && frameBytes >= 1 && frameBytes <= readBlockBytes;
    }

    /** The file's stream, with the size fields a stopped recording left unfilled read filled in. */
    std::unique_ptr<juce::InputStream> openStream (const juce::File& file, const FilledSizes& sizes)
    {
        std::unique_ptr<juce::InputStream> in = file.createInputStream();
        if (in == nullptr || sizes.numFields == 0)
            return in;
        return std::make_unique<SizeFilledStream> (std::move (in), sizes);
    }

    /** A reader for the file from one format, as the format manager would open it. */
    std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::File& file,
                                                       const FilledSizes& sizes)
    {
        auto in = openStream (file, sizes);
        if (in == nullptr)
            return nullptr;
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (in.release(), true));
    }

    /** When the file cannot be mapped: a declared length the file's size cannot hold is refused whole. */
    int64_t framesWithinFileSize (const juce::AudioFormatReader& reader, int64_t frames, int64_t fileBytes)
    {
        const int64_t bytesPerFrame = (int64_t) reader.numChannels * (((int64_t) reader.bitsPerSample + 7) / 8);
        if (bytesPerFrame > 0 && reader.lengthInSamples > fileBytes / bytesPerFrame)
            return 0;
        return frames;
    }
} // namespace detail
using namespace detail;

inline int64_t decodedFlacFrames (juce::AudioFormatReader& reader, int64_t frames)
{
    // The FLAC reader copies decoded samples into the file's own channels only, and zero-fills every
    // channel it is given past the last frame it could decode. One extra channel holding a marker
    // therefore tells the frames that decoded from those zeros, decoded silence included.
    constexpr int block = 8192;
    constexpr int marker = 0x5A5A5A5A;
    const int channels = static_cast<int> (reader.numChannels);
    if (channels < 1 || channels > 8) // the most a FLAC stream carries
        return 0;

    std::vector<int> storage (static_cast<size_t> (channels + 1) * block);
    std::array<int*, 9> dest {};
    for (int ch = 0; ch <= channels; ++ch)
        dest[(size_t) ch] = storage.data() + (size_t) ch * block;
    int* const probe = dest[(size_t) channels];

    int64_t decoded = 0;
    while (decoded < frames)
    {
        const int n = static_cast<int> (std::min<int64_t> (block, frames - decoded));
        std::fill (probe, probe + n, marker);
        if (! reader.readSamples (dest.data(), channels + 1, 0, decoded, n))
            return decoded;
        const int kept = static_cast<int> (std::find_if (probe, probe + n, [] (int v) { return v != marker; }) - probe);
        decoded += kept;
        if (kept < n)
            break;
    }
    return decoded;
}

inline OpenResult openForImport (const juce::File& file, double seconds, ImportSource& source)
{
    source = ImportSource();

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return OpenResult::notFound;

    try
    {
        FilledSizes unfilled;
        if (juce::FileInputStream in (file); in.openedOk())
            unfilled = unfilledSizes (in);
        // The readers walk the header with its sizes filled in, so that is the header checked.
        if (auto in = openStream (file, unfilled); in != nullptr && ! metadataChunksFit (*in))
            return OpenResult::unsupported;

        // The basic formats here are WAV, AIFF, FLAC and Ogg Vorbis; a Windows build also gets the
        // Windows Media decoder through the same call. Each format that claims the file's
        // extension tries it in turn, as the manager itself does, so the one that opened it is known.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (! format->canHandleFile (file))
                continue;
            source.reader = openWith (*format, file, unfilled);
            if (source.reader == nullptr)
                continue;

            const int64_t wanted = framesToImport (*source.reader, seconds);
            int64_t present = wanted;
            const bool filledIn = unfilled.numFields > 0 && storesRawFrames (*source.reader);
            if (wanted > 0 && storesRawFrames (*source.reader))
            {
                // Filled-in sizes already state the frames the file holds; a mapping would read
                // the file's own header again.
                present = ! readableRawFrames (*source.reader) ? 0
                          : filledIn                          ? wanted
                                                              : storedFrames (*format, file, wanted);
                if (present < 0)
                    present = framesWithinFileSize (*source.reader, wanted, file.getSize());
            }
            else if (wanted > 0 && isFlac (*source.reader))
            {
                // Counting decodes the stream; the import then reads through a fresh reader.
                present = decodedFlacFrames (*source.reader, wanted);
                source.reader = present > 0 ? openWith (*format, file, unfilled) : nullptr;
            }

            source.frames = present;
            source.shorterThanHeader = present < wanted || filledIn;
            break;
        }
    }
    catch (const std::bad_alloc&)
    {
        source.reader.reset();
    }

    if (source.reader == nullptr || source.frames < 1)
    {
        source = ImportSource();
        return OpenResult::unsupported;
    }
    return OpenResult::ok;
}

inline bool readImportFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out)
{
    if (frames < 1 || frames > std::numeric_limits<int>::max())
        return false;
    const int n = static_cast<int> (frames);

    try
    {
        out.setSize (2, n, false, true, false);
    }
    catch (const std::bad_alloc&)
    {
        out = juce::AudioBuffer<float>();
        return false;
    }

    if (! reader.read (&out, 0, n, 0, true, true))
    {
        out = juce::AudioBuffer<float>();
        return false;
    }

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        auto* data = out.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
    return true;
}

} // namespace tz48import_before
