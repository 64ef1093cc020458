/*
 * Adapts a `juce::InputStream` to libvorbisfile's read, seek and tell callbacks, passing the
 * stream itself as the data source.
 */
#include "files/Tz48OggStreamCallbacks.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace quillmarsh::tz48::files
{

namespace
{
    juce::InputStream& streamOf (void* source) { return *static_cast<juce::InputStream*> (source); }

    size_t readBytes (void* into, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        // The stream reads an int count, so one call asks for at most INT_MAX bytes; the result is
        // counted in whole items of `size`, and a failed or empty read gives 0.
        const size_t wanted = std::min<size_t> (size * count, INT_MAX);
        const int got = streamOf (source).read (into, (int) wanted);
        return got > 0 ? (size_t) got / size : 0;
    }

    int seekTo (void* source, ogg_int64_t offset, int whence)
    {
        auto& in = streamOf (source);
        // Relative seeks are turned into an absolute position from the stream's current position
        // or total length; a refused move returns -1.
        if (whence == SEEK_CUR)
            offset += in.getPosition();
        else if (whence == SEEK_END)
            offset += in.getTotalLength();
        return in.setPosition (offset) ? 0 : -1;
    }

    long positionOf (void* source) { return (long) streamOf (source).getPosition(); }
} // namespace

ov_callbacks oggStreamCallbacks() noexcept
{
    return { &readBytes, &seekTo, nullptr, &positionOf };
}

} // namespace quillmarsh::tz48::files
