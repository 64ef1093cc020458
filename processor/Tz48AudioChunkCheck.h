#pragma once

#include <juce_core/juce_core.h>

namespace tz48import
{

/** Whether the metadata chunks that the framework's WAV (RIFF or RF64) and AIFF readers load lie
    inside the file.

    Those readers size a metadata buffer from the chunk's size field, or walk a metadata list until
    the chunk's end: a few hundred bytes that claim a sampler chunk of gigabytes make them allocate
    and loop for minutes, and a cue list whose end lies past the end of the file makes them loop
    for ever. Such a file is refused before a reader sees it. Chunks the readers skip may be cut,
    and the data chunk may run past the end (a recording cut short); the walk ends there, as the
    readers' does. A file that is not a RIFF, RF64 or AIFF container passes. */
bool metadataChunksFitFile (const juce::File& file);

} // namespace tz48import
