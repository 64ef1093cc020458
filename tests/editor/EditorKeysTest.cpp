// Keyboard shortcuts, with key presses as the window system delivers them: with Ctrl held the text
// character is a control character, with Shift held a digit key reports its shifted symbol.

#include "EditorActionsTestSupport.h"

using namespace tz48test;

namespace
{
// The modifier flags are kept as plain ints so each case table stays on one line; key() turns them
// back into ModifierKeys.
constexpr int none = juce::ModifierKeys::noModifiers;
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;
constexpr int alt = juce::ModifierKeys::altModifier;

// Builds a press from three parts: the key code, the modifier flags and the text character. The
// tests set the text apart from the code to show that the editor goes by the key code. The text
// can be a control character, a shifted symbol or a lower-case letter.
juce::KeyPress key (int code, int modifiers, juce::juce_wchar text)
{
    return juce::KeyPress (code, juce::ModifierKeys (modifiers), text);
}

// slot is the zero-based index that the press should make active, and also the index of the slot
// button that should then be toggled on.
struct SlotKeyCase
{
    const char* name;
    juce::KeyPress press;
    int slot;
};

// Pairs a press with the pad it should trigger and the status line it should leave; status is
// nullptr when the press is not consumed.
struct PadKeyCase
{
    const char* name;
    juce::KeyPress press;
    int pad; // -1: not consumed
    const char* status;
};
} // namespace

TEST_F (EditorActionTest, DigitsSelectTheActiveSlotWithAnyModifiers)
{
    // Each case keeps the digit key code but varies the modifiers and the text character. Shift+4
    // reports '$' and still selects index 3, so the slot must come from the key code.
    const SlotKeyCase cases[] = {
        { "3", key ('3', none, '3'), 2 },
        { "Ctrl+2 (text as typed)", key ('2', ctrl, '2'), 1 },
        { "Ctrl+3 (control character)", key ('3', ctrl, 0x1b), 2 },
        { "Shift+4 (shifted symbol, key code 4)", key ('4', shift, '$'), 3 },
        { "Alt+1", key ('1', alt, '1'), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Moves the slot parameter away from the expected value first (to 1 when the case expects
        // 0, otherwise to 0). A pass then shows the press changed it, not that it was already
        // there.
        hostSets ("tz48_active_slot", c.slot == 0 ? 1.0f : 0.0f);
        EXPECT_TRUE (editor->keyPressed (c.press));
        EXPECT_EQ (processor->getActiveSlot(), c.slot);
        // The selection must also reach the slot button, not only the processor.
        EXPECT_TRUE (A::slotButtons (*editor)[(size_t) c.slot].getToggleState());
    }
    // '5' would be index 4, beyond the four slots, so it is not consumed.
    EXPECT_FALSE (editor->keyPressed (key ('5', none, '5')));
}

TEST_F (EditorActionTest, PadKeysTriggerThroughTheProcessor)
{
    // Letters arrive with upper- or lower-case key codes. With Ctrl they also carry control
    // characters, and each still maps to its pad. Shift+Q is the one press left unconsumed.
    const PadKeyCase cases[] = {
        { "Q", key ('Q', none, 'q'), 0, "Key [Q] -> P1 KICK [CH1 SSM]" },
        { "Ctrl+Q (control character, lower-case key code)", key ('q', ctrl, 0x11), 0, "Key [Q] -> P1 KICK [CH1 SSM]" },
        { "Alt+W", key ('w', alt, 'w'), 1, "Key [W] -> P2 CHORD [CH2 SSM]" },
        { "D", key ('D', none, 'd'), 6, "Key [D] -> P7 CL-HAT [CH7 RAW]" },
        { "Ctrl+F", key ('f', ctrl, 0x06), 7, "Key [F] -> P8 OP-HAT [CH8 CHK]" },
        { "Shift+Q", key ('Q', shift, 'Q'), -1, nullptr },
    };
    auto& deck = processor->padDeck;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears every pad's pending velocity so only the press under test can leave one.
        for (auto& v : deck.pendingVelocity)
            v.store (0.0f);
        // A marker status shows that an unconsumed press leaves the status line untouched.
        A::statusText (*editor) = "before";
        EXPECT_EQ (editor->keyPressed (c.press), c.pad >= 0);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ (deck.pendingVelocity[(size_t) i].load(), i == c.pad ? 0.94f : 0.0f) << i;
        EXPECT_EQ (status(), c.pad >= 0 ? juce::String (c.status) : juce::String ("before"));
    }
}

TEST_F (EditorActionTest, SpaceStartsAndStopsAuditionWithoutModifiersOnly)
{
    // Starts with audition off and source 0, so the later check that Space picks source 1 shows a
    // real change.
    processor->setAuditionSource (0);
    processor->setAuditionEnabled (false);
    processor->setAuditionSource (0);
    ASSERT_FALSE (processor->auditionEnabled.load());

    // Ctrl+Space is not consumed and leaves audition off.
    EXPECT_FALSE (editor->keyPressed (key (' ', ctrl, 0)));
    EXPECT_FALSE (processor->auditionEnabled.load());

    EXPECT_TRUE (editor->keyPressed (key (' ', none, ' ')));
    EXPECT_TRUE (processor->auditionEnabled.load());
    EXPECT_EQ (processor->auditionSource.load(), 1); // the break, not the host input
    // The play button's text follows the audition state in the same call.
    EXPECT_EQ (A::playButton (*editor).getButtonText(), "STOP");
    EXPECT_TRUE (editor->keyPressed (key (' ', none, ' ')));
    EXPECT_FALSE (processor->auditionEnabled.load());
}

TEST_F (EditorActionTest, ShiftRClicksNoteRepeatAndGTogglesAutoGain)
{
    // Shift+R clicks the note-repeat button, and that click is posted, so the parameter moves from
    // 0 to 1 only after the posted messages run.
    hostSets ("tz48_note_repeat", 0.0f);
    EXPECT_TRUE (editor->keyPressed (key ('R', shift, 'R')));
    ASSERT_TRUE (deliverPostedMessages()); // the click arrives from the message loop
    EXPECT_EQ (param ("tz48_note_repeat"), 1.0f);
    EXPECT_EQ (status(), "Hardware Swung Note-Repeat -> RPT: 1/8");

    hostSets ("tz48_auto_gain", 0.0f);
    host->clear();
    // Ctrl+G toggles auto gain at once, with no posted message. An empty withoutGesture list means
    // no parameter change reached the host outside a gesture.
    EXPECT_TRUE (editor->keyPressed (key ('g', ctrl, 0x07)));
    EXPECT_EQ (param ("tz48_auto_gain"), 1.0f);
    EXPECT_TRUE (host->withoutGesture.empty());
}

TEST_F (EditorActionTest, NullTestKeysToggleAndEndABlindTrial)
{
    // N and Shift+D switch listen mode between 0 and 4. Ctrl+N, with a lower-case code and a
    // control character, acts as N.
    hostSets ("tz48_listen_mode", 0.0f);
    EXPECT_TRUE (editor->keyPressed (key ('N', none, 'n')));
    EXPECT_EQ (param ("tz48_listen_mode"), 4.0f);
    EXPECT_TRUE (editor->keyPressed (key ('D', shift, 'D')));
    EXPECT_EQ (param ("tz48_listen_mode"), 0.0f);
    EXPECT_TRUE (editor->keyPressed (key ('n', ctrl, 0x0e)));
    EXPECT_EQ (param ("tz48_listen_mode"), 4.0f);

    // X starts a trial (a click on ABX); N then leaves it for the null test in one step.
    EXPECT_TRUE (editor->keyPressed (key ('X', none, 'x')));
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (processor->abxArmed.load());
    // An armed ABX trial puts listen mode at 6.
    EXPECT_EQ (param ("tz48_listen_mode"), 6.0f);

    host->clear();
    EXPECT_TRUE (editor->keyPressed (key ('N', none, 'n')));
    EXPECT_FALSE (processor->abxArmed.load()) << "the trial kept running behind the null test";
    EXPECT_EQ (param ("tz48_listen_mode"), 4.0f);
    EXPECT_EQ (status(), "Cancelled Blind ABX Trial");
    EXPECT_TRUE (host->withoutGesture.empty());

    // Shift+D likewise.
    EXPECT_TRUE (editor->keyPressed (key ('x', ctrl, 0x18)));
    ASSERT_TRUE (deliverPostedMessages());
    ASSERT_TRUE (processor->abxArmed.load());
    // Shift+D also ends an armed trial and lands on the null test (4).
    EXPECT_TRUE (editor->keyPressed (key ('D', shift, 'D')));
    EXPECT_FALSE (processor->abxArmed.load());
    EXPECT_EQ (param ("tz48_listen_mode"), 4.0f);
}
