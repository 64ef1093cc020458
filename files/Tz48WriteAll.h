#pragma once

#include <cstddef>

namespace quillmarsh::tz48::files
{
    /** Writes all the bytes at the descriptor's position. A short write is retried, so the disk
        filling up shows as the error of the next attempt. Returns 0, or the error number of the
        write that failed (EIO for one that wrote nothing). */
    int writeAll (int fd, const char* data, size_t numBytes) noexcept;
}
