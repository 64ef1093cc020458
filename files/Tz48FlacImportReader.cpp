#include "files/Tz48FlacImportReader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace quillmarsh::tz48::files
{

/** The decoder and its callbacks, which hand its events to the reader. */
struct FlacImportReader::Decoder
{
    FLAC__StreamDecoder* handle = FLAC__stream_decoder_new();

    ~Decoder()
    {
        if (handle != nullptr)
            FLAC__stream_decoder_delete (handle);
    }

    static FlacImportReader& reader (void* client) { return *static_cast<FlacImportReader*> (client); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client)
    {
        auto& r = reader (client);
        if (r.probing && r.bytesRead >= r.probeEnd)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const int wanted = (int) std::min<size_t> (*bytes, INT_MAX);
        const int got = wanted > 0 ? r.input->read (buffer, wanted) : 0;
        *bytes = (size_t) std::max (got, 0);
        r.bytesRead += (int64_t) *bytes;
        return *bytes > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }

    static FLAC__bool atEnd (const FLAC__StreamDecoder*, void* client) { return reader (client).input->isExhausted(); }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const samples[], void* client)
    {
        keep (reader (client), frame->header, samples);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void keep (FlacImportReader& r, const FLAC__FrameHeader& header, const FLAC__int32* const* samples)
    {
        // Nothing after the first error counts: a frame that failed its check arrives as silence,
        // and the frames after lost ones arrive early. A frame that does arrive after it tells
        // that the stream goes on: it was damaged, not cut short.
        if (r.sawError)
        {
            if (r.failedFrameFollows)
                r.failedFrameFollows = false;
            else
                r.foundDamage = true;
            return;
        }
        if (r.ended || r.gotFrame)
            return;
        if (header.channels != r.numChannels || header.bits_per_sample != r.bitsPerSample || header.blocksize < 1)
        {
            r.sawError = true;
            r.foundDamage = true; // the frame itself came after its header
            return;
        }

        const int n = (int) header.blocksize;
        const int shift = 32 - (int) r.bitsPerSample;
        for (unsigned int ch = 0; ch < r.numChannels; ++ch)
        {
            auto& out = r.block[ch];
            out.resize ((size_t) n);
            for (int i = 0; i < n; ++i)
                out[(size_t) i] = (int) ((uint32_t) samples[ch][i] << shift);
        }
        r.blockStart += r.blockLength;
        r.blockLength = n;
        r.gotFrame = true;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        auto& r = reader (client);
        const auto& info = block->data.stream_info;
        r.sampleRate = info.sample_rate;
        r.numChannels = info.channels;
        r.bitsPerSample = info.bits_per_sample;
        r.stated = info.total_samples > 0;
        r.lengthInSamples = r.stated ? (juce::int64) info.total_samples : std::numeric_limits<juce::int64>::max();
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& r = reader (client);
        if (r.sawError)
            return;
        r.sawError = true;
        // A frame that failed its check was there whole, so the stream is damaged, not cut; it
        // still arrives, as silence.
        r.failedFrameFollows = status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH;
        r.foundDamage = r.failedFrameFollows;
    }
};

FlacImportReader::FlacImportReader (juce::InputStream* source)
    : juce::AudioFormatReader (source, "FLAC file"), decoder (std::make_unique<Decoder>())
{
    sampleRate = 0;
    lengthInSamples = 0;
    numChannels = 0;
    bitsPerSample = 0;
    usesFloatingPointData = false;

    if (input == nullptr || decoder->handle == nullptr
        || FLAC__stream_decoder_init_stream (decoder->handle, &Decoder::read, nullptr, nullptr, nullptr, &Decoder::atEnd,
                                             &Decoder::write, &Decoder::metadata, &Decoder::error, this)
               != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return;

    FLAC__stream_decoder_process_until_end_of_metadata (decoder->handle);
    // Only the audio frames' errors count; the framework's reader passes a stream whose decoder
    // complained about its metadata as long as the stream header was read.
    sawError = false;
    foundDamage = false;
    // The frames are handed out as the framework's reader hands them: in the top bits of 32.
    isOpen = sampleRate > 0.0 && numChannels >= 1 && numChannels <= 8 && bitsPerSample >= 4
             && bitsPerSample <= 32;
    ended = ! isOpen;
    if (isOpen)
        block.resize (numChannels);
}

FlacImportReader::~FlacImportReader()
{
    decoder.reset(); // its callbacks read the stream, which the base class deletes
}

bool FlacImportReader::processOne()
{
    const int64_t before = bytesRead;
    const bool ok = FLAC__stream_decoder_process_single (decoder->handle);
    const auto state = FLAC__stream_decoder_get_state (decoder->handle);
    // Frames already in the decoder's buffer decode without a read; a decoder that neither reads
    // nor ends for that many steps in a row is taken to have stopped.
    stalls = bytesRead == before ? stalls + 1 : 0;
    return ok && state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_ABORTED && stalls < 4096;
}

bool FlacImportReader::decodeNextFrame()
{
    gotFrame = false;
    while (! ended)
    {
        const bool goesOn = processOne();
        if (gotFrame && ! sawError)
            return true;
        if (sawError)
        {
            // Whether a frame follows within a bounded look-ahead tells damage from a cut.
            probing = true;
            probeEnd = bytesRead + probeBytes;
            while (goesOn && ! foundDamage && processOne())
            {
            }
            probing = false;
        }
        if (! goesOn || sawError)
            ended = true;
    }
    return false;
}

void FlacImportReader::decodeUpTo (int64_t frames)
{
    while (goodFrames() < frames && decodeNextFrame())
    {
    }
}

bool FlacImportReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    if (! isOpen || startSampleInFile < blockStart)
        return false;

    int written = 0;
    while (written < numSamples)
    {
        const int64_t at = startSampleInFile + written;
        const int64_t end = blockStart + blockLength;
        if (at >= end)
        {
            if (! decodeNextFrame())
                break;
            continue;
        }
        const int n = (int) std::min<int64_t> (numSamples - written, end - at);
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                std::memcpy (destChannels[ch] + startOffsetInDestBuffer + written,
                             block[(size_t) std::min (ch, (int) numChannels - 1)].data() + (at - blockStart),
                             (size_t) n * sizeof (int));
        written += n;
    }

    // Past the last whole frame: silence, which the import leaves out.
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            std::fill (destChannels[ch] + startOffsetInDestBuffer + written,
                       destChannels[ch] + startOffsetInDestBuffer + numSamples, 0);
    return true;
}

} // namespace quillmarsh::tz48::files
