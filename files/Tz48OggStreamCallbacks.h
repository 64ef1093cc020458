#pragma once

#include <juce_core/juce_core.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace quillmarsh::tz48::files
{

/** libvorbisfile's callbacks over a `juce::InputStream` given as its data source: reads, seeks
    that report a failed move, and no close (the stream's owner deletes it). */
ov_callbacks oggStreamCallbacks() noexcept;

} // namespace quillmarsh::tz48::files
