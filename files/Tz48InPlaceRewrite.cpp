#include "files/Tz48InPlaceRewrite.h"

#include "files/Tz48WriteAll.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    namespace
    {
        enum class Reservation
        {
            made,
            unsupported,
            failed
        };

        /** Keeps the space for the new content, so that the disk filling up shows before the old
            content is touched; the file's length stays as it is until the content is written.
            Unsupported where the file system has no way to reserve space (ext3, NFSv3). */
        Reservation reserveSpace (int fd, size_t numBytes)
        {
            if (numBytes == 0 || ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, (off_t) numBytes) == 0)
                return Reservation::made;
            return errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL ? Reservation::unsupported : Reservation::failed;
        }

        /** Writes the part of the new content past the old length. Where nothing was reserved this
            is the part that takes new space, so it goes first and is synced (a file system that
            refuses space only when the data reaches the disk, as NFS, answers then): a full disk
            shows while every old byte is in place, and the file is cut back to its old length.
            Returns 0 or the error number. */
        int writePastOldLength (int fd, const char* data, size_t numBytes, size_t oldLength, bool reserved)
        {
            if (numBytes <= oldLength)
                return 0;

            int error = 0;
            if (::lseek (fd, (off_t) oldLength, SEEK_SET) < 0)
                error = errno;
            else if ((error = writeAll (fd, data + oldLength, numBytes - oldLength)) == 0 && ! reserved && ::fdatasync (fd) != 0)
                error = errno;

            if (error != 0)
                ::ftruncate (fd, (off_t) oldLength);
            return error;
        }

        /** The new content over the old, the file cut to the new length and synced. Returns 0 or
            the error number. */
        int writeOver (int fd, const char* data, size_t numBytes, size_t oldLength)
        {
            const auto reservation = reserveSpace (fd, numBytes);
            if (reservation == Reservation::failed)
                return errno;
            if (const int error = writePastOldLength (fd, data, numBytes, oldLength, reservation == Reservation::made))
                return error;
            if (::lseek (fd, 0, SEEK_SET) < 0)
                return errno;
            if (const int error = writeAll (fd, data, std::min (numBytes, oldLength)))
                return error;
            if (::ftruncate (fd, (off_t) numBytes) != 0 || ::fsync (fd) != 0)
                return errno;
            return 0;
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

        int error = ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) & ~O_NONBLOCK) == 0
                        ? writeOver (fd, static_cast<const char*> (data), numBytes, (size_t) info.st_size)
                        : errno;

        if (::close (fd) != 0 && error == 0)
            error = errno;

        return error == 0 || fail (problemFromErrno (error, true));
    }
}
