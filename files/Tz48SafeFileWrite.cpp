/*
 * Replaces a file's content through a temporary file in the same folder. The constructor resolves
 * links and refuses folders, non-regular files and targets that may not be written or replaced,
 * then opens an unnamed file or an exclusively created hidden one. Bytes go through a
 * DescriptorStream, which buffers them and records its first error in the replacement's
 * streamError. finish then syncs, checks the size and copies the old permission bits, and
 * replaceTarget links or renames the file over the target and syncs the folder. The first problem
 * is kept in problem and problemAt, and the destructor unlinks a named temporary file that never
 * replaced the target.
 */
#include "files/Tz48SafeFileWrite.h"

#include "files/Tz48CreatedFolders.h"
#include "files/Tz48FileKind.h"
#include "files/Tz48WriteAll.h"
#include "files/Tz48WriteFolder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    /** A buffered stream on the temporary file's descriptor; the first failed system call is
        recorded in the replacement and every later write fails. */
    class DescriptorStream final : public juce::OutputStream
    {
    public:
        // Holds the replacement by reference, so the replacement must outlive the stream; the
        // buffer is allocated at full size once and used counts the bytes held in it.
        explicit DescriptorStream (FileReplacement& owner)
            : file (owner), buffer (fileStreamBufferBytes)
        {
        }

        // The last buffered bytes are written here; a failure then shows only as streamError,
        // which finish reports.
        ~DescriptorStream() override { flushBuffer(); }

        void flush() override { flushBuffer(); }

        // position counts bytes already handed to the descriptor, so 40000 written plus 100
        // buffered gives 40100.
        juce::int64 getPosition() override { return position + (juce::int64) used; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Buffered bytes belong at the old position, so they are written before the descriptor
            // moves.
            if (! flushBuffer())
                return false;
            if (lseek (file.fd, (off_t) newPosition, SEEK_SET) < 0)
                return failed (errno);
            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            if (file.streamError != 0)
                return false;

            // Data that fits beside the buffered bytes is only copied: with 32000 of 32768 used,
            // 700 bytes fit and 800 do not.
            if (used + numBytes <= buffer.size())
            {
                std::memcpy (buffer.data() + used, data, numBytes);
                used += numBytes;
                return true;
            }

            // A block that does not fit empties the buffer first and then goes to the descriptor
            // unbuffered, so the bytes stay in order.
            return flushBuffer() && writeAll (static_cast<const char*> (data), numBytes);
        }

    private:
        bool failed (int error)
        {
            // Only the first error is kept, and a zero error is stored as EIO so that streamError
            // still reads as failed.
            if (file.streamError == 0)
                file.streamError = error != 0 ? error : EIO;
            return false;
        }

        bool flushBuffer()
        {
            const size_t n = used;
            // used is reset before the write, so a failed flush drops the buffered bytes; the
            // recorded error already fails every later write.
            used = 0;
            return n == 0 || writeAll (buffer.data(), n);
        }

        bool writeAll (const char* data, size_t numBytes)
        {
            if (file.streamError != 0 || file.fd < 0)
                return false;
            // A non-zero return is an errno value, and position advances only by bytes written in
            // full.
            if (const int error = files::writeAll (file.fd, data, numBytes))
                return failed (error);
            position += (juce::int64) numBytes;
            return true;
        }

        FileReplacement& file;
        std::vector<char> buffer;
        size_t used = 0;
        juce::int64 position = 0;
    };

    //==============================================================================
    FileReplacement::FileReplacement (const juce::File& requested)
    {
        // A default File has no path to resolve and is reported as an unknown problem.
        if (requested == juce::File())
        {
            problem = WriteProblem::unknown;
            return;
        }

        const auto requestedPath = requested.getFullPathName().toStdString();
        // Resolving the links first means the file they point to is replaced while the link itself
        // stays.
        targetPath = endOfLinks (requestedPath);
        target = juce::File (juce::String::fromUTF8 (targetPath.data(), (int) targetPath.size()));

        struct stat st {};
        // stat follows links too; ENOENT means the target is new, and any other error is a lookup
        // problem.
        if (stat (targetPath.c_str(), &st) == 0)
        {
            if (S_ISDIR (st.st_mode))
            {
                fail (EISDIR, true);
                return;
            }
            if (! S_ISREG (st.st_mode))
            {
                problem = WriteProblem::notRegularFile;
                problemAt = target;
                return;
            }

            // The folder may let the file be replaced, but the file's own bits say whether the user
            // meant it to change. The check is made with the rights the process writes with.
            if (faccessat (AT_FDCWD, targetPath.c_str(), W_OK, AT_EACCESS) != 0)
            {
                fail (errno, true);
                return;
            }

            targetExists = true;
            // The permission, set-id and sticky bits are kept and copied onto the new file by
            // finish.
            targetMode = st.st_mode & 07777;
            // A target whose entry this process may not replace is refused here rather than at the
            // rename.
            if (! targetReplaceable())
                return;
        }
        else if (errno != ENOENT)
        {
            const auto failure = lookupFailure (errno, requestedPath, target, true);
            problem = failure.problem;
            problemAt = failure.where;
            return;
        }

        const auto folder = folderOf (targetPath);
        // When openUnnamed succeeds, fd is open on a file with no name, and no hidden name is made
        // yet.
        if (openUnnamed (folder))
            return;

        // The file system cannot make unnamed files: a hidden temporary name, made only if no file
        // has it.
        juce::Random random;
        // O_EXCL refuses a name already taken; only EEXIST leads to another random name, up to 100
        // tries.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
        {
            auto name = temporaryName (folder, random);
            fd = open (name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                tempPath = std::move (name);
            else if (errno != EEXIST)
                break;
        }

        if (fd < 0)
        {
            fail (errno, false);
        }
    }

    FileReplacement::~FileReplacement()
    {
        // A named temporary file that never replaced the target is removed; an unnamed one
        // vanishes with the close.
        closeFile();
        if (! tempPath.empty() && ! replaced)
            unlink (tempPath.c_str());
    }

    bool FileReplacement::openUnnamed (const std::string& folder)
    {
#ifdef O_TMPFILE
        // Where the system or file system lacks O_TMPFILE, this fails and the constructor falls
        // back to a named file.
        fd = open (folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;

        // The file is named later through its entry in /proc; without that it could never be.
        if (access (("/proc/self/fd/" + std::to_string (fd)).c_str(), F_OK) != 0)
        {
            closeFile();
            return false;
        }
        // unnamed makes finish keep fd open and makes moveOverTarget link the file in rather than
        // rename it.
        unnamed = true;
        return true;
#else
        juce::ignoreUnused (folder);
        return false;
#endif
    }

    bool FileReplacement::linkInAs (const std::string& path)
    {
        const auto self = "/proc/self/fd/" + std::to_string (fd);
        // AT_SYMLINK_FOLLOW through the /proc entry links the open file itself; linkat fails with
        // EEXIST when the path is taken.
        return linkat (AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    bool FileReplacement::nameTemporarily()
    {
        if (! unnamed)
            return true;

        const auto folder = folderOf (targetPath);
        juce::Random random;
        int error = EEXIST;
        // Only EEXIST, a taken name, leads to another try, up to 100.
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
        {
            auto name = temporaryName (folder, random);
            if (linkInAs (name))
            {
                tempPath = std::move (name);
                // A named file no longer needs the open descriptor to exist, and the rename works
                // on the name.
                closeFile();
                return true;
            }
            error = errno;
        }
        fail (error, false);
        return false;
    }

    bool FileReplacement::moveOverTarget()
    {
        // A new file takes its name straight from the unnamed one; a name that exists meanwhile
        // is replaced in one step like any previous file.
        if (unnamed && ! targetExists)
        {
            // linkat never replaces an existing entry, so a target that appeared after the
            // constructor's check is not overwritten; it falls through to the rename.
            if (linkInAs (targetPath))
            {
                closeFile();
                replaced = true;
                return true;
            }
            if (errno != EEXIST)
            {
                fail (errno, false);
                return false;
            }
        }

        // The temporary name exists only from here to the rename.
        if (! nameTemporarily())
            return false;
        // rename replaces the target's entry in one step, so the target is either the old file or
        // the complete new one.
        if (rename (tempPath.c_str(), targetPath.c_str()) != 0)
        {
            failToReplace (errno);
            return false;
        }
        // Together with replaced, this stops the destructor from unlinking a path that is now the
        // target.
        tempPath.clear();
        replaced = true;
        return true;
    }

    void FileReplacement::closeFile()
    {
        if (fd >= 0)
            close (fd);
        // fd is reset every time, so a second call closes nothing.
        fd = -1;
    }

    void FileReplacement::fail (int error, bool atTarget)
    {
        // Only the first problem is kept; later calls leave it and its location unchanged.
        if (problem != WriteProblem::none)
            return;
        problem = problemFromErrno (error, atTarget);
        // A problem of none would read as success, so an error with no matching problem becomes
        // unknown.
        if (problem == WriteProblem::none)
            problem = WriteProblem::unknown;
        // Errors about the target point at the file; those about creating or moving the temporary
        // file point at its folder.
        problemAt = atTarget ? target : target.getParentDirectory();
    }

    bool FileReplacement::targetReplaceable()
    {
        struct stat st {};
        // A target that lstat no longer finds counts as replaceable; otherwise mayReplaceEntry
        // judges the folder against the entry's owner.
        if (lstat (targetPath.c_str(), &st) != 0 || mayReplaceEntry (folderOf (targetPath), st.st_uid))
            return true;
        if (problem == WriteProblem::none)
        {
            problem = WriteProblem::otherUsersFile;
            problemAt = target;
        }
        return false;
    }

    void FileReplacement::failToReplace (int error)
    {
        // A folder the user may write can still refuse to let another user's file be replaced.
        if ((error == EPERM || error == EACCES) && ! targetReplaceable())
            return;
        // Any other error, or a refusal the owner check does not explain, is reported at the
        // folder.
        fail (error, false);
    }

    std::unique_ptr<juce::OutputStream> FileReplacement::createStream()
    {
        return std::make_unique<DescriptorStream> (*this);
    }

    bool FileReplacement::finish (juce::int64 expectedBytes)
    {
        // A second call after success returns true; without an open descriptor and no success it
        // returns false.
        if (fd < 0 || finished)
            return finished;

        // A write the stream could not make leaves the file incomplete, so it fails before
        // anything is synced.
        if (streamError != 0)
        {
            fail (streamError, false);
            return false;
        }

        struct stat st {};
        // The steps run in order and stop at the first failure: 1000 bytes expected with 998 on
        // disk fails with EIO.
        if (fsync (fd) != 0)
            fail (errno, false);
        else if (fstat (fd, &st) != 0)
            fail (errno, false);
        else if (expectedBytes >= 0 && (juce::int64) st.st_size != expectedBytes)
            fail (EIO, false);
        else if (targetExists && fchmod (fd, targetMode) != 0)
            fail (errno, false);

        // An unnamed file lives only while it is open: it stays open until it is linked in.
        if (! unnamed || problem != WriteProblem::none)
        {
            // A failed close can report a late write error, so it fails the replacement too.
            const int closed = close (fd);
            fd = -1;
            if (closed != 0)
                fail (errno, false);
        }

        finished = problem == WriteProblem::none;
        return finished;
    }

    bool FileReplacement::replaceTarget()
    {
        // Needs a successful finish; calls after a successful replacement return true without
        // moving anything.
        if (! finished || replaced)
            return replaced;

        if (! moveOverTarget())
            return false;
        syncFolder (folderOf (targetPath));
        return true;
    }

    WriteFailure FileReplacement::getFailure() const
    {
        return { problem, problemAt };
    }

    bool replaceFileContent (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure)
    {
        // The replacement lives only for this call, and its destructor removes the temporary file
        // after any failed step.
        FileReplacement replacement (file);
        bool ok = false;
        if (replacement.isOpen())
        {
            {
                // The inner scope destroys the stream, flushing its buffer, before finish, as
                // createStream requires.
                const auto out = replacement.createStream();
                ok = out->write (data, numBytes);
            }
            // A failed write passes -1 so the size is not compared; finish still fails on the
            // recorded streamError.
            ok = replacement.finish (ok ? (juce::int64) numBytes : -1) && replacement.replaceTarget();
        }

        if (failure != nullptr)
            *failure = ok ? WriteFailure {} : replacement.getFailure();
        return ok;
    }

    bool writeFileCreatingFolders (const juce::File& file, const void* data, size_t numBytes, WriteFailure& failure)
    {
        if (file == juce::File())
        {
            failure = { WriteProblem::unknown, file };
            return false;
        }

        CreatedFolders folders (file.getParentDirectory());
        // The folder failure is copied out first, so it is reported even when the write is never
        // tried.
        failure = folders.getFailure();
        if (! folders.ok() || ! replaceFileContent (file, data, numBytes, &failure))
            return false;
        // Without keep, the folders made here are removed again when folders is destroyed.
        folders.keep();
        return true;
    }
}
