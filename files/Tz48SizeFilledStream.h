#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace quillmarsh::tz48::files
{

/** Size fields of a WAV or AIFF header as the file's contents fill them in: the byte at `offset`
    and the three after it read as `bytes`. A recorder that stopped early leaves these at 0. */
struct FilledSizes
{
    struct Field
    {
        int64_t offset = 0;
        std::array<uint8_t, 4> bytes {};
    };

    std::array<Field, 3> fields {};
    int numFields = 0;
};

/** A file's stream that reads as it stands except for the size fields it is given, which read
    filled in; the readers then find the frames the file holds without a copy of the file. */
class SizeFilledStream final : public juce::InputStream
{
public:
    SizeFilledStream (std::unique_ptr<juce::InputStream> source, const FilledSizes& sizes);

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    std::unique_ptr<juce::InputStream> source;
    FilledSizes sizes;
};

} // namespace quillmarsh::tz48::files
