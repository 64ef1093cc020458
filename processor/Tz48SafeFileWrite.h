#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** Writing files the user keeps (presets, exports) so that a failed write never costs the previous
    file: the new content goes to a temporary file beside the target, every write and the flush are
    checked, and only a complete file replaces the target. */
namespace tz48files
{
    /** Buffer size of the file output streams that write the user's files. */
    inline constexpr size_t fileStreamBufferBytes = 32768;

    /** Writes a block of bytes to a file through a temporary file beside it; true when the whole
        block reached the disk and the new file replaced the target. The target's folder must
        exist; a null or directory target fails. */
    bool replaceFileContent (const juce::File& file, const void* data, size_t numBytes);
}
