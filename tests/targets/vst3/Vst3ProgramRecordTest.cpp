// A program the host chooses through the plug-in's program-change parameter, as a DAW's preset box
// does (the controller's setParamNormalized on the host's thread, the same value in the next audio
// call), and what the host holds afterwards for every control. The host (Vst3PlainHost.h) keeps
// its controls from what the plug-in tells it through its component handler and its shadow of the
// plug-in's values from what it reads back and what the audio calls bring. After each of the 40
// programs, chosen from a state in which every value the program sets differs from the program's,
// the host saves as a DAW does: every value read back, then the plug-in's state. Its controls, the
// values read back and the plug-in's own values must agree.
//   - With the plug-in's editor open, the host's thread also runs the plug-in's message loop, as
//     in a DAW's user interface (needs an X server; ctest runs it under xvfb-run).
//   - Without an editor, the host reads every value back right after choosing the program too.

#include <gtest/gtest.h>

// After gtest: Xlib's macros clash with its names.
#include "Vst3PlainHost.h"
#include "tests/TestWaits.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace tz48test::plainvst3;

const juce::String bundlePath { TZ48_VST3_BUNDLE };

using Values = std::map<Vst::ParamID, double>;

bool same (double a, double b)
{
    return std::abs (a - b) <= 1.0e-6;
}

// The Arena's own controls, which no program sets.
bool isArenaControl (const std::string& title)
{
    return title == "Active Arena Slot" || title == "Reference Arena Slot" || title == "Arena Monitor Mode"
           || title == "Auto-RMS Loudness Match" || title == "Active <-> Ref Morph";
}

/** A value of a control away from `value`: another step of a stepped control, about a quarter of
    the range off for a continuous one (`salt` varies the distance from control to control). */
double awayFrom (double value, int32 steps, size_t salt)
{
    if (steps > 0)
    {
        const auto step = (int32) std::lround (value * steps);
        return (double) ((step + 1 + (int32) (salt % (size_t) steps)) % (steps + 1)) / (double) steps;
    }
    const double distance = 0.22 + 0.01 * (double) (salt % 7);
    return value < 0.5 ? value + distance : value - distance;
}

/** The plug-in's own values: its component state loaded into another instance, whose controller
    takes every value from its processor. */
Values ownValues (Instance& of, Instance& reference)
{
    reference.loadComponentState (of.saveComponentState());
    return reference.readBack();
}

/** Counts the controls on which two sets of values differ; the first few, for a failure message. */
std::string differences (const std::vector<Instance::Control>& controls, const Values& got, const Values& want, int& count)
{
    std::ostringstream text;
    count = 0;
    for (const auto& c : controls)
        if (! same (got.at (c.id), want.at (c.id)))
        {
            if (count++ < 4)
                text << "\n    " << c.title << ": " << got.at (c.id) << " instead of " << want.at (c.id);
        }
    return text.str();
}

/** Chooses each program in turn from a state where every value it sets differs, and checks what
    the host holds when it saves. With `display`, the plug-in's editor is open in a window of the
    host's the whole time. With `readBackAtOnce`, the host also reads every value back right after
    choosing the program, before any audio call. */
void chooseEveryProgram (void* display, bool readBackAtOnce)
{
    Module module (bundlePath);
    ASSERT_NE (module.getFactory(), nullptr) << "cannot load " << bundlePath;

    Application application;
    Instance host (*module.getFactory(), application);
    Instance probe (*module.getFactory(), application);
    Instance reference (*module.getFactory(), application);
    ASSERT_TRUE (host.isReady() && probe.isReady() && reference.isReady());

    const auto& controls = host.getControls();
    ASSERT_GE (controls.size(), 41u);
    const int programs = host.getProgramSteps() + 1;
    ASSERT_EQ (programs, 40);

    // Each program's values as the plug-in holds them. The plug-in loads a program only when it
    // is not the current one.
    std::vector<Values> programValues;
    for (int p = 0; p < programs; ++p)
    {
        probe.chooseProgram ((p + 1) % programs);
        probe.chooseProgram (p);
        programValues.push_back (ownValues (probe, reference));
    }

#if TZ48_VST3_TEST_WITH_X11
    if (display != nullptr)
    {
        ASSERT_TRUE (host.openEditor (static_cast<Display*> (display)));
    }
#else
    ASSERT_EQ (display, nullptr);
#endif
    host.play (4);
    host.idle (100);

    int programsWithStaleControls = 0, programsReadBackWrong = 0;
    for (int p = 0; p < programs; ++p)
    {
        SCOPED_TRACE ("program " + std::to_string (p + 1));

        // A project in which every value program p sets differs from the program's: another
        // program chosen in the probe, then every control but the active slot (a program writes
        // into the active slot; it stays A) moved away, the values reaching the probe's processor
        // with an audio call. The host restores it: the plug-in's state, and its own controls as
        // the project saved them.
        probe.chooseProgram ((p + 1) % programs);
        for (size_t i = 0; i < controls.size(); ++i)
            if (controls[i].title != "Active Arena Slot" && controls[i].title != "Bypass")
                probe.hostSets (controls[i].id, awayFrom (programValues[(size_t) p].at (controls[i].id), controls[i].stepCount, i));
        probe.play (1);
        const auto project = probe.saveComponentState();
        reference.loadComponentState (project);
        host.loadComponentState (project);
        host.restoreControls (reference.readBack());
        host.play (2);
        host.idle (50);

        const auto before = host.controlRecord();
        int unknown = 0;
        const auto unknownText = differences (controls, before, ownValues (host, reference), unknown);
        ASSERT_EQ (unknown, 0) << "the restored project does not hold:" << unknownText;
        for (const auto& c : controls)
        {
            const bool programSetsIt = ! isArenaControl (c.title) && c.title != "Bypass";
            ASSERT_FALSE (programSetsIt && same (before.at (c.id), programValues[(size_t) p].at (c.id)))
                << c.title << " holds the program's value already";
        }

        // What the plug-in holds once the program is in: the program's values, the Arena as it was.
        Values expected = programValues[(size_t) p];
        for (const auto& c : controls)
            if (isArenaControl (c.title) || c.title == "Bypass")
                expected[c.id] = before.at (c.id);

        host.chooseProgram (p);

        if (readBackAtOnce)
        {
            int wrong = 0;
            const auto text = differences (controls, host.readBack(), expected, wrong);
            if (wrong > 0)
            {
                ++programsReadBackWrong;
                ADD_FAILURE() << wrong << " of " << controls.size() << " values read back right after the program change differ:" << text;
            }
        }

        // The host plays and serves its user interface as a DAW does until its controls hold the
        // program (with an editor open the plug-in reports on the host's thread; without one it
        // can report only when the host next calls it, which saving does).
        int rounds = 0;
        const auto hostRound = [&]
        {
            host.play (2);
            host.idle (40);
            ++rounds;
        };
        if (display != nullptr)
        {
            // Whether the controls got there is told below, with what they hold.
            (void) tz48test::serveUntil ([&]
                                         {
                                             int stale = 0;
                                             differences (controls, host.controlRecord(), expected, stale);
                                             return rounds > 0 && stale == 0;
                                         },
                                         hostRound, "the host's controls to hold the program");
        }
        else
        {
            while (rounds < 3)
                hostRound();
        }

        // Saving: every value read back, then the plug-in's state.
        const auto readBack = host.readBack();
        const auto record = host.controlRecord();
        const auto own = ownValues (host, reference);

        int notProgram = 0, unread = 0, stale = 0;
        const auto notProgramText = differences (controls, own, expected, notProgram);
        EXPECT_EQ (notProgram, 0) << "the plug-in does not hold the program:" << notProgramText;

        const auto unreadText = differences (controls, readBack, own, unread);
        const auto staleText = differences (controls, record, own, stale);
        if (unread > 0 || stale > 0)
        {
            ++programsWithStaleControls;
            ADD_FAILURE() << stale << " of " << controls.size() << " of the host's controls and " << unread
                          << " values read back differ from the plug-in's when the host saves:" << staleText << unreadText;
        }
    }

    EXPECT_EQ (programsWithStaleControls, 0) << "programs after which the host saves values other than the plug-in's";
    EXPECT_EQ (programsReadBackWrong, 0) << "programs whose values read back wrong at once";
    EXPECT_EQ (host.callsOffTheHostThread(), 0) << "component-handler calls off the host's thread";
}
} // namespace

TEST (Vst3ProgramRecord, EveryValueAProgramSetsReadsBackAtOnceAndReachesTheHost)
{
    chooseEveryProgram (nullptr, true);
}

TEST (Vst3Editor, EveryValueAProgramSetsReachesTheHostsControlsWhileTheEditorIsOpen)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

#if TZ48_VST3_TEST_WITH_X11
    // Errors of the plug-in's own X connection reach the process's one handler; a host that traps
    // them keeps running.
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    chooseEveryProgram (display, false);

    XCloseDisplay (display);
    XSetErrorHandler (previousHandler);
#else
    GTEST_SKIP() << "built without X11";
#endif
}
