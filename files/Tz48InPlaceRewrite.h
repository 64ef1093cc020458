#pragma once

#include "files/Tz48WriteFailure.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace quillmarsh::tz48::files
{
    /** Writes a block of bytes over the content of an existing regular file, in the file itself, for
        a file the user may write but not replace (no new file can be made in its folder, or the
        folder lets only the file's owner replace it). The new length is reserved on the disk before
        the first byte changes; where the file system cannot reserve space, the part of the new
        content past the old length is written and synced first, and the file cut back to its old
        length when that fails. Either way a full disk leaves the file as it was, except on a
        copy-on-write file system (btrfs), where writing over the old bytes takes new space too and
        can fail part-way. The file keeps its identity, owner, permission bits and the links to it.
        A crash during the write can leave old and new content mixed, which replacing the file
        avoids: this is for files that cannot be replaced. Symbolic links are followed by the
        system; nothing is created, and anything but a regular file is refused without waiting.
        True when the whole block reached the disk. */
    bool rewriteFileInPlace (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure = nullptr);
}
