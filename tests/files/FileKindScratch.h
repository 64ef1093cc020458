#pragma once

// Paths of every kind in a scratch folder, for the tests of what a path names and of what the
// product does with each kind: links, pipes, sockets and a folder that may not be entered.

#include "UniqueTempFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tz48test
{
    struct Scratch
    {
        Scratch() : folder (makeUniqueTempFolder ("tz48_file_kind")) {}
        ~Scratch()
        {
            chmod (folder.getChildFile ("closed").getFullPathName().toRawUTF8(), 0755);
            std::error_code ignored; // the framework's recursive delete leaves sockets behind
            std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
        }
        juce::File operator[] (const juce::String& name) const { return folder.getChildFile (name); }
        juce::File folder;
    };

    inline void makeLink (const juce::String& to, const juce::File& at) { ASSERT_EQ (symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); }
    inline void makePipe (const juce::File& at) { ASSERT_EQ (mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0); }

    inline void makeSocket (const juce::File& at)
    {
        const int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE (fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = at.getFullPathName().toStdString();
        ASSERT_LT (path.size(), sizeof (address.sun_path));
        std::copy (path.begin(), path.end(), address.sun_path);
        EXPECT_EQ (bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        close (fd);
    }

    /** The folder "closed" may be read but not entered; it holds "file" and "sub/file". */
    inline void makeClosedFolder (const Scratch& s)
    {
        ASSERT_TRUE (s["closed/sub"].createDirectory());
        ASSERT_TRUE (s["closed/file"].replaceWithText ("x"));
        ASSERT_TRUE (s["closed/sub/file"].replaceWithText ("x"));
        ASSERT_EQ (chmod (s["closed"].getFullPathName().toRawUTF8(), 0644), 0);
    }

    inline bool isPipe (const juce::File& f)
    {
        struct stat st {};
        return lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISFIFO (st.st_mode);
    }

    inline double secondsSince (std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
} // namespace tz48test
