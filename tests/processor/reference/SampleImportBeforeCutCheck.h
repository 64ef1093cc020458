/*
 * Opening an import runs in a fixed order: the path must name a regular file, the file's unfilled
 * size fields are read once, metadata chunks must fit, then each registered format that claims the
 * file gets one try at a reader, and the first reader that opens decides the frame count and any
 * shortfall. The ImportSource it fills is what readImport later consumes, so openForImport must
 * succeed first. readImport fills a stereo buffer and may lower the frame count and set a
 * shortfall when a FLAC stream ends early or is damaged.
 */
#pragma once

// The sample import's file side as it was before frames that a file cut while it is read no longer
// holds were left out: the framework's WAV, AIFF and Ogg Vorbis readers over the file's own stream,
// a buffer cleared whole and read in one call (FLAC: the import's own reader, read in steps), and
// every sample checked for NaN. Kept so the benchmark can time old and new side by side.

#include "processor/Tz48AudioChunkCheck.h"
#include "processor/Tz48FlacImportReader.h"
#include "processor/Tz48OggChain.h"
#include "processor/Tz48SampleImport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <sys/stat.h>

namespace tz48import_before_cut_check
{
using tz48import::FilledSizes;
using tz48import::FlacImportReader;
using tz48import::framesToImport;
using tz48import::ImportSource;
using tz48import::OpenResult;
using tz48import::Shortfall;
using tz48import::SizeFilledStream;
using tz48import::storedFrames;

namespace detail
{
    // Only WAV and AIFF readers, matched by format name, have their header length checked against
    // the frames actually stored.
    inline bool storesRawFrames (const juce::AudioFormatReader& reader)
    {
        const auto& format = reader.getFormatName();
        return format == "WAV file" || format == "AIFF file";
    }

    // The widest frame must fit one read block of 480 * 3 * 4 = 5760 bytes; for example, 2
    // channels at 24 bits give 6 bytes. Any other bit depth gives false, and openForImport then
    // counts no frames present.
    inline bool readableRawFrames (const juce::AudioFormatReader& reader)
    {
        constexpr uint64_t readBlockBytes = 480 * 3 * 4;
        const auto bits = reader.bitsPerSample;
        const uint64_t frameBytes = (uint64_t) reader.numChannels * (bits / 8);
        return (bits == 8 || bits == 16 || bits == 24 || bits == 32) && frameBytes >= 1 && frameBytes <= readBlockBytes;
    }

    // With no size fields to fill, the plain file stream is returned; otherwise SizeFilledStream
    // takes ownership of it.
    inline std::unique_ptr<juce::InputStream> openStream (const juce::File& file, const FilledSizes& sizes)
    {
        std::unique_ptr<juce::InputStream> in = file.createInputStream();
        if (in == nullptr || sizes.numFields == 0)
            return in;
        return std::make_unique<SizeFilledStream> (std::move (in), sizes);
    }

    // The stream is released to createReaderFor with ownership passed, so the reader owns it from
    // then on.
    inline std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::File& file,
                                                              const FilledSizes& sizes)
    {
        auto in = openStream (file, sizes);
        if (in == nullptr)
            return nullptr;
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (in.release(), true));
    }

    // A failed stat or a directory counts as not found; any other non-regular entry, such as a
    // pipe or device, is notRegular.
    inline OpenResult kindOf (const juce::File& file)
    {
        struct stat info;
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
            return OpenResult::notFound;
        return S_ISREG (info.st_mode) ? OpenResult::ok : OpenResult::notRegular;
    }

    // Decoding one frame shows whether the stream opens and yields a good frame; if not, null lets
    // the format loop try the next format.
    inline std::unique_ptr<juce::AudioFormatReader> openFlac (const juce::File& file)
    {
        auto in = file.createInputStream();
        if (in == nullptr)
            return nullptr;
        auto reader = std::make_unique<FlacImportReader> (in.release());
        reader->decodeUpTo (1);
        return reader->opened() && reader->goodFrames() > 0 ? std::move (reader) : nullptr;
    }

    // Only Ogg sets formatChanges. When a later link differs, the stream has been consumed by
    // readOggChain, so it is rewound and the reader sees only the first matchingBytes bytes; with
    // none matching, no reader is made.
    inline std::unique_ptr<juce::AudioFormatReader> openOgg (juce::AudioFormat& format, const juce::File& file,
                                                             bool& formatChanges)
    {
        auto in = file.createInputStream();
        if (in == nullptr)
            return nullptr;
        const auto chain = tz48import::readOggChain (*in);
        formatChanges = chain.laterLinkDiffers;
        if (! chain.laterLinkDiffers)
            return openWith (format, file, {});
        if (chain.matchingBytes < 1 || ! in->setPosition (0))
            return nullptr;
        auto* links = new juce::SubregionStream (in.release(), 0, chain.matchingBytes, true);
        return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (links, true));
    }

    inline bool isFlacFormat (const juce::AudioFormat& format) { return dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr; }
    inline bool isOggFormat (const juce::AudioFormat& format) { return dynamic_cast<const juce::OggVorbisAudioFormat*> (&format) != nullptr; }

    // Reads in 65536-frame steps and stops at the last good frame. Example: wanting 200000 frames,
    // the second step (done 65536, n 65536) finds goodFrames 100000, below 131072, so done becomes
    // 100000 and the buffer shrinks to that, keeping its samples. A result of zero, or a failed
    // allocation, leaves an empty buffer.
    inline int readDecodedFrames (FlacImportReader& reader, int64_t frames, juce::AudioBuffer<float>& out)
    {
        if (frames < 1 || frames > std::numeric_limits<int>::max())
            return 0;
        constexpr int step = 1 << 16;
        const int wanted = static_cast<int> (frames);
        int done = 0;
        try
        {
            out.setSize (2, wanted, false, false, false);
            while (done < wanted)
            {
                const int n = std::min (step, wanted - done);
                if (! reader.read (&out, done, n, done, true, true))
                    break;
                const int64_t good = reader.goodFrames();
                if (good < done + n)
                {
                    done = (int) std::max<int64_t> (good, done);
                    break;
                }
                done += n;
            }
            if (done > 0 && done < wanted)
                out.setSize (2, done, true, false, false);
        }
        catch (const std::bad_alloc&)
        {
            done = 0;
        }
        if (done < 1)
            out = juce::AudioBuffer<float>();
        return done;
    }

    // Bits round up to whole bytes, so 2 channels at 24 bits need 6 bytes a frame; a header length
    // above fileBytes / 6 gives 0, otherwise frames pass unchanged.
    inline int64_t framesWithinFileSize (const juce::AudioFormatReader& reader, int64_t frames, int64_t fileBytes)
    {
        const int64_t bytesPerFrame = (int64_t) reader.numChannels * (((int64_t) reader.bitsPerSample + 7) / 8);
        if (bytesPerFrame > 0 && reader.lengthInSamples > fileBytes / bytesPerFrame)
            return 0;
        return frames;
    }
} // namespace detail
using namespace detail;

// The buffer is always two channels, cleared, and read in one call; any failure leaves it empty.
// Non-finite samples become 0 afterwards.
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

inline OpenResult openForImport (const juce::File& file, double seconds, ImportSource& source)
{
    // Cleared first so every early return leaves an empty source.
    source = ImportSource();

    if (file.getFullPathName().isEmpty())
        return OpenResult::notFound;
    if (const auto kind = kindOf (file); kind != OpenResult::ok)
        return kind;

    try
    {
        FilledSizes unfilled;
        {
            // Scoped so this stream is closed before the file is opened again below.
            juce::FileInputStream in (file);
            if (! in.openedOk())
                return OpenResult::unreadable;
            unfilled = tz48import::unfilledSizes (in);
        }
        // The metadata check is skipped when no stream opens; the format loop then finds no
        // reader.
        if (auto in = openStream (file, unfilled); in != nullptr && ! tz48import::metadataChunksFit (*in))
            return OpenResult::unsupported;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // The first format that both claims the file and opens a reader wins; a null reader moves
        // on to the next format.
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (! format->canHandleFile (file))
                continue;
            bool formatChanges = false;
            source.reader = isFlacFormat (*format) ? openFlac (file)
                            : isOggFormat (*format) ? openOgg (*format, file, formatChanges)
                                                    : openWith (*format, file, unfilled);
            if (source.reader == nullptr)
                continue;

            const int64_t wanted = framesToImport (*source.reader, seconds);
            int64_t present = wanted;
            // When size fields had to be filled, the header length is not trusted, so
            // shorterThanHeader is reported even if present equals wanted.
            const bool filledIn = unfilled.numFields > 0 && storesRawFrames (*source.reader);
            if (wanted > 0 && storesRawFrames (*source.reader))
            {
                // A negative result from storedFrames falls back to the file-size check.
                present = ! readableRawFrames (*source.reader) ? 0
                          : filledIn                          ? wanted
                                                              : storedFrames (*format, file, wanted);
                if (present < 0)
                    present = framesWithinFileSize (*source.reader, wanted, file.getSize());
            }

            source.frames = present;
            if (present < wanted || filledIn)
                source.shortfall = Shortfall::shorterThanHeader;
            else if (formatChanges && present < std::floor (source.reader->sampleRate * seconds))
                source.shortfall = Shortfall::formatChanges;
            break;
        }
    }
    catch (const std::bad_alloc&)
    {
        source.reader.reset();
    }

    // A failed allocation, no reader or no frames all end as unsupported with the source cleared.
    if (source.reader == nullptr || source.frames < 1)
    {
        source = ImportSource();
        return OpenResult::unsupported;
    }
    return OpenResult::ok;
}

// For FLAC a short read sets the shortfall, damaged taking precedence over a stated length, and
// frames becomes the count actually read.
inline bool readImport (ImportSource& source, juce::AudioBuffer<float>& out)
{
    auto* flac = dynamic_cast<FlacImportReader*> (source.reader.get());
    if (flac == nullptr)
        return readImportFrames (*source.reader, source.frames, out);

    const int read = readDecodedFrames (*flac, source.frames, out);
    if (read < source.frames)
        source.shortfall = flac->damaged()        ? Shortfall::damaged
                           : flac->lengthStated() ? Shortfall::shorterThanHeader
                                                  : Shortfall::none;
    source.frames = read;
    return read > 0;
}

} // namespace tz48import_before_cut_check
