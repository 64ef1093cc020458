#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace quillmarsh::tz48::files
{

/** An Ogg Vorbis stream read for import: forward from its start, and only frames that decoded count.

    The framework's reader fills what its decoder could not give with silence and reports success,
    so a file cut by another program while it is read would import that silence. This one decodes
    through the same library with the same calls, so intact streams read the same, and the first
    time the decoder ends early (the stream stops) or fails (a page is missing or damaged), the
    stream ends there: that frame and everything after it read as silence, `goodFrames` stops
    before it and `damaged` tells which. */
class OggImportReader final : public juce::AudioFormatReader
{
public:
    /** Takes ownership of the stream (which must be able to seek) and reads its headers. */
    explicit OggImportReader (juce::InputStream* source);
    ~OggImportReader() override;

    /** Whether the headers were read: rate, channels and the length the pages state are known. */
    bool opened() const noexcept { return isOpen; }

    /** Frames decoded from the start so far, before the point where the stream ended. */
    int64_t goodFrames() const noexcept { return position; }

    /** Whether the stream ended at a part that failed to decode rather than at the end of the data. */
    bool damaged() const noexcept { return foundDamage; }

    /** Reads forward only: a read starting before the frames already decoded fails. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    /** Decodes up to `frames` frames into the destination (or drops them when it is null); returns
        how many, fewer when the stream ended. */
    int decode (int* const* destChannels, int numDestChannels, int offset, int frames);

    struct Decoder;
    std::unique_ptr<Decoder> decoder;
    bool isOpen = false, ended = false, foundDamage = false;
    int64_t position = 0;

    JUCE_DECLARE_NON_COPYABLE (OggImportReader)
};

} // namespace quillmarsh::tz48::files
