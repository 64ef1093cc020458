// A process that dies while it saves (a host crashing during a stem export) before the new files are
// complete leaves the user's folder as it was: no hidden temporary file, the previous file or pack
// untouched. One that dies in the moment a complete file is renamed over a previous one leaves the
// previous file and the new one under its hidden name. A helper program writes through the safe
// writer, reports on a pipe once it is part-way, and is killed with SIGKILL there.

#include "processor/Tz48AudioProcessor.h"

#include "FileSystemTestHelpers.h"
#include "UniqueTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tz48test;

namespace
{
    struct Scratch
    {
        Scratch() : folder (makeUniqueTempFolder ("tz48_killed_write")) {}
        ~Scratch() { folder.deleteRecursively(); }
        juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    /** A 64-bit FNV-1a digest of a file's bytes. */
    juce::String digestOf (const juce::File& f)
    {
        juce::MemoryBlock data;
        f.loadFileAsData (data);
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < data.getSize(); ++i)
            hash = (hash ^ (uint8_t) data[i]) * 1099511628211ull;
        return juce::String::toHexString ((juce::int64) hash);
    }

    /** Every file under a folder with its content, as one comparable text. */
    juce::String snapshot (const juce::File& folder)
    {
        juce::String out;
        for (const auto& name : folderEntries (folder))
        {
            const auto f = folder.getChildFile (name);
            out << name;
            if (f.isSymbolicLink())
                out << " -> " << f.getNativeLinkedTarget();
            else if (f.isDirectory())
                out << " [" << snapshot (f) << "]";
            else
                out << " " << f.getSize() << " bytes, " << digestOf (f);
            out << "; ";
        }
        return out;
    }

    /** Starts the helper, waits until it reports that it is part-way, and kills it; a failure when
        it never got there. */
    void runAndKillPartWay (const std::vector<std::string>& arguments)
    {
        int report[2];
        ASSERT_EQ (pipe (report), 0);

        std::vector<std::string> args { TZ48_SAFE_WRITE_KILLED_CHILD };
        args.insert (args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, report[0]);
        posix_spawn_file_actions_adddup2 (&actions, report[1], 3);
        pid_t child = 0;
        const int spawned = posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        close (report[1]);
        ASSERT_EQ (spawned, 0) << "cannot start " << argv[0];

        // A generous bound: the stem render runs first, on a loaded machine.
        pollfd wait { report[0], POLLIN, 0 };
        char byte = 0;
        const bool partWay = poll (&wait, 1, 240000) == 1 && read (report[0], &byte, 1) == 1;
        close (report[0]);

        kill (child, SIGKILL);
        int status = 0;
        waitpid (child, &status, 0);
        ASSERT_TRUE (partWay) << "the helper ended before it was part-way, status " << status;
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
    }

    struct KilledCase
    {
        const char* name;
        std::function<void (Scratch&)> setUp;
        std::function<std::vector<std::string> (Scratch&)> arguments;
    };

    class KilledWhileSaving : public ::testing::TestWithParam<KilledCase> {};

    /** A 186 BPM pack, as a previous export would have left it. */
    void exportPreviousPack (const juce::File& folder)
    {
        Tz48AudioProcessor p;
        p.prepareToPlay (44100.0, 512);
        p.hostBpm.store (186.0);
        juce::String status;
        ASSERT_TRUE (p.exportStemPack (folder, status)) << status;
    }

    std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }
}

TEST_P (KilledWhileSaving, LeavesTheFolderAsItWas)
{
    Scratch scratch;
    if (! makesUnnamedFiles (scratch.folder))
        GTEST_SKIP() << "the file system here keeps temporary files by name";
    GetParam().setUp (scratch);
    const auto before = snapshot (scratch.folder);

    runAndKillPartWay (GetParam().arguments (scratch));

    EXPECT_EQ (snapshot (scratch.folder), before);
}

INSTANTIATE_TEST_SUITE_P (
    SafeFileWrite, KilledWhileSaving,
    ::testing::Values (
        KilledCase { "LargeNewFile", [] (Scratch& s) { s["other.wav"].replaceWithText ("other"); },
                     [] (Scratch& s) { return std::vector<std::string> { "write", path (s["new.wav"]), "64" }; } },
        KilledCase { "LargeFileOverAPreviousOne", [] (Scratch& s) { s["take.wav"].replaceWithText ("previous take"); },
                     [] (Scratch& s) { return std::vector<std::string> { "write", path (s["take.wav"]), "64" }; } },
        KilledCase { "LargeFileThroughALink",
                     [] (Scratch& s)
                     {
                         s["real"].createDirectory();
                         s["real/take.wav"].replaceWithText ("previous take");
                         symlink ("real/take.wav", s["take.wav"].getFullPathName().toRawUTF8());
                     },
                     [] (Scratch& s) { return std::vector<std::string> { "write", path (s["take.wav"]), "64" }; } },
        KilledCase { "StemPackOverAPreviousPack", [] (Scratch& s) { exportPreviousPack (s["Stems"]); },
                     [] (Scratch& s) { return std::vector<std::string> { "stems", path (s["Stems"]), "5" }; } },
        KilledCase { "StemPackWithEveryFileWritten", [] (Scratch& s) { exportPreviousPack (s["Stems"]); },
                     [] (Scratch& s) { return std::vector<std::string> { "stems", path (s["Stems"]), "9" }; } },
        KilledCase { "StemPackIntoAnEmptyFolder", [] (Scratch& s) { s["Stems"].createDirectory(); },
                     [] (Scratch& s) { return std::vector<std::string> { "stems", path (s["Stems"]), "3" }; } }),
    [] (const ::testing::TestParamInfo<KilledCase>& info) { return std::string (info.param.name); });

// A file that replaces a previous one takes a hidden name once it is complete, for the moment before
// it is renamed over the target (the system cannot rename a file without a name over another).
TEST (SafeFileWrite, KilledJustBeforeTheRenameLeavesThePreviousFileAndTheCompleteNewOneUnderAHiddenName)
{
    Scratch scratch;
    ASSERT_TRUE (scratch["take.wav"].replaceWithText ("previous take"));

    runAndKillPartWay ({ "replace", path (scratch["take.wav"]), "4" });

    EXPECT_EQ (scratch["take.wav"].loadFileAsString(), "previous take");
    const auto entries = folderEntries (scratch.folder);
    ASSERT_EQ (entries.size(), 2) << entries.joinIntoString (" ");
    EXPECT_TRUE (entries[0].matchesWildcard (".tz48-????????.tmp", false)) << entries[0];
    juce::MemoryBlock hidden;
    ASSERT_TRUE (scratch[entries[0]].loadFileAsData (hidden));
    EXPECT_EQ (hidden.getSize(), (size_t) 4 << 20);
    EXPECT_TRUE (std::all_of (hidden.begin(), hidden.end(), [] (char c) { return c == 'x'; })) << "the new file is complete";
}
