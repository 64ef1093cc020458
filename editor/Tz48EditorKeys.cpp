// Keyboard shortcuts and files dropped onto the panel.

#include "editor/Tz48AudioProcessorEditor.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "processor/Tz48AudioProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cwctype>

using Editor = Tz48AudioProcessorEditor;

namespace
{
constexpr std::array<juce::juce_wchar, 8> padKeyTable { 'Q', 'W', 'E', 'R', 'A', 'S', 'D', 'F' };
constexpr float keyVelocity = 0.94f;
constexpr int viewPads = 3;

/** The character a key stands for, in upper case. With Ctrl held the window system reports a
    control character as the text; the key code still names the key then. */
juce::juce_wchar keyCharacter (const juce::KeyPress& key)
{
    juce::juce_wchar c = key.getTextCharacter();
    if (c < 0x20)
        c = (juce::juce_wchar) key.getKeyCode();
    return (juce::juce_wchar) std::towupper ((wint_t) c);
}

/** Slot 0..3 for the digits 1 to 4, else -1. With Shift held the text is the shifted symbol of the
    layout (for example '!'), so the key code, and failing that the digit key that is down, decide. */
int slotForKey (const juce::KeyPress& key, juce::juce_wchar c)
{
    auto digit = [] (int ch) { return ch >= '1' && ch <= '4' ? ch - '1' : -1; };
    if (const int s = digit ((int) c); s >= 0)
        return s;
    if (const int s = digit (key.getKeyCode()); s >= 0)
        return s;
    if (key.getModifiers().isShiftDown() && ! juce::CharacterFunctions::isLetterOrDigit (c))
        for (int s = 0; s < 4; ++s)
            if (juce::KeyPress::isKeyCurrentlyDown ('1' + s))
                return s;
    return -1;
}

enum class DropKind { none, audio, preset };

/** What a dropped path is, from its extension as the file system names it; a folder is neither. */
DropKind dropKind (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return DropKind::none;
    const juce::File file (path);
    if (file.isDirectory())
        return DropKind::none;
    if (file.hasFileExtension ("tz48preset;xml"))
        return DropKind::preset;
    if (file.hasFileExtension ("wav;aif;aiff;flac;ogg"))
        return DropKind::audio;
    return DropKind::none;
}

juce::File droppedFile (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}
} // namespace

//==============================================================================

bool Editor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto c = keyCharacter (key);

    if (const int slot = slotForKey (key, c); slot >= 0)
    {
        selectActiveSlot (slot);
        return true;
    }

    if (c == 'R' && mods.isShiftDown())
    {
        noteRepeatButton.triggerClick();
        return true;
    }

    if (! mods.isShiftDown())
    {
        for (size_t i = 0; i < padKeyTable.size(); ++i)
        {
            if (padKeyTable[i] != c)
                continue;
            audioProcessor.triggerPad ((int) i, keyVelocity);
            statusText = "Key [" + juce::String::charToString (c) + "] -> " + tz48crt::padKeyLabels[(size_t) i];
            chassis->repaint();
            mainCrt->repaint();
            return true;
        }
    }

    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        audioProcessor.setAuditionEnabled (! audioProcessor.auditionEnabled.load());
        timerCallback();
        return true;
    }

    if (c == 'X')
    {
        abxButton.triggerClick();
        return true;
    }

    if (c == 'G')
    {
        toggleParameter ("tz48_auto_gain");
        return true;
    }

    if (c == 'N' || (c == 'D' && mods.isShiftDown()))
    {
        // Through the monitor selection, so a blind trial is ended rather than left behind the null test.
        const auto* raw = audioProcessor.parameters.getRawParameterValue ("tz48_listen_mode");
        const float v = raw != nullptr ? raw->load() : 0.0f;
        selectListenMode (std::isfinite (v) && (int) v == 4 ? 0 : 4);
        return true;
    }

    return false;
}

bool Editor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (dropKind (path) != DropKind::none)
            return true;
    return false;
}

void Editor::filesDropped (const juce::StringArray& files, int x, int y)
{
    if (files.isEmpty())
        return;

    if (dropKind (files[0]) == DropKind::preset)
    {
        if (audioProcessor.loadPresetFile (droppedFile (files[0]), statusText))
            audioProcessor.markStateChanged();
    }
    else
    {
        int pad = -1;
        if (crtView == viewPads && mainCrt != nullptr)
        {
            // Drops arrive in the editor's pixels: map them through the panel's own transform.
            const auto point = editorToDesign ({ (float) x, (float) y });
            const auto crt = mainCrt->getBounds().toFloat();
            if (crt.contains (point))
                pad = Tz48MainCrtDisplay::padIndexAt ({ 0.0f, 0.0f, crt.getWidth(), crt.getHeight() }, point - crt.getPosition());
        }

        bool loaded = false;
        if (files.size() == 1)
        {
            if (pad < 0)
            {
                loaded = audioProcessor.loadLoopFile (droppedFile (files[0]), statusText);
                selectComboIndexQuietly (sourceCombo, audioProcessor.auditionSource.load());
            }
            else
            {
                loaded = audioProcessor.loadPadSampleFile (pad, droppedFile (files[0]), statusText);
            }
        }
        else
        {
            const int first = std::max (pad, 0);
            int count = 0;
            juce::String scratch;
            for (int f = 0; f < files.size() && first + count < 8; ++f)
                if (audioProcessor.loadPadSampleFile (first + count, droppedFile (files[f]), scratch))
                    ++count;
            crtView = viewPads;
            repaintPanels();
            statusText = "Kit Drop: Loaded " + juce::String (count) + " Samples onto TDM Pads";
            loaded = count > 0;
        }
        if (loaded)
            audioProcessor.markStateChanged();
    }

    timerCallback();
    repaintPanels();
}
