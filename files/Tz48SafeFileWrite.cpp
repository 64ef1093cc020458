#include "files/Tz48SafeFileWrite.h"

#include "files/Tz48FileKind.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    namespace
    {
        /** A short candidate name for a temporary file in a folder (the file is then created only if
            no file has the name): the target's own name may already be as long as the file system
            allows, so the temporary name is not made from it. */
        std::string temporaryName (const std::string& folder, juce::Random& random)
        {
            return folder + "/.tz48-" + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8).toStdString() + ".tmp";
        }

        std::string folderOf (const std::string& path)
        {
            const auto slash = path.find_last_of ('/');
            return slash == std::string::npos ? std::string (".") : (slash == 0 ? std::string ("/") : path.substr (0, slash));
        }

        /** Puts a folder's entries on the disk, so that a file moved into it is found there after a
            power loss. Some file systems cannot sync a folder; the files are in place either way, so
            a refusal is not a failed write. */
        void syncFolder (const std::string& folder)
        {
            const int dir = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir >= 0)
            {
                fsync (dir);
                close (dir);
            }
        }

        /** The failure for a target whose lookup failed: a folder on the way that may not be
            entered is named as such, not taken for a read-only file. */
        WriteFailure lookupFailure (int error, const std::string& path, const juce::File& at, bool atTarget)
        {
            if (error == EACCES)
                if (auto folder = closedFolderOnTheWay (path); folder != juce::File())
                    return { WriteProblem::closedFolder, folder };
            return { problemFromErrno (error, atTarget), at };
        }
    }

    //==============================================================================
    juce::String WriteFailure::reason() const
    {
        const auto name = where.getFileName();
        switch (problem)
        {
            case WriteProblem::readOnlyFile:       return name + " is read-only";
            case WriteProblem::readOnlyFolder:     return "the folder " + name + " is read-only";
            case WriteProblem::readOnlyFileSystem: return "the disk is read-only";
            case WriteProblem::diskFull:           return "the disk is full";
            case WriteProblem::fileTooLarge:       return "the file is larger than the disk allows";
            case WriteProblem::nameTooLong:        return "the file name is too long";
            case WriteProblem::isFolder:           return name + " is a folder";
            case WriteProblem::notAFolder:         return name + " is not a folder";
            case WriteProblem::notRegularFile:     return notRegularReason (where);
            case WriteProblem::closedFolder:       return closedFolderReason (where);
            case WriteProblem::none:
            case WriteProblem::unknown:            break;
        }
        return {};
    }

    juce::String withReason (const juce::String& text, const juce::String& reason)
    {
        if (reason.isEmpty())
            return text;
        if (! text.endsWithChar ('.'))
            return text + ": " + reason + ".";
        return text + " " + asSentence (reason);
    }

    WriteProblem problemFromErrno (int error, bool atTarget) noexcept
    {
        switch (error)
        {
            case 0:            return WriteProblem::none;
            case EACCES:
            case EPERM:        return atTarget ? WriteProblem::readOnlyFile : WriteProblem::readOnlyFolder;
            case EROFS:        return WriteProblem::readOnlyFileSystem;
            case ENOSPC:
            case EDQUOT:       return WriteProblem::diskFull;
            case EFBIG:        return WriteProblem::fileTooLarge;
            case ENAMETOOLONG: return WriteProblem::nameTooLong;
            case EISDIR:       return WriteProblem::isFolder;
            case ENOTDIR:      return WriteProblem::notAFolder;
            default:           return WriteProblem::unknown;
        }
    }

    //==============================================================================
    /** A buffered stream on the temporary file's descriptor; the first failed system call is
        recorded in the replacement and every later write fails. */
    class DescriptorStream final : public juce::OutputStream
    {
    public:
        explicit DescriptorStream (FileReplacement& owner)
            : file (owner), buffer (fileStreamBufferBytes)
        {
        }

        ~DescriptorStream() override { flushBuffer(); }

        void flush() override { flushBuffer(); }

        juce::int64 getPosition() override { return position + (juce::int64) used; }

        bool setPosition (juce::int64 newPosition) override
        {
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

            if (used + numBytes <= buffer.size())
            {
                std::memcpy (buffer.data() + used, data, numBytes);
                used += numBytes;
                return true;
            }

            return flushBuffer() && writeAll (static_cast<const char*> (data), numBytes);
        }

    private:
        bool failed (int error)
        {
            if (file.streamError == 0)
                file.streamError = error != 0 ? error : EIO;
            return false;
        }

        bool flushBuffer()
        {
            const size_t n = used;
            used = 0;
            return n == 0 || writeAll (buffer.data(), n);
        }

        // A short write is retried; the disk filling up shows as the error of the next attempt.
        bool writeAll (const char* data, size_t numBytes)
        {
            if (file.streamError != 0 || file.fd < 0)
                return false;

            while (numBytes > 0)
            {
                const ssize_t n = ::write (file.fd, data, numBytes);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return failed (n < 0 ? errno : EIO);
                data += n;
                numBytes -= (size_t) n;
                position += n;
            }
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
        if (requested == juce::File())
        {
            problem = WriteProblem::unknown;
            return;
        }

        targetPath = endOfLinks (requested.getFullPathName().toStdString());
        target = juce::File (juce::String::fromUTF8 (targetPath.data(), (int) targetPath.size()));

        struct stat st {};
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
            targetMode = st.st_mode & 07777;
        }
        else if (errno != ENOENT)
        {
            const auto failure = lookupFailure (errno, targetPath, target, true);
            problem = failure.problem;
            problemAt = failure.where;
            return;
        }

        const auto folder = folderOf (targetPath);
        if (openUnnamed (folder))
            return;

        // The file system cannot make unnamed files: a hidden temporary name, made only if no file
        // has it.
        juce::Random random;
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
        closeFile();
        if (! tempPath.empty() && ! replaced)
            unlink (tempPath.c_str());
    }

    bool FileReplacement::openUnnamed (const std::string& folder)
    {
#ifdef O_TMPFILE
        fd = open (folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;

        // The file is named later through its entry in /proc; without that it could never be.
        if (access (("/proc/self/fd/" + std::to_string (fd)).c_str(), F_OK) != 0)
        {
            closeFile();
            return false;
        }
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
        return linkat (AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    bool FileReplacement::nameTemporarily()
    {
        if (! unnamed)
            return true;

        const auto folder = folderOf (targetPath);
        juce::Random random;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
        {
            auto name = temporaryName (folder, random);
            if (linkInAs (name))
            {
                tempPath = std::move (name);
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
        if (rename (tempPath.c_str(), targetPath.c_str()) != 0)
        {
            fail (errno, false);
            return false;
        }
        tempPath.clear();
        replaced = true;
        return true;
    }

    void FileReplacement::closeFile()
    {
        if (fd >= 0)
            close (fd);
        fd = -1;
    }

    void FileReplacement::fail (int error, bool atTarget)
    {
        if (problem != WriteProblem::none)
            return;
        problem = problemFromErrno (error, atTarget);
        if (problem == WriteProblem::none)
            problem = WriteProblem::unknown;
        problemAt = atTarget ? target : target.getParentDirectory();
    }

    std::unique_ptr<juce::OutputStream> FileReplacement::createStream()
    {
        return std::make_unique<DescriptorStream> (*this);
    }

    bool FileReplacement::finish (juce::int64 expectedBytes)
    {
        if (fd < 0 || finished)
            return finished;

        if (streamError != 0)
        {
            fail (streamError, false);
            return false;
        }

        struct stat st {};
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

    bool FileReplacement::replaceTogether (const std::vector<FileReplacement*>& files, int& failedIndex)
    {
        failedIndex = -1;
        for (size_t i = 0; i < files.size(); ++i)
            if (! files[i]->finished)
            {
                failedIndex = (int) i;
                return false;
            }

        // Each previous file is kept under a second name until all new files are in place: a hard
        // link where the file system has them, else the file itself moved aside.
        struct Previous
        {
            std::string path;
            bool movedAside = false;
            bool newInPlace = false;
        };
        std::vector<Previous> previous (files.size());

        auto undo = [&]
        {
            for (size_t i = 0; i < files.size(); ++i)
            {
                auto& f = *files[i];
                auto& p = previous[i];
                if (! p.path.empty() && (p.newInPlace || p.movedAside))
                    rename (p.path.c_str(), f.targetPath.c_str());
                else if (! p.path.empty())
                    unlink (p.path.c_str());
                else if (p.newInPlace)
                    unlink (f.targetPath.c_str());
                f.replaced = false;
            }
        };

        for (size_t i = 0; i < files.size(); ++i)
        {
            auto& f = *files[i];
            if (! f.targetExists)
                continue;

            const auto folder = folderOf (f.targetPath);
            juce::Random random;
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
            {
                auto name = temporaryName (folder, random);
                if (link (f.targetPath.c_str(), name.c_str()) == 0)
                {
                    previous[i].path = std::move (name);
                    error = 0;
                }
                else if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK)
                {
                    struct stat st {};
                    if (lstat (name.c_str(), &st) == 0)
                        continue;
                    if (rename (f.targetPath.c_str(), name.c_str()) == 0)
                    {
                        previous[i] = { std::move (name), true, false };
                        error = 0;
                    }
                    else
                    {
                        error = errno;
                    }
                }
                else
                {
                    error = errno;
                }
            }

            if (error != 0)
            {
                f.fail (error, false);
                failedIndex = (int) i;
                undo();
                return false;
            }
        }

        for (size_t i = 0; i < files.size(); ++i)
        {
            auto& f = *files[i];
            if (! f.moveOverTarget())
            {
                failedIndex = (int) i;
                undo();
                return false;
            }
            previous[i].newInPlace = true;
        }

        for (const auto& p : previous)
            if (! p.path.empty())
                unlink (p.path.c_str());

        std::vector<std::string> folders;
        for (const auto* f : files)
            if (const auto folder = folderOf (f->targetPath); std::find (folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back (folder);
        for (const auto& folder : folders)
            syncFolder (folder);
        return true;
    }

    //==============================================================================
    bool replaceFileContent (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure)
    {
        FileReplacement replacement (file);
        bool ok = false;
        if (replacement.isOpen())
        {
            {
                const auto out = replacement.createStream();
                ok = out->write (data, numBytes);
            }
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
        failure = folders.getFailure();
        if (! folders.ok() || ! replaceFileContent (file, data, numBytes, &failure))
            return false;
        folders.keep();
        return true;
    }

    //==============================================================================
    CreatedFolders::CreatedFolders (const juce::File& folder)
    {
        if (folder == juce::File())
        {
            failure.problem = WriteProblem::unknown;
            return;
        }

        // The folders that are missing, innermost first, up to the first one that exists.
        std::vector<juce::File> missing;
        for (auto f = folder;; f = f.getParentDirectory())
        {
            struct stat st {};
            if (stat (f.getFullPathName().toRawUTF8(), &st) == 0)
            {
                if (! S_ISDIR (st.st_mode))
                    failure = { WriteProblem::notAFolder, f };
                break;
            }
            // A file on the way shows as "not a folder" below it: the walk goes on up to name it.
            if (errno != ENOENT && errno != ENOTDIR)
            {
                failure = lookupFailure (errno, f.getFullPathName().toStdString(), f, false);
                break;
            }
            missing.push_back (f);
            if (f.getParentDirectory() == f)
                break;
        }

        for (auto it = missing.rbegin(); it != missing.rend() && ! failure.failed(); ++it)
        {
            const auto path = it->getFullPathName().toStdString();
            if (mkdir (path.c_str(), 0777) == 0)
                made.push_back (path);
            else if (errno != EEXIST)
                failure = { problemFromErrno (errno, false), it->getParentDirectory() };
        }
    }

    CreatedFolders::~CreatedFolders()
    {
        // Only empty folders go: anything put there meanwhile keeps its folder.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            rmdir (it->c_str());
    }
}
