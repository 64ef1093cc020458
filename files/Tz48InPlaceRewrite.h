#pragma once

#include "files/Tz48WriteFailure.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace quillmarsh::tz48::files
{
    /** Writes a block of bytes over the content of an existing regular file, in the file itself, for
        a file the user may write in a folder where no new file can be made, so that the file cannot
        be replaced. The new length is reserved on the disk before the first byte changes, so a full
        disk leaves the file as it was; the file keeps its identity, owner, permission bits and the
        links to it. A crash during the write can leave old and new content mixed, which replacing
        the file avoids: this is for files that cannot be replaced. Symbolic links are followed by
        the system; nothing is created, and anything but a regular file is refused without waiting.
        True when the whole block reached the disk. */
    bool rewriteFileInPlace (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure = nullptr);
}
