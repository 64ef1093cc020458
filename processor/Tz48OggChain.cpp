/*
 * Measures a chained Ogg Vorbis stream by reading it through libvorbisfile over a
 * juce::InputStream. The three static callbacks adapt the stream to the read, seek and tell calls
 * that vorbisfile expects. readOggChain rewinds the stream, opens it and walks the links in order,
 * adding each link's PCM frames and raw bytes while its channel count and rate match the first
 * link. At the first link that differs or reports no totals, it sets laterLinkDiffers and stops.
 * The caller keeps ownership of the stream, which is left at whatever position vorbisfile last
 * used.
 */
#include "processor/Tz48OggChain.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tz48import
{

namespace
{
    juce::InputStream& streamOf (void* source) { return *static_cast<juce::InputStream*> (source); }

    size_t readBytes (void* into, size_t size, size_t count, void* source)
    {
        if (size == 0)
            return 0;
        // InputStream::read takes an int, so one request is capped at INT_MAX bytes.
        const size_t wanted = std::min<size_t> (size * count, INT_MAX);
        const int got = streamOf (source).read (into, (int) wanted);
        // Counts whole elements as fread does; a result of 0 or less reads as end of data.
        return got > 0 ? (size_t) got / size : 0;
    }

    int seekTo (void* source, ogg_int64_t offset, int whence)
    {
        auto& in = streamOf (source);
        // setPosition takes an absolute position, so relative and end-based offsets are converted
        // first.
        if (whence == SEEK_CUR)
            offset += in.getPosition();
        else if (whence == SEEK_END)
            offset += in.getTotalLength();
        // Returns 0 or -1, the fseek convention vorbisfile checks.
        return in.setPosition (offset) ? 0 : -1;
    }

    long positionOf (void* source) { return (long) streamOf (source).getPosition(); }
} // namespace

OggChain readOggChain (juce::InputStream& in)
{
    OggChain chain;
    // vorbisfile must see the stream from its first byte, even if the caller has already read from
    // it.
    if (! in.setPosition (0))
        return chain;

    OggVorbis_File file;
    // There is no close callback, so ov_clear leaves the stream open for the caller.
    const ov_callbacks callbacks { &readBytes, &seekTo, nullptr, &positionOf };
    if (ov_open_callbacks (&in, &file, nullptr, 0, callbacks) != 0)
        return chain;

    const vorbis_info* first = ov_info (&file, 0);
    const long links = ov_streams (&file);
    // Per-link totals are only available on a seekable open; otherwise opened stays false and both
    // sums stay 0.
    if (first != nullptr && ov_seekable (&file) != 0)
    {
        chain.opened = true;
        for (long link = 0; link < links; ++link)
        {
            const vorbis_info* info = ov_info (&file, (int) link);
            const ogg_int64_t frames = ov_pcm_total (&file, (int) link);
            const ogg_int64_t bytes = ov_raw_total (&file, (int) link);
            // For links at 44.1 kHz stereo, 44.1 kHz stereo and 48 kHz stereo, the first two are
            // summed and the third sets laterLinkDiffers. Link 0 is compared with itself, so only
            // a missing info or a negative total stops it.
            if (info == nullptr || info->channels != first->channels || info->rate != first->rate || frames < 0 || bytes < 0)
            {
                chain.laterLinkDiffers = true;
                break;
            }
            chain.matchingFrames += frames;
            chain.matchingBytes += bytes;
        }
    }
    ov_clear (&file);
    return chain;
}

} // namespace tz48import
