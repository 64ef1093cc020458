/*
 * Writes a whole buffer to a descriptor, moving past each partial write until nothing is left.
 */
#include "files/Tz48WriteAll.h"

#include <cerrno>

#include <unistd.h>

namespace quillmarsh::tz48::files
{
    int writeAll (int fd, const char* data, size_t numBytes) noexcept
    {
        while (numBytes > 0)
        {
            const ssize_t n = ::write (fd, data, numBytes);
            if (n < 0 && errno == EINTR)
                continue;
            // A return of 0 sets no errno, so it is reported as EIO.
            if (n <= 0)
                return n < 0 ? errno : EIO;
            data += n;
            numBytes -= (size_t) n;
        }
        return 0;
    }
}
