#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace quillmarsh::tz48::files
{

/** A stream that reads as its source does and notes where the source first gave fewer bytes than
    were asked for: the end of the data as a reader met it.

    The framework's WAV and AIFF readers fill what they could not read with silence and still
    report success, so a file that another program cuts while it is read would import that silence.
    Counted from the first read of the audio, the bytes delivered before that end tell how many
    whole frames the reader really had. */
class EndWatchStream final : public juce::InputStream
{
public:
    explicit EndWatchStream (std::unique_ptr<juce::InputStream> source);

    /** Counts from the next read on, afresh: call it just before the audio is read. */
    void startCounting() noexcept;

    /** Whether a read since `startCounting` came back short. */
    bool endMet() const noexcept { return ended; }

    /** Bytes delivered since `startCounting`, up to the end when it was met. */
    int64_t bytesDelivered() const noexcept { return delivered; }

    /** Where the first read since `startCounting` began; -1 before any. */
    int64_t firstReadAt() const noexcept { return firstRead; }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    std::unique_ptr<juce::InputStream> source;
    int64_t delivered = 0, firstRead = -1;
    bool ended = false;
};

} // namespace quillmarsh::tz48::files
