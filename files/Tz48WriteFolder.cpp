/*
 * Helpers for writing a file beside its target: the target's folder, a random temporary name
 * there, whether a sticky folder lets the process replace an entry, and an fsync of the folder.
 */
#include "files/Tz48WriteFolder.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{
    std::string temporaryName (const std::string& folder, juce::Random& random)
    {
        return folder + "/.tz48-" + juce::String::toHexString (random.nextInt()).paddedLeft ('0', 8).toStdString() + ".tmp";
    }

    std::string folderOf (const std::string& path)
    {
        const auto slash = path.find_last_of ('/');
        // "song.wav" gives ".", "/song.wav" has its slash at 0 and gives "/", and "/a/b.wav" gives
        // "/a".
        return slash == std::string::npos ? std::string (".") : (slash == 0 ? std::string ("/") : path.substr (0, slash));
    }

    namespace
    {
        /** Whether the calling thread may act for any file's owner (root, unless that power was
            dropped). */
        bool mayActForAnyOwner()
        {
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            __user_cap_data_struct caps[2] {};
            // Version 3 capability data comes as two 32-bit words, so CAP_FOWNER's bit is read
            // from the right one; a failed call counts as no such power.
            if (syscall (SYS_capget, &header, caps) != 0)
                return false;
            return (caps[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
        }
    }

    bool mayReplaceEntry (const std::string& folder, uid_t owner)
    {
        struct stat info {};
        // A folder that cannot be examined, or has no sticky bit, is left to the ordinary write
        // checks.
        if (stat (folder.c_str(), &info) != 0 || (info.st_mode & S_ISVTX) == 0)
            return true;
        const uid_t self = geteuid();
        return owner == self || info.st_uid == self || mayActForAnyOwner();
    }

    void syncFolder (const std::string& folder)
    {
        const int dir = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0)
        {
            // The fsync result is ignored on purpose.
            fsync (dir);
            close (dir);
        }
    }
}
