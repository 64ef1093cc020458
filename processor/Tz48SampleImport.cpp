#include "processor/Tz48SampleImport.h"

#include "processor/Tz48AudioChunkCheck.h"
#include "processor/Tz48AudioProcessor.h"
#include "processor/Tz48EndWatchStream.h"
#include "processor/Tz48FileKind.h"
#include "processor/Tz48FlacImportReader.h"
#include "processor/Tz48OggChain.h"
#include "processor/Tz48OggImportReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <vector>

namespace tz48import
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
    std::unique_ptr<juce::InputStream> openStream (const juce::File& file, const FilledSizes& sizes)
    {
        std::unique_ptr<juce::InputStream> in = file.createInputStream();
        if (in == nullptr || sizes.numFields == 0)
            return in;
        return std::make_unique<SizeFilledStream> (std::move (in), sizes);
    }

    /** A reader for the file from one format, as the format manager would open it, over a stream
        that notes where the data ends when the file is cut while it is read. */
    std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::File& file,
                                                       const FilledSizes& sizes)
    {
        auto in = openStream (file, sizes);
        if (in == nullptr)
            return nullptr;
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (new EndWatchStream (std::move (in)), true));
    }

    /** What the path names, links followed: opening anything but a regular file (a pipe, a device)
        may wait for ever, for a writer or for data. */
    OpenResult kindOf (const juce::File& file)
    {
        switch (tz48files::checkFileKind (file).kind)
        {
            case tz48files::FileKind::regular: return OpenResult::ok;
            case tz48files::FileKind::notRegular: return OpenResult::notRegular;
            case tz48files::FileKind::inClosedFolder: return OpenResult::inClosedFolder;
            case tz48files::FileKind::missing:
            case tz48files::FileKind::folder: break;
        }
        return OpenResult::notFound;
    }

    /** A FLAC stream, read by our own reader so that it is decoded only as far as it is read. */
    std::unique_ptr<juce::AudioFormatReader> openFlac (const juce::File& file)
    {
        auto in = file.createInputStream();
        if (in == nullptr)
            return nullptr;
        auto reader = std::make_unique<FlacImportReader> (in.release());
        reader->decodeUpTo (1);
        return reader->opened() && reader->goodFrames() > 0 ? std::move (reader) : nullptr;
    }

    /** An Ogg Vorbis stream up to the end of the last link that reads as its first, so the reader
        never meets a link of other channels or another rate. */
    std::unique_ptr<juce::AudioFormatReader> openOgg (const juce::File& file, bool& formatChanges)
    {
        auto in = file.createInputStream();
        if (in == nullptr)
            return nullptr;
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

    /** When the file cannot be mapped: a declared length the file's size cannot hold is refused whole. */
    int64_t framesWithinFileSize (const juce::AudioFormatReader& reader, int64_t frames, int64_t fileBytes)
    {
        const int64_t bytesPerFrame = (int64_t) reader.numChannels * (((int64_t) reader.bitsPerSample + 7) / 8);
        if (bytesPerFrame > 0 && reader.lengthInSamples > fileBytes / bytesPerFrame)
            return 0;
        return frames;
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

int64_t storedFrames (juce::AudioFormat& format, const juce::File& file, int64_t frames)
{
    // The mapping is cut at the end of the file, and its section counts the whole frames inside it;
    // nothing is read or touched.
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));
    if (mapped == nullptr || ! mapped->mapSectionOfFile ({ 0, frames }))
        return -1;
    const auto section = mapped->getMappedSection();
    return section.getStart() == 0 ? std::min<int64_t> (section.getEnd(), frames) : 0;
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
    if (const auto kind = kindOf (file); kind != OpenResult::ok)
        return kind;

    try
    {
        FilledSizes unfilled;
        {
            juce::FileInputStream in (file);
            if (! in.openedOk())
                return OpenResult::unreadable;
            unfilled = unfilledSizes (in);
        }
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
            bool formatChanges = false;
            source.reader = isFlacFormat (*format) ? openFlac (file)
                            : isOggFormat (*format) ? openOgg (file, formatChanges)
                                                    : openWith (*format, file, unfilled);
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
        return OpenResult::unsupported;
    }
    return OpenResult::ok;
}

namespace
{
    std::function<void (const juce::File&, const ImportSource&)>& beforeReadHook()
    {
        static std::function<void (const juce::File&, const ImportSource&)> hook;
        return hook;
    }
} // namespace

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
    if (read < source.frames)
        source.shortfall = (flac != nullptr && flac->damaged()) || (ogg != nullptr && ogg->damaged())
                               ? Shortfall::damaged
                           : flac != nullptr && ! flac->lengthStated() ? Shortfall::none
                                                                        : Shortfall::shorterThanHeader;
    source.frames = read;
    return read > 0;
}

} // namespace tz48import

namespace
{
    const char* const fileNotFound = "File not found.";
    const char* const notRegularFile = "Not a regular file (pipe, device or socket).";
    const char* const unreadableFile = "File cannot be read.";
    const char* const unsupportedFormat = "Unsupported audio format.";

    /** Shortest pad sample and loop the deck can cut. */
    constexpr int shortestPadFrames = 16;
    constexpr int shortestChoppedLoop = 64;

    /** The time a stretch of frames lasts, as m:ss.hh (hundredths cut, not rounded). */
    juce::String playTime (int64_t frames, double rate)
    {
        const auto hundredths = static_cast<int64_t> (std::floor ((double) frames * 100.0 / rate));
        return juce::String (hundredths / 6000) + ":" + juce::String ((hundredths / 100) % 60).paddedLeft ('0', 2) + "."
               + juce::String (hundredths % 100).paddedLeft ('0', 2);
    }

    /** Added to a load's status when the file held less than the import could have taken. */
    juce::String shortfallNote (tz48import::Shortfall shortfall, int64_t frames, double rate)
    {
        switch (shortfall)
        {
            case tz48import::Shortfall::shorterThanHeader: return " (file shorter than its header)";
            case tz48import::Shortfall::damaged: return " (file damaged: imported up to " + playTime (frames, rate) + ")";
            case tz48import::Shortfall::formatChanges:
                return " (chained file changes format: imported up to " + playTime (frames, rate) + ")";
            case tz48import::Shortfall::none: break;
        }
        return {};
    }

    /** Opens a file and reads its first stretch; status gets the failure text. `note` gets the
        text a successful load adds to its status. */
    bool readForImport (const juce::File& file, double seconds, juce::AudioBuffer<float>& buffer, double& rate,
                        juce::String& note, juce::String& status)
    {
        tz48import::ImportSource source;
        switch (tz48import::openForImport (file, seconds, source))
        {
            case tz48import::OpenResult::notFound: status = fileNotFound; return false;
            case tz48import::OpenResult::notRegular: status = notRegularFile; return false;
            case tz48import::OpenResult::unreadable: status = unreadableFile; return false;
            case tz48import::OpenResult::inClosedFolder:
                status = tz48files::asSentence (tz48files::closedFolderReason (tz48files::checkFileKind (file).closedFolder));
                return false;
            case tz48import::OpenResult::unsupported: status = unsupportedFormat; return false;
            case tz48import::OpenResult::ok: break;
        }

        if (const auto& hook = tz48import::beforeReadHook(); hook)
            hook (file, source);
        if (! tz48import::readImport (source, buffer))
        {
            status = unsupportedFormat;
            return false;
        }
        rate = source.reader->sampleRate;
        note = shortfallNote (source.shortfall, source.frames, rate);
        return true;
    }
} // namespace

bool Tz48AudioProcessor::loadPadSampleFile (int pad, const juce::File& file, juce::String& status)
{
    if (pad < 0 || pad >= quillmarsh::tz48::Tz48Tdm8PadDeck::numPads)
    {
        status = "Invalid pad index.";
        return false;
    }

    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
    juce::String note;
    if (! readForImport (file, tz48import::padSeconds, buffer, rate, note, status))
        return false;

    // A sound shorter than the deck can play is not loaded: nothing changes and no preview sounds.
    if (buffer.getNumSamples() < shortestPadFrames)
    {
        status = "Audio file too short.";
        return false;
    }

    // juce::String cuts by characters, so the name never ends inside a multi-byte character; the
    // deck then keeps at most 10 bytes, again at a character boundary.
    const auto name = file.getFileNameWithoutExtension().toUpperCase().substring (0, 10).toStdString();

    if (! padDeck.loadPadSample (pad, buffer.getReadPointer (0), buffer.getReadPointer (1), buffer.getNumSamples(),
                                 rate, name))
    {
        status = unsupportedFormat;
        return false;
    }
    padDeck.triggerPad (pad, 0.94f);

    status = "Pad P" + juce::String (pad + 1) + " <- " + file.getFileName() + note;
    return true;
}

bool Tz48AudioProcessor::loadLoopFile (const juce::File& file, juce::String& status)
{
    std::shared_ptr<LoadedLoopData> loop;
    try
    {
        loop = std::make_shared<LoadedLoopData>();
    }
    catch (const std::bad_alloc&)
    {
        status = unsupportedFormat;
        return false;
    }

    double rate = 0.0;
    juce::String note;
    if (! readForImport (file, tz48import::loopSeconds, loop->buffer, rate, note, status))
        return false;
    loop->sampleRate = rate;
    loop->name = file.getFileName();

    // The pads are cut before the loop is installed, so a cut that cannot get its memory leaves
    // both as they were. A loop too short to cut still becomes the audition loop.
    const int frames = loop->buffer.getNumSamples();
    if (frames >= shortestChoppedLoop
        && ! padDeck.autoChopLoop (loop->buffer.getReadPointer (0), loop->buffer.getReadPointer (1), frames, rate))
    {
        status = unsupportedFormat;
        return false;
    }

    std::shared_ptr<const LoadedLoopData> previous = std::move (loop);
    std::array<std::shared_ptr<const LoadedLoopData>, numRetiredLoopSlots> retired;
    loopLock.lockWaiting();
    std::swap (loadedLoop, previous);
    ++loopGeneration;
    for (size_t i = 0; i < retired.size(); ++i)
        retired[i] = std::move (retiredLoops[i]);
    loopLock.unlock();
    // The previous loop and the loops the audio side parked are released here, outside the flag;
    // the audio side restarts its loop position when it picks up the new loop.

    auditionSource.store (static_cast<int> (AuditionSource::wavLoop));
    auditionEnabled.store (true);

    status = (frames >= shortestChoppedLoop ? "Loaded & Auto-Chopped (8 Pads): " : "Loaded, too short to chop (pads unchanged): ")
             + file.getFileName() + note;
    return true;
}

const Tz48AudioProcessor::LoadedLoopData* Tz48AudioProcessor::acquireAuditionLoop() noexcept
{
    if (! loopLock.tryLock())
        return nullptr;

    if (loopGeneration != auditionLoopGeneration)
    {
        // Park the loop we stop playing for the message thread to free; with no free slot keep
        // playing it and take the new one at a later sample.
        bool parked = auditionLoop == nullptr;
        for (size_t i = 0; ! parked && i < retiredLoops.size(); ++i)
        {
            if (retiredLoops[i] == nullptr)
            {
                retiredLoops[i] = std::move (auditionLoop);
                parked = true;
            }
        }
        if (parked)
        {
            auditionLoop = loadedLoop; // a copy: only adds a reference
            auditionLoopGeneration = loopGeneration;
            audition.restartLoop();
        }
    }

    const LoadedLoopData* loop = auditionLoop.get();
    loopLock.unlock();
    return loop;
}

std::shared_ptr<const Tz48AudioProcessor::LoadedLoopData> Tz48AudioProcessor::getLoadedLoop()
{
    std::array<std::shared_ptr<const LoadedLoopData>, numRetiredLoopSlots> retired;
    loopLock.lockWaiting();
    auto loop = loadedLoop;
    for (size_t i = 0; i < retired.size(); ++i)
        retired[i] = std::move (retiredLoops[i]);
    loopLock.unlock();
    return loop;
}
