#pragma once

#include <juce_core/juce_core.h>

namespace tz48import
{

/** Whether every metadata chunk of a WAV (RIFF or RF64) or AIFF file lies inside the file.

    The framework's readers size their metadata buffers from a chunk's size field and walk
    metadata lists until the chunk's end: a few hundred bytes that claim a chunk of gigabytes make
    them allocate and loop for minutes, and a cue list whose end lies past the end of the file
    makes them loop for ever. Such a file is refused before a reader sees it. The data chunk may
    run past the end (a recording cut short); the walk ends there, as the readers' does. A file
    that is not a RIFF, RF64 or AIFF container passes. */
bool metadataChunksFitFile (const juce::File& file);

} // namespace tz48import
