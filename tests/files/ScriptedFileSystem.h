#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tz48test
{

/** A file system of the test's own, served from memory through the kernel's user-space file system
    device and mounted on an empty folder, for what a disk or another program can do to a file that
    no ordinary file can be made to do on cue: a read past some byte fails with an I/O error, a name's
    lookup fails, or a name that was a regular file is a pipe from some lookup on (a file swapped for
    a pipe between two looks). Its folder is flat and read-only.

    The mount is made in a mount namespace of the calling thread (threads it starts afterwards see it
    too, others do not), so it goes with the process whatever happens. `mounted` is false where the
    system does not allow it (not running as root, no /dev/fuse). */
class ScriptedFileSystem
{
public:
    struct Entry
    {
        std::string name;
        std::vector<char> content;
        int64_t readErrorFrom = -1; ///< reads that reach this byte fail with EIO (bytes before it are given)
        int lookupError = 0;        ///< every lookup of the name fails with this error
        int pipeFromLookup = 0;     ///< from this lookup of the name on (counting from 1) it is a pipe
    };

    /** The name under which an entry's pipe is always found, without counting as a lookup of the
        entry: a test opens the pipe's other end there, so that a reader waiting on it goes on. */
    static std::string pipeNameOf (const std::string& name) { return name + ".pipe"; }

    ScriptedFileSystem (const juce::File& emptyFolder, std::vector<Entry> files)
        : entries (std::move (files)), lookupsOf (entries.size(), 0)
    {
        const auto path = emptyFolder.getFullPathName().toStdString();
        device = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);
        stop = eventfd (0, EFD_CLOEXEC);
        if (device < 0 || stop < 0 || unshare (CLONE_NEWNS) != 0 || mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;

        // The device serves requests only once it is mounted (before that it reads as an error), so
        // the server starts after the mount; the system's first request waits for it.
        const auto options = "fd=" + std::to_string (device) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        mounted = mount ("tz48test", path.c_str(), "fuse.tz48test", MS_NOSUID | MS_NODEV | MS_RDONLY, options.c_str()) == 0;
        if (! mounted)
            return;
        where = path;
        server = std::thread ([this] { serve(); });
    }

    ~ScriptedFileSystem()
    {
        if (mounted)
            umount2 (where.c_str(), MNT_DETACH);
        if (server.joinable())
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto n = ::write (stop, &one, sizeof one);
            server.join();
        }
        if (device >= 0)
            ::close (device);
        if (stop >= 0)
            ::close (stop);
    }

    ScriptedFileSystem (const ScriptedFileSystem&) = delete;
    ScriptedFileSystem& operator= (const ScriptedFileSystem&) = delete;

    /** How often a name was looked up so far. */
    int lookups (const std::string& name) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name)
                return lookupsOf[i];
        return 0;
    }

    bool mounted = false;

private:
    static constexpr uint64_t rootNode = FUSE_ROOT_ID;

    // Entry i is node 2 + 2i while it is a regular file and node 3 + 2i once it is a pipe.
    static uint64_t nodeOf (size_t index, bool pipe) { return 2 + 2 * (uint64_t) index + (pipe ? 1 : 0); }

    fuse_attr attributesOf (uint64_t node) const
    {
        fuse_attr a {};
        a.ino = node;
        a.nlink = 1;
        a.blksize = 4096;
        if (node == rootNode)
        {
            a.mode = S_IFDIR | 0755;
            a.nlink = 2;
            return a;
        }
        const auto& e = entries[(size_t) (node - 2) / 2];
        const bool pipe = (node - 2) % 2 == 1;
        a.mode = pipe ? (S_IFIFO | 0666) : (S_IFREG | 0644);
        a.size = pipe ? 0 : (uint64_t) e.content.size();
        a.blocks = (a.size + 511) / 512;
        return a;
    }

    void reply (uint64_t unique, int error, const void* data = nullptr, size_t bytes = 0)
    {
        std::vector<char> out (sizeof (fuse_out_header) + bytes);
        fuse_out_header header {};
        header.len = (uint32_t) out.size();
        header.error = -error;
        header.unique = unique;
        std::memcpy (out.data(), &header, sizeof header);
        if (bytes > 0)
            std::memcpy (out.data() + sizeof header, data, bytes);
        [[maybe_unused]] const auto n = ::write (device, out.data(), out.size());
    }

    void serve()
    {
        std::vector<char> buffer (1 << 20);
        for (;;)
        {
            pollfd fds[2] = { { device, POLLIN, 0 }, { stop, POLLIN, 0 } };
            if (poll (fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0)
                return;
            if ((fds[0].revents & POLLIN) == 0)
                continue;

            const ssize_t got = ::read (device, buffer.data(), buffer.size());
            if (got < 0)
            {
                if (errno == EINTR || errno == EAGAIN || errno == ENOENT)
                    continue;
                return;
            }
            if ((size_t) got < sizeof (fuse_in_header))
                continue;
            fuse_in_header in {};
            std::memcpy (&in, buffer.data(), sizeof in);
            handle (in, buffer.data() + sizeof in);
        }
    }

    void handle (const fuse_in_header& in, const char* body)
    {
        switch (in.opcode)
        {
            case FUSE_INIT:
            {
                fuse_init_out out {};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_write = 4096;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.time_gran = 1;
                return reply (in.unique, 0, &out, sizeof out);
            }
            case FUSE_LOOKUP:
            {
                const std::string name (body);
                const std::lock_guard<std::mutex> lock (mutex);
                for (size_t i = 0; i < entries.size(); ++i)
                {
                    if (entries[i].pipeFromLookup > 0 && name == pipeNameOf (entries[i].name))
                    {
                        fuse_entry_out out {};
                        out.nodeid = nodeOf (i, true);
                        out.attr = attributesOf (out.nodeid);
                        return reply (in.unique, 0, &out, sizeof out);
                    }
                    if (entries[i].name != name)
                        continue;
                    const int count = ++lookupsOf[i];
                    if (entries[i].lookupError != 0)
                        return reply (in.unique, entries[i].lookupError);
                    const bool pipe = entries[i].pipeFromLookup > 0 && count >= entries[i].pipeFromLookup;
                    fuse_entry_out out {};
                    out.nodeid = nodeOf (i, pipe);
                    out.attr = attributesOf (out.nodeid);
                    return reply (in.unique, 0, &out, sizeof out);
                }
                return reply (in.unique, ENOENT);
            }
            case FUSE_GETATTR:
            {
                fuse_attr_out out {};
                out.attr = attributesOf (in.nodeid);
                return reply (in.unique, 0, &out, sizeof out);
            }
            case FUSE_OPEN:
            {
                fuse_open_out out {};
                // Every read reaches the server as it was asked for, and a close asks nothing: a
                // process killed with a file open closes it after the server's thread has gone.
                out.open_flags = FOPEN_DIRECT_IO | FOPEN_NOFLUSH;
                return reply (in.unique, 0, &out, sizeof out);
            }
            case FUSE_READ:
            {
                fuse_read_in read {};
                std::memcpy (&read, body, sizeof read);
                const auto& e = entries[(size_t) (in.nodeid - 2) / 2];
                const int64_t size = (int64_t) e.content.size();
                const int64_t from = (int64_t) read.offset;
                int64_t to = std::min<int64_t> (from + read.size, size);
                if (e.readErrorFrom >= 0 && to > e.readErrorFrom)
                {
                    if (from >= e.readErrorFrom)
                        return reply (in.unique, EIO);
                    to = e.readErrorFrom;
                }
                return reply (in.unique, 0, e.content.data() + std::min (from, size), (size_t) std::max<int64_t> (0, to - from));
            }
            case FUSE_OPENDIR:
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_DESTROY:
                return reply (in.unique, 0);
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return; // no answer expected
            default:
                return reply (in.unique, ENOSYS);
        }
    }

    std::vector<Entry> entries;
    std::vector<int> lookupsOf;
    mutable std::mutex mutex;
    int device = -1, stop = -1;
    std::string where;
    std::thread server;
};

} // namespace tz48test
