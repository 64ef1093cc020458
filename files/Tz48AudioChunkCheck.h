#pragma once

#include "files/Tz48SizeFilledStream.h"

#include <juce_core/juce_core.h>

namespace quillmarsh::tz48::files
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

/** The same check on a stream, read from its start as the readers would read it. */
bool metadataChunksFit (juce::InputStream& in);

/** The size fields of a recording whose writer stopped before filling them in, filled in: a WAV
    (RIFF) or AIFF file whose data chunk states 0 bytes and whose container does not claim to end
    after that chunk's header. Only such a data chunk can be taken to run to the end of the file:
    the fields then state the whole frames from its start to the end of the file (within what the
    fields can state, and AIFF's frame count as well when it was left at 0). No fields for any
    other file, and for one with no whole frame after its header. */
FilledSizes unfilledSizes (juce::InputStream& in);

} // namespace quillmarsh::tz48::files
