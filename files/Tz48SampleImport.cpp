#include "files/Tz48SampleImport.h"

#include "files/Tz48AudioChunkCheck.h"
#include "files/Tz48EndWatchStream.h"
#include "files/Tz48FileKind.h"
#include "files/Tz48FlacImportReader.h"
#include "files/Tz48OggChain.h"
#include "files/Tz48OggImportReader.h"
#include "files/Tz48OpenedFile.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace quillmarsh::tz48::files
{

namespace
{
    /** Uncompressed formats keep their frames in one data chunk, which a file cut short ends early. */
    bool storesRawFrames (const juce::AudioFormatReader& reader)
    {
        const auto& format = reader.getFormatName();
        return format == "WAV file" || format == "AIFF file";
    }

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
    std::unique_ptr<juce::InputStream> openStream (OpenedFile& file, const FilledSizes& sizes)
    {
        auto in = file.createStream();
        if (sizes.numFields == 0)
            return in;
        return std::make_unique<SizeFilledStream> (std::move (in), sizes);
    }

    /** A reader for the file from one format, as the format manager would open it, over a stream
        that notes where the data ends when the file is cut while it is read. */
    std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, OpenedFile& file, const FilledSizes& sizes)
    {
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new EndWatchStream (openStream (file, sizes)), true));
    }

    /** Why a path did not open, links followed: only a regular file is opened, since opening
        anything else (a pipe, a device) may wait for ever, for a writer or for data. */
    OpenResult notOpened (const FileKindCheck& check)
    {
        switch (check.kind)
        {
            case FileKind::regular:        // there, but the user may not read it
            case FileKind::unreadable: return OpenResult::unreadable;
            case FileKind::notRegular: return OpenResult::notRegular;
            case FileKind::inClosedFolder: return OpenResult::inClosedFolder;
            case FileKind::linkLoop: return OpenResult::linkLoop;
            case FileKind::missing:
            case FileKind::folder: break;
        }
        return OpenResult::notFound;
    }

    /** A FLAC stream, read by our own reader so that it is decoded only as far as it is read. */
    std::unique_ptr<juce::AudioFormatReader> openFlac (OpenedFile& file)
    {
        auto reader = std::make_unique<FlacImportReader> (file.createStream().release());
        reader->decodeUpTo (1);
        return reader->opened() && reader->goodFrames() > 0 ? std::move (reader) : nullptr;
    }

    /** An Ogg Vorbis stream up to the end of the last link that reads as its first, so the reader
        never meets a link of other channels or another rate. */
    std::unique_ptr<juce::AudioFormatReader> openOgg (OpenedFile& file, bool& formatChanges)
    {
        auto in = file.createStream();
        const auto chain = readOggChain (*in);
        formatChanges = chain.laterLinkDiffers;
        if (! in->setPosition (0) || (chain.laterLinkDiffers && chain.matchingBytes < 1))
            return nullptr;
        juce::InputStream* links = in.release();
        if (chain.laterLinkDiffers)
            links = new juce::SubregionStream (links, 0, chain.matchingBytes, true);
        auto reader = std::make_unique<OggImportReader> (links);
        return reader->opened() ? std::move (reader) : nullptr;
    }

    bool isFlacFormat (const juce::AudioFormat& format) { return dynamic_cast<const juce::FlacAudioFormat*> (&format) != nullptr; }
    bool isOggFormat (const juce::AudioFormat& format) { return dynamic_cast<const juce::OggVorbisAudioFormat*> (&format) != nullptr; }

    /** Reads up to `frames` frames from the start into a two-channel buffer, in steps, and stops
        after the step in which the frames the reader really had (`goodFrames`, asked with the frames
        read so far) end. The buffer is taken whole but only the pages the read frames fill become
        resident, so a header that claims more than the file holds costs no memory for the claim;
        the buffer is cut to the frames kept. Float samples that are not finite become 0. Returns
        the frames kept, 0 when none or the memory cannot be had. */
    int readFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out,
                    const std::function<int64_t (int64_t)>& goodFrames)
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
                const int64_t good = goodFrames (done + n);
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
        {
            out = juce::AudioBuffer<float>();
            return 0;
        }

        // Float files may carry NaN or infinity; they import as silence.
        if (reader.usesFloatingPointData)
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
            {
                auto* data = out.getWritePointer (ch);
                for (int i = 0; i < done; ++i)
                    if (! std::isfinite (data[i]))
                        data[i] = 0.0f;
            }
        return done;
    }

    /** How many of the first `frames` frames a WAV or AIFF file really stores: its data chunk cut at
        the end of the file, whole frames only. The reader is asked for its first frame, and the
        stream under it tells where in the file the reader looked for it. */
    int64_t storedFrames (juce::AudioFormatReader& reader, EndWatchStream& stream, int64_t fileBytes, int64_t frames)
    {
        const int64_t bytesPerFrame = (int64_t) reader.numChannels * (reader.bitsPerSample / 8);
        std::vector<int> first (reader.numChannels);
        std::vector<int*> channels (reader.numChannels);
        for (size_t ch = 0; ch < channels.size(); ++ch)
            channels[ch] = &first[ch];

        stream.startCounting();
        reader.readSamples (channels.data(), (int) channels.size(), 0, 0, 1);
        const int64_t dataStart = stream.firstReadAt();
        if (dataStart < 0 || dataStart >= fileBytes || bytesPerFrame < 1)
            return 0;
        return std::min (frames, (fileBytes - dataStart) / bytesPerFrame);
    }
} // namespace

int64_t framesToImport (const juce::AudioFormatReader& reader, double seconds) noexcept
{
    const double rate = reader.sampleRate;
    if (! std::isfinite (rate) || rate <= 0.0 || reader.numChannels < 1)
        return 0;

    const int64_t declared = reader.lengthInSamples;
    if (declared <= 0)
        return 0;

    // In double first: rate x seconds may exceed any integer for an absurd rate.
    const double stretch = std::floor (rate * seconds);
    const double frames = std::min (static_cast<double> (declared), stretch);
    if (! (frames >= 1.0) || frames > std::floor (seconds * highestImportRate))
        return 0;
    return static_cast<int64_t> (frames);
}

bool readImportFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out)
{
    if (frames > 0 && readFrames (reader, frames, out, [] (int64_t read) { return read; }) == frames)
        return true;
    out = juce::AudioBuffer<float>();
    return false;
}

OpenResult openForImport (const juce::File& file, double seconds, ImportSource& source)
{
    source = ImportSource();

    if (file.getFullPathName().isEmpty())
        return OpenResult::notFound;

    // The file is opened once, and everything below reads it through that descriptor.
    FileKindCheck check;
    const int fd = openRegularFileForReading (file, check);
    if (fd < 0)
        return notOpened (check);
    const auto opened = OpenedFile::adopt (fd);

    try
    {
        FilledSizes unfilled;
        {
            const auto in = opened->createStream();
            unfilled = unfilledSizes (*in);
        }
        // The readers walk the header with its sizes filled in, so that is the header checked.
        if (auto in = openStream (*opened, unfilled); ! metadataChunksFit (*in))
            return opened->readError() != 0 ? OpenResult::unreadable : OpenResult::unsupported;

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
            bool formatChanges = false;
            source.reader = isFlacFormat (*format) ? openFlac (*opened)
                            : isOggFormat (*format) ? openOgg (*opened, formatChanges)
                                                    : openWith (*format, *opened, unfilled);
            if (source.reader == nullptr)
                continue;

            const int64_t wanted = framesToImport (*source.reader, seconds);
            int64_t present = wanted;
            const bool filledIn = unfilled.numFields > 0 && storesRawFrames (*source.reader);
            if (wanted > 0 && storesRawFrames (*source.reader))
            {
                // Filled-in sizes already state the frames the file holds.
                auto* stream = dynamic_cast<EndWatchStream*> (source.reader->input);
                present = ! readableRawFrames (*source.reader) || stream == nullptr ? 0
                          : filledIn                                              ? wanted
                                                                                  : storedFrames (*source.reader, *stream, opened->size(), wanted);
            }

            source.frames = present;
            if (present < wanted || filledIn)
                source.shortfall = Shortfall::shorterThanHeader;
            // The links left out matter only when the ones kept are shorter than the caps.
            else if (formatChanges && present < std::floor (source.reader->sampleRate * seconds))
                source.shortfall = Shortfall::formatChanges;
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
        // Nothing of the file could be had where the disk failed: that, not its format, is why.
        return opened->readError() != 0 ? OpenResult::unreadable : OpenResult::unsupported;
    }
    source.file = opened;
    return OpenResult::ok;
}

std::function<void (const juce::File&, const ImportSource&)>& beforeReadHook()
{
    static std::function<void (const juce::File&, const ImportSource&)> hook;
    return hook;
}

void setBeforeReadHook (std::function<void (const juce::File&, const ImportSource&)> hook)
{
    beforeReadHook() = std::move (hook);
}

bool readImport (ImportSource& source, juce::AudioBuffer<float>& out)
{
    auto& reader = *source.reader;
    auto* flac = dynamic_cast<FlacImportReader*> (&reader);
    auto* ogg = dynamic_cast<OggImportReader*> (&reader);
    auto* watch = storesRawFrames (reader) ? dynamic_cast<EndWatchStream*> (reader.input) : nullptr;
    const int64_t bytesPerFrame = (int64_t) reader.numChannels * (reader.bitsPerSample / 8);

    // The decoders count the frames they decoded; under the WAV and AIFF readers, which read the
    // audio from its first frame on, the stream tells where the data ended.
    if (watch != nullptr)
        watch->startCounting();
    const auto goodFrames = [&] (int64_t read) -> int64_t {
        if (flac != nullptr)
            return flac->goodFrames();
        if (ogg != nullptr)
            return ogg->goodFrames();
        if (watch != nullptr && watch->endMet() && bytesPerFrame > 0)
            return watch->bytesDelivered() / bytesPerFrame;
        return read;
    };

    const int read = readFrames (reader, source.frames, out, goodFrames);
    // A disk that failed part-way ends the frames as a cut would; it is told apart by the error.
    if (read < source.frames)
        source.shortfall = source.file != nullptr && source.file->readError() != 0 ? Shortfall::unreadable
                           : (flac != nullptr && flac->damaged()) || (ogg != nullptr && ogg->damaged())
                               ? Shortfall::damaged
                           : flac != nullptr && ! flac->lengthStated() ? Shortfall::none
                                                                        : Shortfall::shorterThanHeader;
    source.frames = read;
    return read > 0;
}

} // namespace quillmarsh::tz48::files
