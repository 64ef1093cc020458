// The stream the readers get for a file whose sizes were never filled in: the file's bytes with a
// few fields replaced, however a read falls across them.

#include "files/Tz48SizeFilledStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

TEST (SizeFilledStream, ReadsTheFieldsFilledInWhereverAReadStartsAndEnds)
{
    std::vector<uint8_t> file (32);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = (uint8_t) i;

    quillmarsh::tz48::files::FilledSizes sizes;
    sizes.fields[0] = { 4, { 0xA0, 0xA1, 0xA2, 0xA3 } };
    sizes.fields[1] = { 28, { 0xB0, 0xB1, 0xB2, 0xB3 } };
    sizes.numFields = 2;
    std::vector<uint8_t> expected (file);
    std::copy (sizes.fields[0].bytes.begin(), sizes.fields[0].bytes.end(), expected.begin() + 4);
    std::copy (sizes.fields[1].bytes.begin(), sizes.fields[1].bytes.end(), expected.begin() + 28);

    quillmarsh::tz48::files::SizeFilledStream in (std::make_unique<juce::MemoryInputStream> (file.data(), file.size(), false), sizes);
    EXPECT_EQ (in.getTotalLength(), 32);

    // Every start and length, reads running past the end included.
    for (int start = 0; start < 32; ++start)
    {
        for (int length = 1; length <= 40 - start; ++length)
        {
            ASSERT_TRUE (in.setPosition (start));
            std::vector<uint8_t> got ((size_t) length, 0xEE);
            const int n = in.read (got.data(), length);
            ASSERT_EQ (n, std::min (length, 32 - start));
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (got[(size_t) i], expected[(size_t) (start + i)]) << start << " " << length << " " << i;
            EXPECT_EQ (in.getPosition(), start + n);
        }
    }
    EXPECT_TRUE (in.isExhausted());
}
