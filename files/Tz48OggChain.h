#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillmarsh::tz48::files
{

/** The links of a chained Ogg Vorbis stream (streams written one after the other, as joining files
    or a stream recorder leaves them) as far as they can be read as one: the framework's reader
    takes the first link's channels and rate for the whole stream, so a later link with fewer
    channels reads past its buffers, and one with another rate plays at the wrong speed. */
struct OggChain
{
    bool opened = false;             ///< the stream's links could be listed
    bool laterLinkDiffers = false;   ///< a later link has other channels or another rate
    int64_t matchingBytes = 0;       ///< from the start to the end of the last link that matches the first
    int64_t matchingFrames = 0;      ///< the frames of those links
};

/** Lists the links of the stream (which must be able to seek), from its start. */
OggChain readOggChain (juce::InputStream& in);

} // namespace quillmarsh::tz48::files
