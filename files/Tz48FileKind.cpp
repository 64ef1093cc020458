#include "files/Tz48FileKind.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    namespace
    {
        FileKind kindOfMode (mode_t mode)
        {
            if (S_ISREG (mode))
                return FileKind::regular;
            return S_ISDIR (mode) ? FileKind::folder : FileKind::notRegular;
        }

        /** The kind a failed stat stands for: a folder on the way that may not be entered, a loop
            of links, a name too long and a disk that failed are told apart from a path that names
            nothing. */
        FileKindCheck failedLookup (int error, const std::string& path)
        {
            if (error == EACCES)
                if (auto folder = closedFolderOnTheWay (path); folder != juce::File())
                    return { FileKind::inClosedFolder, folder, {}, 0 };
            if (error == ELOOP)
            {
                const auto link = loopOnTheWay (path);
                return { FileKind::linkLoop, {}, link != juce::File() ? link : juce::File (juce::String::fromUTF8 (path.data(), (int) path.size())), 0 };
            }
            if (error == ENOENT || error == ENOTDIR || error == EACCES)
                return {};
            return { FileKind::unreadable, {}, {}, error };
        }
    }

    FileKindCheck checkFileKind (const juce::File& file)
    {
        const auto path = file.getFullPathName().toStdString();
        if (path.empty())
            return {};

        struct stat info {};
        if (::stat (path.c_str(), &info) != 0)
            return failedLookup (errno, path);
        return { kindOfMode (info.st_mode), {}, {}, 0 };
    }

    std::string endOfLinks (std::string path)
    {
        // Symbolic links are followed at most this far, as the system itself does.
        constexpr int maxLinkHops = 40;

        for (int hop = 0; hop < maxLinkHops; ++hop)
        {
            struct stat st {};
            if (lstat (path.c_str(), &st) != 0 || ! S_ISLNK (st.st_mode))
                break;

            std::string link (PATH_MAX, '\0');
            const ssize_t n = readlink (path.c_str(), link.data(), link.size());
            if (n <= 0 || (size_t) n >= link.size())
                break;
            link.resize ((size_t) n);

            if (link.front() == '/')
                path = link;
            else
                path = path.substr (0, path.find_last_of ('/') + 1) + link;
        }
        return path;
    }

    juce::File closedFolderOnTheWay (const std::string& requested)
    {
        const auto path = endOfLinks (requested);

        // From the root down, each folder the path passes through; the first one the process may
        // not search is the one that hides the rest.
        for (size_t slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            const auto folder = path.substr (0, slash);
            if (faccessat (AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
                return errno == EACCES ? juce::File (juce::String::fromUTF8 (folder.data(), (int) folder.size())) : juce::File();
        }
        return {};
    }

    juce::File loopOnTheWay (const std::string& path)
    {
        // From the root down, each name the path passes through; the first one whose links the
        // system gives up on is where the loop begins.
        for (size_t end = path.find ('/', 1);; end = path.find ('/', end + 1))
        {
            const auto name = path.substr (0, end);
            struct stat info {};
            if (::stat (name.c_str(), &info) != 0 && errno == ELOOP)
                return juce::File (juce::String::fromUTF8 (name.data(), (int) name.size()));
            if (end == std::string::npos)
                return {};
        }
    }

    int openRegularFileForReading (const juce::File& file, FileKindCheck& check)
    {
        check = checkFileKind (file);
        if (check.kind != FileKind::regular)
            return -1;

        const auto path = file.getFullPathName().toStdString();
        const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
        {
            // Gone or moved meanwhile reads as missing; anything else leaves a regular file that
            // cannot be read.
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES)
                if (const auto again = checkFileKind (file); again.kind != FileKind::regular)
                    check = again;
            return -1;
        }

        struct stat info {};
        if (fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        {
            check.kind = S_ISDIR (info.st_mode) ? FileKind::folder : FileKind::notRegular;
            ::close (fd);
            return -1;
        }

        // Reads of a regular file never wait in any case; the flag only mattered for the open.
        fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    juce::String closedFolderReason (const juce::File& folder)
    {
        return "the folder " + folder.getFileName() + " cannot be opened";
    }

    juce::String notRegularReason (const juce::File& file)
    {
        return file.getFileName() + " is not a regular file (pipe, device or socket)";
    }

    juce::String loopReason (const juce::File& link)
    {
        return link.getFileName() + " is a loop of links";
    }

    juce::String nameTooLongReason()
    {
        return "the file name is too long";
    }

    juce::String notOpenedReason (const juce::File& file, const FileKindCheck& check)
    {
        switch (check.kind)
        {
            case FileKind::inClosedFolder: return closedFolderReason (check.closedFolder);
            case FileKind::notRegular:     return notRegularReason (file);
            case FileKind::linkLoop:       return loopReason (check.loop);
            case FileKind::unreadable:
                return check.error == ENAMETOOLONG ? nameTooLongReason()
                       : check.error == EIO        ? juce::String ("the disk could not be read")
                                                   : juce::String ("the file cannot be read");
            case FileKind::regular:
            case FileKind::missing:
            case FileKind::folder:         break;
        }
        return {};
    }

    juce::String asSentence (const juce::String& reason)
    {
        return (reason.startsWith ("the ") ? "The" + reason.substring (3) : reason) + ".";
    }
}
