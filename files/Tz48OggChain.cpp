/*
 * Opens the stream with libvorbisfile from its start and walks its links in order, adding up the
 * frames and bytes of each link that has the first link's channels and rate. The first link that
 * differs, or whose totals the library cannot give, stops the walk and is flagged.
 */
#include "files/Tz48OggChain.h"

#include "files/Tz48OggStreamCallbacks.h"

namespace quillmarsh::tz48::files
{

OggChain readOggChain (juce::InputStream& in)
{
    OggChain chain;
    if (! in.setPosition (0))
        return chain;

    OggVorbis_File file;
    if (ov_open_callbacks (&in, &file, nullptr, 0, oggStreamCallbacks()) != 0)
        return chain;

    const vorbis_info* first = ov_info (&file, 0);
    const long links = ov_streams (&file);
    // Only a seekable open lists every link with its totals; otherwise nothing is counted and
    // `opened` stays false.
    if (first != nullptr && ov_seekable (&file) != 0)
    {
        chain.opened = true;
        for (long link = 0; link < links; ++link)
        {
            const vorbis_info* info = ov_info (&file, (int) link);
            const ogg_int64_t frames = ov_pcm_total (&file, (int) link);
            const ogg_int64_t bytes = ov_raw_total (&file, (int) link);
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

} // namespace quillmarsh::tz48::files
