#include "processor/Tz48AudioProcessor.h"

#include "files/Tz48FileKind.h"
#include "files/Tz48SampleImport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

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
    juce::String shortfallNote (quillmarsh::tz48::files::Shortfall shortfall, int64_t frames, double rate)
    {
        switch (shortfall)
        {
            case quillmarsh::tz48::files::Shortfall::shorterThanHeader: return " (file shorter than its header)";
            case quillmarsh::tz48::files::Shortfall::damaged: return " (file damaged: imported up to " + playTime (frames, rate) + ")";
            case quillmarsh::tz48::files::Shortfall::unreadable:
                return " (file cannot be read: imported up to " + playTime (frames, rate) + ")";
            case quillmarsh::tz48::files::Shortfall::formatChanges:
                return " (chained file changes format: imported up to " + playTime (frames, rate) + ")";
            case quillmarsh::tz48::files::Shortfall::none: break;
        }
        return {};
    }

    /** Opens a file and reads its first stretch; status gets the failure text. `note` gets the
        text a successful load adds to its status. */
    bool readForImport (const juce::File& file, double seconds, juce::AudioBuffer<float>& buffer, double& rate,
                        juce::String& note, juce::String& status)
    {
        quillmarsh::tz48::files::ImportSource source;
        switch (quillmarsh::tz48::files::openForImport (file, seconds, source))
        {
            case quillmarsh::tz48::files::OpenResult::notFound: status = fileNotFound; return false;
            case quillmarsh::tz48::files::OpenResult::notRegular: status = notRegularFile; return false;
            case quillmarsh::tz48::files::OpenResult::unreadable: status = unreadableFile; return false;
            case quillmarsh::tz48::files::OpenResult::inClosedFolder:
            case quillmarsh::tz48::files::OpenResult::linkLoop:
                status = quillmarsh::tz48::files::asSentence (
                    quillmarsh::tz48::files::notOpenedReason (file, quillmarsh::tz48::files::checkFileKind (file)));
                return false;
            case quillmarsh::tz48::files::OpenResult::unsupported: status = unsupportedFormat; return false;
            case quillmarsh::tz48::files::OpenResult::ok: break;
        }

        if (const auto& hook = quillmarsh::tz48::files::beforeReadHook(); hook)
            hook (file, source);
        if (! quillmarsh::tz48::files::readImport (source, buffer))
        {
            status = source.shortfall == quillmarsh::tz48::files::Shortfall::unreadable ? unreadableFile : unsupportedFormat;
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
    if (! readForImport (file, quillmarsh::tz48::files::padSeconds, buffer, rate, note, status))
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
    if (! readForImport (file, quillmarsh::tz48::files::loopSeconds, loop->buffer, rate, note, status))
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
