// The standalone application's settings file as JUCE's standalone holder reads it at every start:
// no content of the file stops the holder (and so the application) from starting, a state block
// that cannot be decoded is ignored and the defaults load, a good one is restored, a file that is
// there but cannot be read, or is not a regular file, is not written over, and settings kept
// through a symbolic link are saved into the file it names, the link staying a link.

#include "processor/Tz48AudioProcessor.h"

#include "FileSystemTestHelpers.h"
#include "UniqueTempFolder.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

    const float defaultCutoff = [] { Tz48AudioProcessor p; return p.parameters.getRawParameterValue ("tz48_cutoff_hz")->load(); }();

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

    const float defaultCutoff = [] { Tz48AudioProcessor p; return p.parameters.getRawParameterValue ("tz48_cutoff_hz")->load(); }();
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
                                      } }),
    [] (const ::testing::TestParamInfo<NotAFileCase>& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    struct LinkCase
    {
        const char* name;
        std::function<juce::String (const SettingsFolder&)> linkText; // what the settings link points to
    };

    class SettingsKeptThroughALink : public ::testing::TestWithParam<LinkCase> {};
}

TEST_P (SettingsKeptThroughALink, AreSavedIntoTheFileItNamesAndTheLinkStays)
{
    SettingsFolder folder;
    const auto kept = folder.folder.getChildFile ("dotfiles/tz48.settings");
    ASSERT_TRUE (kept.getParentDirectory().createDirectory());
    ASSERT_TRUE (kept.replaceWithText (settingsWithState (movedState (1234.0f))));
    const auto file = folder.file();
    ASSERT_EQ (symlink (GetParam().linkText (folder).toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
    const auto link = entryAt (file);
    const auto entries = folderEntries (folder.folder);

    {
        auto* settings = new juce::PropertiesFile (file, settingsOptions());
        juce::StandalonePluginHolder holder (settings, true);
        ASSERT_NE (holder.processor, nullptr);
        EXPECT_NEAR (cutoffOf (*holder.processor), 1234.0f, 0.01f);

        auto* param = dynamic_cast<Tz48AudioProcessor&> (*holder.processor).parameters.getParameter ("tz48_cutoff_hz");
        param->setValueNotifyingHost (param->convertTo0to1 (567.0f));

        holder.savePluginState();
        EXPECT_TRUE (settings->saveIfNeeded());
    }

    EXPECT_EQ (entryAt (file), link) << "the link stays";
    EXPECT_EQ (entryAt (kept), "file");

    // The file the link names holds the new settings, read back through the link and directly.
    for (const auto& path : { file, kept })
    {
        juce::StandalonePluginHolder holder (new juce::PropertiesFile (path, settingsOptions()), true);
        ASSERT_NE (holder.processor, nullptr);
        EXPECT_NEAR (cutoffOf (*holder.processor), 567.0f, 0.01f) << path.getFullPathName();
    }
    EXPECT_EQ (folderEntries (folder.folder), entries) << "no other file";
    EXPECT_EQ (folderEntries (kept.getParentDirectory()).joinIntoString (" "), "tz48.settings");
}

INSTANTIATE_TEST_SUITE_P (
    StandaloneSettings, SettingsKeptThroughALink,
    ::testing::Values (
        LinkCase { "Relative", [] (const SettingsFolder&) { return juce::String ("dotfiles/tz48.settings"); } },
        LinkCase { "Absolute", [] (const SettingsFolder& f) { return f.folder.getChildFile ("dotfiles/tz48.settings").getFullPathName(); } },
        LinkCase { "ThroughASecondLink",
                   [] (const SettingsFolder& f)
                   {
                       makeLink ("dotfiles/tz48.settings", f.folder.getChildFile ("middle"));
                       return juce::String ("middle");
                   } }),
    [] (const ::testing::TestParamInfo<LinkCase>& info) { return std::string (info.param.name); });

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
