// The standalone application's settings save through the writer the application sets: a settings
// file of the usual size replaced in a folder the user may write, and rewritten in place in one the
// user may not; and the in-place rewrite alone beside the earlier one, where the file system
// reserves space and where it cannot (fallocate refused, as on ext3 or NFSv3), for new settings of
// the old length and for new settings longer than the old.

#include "processor/Tz48AudioProcessor.h"
#include "targets/standalone/Tz48StandaloneSettingsFile.h"
#include "files/Tz48InPlaceRewrite.h"

#include "files/FileSystemTestHelpers.h"
#include "files/RefusedFallocate.h"
#include "files/reference/InPlaceRewriteBefore.h"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** The settings file as the standalone holder saves it: its audio set-up, the input mute and
        the plug-in's state block; with `lastStateFile`, the state file the user saved last too. */
    std::string settingsContent (bool withLastStateFile)
    {
        Tz48AudioProcessor p;
        p.setCurrentProgram (9);
        juce::MemoryBlock state;
        p.getStateInformation (state);

        juce::XmlElement properties ("PROPERTIES");
        const auto add = [&properties] (const char* name, const juce::String& value)
        {
            auto* entry = properties.createNewChildElement ("VALUE");
            entry->setAttribute ("name", name);
            entry->setAttribute ("val", value);
        };
        add ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Built-in Audio Analog Stereo\" "
                           "audioInputDeviceName=\"Built-in Audio Analog Stereo\" audioDeviceRate=\"48000.0\" audioDeviceBufSize=\"256\"/>");
        add ("shouldMuteInput", "1");
        add ("filterState", state.toBase64Encoding());
        if (withLastStateFile)
            add ("lastStateFile", "/home/user/Music/Quillmarsh TZ-48/States/Warm tape loop, take 3.tz48state");
        return properties.toString().toStdString();
    }

    struct SettingsFolder
    {
        SettingsFolder()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tz48_settings_bench", "", false))
        {
            folder.createDirectory();
        }

        ~SettingsFolder()
        {
            chmod (folder.getFullPathName().toRawUTF8(), 0755);
            folder.deleteRecursively();
        }

        juce::File file() const { return folder.getChildFile ("Quillmarsh TZ-48.settings"); }
        juce::File folder;
    };

    /** The whole save: argument 0 in a folder the user may write (the file replaced), 1 in a folder
        the user may not (the file rewritten in place; the bench run as root is held to file
        permissions). */
    void BM_SettingsSave (benchmark::State& state)
    {
        const auto content = settingsContent (false);
        SettingsFolder folder;
        const auto file = folder.file();
        file.replaceWithData (content.data(), content.size());

        const bool locked = state.range (0) == 1;
        std::optional<tz48test::ScopedFilePermissionsEnforced> permissions;
        if (locked)
        {
            chmod (folder.folder.getFullPathName().toRawUTF8(), 0555);
            if (! permissions.emplace().active)
                state.SkipWithError ("file permissions cannot be enforced here");
        }

        for (auto _ : state)
            if (! quillmarsh::tz48::writeStandaloneSettingsFile (file, content.data(), content.size()))
                state.SkipWithError ("the settings could not be saved");

        state.SetLabel (locked ? "in place" : "replaced");
        state.counters["bytes"] = (double) content.size();
    }
    BENCHMARK (BM_SettingsSave)->ArgName ("lockedFolder")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

    /** The in-place rewrite alone. Arguments: the algorithm (0 the earlier one, 1 the product's),
        whether fallocate is refused, and whether the new settings are longer than the file (each
        save then finds the file cut back to the shorter settings, outside the timing). */
    void BM_InPlaceRewrite (benchmark::State& state)
    {
        const bool product = state.range (0) == 1;
        const bool refused = state.range (1) == 1;
        const bool grows = state.range (2) == 1;
        const auto shorter = settingsContent (false);
        const auto content = grows ? settingsContent (true) : shorter;

        SettingsFolder folder;
        const auto file = folder.file();
        file.replaceWithData (shorter.data(), shorter.size());
        const auto path = file.getFullPathName().toStdString();

        std::optional<tz48test::ScopedFallocateRefused> noReservation;
        if (refused)
            noReservation.emplace();

        for (auto _ : state)
        {
            if (grows)
            {
                state.PauseTiming();
                truncate (path.c_str(), (off_t) shorter.size());
                state.ResumeTiming();
            }
            const bool written = product ? quillmarsh::tz48::files::rewriteFileInPlace (file, content.data(), content.size())
                                         : tz48files_before::rewriteFileInPlace (file, content.data(), content.size());
            if (! written)
                state.SkipWithError ("the settings could not be rewritten");
        }

        state.SetLabel (std::string (product ? "product" : "earlier") + (refused ? ", no reservation" : ", reserved")
                        + (grows ? ", longer" : ", same length"));
        state.counters["bytes"] = (double) content.size();
    }
    BENCHMARK (BM_InPlaceRewrite)
        ->ArgNames ({ "product", "refused", "grows" })
        ->ArgsProduct ({ { 1, 0 }, { 0, 1 }, { 0, 1 } })
        ->Unit (benchmark::kMicrosecond);
}
