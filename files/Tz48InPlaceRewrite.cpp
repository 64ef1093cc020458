#include "files/Tz48InPlaceRewrite.h"

#include "files/Tz48WriteAll.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    namespace
    {
        /** Keeps the space for the new content, so that the disk filling up shows before the old
            content is touched; the file's length stays as it is until the content is written. A
            file system that cannot reserve space is written without. */
        bool reserveSpace (int fd, size_t numBytes)
        {
            if (numBytes == 0 || ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, (off_t) numBytes) == 0)
                return true;
            return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
        }
    }

    bool rewriteFileInPlace (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure)
    {
        WriteFailure ignored;
        auto& result = failure != nullptr ? *failure : ignored;
        result = {};
        const auto fail = [&result, &file] (WriteProblem problem)
        {
            result = { problem, file };
            return false;
        };

        // O_NONBLOCK: a pipe with no reader fails at once (ENXIO) instead of waiting for one.
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail (errno == ENXIO ? WriteProblem::notRegularFile : problemFromErrno (errno, true));

        struct stat info {};
        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            ::close (fd);
            return fail (WriteProblem::notRegularFile);
        }

        int error = 0;
        if (! (::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK) == 0
               && reserveSpace (fd, numBytes)
               && (errno = writeAll (fd, static_cast<const char*> (data), numBytes)) == 0
               && ::ftruncate (fd, (off_t) numBytes) == 0
               && ::fsync (fd) == 0))
            error = errno != 0 ? errno : EIO;

        if (::close (fd) != 0 && error == 0)
            error = errno;

        return error == 0 || fail (problemFromErrno (error, true));
    }
}
