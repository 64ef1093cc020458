// A process that is killed while it saves a file: started by the tests, it writes through the safe
// writer, tells the test on a pipe (descriptor 3) when the write is part-way, and then waits until
// the test kills it. Nothing after that point may matter: the folder must look as it did before.
//
//   SafeWriteKilledChild write <file> <megabytes>   a large file, stopped after its last byte is
//                                                   written but before it is finished
//   SafeWriteKilledChild replace <file> <megabytes> a large file over a previous one, stopped once
//                                                   it is finished, just before it is renamed over
//                                                   the previous one
//   SafeWriteKilledChild stems <folder> <files>     a stem pack, stopped once <files> of its nine
//                                                   files are complete on disk

#include "processor/Tz48AudioProcessor.h"
#include "files/Tz48SafeFileWrite.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    constexpr int reportFd = 3;

    // The test kills this process long before; the alarm only ends a child whose test went away.
    constexpr unsigned int secondsBeforeGivingUp = 300;

    std::string stopFolder;
    int stopAfterSyncs = -1;
    std::atomic<int> syncs { 0 };
    std::string stopRenameTo;

    [[noreturn]] void reportAndWait()
    {
        const char byte = 'w';
        while (::write (reportFd, &byte, 1) < 0 && errno == EINTR) {}
        for (;;)
            pause();
    }

    bool isInStopFolder (int fd)
    {
        std::string path (PATH_MAX, '\0');
        const auto n = readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), path.data(), path.size());
        return n > 0 && path.compare (0, stopFolder.size() + 1, stopFolder + "/") == 0;
    }
}

// Every file the safe writer completes is synced once; this program's own fsync counts those in
// the pack's folder and stops the process when the wanted number is complete.
extern "C" int fsync (int fd)
{
    const int result = (int) syscall (SYS_fsync, fd);
    if (stopAfterSyncs >= 0 && isInStopFolder (fd) && ++syncs == stopAfterSyncs)
        reportAndWait();
    return result;
}

// The safe writer moves a finished file over its target with rename; this program's own rename stops
// the process just before it does that for the target.
extern "C" int rename (const char* from, const char* to) noexcept
{
    if (! stopRenameTo.empty() && stopRenameTo == to)
        reportAndWait();
    return renameat (AT_FDCWD, from, AT_FDCWD, to);
}

namespace
{
    bool writeMegabytes (quillmarsh::tz48::files::FileReplacement& out, int megabytes)
    {
        auto stream = out.createStream();
        const std::vector<char> block ((size_t) 1 << 20, 'x');
        for (int i = 0; i < megabytes; ++i)
            if (! stream->write (block.data(), block.size()))
                return false;
        stream->flush();
        return true;
    }
}

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;
    alarm (secondsBeforeGivingUp);

    const std::string mode = argv[1];
    const juce::File target (juce::String::fromUTF8 (argv[2]));
    const int count = std::atoi (argv[3]);

    if (mode == "write" || mode == "replace")
    {
        quillmarsh::tz48::files::FileReplacement out (target);
        if (! out.isOpen())
            return 3;
        if (! writeMegabytes (out, count))
            return 4;
        if (mode == "write")
            reportAndWait();

        stopRenameTo = out.getTarget().getFullPathName().toStdString();
        if (! out.finish ((juce::int64) count << 20))
            return 4;
        out.replaceTarget();
        return 5; // the file replaced its target: the test wanted it stopped before
    }

    if (mode == "stems")
    {
        juce::ScopedJuceInitialiser_GUI juce;
        stopFolder = target.getFullPathName().toStdString();
        stopAfterSyncs = count;
        Tz48AudioProcessor processor;
        juce::String status;
        processor.exportStemPack (target, status);
        return 5; // the pack finished: the test wanted it stopped before
    }
    return 2;
}
