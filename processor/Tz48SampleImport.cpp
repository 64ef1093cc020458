#include "processor/Tz48SampleImport.h"

#include "processor/Tz48AudioChunkCheck.h"
#include "processor/Tz48AudioProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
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

int64_t decodedFlacFrames (juce::AudioFormatReader& reader, int64_t frames)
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

bool readImportFrames (juce::AudioFormatReader& reader, int64_t frames, juce::AudioBuffer<float>& out)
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

    // Float files may carry NaN or infinity; they import as silence.
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        auto* data = out.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
    return true;
}

OpenResult openForImport (const juce::File& file, double seconds, ImportSource& source)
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

} // namespace tz48import

namespace
{
    const char* const fileNotFound = "File not found.";
    const char* const unsupportedFormat = "Unsupported audio format.";

    /** Shortest pad sample and loop the deck can cut. */
    constexpr int shortestPadFrames = 16;
    constexpr int shortestChoppedLoop = 64;

    /** Added to a load's status when the file held less than its header claimed. */
    const char* const shorterThanHeader = " (file shorter than its header)";

    /** Opens a file and reads its first stretch; status gets the failure text. `note` gets the
        text a successful load adds to its status. */
    bool readForImport (const juce::File& file, double seconds, juce::AudioBuffer<float>& buffer, double& rate,
                        juce::String& note, juce::String& status)
    {
        tz48import::ImportSource source;
        switch (tz48import::openForImport (file, seconds, source))
        {
            case tz48import::OpenResult::notFound: status = fileNotFound; return false;
            case tz48import::OpenResult::unsupported: status = unsupportedFormat; return false;
            case tz48import::OpenResult::ok: break;
        }

        if (! tz48import::readImportFrames (*source.reader, source.frames, buffer))
        {
            status = unsupportedFormat;
            return false;
        }
        rate = source.reader->sampleRate;
        note = source.shorterThanHeader ? shorterThanHeader : "";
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

    status = "Loaded & Auto-Chopped (8 Pads): " + file.getFileName() + note;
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
