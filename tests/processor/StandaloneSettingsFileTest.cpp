// The standalone application's settings file as JUCE's standalone holder reads it at every start:
// no content of the file stops the holder (and so the application) from starting, a state block
// that cannot be decoded is ignored and the defaults load, a good one is restored, a file that is
// there but cannot be read, or is not a regular file (a loop of links included), is not written
// over, settings kept through symbolic links are saved into the file the system reaches through
// them, every link staying a link, and a settings file the user may write is saved even where it
// cannot be replaced (its folder may not be written, or it is another user's file in a folder all
// users share), while a full disk leaves the old settings whole.

#include "processor/Tz48AudioProcessor.h"

#include "FileSystemTestHelpers.h"
#include "RefusedFallocate.h"
#include "UniqueTempFolder.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tz48test;

namespace
{
    struct SettingsFolder
    {
        SettingsFolder() : folder (makeUniqueTempFolder ("tz48_settings")) {}
        ~SettingsFolder() { folder.deleteRecursively(); }
        juce::File file() const { return folder.getChildFile ("Quillmarsh TZ-48.settings"); }
        juce::File folder;
    };

    // The options the standalone application opens its settings file with.
    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Quillmarsh TZ-48";
        options.filenameSuffix = ".settings";
        return options;
    }

    juce::String settingsWithState (const juce::String& filterState)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\""
               + filterState + "\"/>\n</PROPERTIES>\n";
    }

    float cutoffOf (juce::AudioProcessor& p)
    {
        auto& tz = dynamic_cast<Tz48AudioProcessor&> (p);
        return tz.parameters.getRawParameterValue ("tz48_cutoff_hz")->load();
    }

    float defaultCutoffOfAProcessor()
    {
        Tz48AudioProcessor p;
        return cutoffOf (p);
    }

    /** The state block of a processor whose cutoff was moved, Base64 as the holder keeps it. */
    juce::String movedState (float cutoffHz)
    {
        Tz48AudioProcessor p;
        auto* param = p.parameters.getParameter ("tz48_cutoff_hz");
        param->setValueNotifyingHost (param->convertTo0to1 (cutoffHz));
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block.toBase64Encoding();
    }

    struct SettingsCase
    {
        const char* name;
        juce::String content; // the whole file
    };

    class DamagedSettings : public ::testing::TestWithParam<SettingsCase> {};
}

TEST_P (DamagedSettings, HolderStartsWithTheDefaults)
{
    SettingsFolder folder;
    ASSERT_TRUE (folder.file().replaceWithText (GetParam().content));

    const float defaultCutoff = defaultCutoffOfAProcessor();

    juce::StandalonePluginHolder holder (new juce::PropertiesFile (folder.file(), settingsOptions()), true);
    ASSERT_NE (holder.processor, nullptr);
    EXPECT_EQ (cutoffOf (*holder.processor), defaultCutoff);
}

INSTANTIATE_TEST_SUITE_P (
    StandaloneSettings, DamagedSettings,
    ::testing::Values (SettingsCase { "NegativeLength", settingsWithState ("-1.AAAA") },
                       SettingsCase { "LengthPastTheIntRange", settingsWithState ("3000000000.AAAA") },
                       SettingsCase { "LengthAllBitsSet", settingsWithState ("4294967295.AAAA") },
                       SettingsCase { "LengthPastTheInt64Range", settingsWithState ("99999999999999999999999.AAAA") },
                       SettingsCase { "LengthLargerThanTheText", settingsWithState ("2000000000.AAAA") },
                       SettingsCase { "LengthOneMoreThanTheTextHolds", settingsWithState ("4.AAAAA") },
                       SettingsCase { "TruncatedState", settingsWithState (movedState (1234.0f).dropLastCharacters (200)) },
                       SettingsCase { "NoDot", settingsWithState ("AAAAAAAA") },
                       SettingsCase { "EmptyState", settingsWithState ("") },
                       SettingsCase { "GarbageAfterTheDot", settingsWithState ("12.!!!!~~~~????") },
                       SettingsCase { "NotXml", "this is not a settings file" },
                       SettingsCase { "EmptyFile", "" },
                       SettingsCase { "BinaryMagicWithoutContent", "PROP" }),
    [] (const ::testing::TestParamInfo<SettingsCase>& info) { return std::string (info.param.name); });

TEST (StandaloneSettings, GoodStateIsRestored)
{
    SettingsFolder folder;
    ASSERT_TRUE (folder.file().replaceWithText (settingsWithState (movedState (1234.0f))));

    juce::StandalonePluginHolder holder (new juce::PropertiesFile (folder.file(), settingsOptions()), true);
    ASSERT_NE (holder.processor, nullptr);
    EXPECT_NEAR (cutoffOf (*holder.processor), 1234.0f, 0.01f);
}

TEST (StandaloneSettings, FileThatCannotBeReadIsNotWrittenOver)
{
    SettingsFolder folder;
    const auto file = folder.file();
    ASSERT_TRUE (file.replaceWithText (settingsWithState (movedState (1234.0f))));
    const auto saved = file.loadFileAsString();
    ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);

    {
        const ScopedFilePermissionsEnforced permissions;
        if (! permissions.active)
            GTEST_SKIP() << "file permissions cannot be enforced here";

        auto* settings = new juce::PropertiesFile (file, settingsOptions());
        juce::StandalonePluginHolder holder (settings, true);
        ASSERT_NE (holder.processor, nullptr);

        // As at quit: the holder stores its state and the settings are saved.
        holder.savePluginState();
        EXPECT_FALSE (settings->saveIfNeeded());
    }

    struct stat st {};
    ASSERT_EQ (stat (file.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 07777, 0u) << "the file keeps its mode";
    EXPECT_EQ (file.loadFileAsString(), saved) << "the file keeps its settings";
}

namespace
{
    /** What a path is, without following a link: a link's text, or the kind of file. */
    std::string entryAt (const juce::File& f)
    {
        struct stat st {};
        const auto path = f.getFullPathName().toStdString();
        if (lstat (path.c_str(), &st) != 0)
            return "missing";
        if (S_ISLNK (st.st_mode))
        {
            std::string text (4096, '\0');
            const auto n = readlink (path.c_str(), text.data(), text.size());
            return "link to " + text.substr (0, (size_t) std::max<ssize_t> (n, 0));
        }
        return S_ISFIFO (st.st_mode) ? "pipe" : S_ISREG (st.st_mode) ? "file" : "other";
    }

    struct NotAFileCase
    {
        const char* name;
        std::function<juce::String (const SettingsFolder&)> setUp; // makes the settings path; returns the pipe's name
    };

    class SettingsThatAreNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

    juce::String makePipe (const juce::File& at)
    {
        EXPECT_EQ (mkfifo (at.getFullPathName().toRawUTF8(), 0600), 0);
        return at.getFileName();
    }

    void makeLink (const juce::String& to, const juce::File& at) { ASSERT_EQ (symlink (to.toRawUTF8(), at.getFullPathName().toRawUTF8()), 0); }
}

TEST_P (SettingsThatAreNotAFile, LoadTheDefaultsAtOnceAndAreNotWrittenOver)
{
    SettingsFolder folder;
    const auto file = folder.file();
    const auto pipeName = GetParam().setUp (folder);
    const auto before = entryAt (file);
    const PipeWriter writer (folder.folder.getChildFile (pipeName));

    const float defaultCutoff = defaultCutoffOfAProcessor();
    {
        auto* settings = new juce::PropertiesFile (file, settingsOptions());
        juce::StandalonePluginHolder holder (settings, true);
        ASSERT_NE (holder.processor, nullptr);
        EXPECT_EQ (cutoffOf (*holder.processor), defaultCutoff);

        // As at quit: the holder stores its state and the settings are saved.
        holder.savePluginState();
        EXPECT_FALSE (settings->saveIfNeeded());
    }

    EXPECT_FALSE (writer.opened.load()) << "the pipe was opened";
    EXPECT_EQ (entryAt (file), before) << "the settings path is as it was";
}

INSTANTIATE_TEST_SUITE_P (
    StandaloneSettings, SettingsThatAreNotAFile,
    ::testing::Values (NotAFileCase { "Pipe", [] (const SettingsFolder& f) { return makePipe (f.file()); } },
                       NotAFileCase { "LinkToAPipe",
                                      [] (const SettingsFolder& f)
                                      {
                                          makeLink ("pipe", f.file());
                                          return makePipe (f.folder.getChildFile ("pipe"));
                                      } },
                       NotAFileCase { "LinkToADevice",
                                      [] (const SettingsFolder& f)
                                      {
                                          makeLink ("/dev/null", f.file());
                                          return juce::String ("no pipe");
                                      } },
                       NotAFileCase { "LoopOfLinks",
                                      [] (const SettingsFolder& f)
                                      {
                                          makeLink ("loop", f.file());
                                          makeLink (f.file().getFileName(), f.folder.getChildFile ("loop"));
                                          return juce::String ("no pipe");
                                      } }),
    [] (const ::testing::TestParamInfo<NotAFileCase>& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    /** Every path under a folder with what it is (as entryAt tells), links not followed: a file
        added anywhere or a link replaced changes it. */
    std::vector<std::string> treeOf (const juce::File& folder)
    {
        const std::filesystem::path root (folder.getFullPathName().toStdString());
        std::vector<std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator (root))
            entries.push_back (entry.path().lexically_relative (root).string() + ": " + entryAt (juce::File (entry.path().string())));
        std::sort (entries.begin(), entries.end());
        return entries;
    }

    /** A run of the application over settings that hold a cutoff of 1234 Hz (or the cutoff
        given): the user moves it to 567 Hz and quits (the holder stores its state and the settings
        are saved). Returns what the save returned. */
    bool runMovingTheCutoff (const juce::File& file, float startingCutoff = 1234.0f)
    {
        auto* settings = new juce::PropertiesFile (file, settingsOptions());
        juce::StandalonePluginHolder holder (settings, true);
        if (holder.processor == nullptr)
        {
            ADD_FAILURE() << "no processor";
            return false;
        }
        EXPECT_NEAR (cutoffOf (*holder.processor), startingCutoff, 0.01f);

        auto* param = dynamic_cast<Tz48AudioProcessor&> (*holder.processor).parameters.getParameter ("tz48_cutoff_hz");
        param->setValueNotifyingHost (param->convertTo0to1 (567.0f));

        holder.savePluginState();
        return settings->saveIfNeeded();
    }

    /** The cutoff the next run of the application reads from the settings. */
    float cutoffReadFrom (const juce::File& file)
    {
        juce::StandalonePluginHolder holder (new juce::PropertiesFile (file, settingsOptions()), true);
        return holder.processor != nullptr ? cutoffOf (*holder.processor) : -1.0f;
    }

    /** Where the settings are opened and the file the system reaches through its links. */
    struct LinkedSettings
    {
        juce::File file, kept;
    };

    struct LinkCase
    {
        const char* name;
        std::function<LinkedSettings (const SettingsFolder&)> setUp; // makes the links
    };

    /** The settings file as a link to dotfiles/tz48.settings in the same folder, the link's text
        as given. */
    LinkedSettings linkedToDotfiles (const SettingsFolder& f, const juce::String& linkText)
    {
        makeLink (linkText, f.file());
        return { f.file(), f.folder.getChildFile ("dotfiles/tz48.settings") };
    }

    class SettingsKeptThroughALink : public ::testing::TestWithParam<LinkCase> {};
}

TEST_P (SettingsKeptThroughALink, AreSavedIntoTheFileItNamesAndTheLinkStays)
{
    SettingsFolder folder;
    const auto [file, kept] = GetParam().setUp (folder);
    ASSERT_TRUE (kept.getParentDirectory().createDirectory());
    ASSERT_TRUE (kept.replaceWithText (settingsWithState (movedState (1234.0f))));
    const auto link = entryAt (file);
    const auto tree = treeOf (folder.folder);

    EXPECT_TRUE (runMovingTheCutoff (file));

    EXPECT_EQ (entryAt (file), link) << "the link stays";
    EXPECT_EQ (entryAt (kept), "file");

    // The file the link names holds the new settings, read back through the link and directly.
    for (const auto& path : { file, kept })
        EXPECT_NEAR (cutoffReadFrom (path), 567.0f, 0.01f) << path.getFullPathName();
    EXPECT_EQ (treeOf (folder.folder), tree) << "no other file, and every link stays";
}

INSTANTIATE_TEST_SUITE_P (
    StandaloneSettings, SettingsKeptThroughALink,
    ::testing::Values (
        LinkCase { "Relative", [] (const SettingsFolder& f) { return linkedToDotfiles (f, "dotfiles/tz48.settings"); } },
        LinkCase { "Absolute",
                   [] (const SettingsFolder& f) { return linkedToDotfiles (f, f.folder.getChildFile ("dotfiles/tz48.settings").getFullPathName()); } },
        LinkCase { "ThroughASecondLink",
                   [] (const SettingsFolder& f)
                   {
                       makeLink ("dotfiles/tz48.settings", f.folder.getChildFile ("middle"));
                       return linkedToDotfiles (f, "middle");
                   } },
        // ~/.config a link to data/cfg, the settings there a link to ../shared/...: the system
        // takes ".." from data/cfg, so the file is data/shared/..., not shared/... beside .config.
        LinkCase { "UpwardsFromAFolderReachedThroughALink",
                   [] (const SettingsFolder& f)
                   {
                       const auto home = f.folder;
                       EXPECT_TRUE (home.getChildFile ("data/cfg").createDirectory());
                       EXPECT_TRUE (home.getChildFile ("shared").createDirectory());
                       makeLink ("data/cfg", home.getChildFile (".config"));
                       const auto settings = home.getChildFile (".config").getChildFile (f.file().getFileName());
                       makeLink ("../shared/" + f.file().getFileName(), settings);
                       return LinkedSettings { settings, home.getChildFile ("data/shared").getChildFile (f.file().getFileName()) };
                   } }),
    [] (const ::testing::TestParamInfo<LinkCase>& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    /** The settings file as a link to tz48.settings in a folder where it cannot be replaced, holding
        `content`; the file gets `fileMode` and the folder `folderMode`. */
    juce::File linkedIntoLockedFolder (const SettingsFolder& f, const juce::File& locked, const juce::String& content, mode_t fileMode,
                                       mode_t folderMode)
    {
        const auto kept = locked.getChildFile ("tz48.settings");
        EXPECT_TRUE (locked.createDirectory());
        EXPECT_TRUE (kept.replaceWithText (content));
        EXPECT_EQ (chmod (kept.getFullPathName().toRawUTF8(), fileMode), 0);
        EXPECT_EQ (chmod (locked.getFullPathName().toRawUTF8(), folderMode), 0);
        makeLink (kept.getRelativePathFrom (f.folder), f.file());
        return kept;
    }

    struct stat statOf (const juce::File& f)
    {
        struct stat st {};
        EXPECT_EQ (stat (f.getFullPathName().toRawUTF8(), &st), 0) << f.getFullPathName();
        return st;
    }

    struct LockedFolderCase
    {
        const char* name;
        mode_t folderMode, fileMode;
        bool asOtherUser; // the file is root's and the test acts as another user (else as root held to file permissions)
        bool saved;
    };

    class SettingsLinkedIntoALockedFolder : public ::testing::TestWithParam<LockedFolderCase> {};
}

// The settings file a link into a folder where it cannot be replaced: a folder the user may not
// write (a shared dotfiles folder, say), or a folder all users share (sticky, as /tmp) where the
// file is another user's. A file the user may write is saved into, the same file with its owner;
// one the user may not write stays as it was. Nothing is added to the folder either way.
TEST_P (SettingsLinkedIntoALockedFolder, AreSavedIntoTheFileWhenTheUserMayWriteIt)
{
    const auto& param = GetParam();
    SettingsFolder folder;
    ASSERT_EQ (chmod (folder.folder.getFullPathName().toRawUTF8(), 0755), 0);
    const auto kept = linkedIntoLockedFolder (folder, folder.folder.getChildFile ("locked"), settingsWithState (movedState (1234.0f)),
                                              param.fileMode, param.folderMode);
    const auto before = kept.loadFileAsString();
    const auto file = folder.file();
    const auto tree = treeOf (folder.folder);
    const auto previous = statOf (kept);

    {
        std::optional<ScopedFilePermissionsEnforced> permissions;
        std::optional<ScopedActingAsOtherUser> otherUser;
        if (param.asOtherUser ? ! otherUser.emplace().active : ! permissions.emplace().active)
            GTEST_SKIP() << "file permissions cannot be enforced here, or the test cannot act as another user (it needs root)";

        EXPECT_EQ (runMovingTheCutoff (file), param.saved);
    }

    EXPECT_EQ (treeOf (folder.folder), tree) << "no other file, and the link stays";
    const auto now = statOf (kept);
    EXPECT_EQ (now.st_ino, previous.st_ino) << "the same file";
    EXPECT_EQ (now.st_uid, previous.st_uid) << "the file keeps its owner";
    EXPECT_EQ (now.st_mode & 07777, param.fileMode) << "the file keeps its mode";

    if (param.saved)
        EXPECT_NEAR (cutoffReadFrom (file), 567.0f, 0.01f);
    else
        EXPECT_EQ (kept.loadFileAsString(), before) << "the file keeps its settings";
}

INSTANTIATE_TEST_SUITE_P (StandaloneSettings, SettingsLinkedIntoALockedFolder,
                          ::testing::Values (LockedFolderCase { "WritableFile", 0555, 0644, false, true },
                                             LockedFolderCase { "ReadOnlyFile", 0555, 0444, false, false },
                                             LockedFolderCase { "OtherUsersWritableFileInASharedFolder", 01777, 0666, true, true },
                                             LockedFolderCase { "OtherUsersReadOnlyFileInASharedFolder", 01777, 0644, true, false }),
                          [] (const ::testing::TestParamInfo<LockedFolderCase>& info) { return std::string (info.param.name); });

// The same on a full disk whose file system cannot reserve space (ext3, NFSv3): the new settings,
// longer than the old, find no room, the save fails and the old settings stay whole.
TEST (StandaloneSettings, LinkedIntoALockedFolderOnAFullDiskKeepTheOldSettings)
{
    SettingsFolder folder;
    const auto disk = folder.folder.getChildFile ("disk");
    ASSERT_TRUE (disk.createDirectory());
    const ScopedSmallDisk small (disk, 256 * 1024);
    if (! small.mounted)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (the test needs root)";

    // Settings saved before any plug-in state: far shorter than what the run saves.
    const juce::String settings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"shouldMuteInput\" val=\"1\"/>\n</PROPERTIES>\n";
    const auto kept = linkedIntoLockedFolder (folder, disk.getChildFile ("locked"), settings, 0644, 0555);
    const auto before = kept.loadFileAsString();
    ASSERT_TRUE (fillSmallDisk (disk, 0));
    const auto tree = treeOf (folder.folder);
    const auto previous = statOf (kept);
    const float defaultCutoff = defaultCutoffOfAProcessor();

    {
        const ScopedFilePermissionsEnforced permissions;
        if (! permissions.active)
            GTEST_SKIP() << "file permissions cannot be enforced here";
        const ScopedFallocateRefused refused;

        EXPECT_FALSE (runMovingTheCutoff (folder.file(), defaultCutoff));
        EXPECT_GT (refused.refusedCalls(), 0) << "the rewrite's request for space reached the refusing fallocate";
    }

    EXPECT_EQ (kept.loadFileAsString(), before) << "the file keeps its settings";
    const auto now = statOf (kept);
    EXPECT_EQ (now.st_size, previous.st_size);
    EXPECT_EQ (now.st_ino, previous.st_ino) << "the same file";
    EXPECT_EQ (now.st_mode, previous.st_mode);
    EXPECT_EQ (treeOf (folder.folder), tree) << "no other file, and the link stays";
}

TEST (StandaloneSettings, DecodingRefusesLengthsTheTextCannotHoldAndKeepsGoodBlocks)
{
    juce::MemoryBlock block;
    EXPECT_FALSE (block.fromBase64Encoding ("-1.AAAA"));
    EXPECT_FALSE (block.fromBase64Encoding ("4.AAAAA"));   // five characters hold 30 bits: 3 bytes
    EXPECT_TRUE (block.fromBase64Encoding ("3.AAAA"));     // four characters hold 3 bytes
    EXPECT_EQ (block.getSize(), 3u);

    for (const int size : { 0, 1, 2, 3, 4, 5, 100, 4097 })
    {
        juce::MemoryBlock original ((size_t) size);
        for (int i = 0; i < size; ++i)
            original[i] = (char) (i * 37 + 11);
        juce::MemoryBlock decoded;
        ASSERT_TRUE (decoded.fromBase64Encoding (original.toBase64Encoding())) << size;
        EXPECT_EQ (decoded, original) << size;
    }
}
