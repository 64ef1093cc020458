// Feeds arbitrary bytes to the preset loader through a real file, the way a damaged or hostile
// preset reaches it from a file chooser or a drop.

#include "FuzzHarness.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
    // A plain buffer: it must outlive every static object, since the file is removed at exit.
    char presetPath[4096];

    void removePresetFile() { std::remove (presetPath); }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tz48fuzz::processor();

    // One file per process: parallel fuzzing workers must not share it.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tz48_fuzz_preset_" + juce::String ((int) ::getpid()) + ".tz48preset");
    std::strncpy (presetPath, file.getFullPathName().toRawUTF8(), sizeof (presetPath) - 1);
    std::atexit (removePresetFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::File file (presetPath);
    file.deleteFile();
    if (! file.create().wasOk() || (size > 0 && ! file.appendData (data, size)))
        return 0;

    auto& p = tz48fuzz::processor();
    juce::String status;
    const bool loaded = p.loadPresetFile (file, status);
    TZ48_FUZZ_REQUIRE (loaded ? status.startsWith ("Loaded Preset: ") : status.startsWith ("Invalid .tz48preset XML file."));
    tz48fuzz::checkLoadedState (p);
    return 0;
}
