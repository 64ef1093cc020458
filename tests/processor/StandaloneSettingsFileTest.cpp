// The standalone application's settings file as JUCE's standalone holder reads it at every start:
// no content of the file stops the holder (and so the application) from starting, a state block
// that cannot be decoded is ignored and the defaults load, a good one is restored, and a file that
// is there but cannot be read is not written over.

#include "processor/Tz48AudioProcessor.h"

#include "FileSystemTestHelpers.h"
#include "UniqueTempFolder.h"

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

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
