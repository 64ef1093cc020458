#pragma once

// The in-place rewrite as it was before the part of the new content past the old length was written
// first: the new length reserved where the file system could, then the whole content written from
// the start of the file, so that where nothing could be reserved a full disk left the file part new.
// Kept so the benchmark can time old and new side by side.

#include "files/Tz48WriteAll.h"
#include "files/Tz48WriteFailure.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tz48files_before
{
using quillmarsh::tz48::files::problemFromErrno;
using quillmarsh::tz48::files::WriteFailure;
using quillmarsh::tz48::files::WriteProblem;
using quillmarsh::tz48::files::writeAll;

namespace detail
{
    inline bool reserveSpace (int fd, size_t numBytes)
    {
        if (numBytes == 0 || ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, (off_t) numBytes) == 0)
            return true;
        return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
    }
}

inline bool rewriteFileInPlace (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure = nullptr)
{
    WriteFailure ignored;
    auto& result = failure != nullptr ? *failure : ignored;
    result = {};
    const auto fail = [&result, &file] (WriteProblem problem)
    {
        result = { problem, file };
        return false;
    };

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
           && detail::reserveSpace (fd, numBytes)
           && (errno = writeAll (fd, static_cast<const char*> (data), numBytes)) == 0
           && ::ftruncate (fd, (off_t) numBytes) == 0
           && ::fsync (fd) == 0))
        error = errno != 0 ? errno : EIO;

    if (::close (fd) != 0 && error == 0)
        error = errno;

    return error == 0 || fail (problemFromErrno (error, true));
}
} // namespace tz48files_before
