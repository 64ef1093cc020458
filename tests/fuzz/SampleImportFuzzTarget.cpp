// Feeds arbitrary bytes to the pad and loop import through a real file, the way a damaged or
// hostile audio file reaches them from a file chooser or a drop.

#include "FuzzHarness.h"

#include "files/Tz48SampleImport.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Plain buffers: they must outlive every static object, since the files are removed at exit.
    constexpr int numExtensions = 4;
    const char* const extensions[numExtensions] = { ".wav", ".aif", ".flac", ".ogg" };
    char audioPaths[numExtensions][4096];

    void removeAudioFiles()
    {
        for (auto* path : audioPaths)
            std::remove (path);
    }

    /** The import picks its reader by the file's extension: the one the bytes' signature asks for,
        else one chosen by the input's length, so every reader also sees bytes meant for no format. */
    int extensionFor (const uint8_t* data, size_t size)
    {
        const auto startsWith = [data, size] (const char* magic) {
            return size >= 4 && std::memcmp (data, magic, 4) == 0;
        };
        if (startsWith ("RIFF") || startsWith ("RF64"))
            return 0;
        if (startsWith ("FORM"))
            return 1;
        if (startsWith ("fLaC"))
            return 2;
        if (startsWith ("OggS"))
            return 3;
        return static_cast<int> (size % numExtensions);
    }

    /** A loaded loop is whole: two channels of finite samples within the longest loop the
        highest rate allows, at a finite rate. */
    void checkLoop (const Tz48AudioProcessor::LoadedLoopData& loop)
    {
        const int frames = loop.buffer.getNumSamples();
        TZ48_FUZZ_REQUIRE (loop.buffer.getNumChannels() == 2);
        TZ48_FUZZ_REQUIRE (frames >= 1 && frames <= quillmarsh::tz48::files::loopSeconds * quillmarsh::tz48::files::highestImportRate);
        TZ48_FUZZ_REQUIRE (std::isfinite (loop.sampleRate) && loop.sampleRate > 0.0);
        TZ48_FUZZ_REQUIRE (frames <= std::floor (loop.sampleRate * quillmarsh::tz48::files::loopSeconds));
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = loop.buffer.getReadPointer (ch);
            for (int i = 0; i < frames; ++i)
                TZ48_FUZZ_REQUIRE (std::isfinite (x[i]));
        }
    }

    /** Every pad's sound is finite and no longer than the deck keeps. */
    void checkPads (Tz48AudioProcessor& p)
    {
        constexpr int columns = 176;
        std::vector<float> lo (columns), hi (columns);
        for (int pad = 0; pad < quillmarsh::tz48::Tz48Tdm8PadDeck::numPads; ++pad)
        {
            double lengthMs = 0.0;
            const int frames = p.padDeck.getPadWaveform (pad, lo.data(), hi.data(), columns, &lengthMs);
            TZ48_FUZZ_REQUIRE (frames >= 0 && lengthMs <= 5000.5);
            for (int c = 0; c < columns; ++c)
                TZ48_FUZZ_REQUIRE (std::isfinite (lo[(size_t) c]) && std::isfinite (hi[(size_t) c]) && lo[(size_t) c] <= hi[(size_t) c]);
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tz48fuzz::processor();

    // One set of files per process: parallel fuzzing workers must not share them.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
    for (int i = 0; i < numExtensions; ++i)
    {
        const auto file = folder.getChildFile ("tz48_fuzz_audio_" + juce::String ((int) ::getpid()) + extensions[i]);
        std::strncpy (audioPaths[i], file.getFullPathName().toRawUTF8(), sizeof (audioPaths[i]) - 1);
    }
    std::atexit (removeAudioFiles);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::File file (audioPaths[extensionFor (data, size)]);
    file.deleteFile();
    if (! file.create().wasOk() || (size > 0 && ! file.appendData (data, size)))
        return 0;

    auto& p = tz48fuzz::processor();
    const juce::String unsupported ("Unsupported audio format.");
    const auto previous = p.getLoadedLoop();
    juce::String status;

    // One import per input, chosen by its last byte: both read the file the same way, and a header
    // whose parsing is slow would otherwise be parsed twice as often.
    if (size > 0 && (data[size - 1] & 1) != 0)
    {
        const int pad = static_cast<int> (size % 8);
        const bool loaded = p.loadPadSampleFile (pad, file, status);
        TZ48_FUZZ_REQUIRE (loaded ? status.startsWith ("Pad P" + juce::String (pad + 1) + " <- ")
                                  : (status == unsupported || status == "Audio file too short."));
        TZ48_FUZZ_REQUIRE (p.getLoadedLoop() == previous);
    }
    else
    {
        const bool loaded = p.loadLoopFile (file, status);
        TZ48_FUZZ_REQUIRE (loaded ? status.startsWith ("Loaded & Auto-Chopped (8 Pads): ")
                                          || status.startsWith ("Loaded, too short to chop (pads unchanged): ")
                                  : status == unsupported);
        const auto loop = p.getLoadedLoop();
        TZ48_FUZZ_REQUIRE (loaded ? loop != nullptr && loop != previous : loop == previous);
    }

    if (const auto loop = p.getLoadedLoop())
        checkLoop (*loop);
    checkPads (p);
    return 0;
}
