#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace quillmarsh::tz48::files
{

/** A FLAC stream read for import: forward from its start, one frame at a time, so that nothing
    past what is read is decoded, and only frames that decoded whole count.

    The framework's reader decodes a stream that does not state its length whole when it opens it,
    just to count it, hands out a frame that failed its check as silence and carries on after
    frames it lost. Here the first frame that fails to decode ends the stream: it and everything after it
    read as silence, `goodFrames` stops before it and `damaged` tells. Samples come out as the
    framework's reader gives them (left-aligned in 32 bits), so intact files import the same. */
class FlacImportReader final : public juce::AudioFormatReader
{
public:
    /** Takes ownership of the stream and reads the stream's header. */
    explicit FlacImportReader (juce::InputStream* source);
    ~FlacImportReader() override;

    /** Whether the stream header was read: rate, channels and sample size are known. */
    bool opened() const noexcept { return isOpen; }

    /** Whether the stream header states the stream's length; when it does not (a stream written to
        a pipe), `lengthInSamples` is the largest length there is. */
    bool lengthStated() const noexcept { return stated; }

    /** Frames decoded whole from the start so far, before the first damaged frame or the end. */
    int64_t goodFrames() const noexcept { return blockStart + blockLength; }

    /** Whether the stream ended at a frame that failed its check or had more of the stream after
        it (a stream that just stops inside a frame was cut short, not damaged). */
    bool damaged() const noexcept { return foundDamage; }

    /** Decodes frames until `frames` frames are decoded or the stream ends; the frame that reaches
        the count is kept for the next read. */
    void decodeUpTo (int64_t frames);

    /** Reads forward only: a read starting before the frame last decoded fails. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    bool decodeNextFrame();
    bool processOne();

    /** How far past a failed frame the stream is searched for one that decodes. */
    static constexpr int64_t probeBytes = 4 << 20;
    struct Decoder;

    std::unique_ptr<Decoder> decoder;
    bool isOpen = false, stated = false, sawError = false, ended = false;
    bool failedFrameFollows = false, foundDamage = false, probing = false;
    int64_t bytesRead = 0, probeEnd = 0;
    int stalls = 0;

    /** The frame decoded last: frames [blockStart, blockStart + blockLength), one vector a channel. */
    std::vector<std::vector<int>> block;
    int64_t blockStart = 0;
    int blockLength = 0;
    bool gotFrame = false;

    JUCE_DECLARE_NON_COPYABLE (FlacImportReader)
};

} // namespace quillmarsh::tz48::files
