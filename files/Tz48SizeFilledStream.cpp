/*
 * Reads the wrapped stream as it is, then overwrites any bytes of this read that fall inside a
 * given size field, so readers see the sizes filled in while length and seeking pass straight
 * through.
 */
#include "files/Tz48SizeFilledStream.h"

namespace quillmarsh::tz48::files
{

SizeFilledStream::SizeFilledStream (std::unique_ptr<juce::InputStream> s, const FilledSizes& filled)
    : source (std::move (s)), sizes (filled)
{
}

int SizeFilledStream::read (void* destBuffer, int maxBytesToRead)
{
    const int64_t start = source->getPosition();
    const int got = source->read (destBuffer, maxBytesToRead);
    auto* dest = static_cast<uint8_t*> (destBuffer);
    for (int f = 0; f < sizes.numFields; ++f)
    {
        const auto& field = sizes.fields[(size_t) f];
        for (int64_t i = 0; i < 4; ++i)
        {
            // This is the field byte's index within this read. A field at offset 40 read from
            // start 38 lands at indexes 2 to 5, and indexes at or past got are skipped, so a short
            // read patches only the bytes it returned.
            const int64_t at = field.offset + i - start;
            if (at >= 0 && at < got)
                dest[at] = field.bytes[(size_t) i];
        }
    }
    return got;
}

} // namespace quillmarsh::tz48::files
