#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tz48test
{

/** While alive, the calling thread is held to file permissions as an ordinary user is, even when the
    tests run as root: the capabilities that let root read and write any file are taken out of the
    thread's effective set (they stay permitted and come back at the end). `active` is false where
    that cannot be done. */
class ScopedFilePermissionsEnforced
{
public:
    ScopedFilePermissionsEnforced()
    {
        if (geteuid() != 0)
        {
            active = true;
            return;
        }

        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        if (syscall (SYS_capget, &header, saved) != 0)
            return;

        __user_cap_data_struct reduced[2] = { saved[0], saved[1] };
        for (const int cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        active = restore = syscall (SYS_capset, &header, reduced) == 0;
    }

    ~ScopedFilePermissionsEnforced()
    {
        if (restore)
        {
            __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
            syscall (SYS_capset, &header, saved);
        }
    }

    ScopedFilePermissionsEnforced (const ScopedFilePermissionsEnforced&) = delete;
    ScopedFilePermissionsEnforced& operator= (const ScopedFilePermissionsEnforced&) = delete;

    bool active = false;

private:
    __user_cap_data_struct saved[2] {};
    bool restore = false;
};

/** While alive, the calling thread acts as another user ("nobody": user and group 65534, no other
    groups), without root's powers, so that what the system refuses an ordinary user (replacing a
    file of root's in a folder all users share) is refused to the test; the rest of the process
    stays as it was. The switch is made on this thread alone (the system calls, not the C library's
    wrappers, which switch every thread) and root's identity stays saved, so it comes back at the
    end. `active` is false where that cannot be done (tests not running as root). */
class ScopedActingAsOtherUser
{
public:
    static constexpr uid_t otherUser = 65534;

    ScopedActingAsOtherUser()
    {
        if (geteuid() != 0)
            return;
        groups.resize (64);
        const int n = getgroups ((int) groups.size(), groups.data());
        groups.resize (n > 0 ? (size_t) n : 0);
        switched = true;
        active = syscall (SYS_setgroups, 0, nullptr) == 0 && syscall (SYS_setresgid, -1, otherUser, -1) == 0
                 && syscall (SYS_setresuid, -1, otherUser, -1) == 0;
    }

    ~ScopedActingAsOtherUser()
    {
        if (! switched)
            return;
        syscall (SYS_setresuid, -1, 0, -1);
        syscall (SYS_setresgid, -1, 0, -1);
        syscall (SYS_setgroups, groups.size(), groups.data());
    }

    ScopedActingAsOtherUser (const ScopedActingAsOtherUser&) = delete;
    ScopedActingAsOtherUser& operator= (const ScopedActingAsOtherUser&) = delete;

    bool active = false;

private:
    std::vector<gid_t> groups;
    bool switched = false;
};

/** A small tmpfs of `bytes` mounted on an empty folder, as a disk that fills up: the calling thread
    gets a mount namespace of its own first, so the mount is seen by this test alone and goes with
    the process whatever happens. `mounted` is false where the system does not allow it (tests not
    running as root). */
class ScopedSmallDisk
{
public:
    ScopedSmallDisk (const juce::File& emptyFolder, int64_t bytes)
        : path (emptyFolder.getFullPathName().toStdString())
    {
        if (unshare (CLONE_NEWNS) != 0 || mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const auto options = "size=" + std::to_string (bytes) + ",mode=0777";
        mounted = mount ("tz48test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }

    ~ScopedSmallDisk()
    {
        if (mounted)
            umount2 (path.c_str(), MNT_DETACH);
    }

    ScopedSmallDisk (const ScopedSmallDisk&) = delete;
    ScopedSmallDisk& operator= (const ScopedSmallDisk&) = delete;

    bool mounted = false;

private:
    std::string path;
};

/** Fills a disk that ScopedSmallDisk mounted with a file of its own ("filler"), leaving `freeBytes`
    (whole pages) free; false where that could not be done. */
inline bool fillSmallDisk (const juce::File& disk, off_t freeBytes)
{
    const int fd = ::open (disk.getChildFile ("filler").getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block (4096, 'x');
    while (::write (fd, block.data(), block.size()) > 0) {}
    const off_t filled = ::lseek (fd, 0, SEEK_END);
    const bool left = filled >= freeBytes && ::ftruncate (fd, filled - freeBytes) == 0;
    return ::close (fd) == 0 && left;
}

/** While alive, the calling thread sees an empty /proc (in a mount namespace of its own), so a file
    the safe writer made without a name could never be given one: it falls back to a hidden
    temporary name, as on a file system without unnamed files. `active` is false where that cannot
    be done (not running as root). */
class ScopedProcHidden
{
public:
    ScopedProcHidden()
    {
        active = unshare (CLONE_NEWNS) == 0 && mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                 && mount ("tz48test", "/proc", "tmpfs", 0, "size=64k") == 0;
    }

    ~ScopedProcHidden()
    {
        if (active)
            umount2 ("/proc", MNT_DETACH);
    }

    ScopedProcHidden (const ScopedProcHidden&) = delete;
    ScopedProcHidden& operator= (const ScopedProcHidden&) = delete;

    bool active = false;
};

/** Whether the file system of a folder makes files without a name (where it cannot, the safe writer
    uses hidden temporary names, which a killed process leaves behind). */
inline bool makesUnnamedFiles (const juce::File& folder)
{
#ifdef O_TMPFILE
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close (fd);
    return access ("/proc/self/fd", F_OK) == 0;
#else
    juce::ignoreUnused (folder);
    return false;
#endif
}

/** Opens the pipe's other end whenever a reader waits on it, so code that opens a pipe gets an
    empty file instead of waiting for ever; `opened` tells whether anything did. */
class PipeWriter
{
public:
    explicit PipeWriter (juce::File pipe)
        : thread ([this, path = pipe.getFullPathName().toStdString()] {
              while (! done.load())
              {
                  const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                  {
                      opened.store (true);
                      ::close (fd);
                  }
                  std::this_thread::sleep_for (std::chrono::milliseconds (20));
              }
          })
    {
    }

    ~PipeWriter()
    {
        done.store (true);
        thread.join();
    }

    PipeWriter (const PipeWriter&) = delete;
    PipeWriter& operator= (const PipeWriter&) = delete;

    std::atomic<bool> opened { false };

private:
    std::atomic<bool> done { false };
    std::thread thread;
};

/** The names of the files and folders in a folder, hidden ones included, sorted. */
inline juce::StringArray folderEntries (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}

} // namespace tz48test
