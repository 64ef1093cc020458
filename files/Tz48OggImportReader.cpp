#include "files/Tz48OggImportReader.h"

#include "files/Tz48OggStreamCallbacks.h"

#include <algorithm>
#include <cstring>

namespace quillmarsh::tz48::files
{

struct OggImportReader::Decoder
{
    OggVorbis_File file {};
    bool opened = false;

    ~Decoder()
    {
        if (opened)
            ov_clear (&file);
    }
};

OggImportReader::OggImportReader (juce::InputStream* source)
    : juce::AudioFormatReader (source, "Ogg-Vorbis file"), decoder (std::make_unique<Decoder>())
{
    // As the framework's reader describes a stream: float frames, a nominal 16 bits.
    sampleRate = 0;
    lengthInSamples = 0;
    numChannels = 0;
    bitsPerSample = 16;
    usesFloatingPointData = true;

    if (input == nullptr || ov_open_callbacks (input, &decoder->file, nullptr, 0, oggStreamCallbacks()) != 0)
        return;
    decoder->opened = true;

    const vorbis_info* info = ov_info (&decoder->file, -1);
    const ogg_int64_t total = ov_pcm_total (&decoder->file, -1);
    if (info == nullptr || info->channels < 1 || info->rate < 1 || total < 0)
        return;
    // Opening a chained stream can leave the decoder at a later link: it starts from the first
    // frame, as the framework's reader starts it.
    if (ov_pcm_tell (&decoder->file) != 0 && ov_pcm_seek (&decoder->file, 0) != 0)
        return;
    numChannels = (unsigned int) info->channels;
    sampleRate = (double) info->rate;
    lengthInSamples = total;
    isOpen = true;
}

OggImportReader::~OggImportReader()
{
    decoder.reset(); // its callbacks read the stream, which the base class deletes
}

int OggImportReader::decode (int* const* destChannels, int numDestChannels, int offset, int frames)
{
    int done = 0;
    while (done < frames && ! ended)
    {
        float** pcm = nullptr;
        int link = 0;
        const long got = ov_read_float (&decoder->file, &pcm, frames - done, &link);
        // A link of other channels or another rate is never handed to this reader (the import ends
        // the stream before it); should one appear, its frames are not this stream's.
        const vorbis_info* info = got > 0 ? ov_info (&decoder->file, -1) : nullptr;
        if (got <= 0 || got > frames - done || info == nullptr || info->channels != (int) numChannels
            || info->rate != (long) sampleRate)
        {
            ended = true;
            foundDamage = got != 0;
            break;
        }
        if (destChannels != nullptr)
            for (int ch = 0; ch < std::min (numDestChannels, (int) numChannels); ++ch)
                if (destChannels[ch] != nullptr)
                    std::memcpy (destChannels[ch] + offset + done, pcm[ch], (size_t) got * sizeof (float));
        done += (int) got;
        position += got;
    }
    return done;
}

bool OggImportReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    if (! isOpen || startSampleInFile < position)
        return false;

    while (position < startSampleInFile && ! ended)
        decode (nullptr, 0, 0, (int) std::min<juce::int64> (startSampleInFile - position, 1 << 16));

    const int written = position == startSampleInFile
                            ? decode (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples)
                            : 0;

    // Past the frames that decoded: silence, which the import leaves out.
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            std::fill (destChannels[ch] + startOffsetInDestBuffer + written,
                       destChannels[ch] + startOffsetInDestBuffer + numSamples, 0);
    return true;
}

} // namespace quillmarsh::tz48::files
