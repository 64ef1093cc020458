// The product's plug-in, linked into this program, in hosts that leave it idle (they do not process,
// as with a stopped transport, and may never answer request_callback), in hosts that process on
// their own schedule, and in a host that saves while changes wait to be reported. The test makes
// its changes the way the editor makes them, through the processor on the message thread, and
// checks what reaches the host.

#include "ClapPluginInstance.h"
#include "ClapTestHost.h"
#include "tests/TestWaits.h"

#include "processor/Tz48AudioProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tz48test;

namespace
{

constexpr const char* productId = "com.quillmarsh.tz48";

/** Transport stopped: the instance either was never activated or is active but not processing. */
struct IdleCase
{
    const char* what;
    bool activated;
};

constexpr IdleCase idleCases[] = { { "inactive", false }, { "active, not processing", true } };

class ClapIdleHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<ClapModule>();
        std::string error;
        attached = module->attach (clap_entry, "linked-in", error);
        attachError = error;
    }

    static void TearDownTestSuite()
    {
        module.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (attached) << attachError;
    }

    static std::unique_ptr<PluginRig> makeRig (TestHost& host)
    {
        auto rig = std::make_unique<PluginRig> (*module, host, productId);
        return rig->valid() ? std::move (rig) : nullptr;
    }

    /** The instance of a host whose request_callback does nothing: made, given the host's saved
        state if there is one, activated when the case says so, and never processed. */
    static std::unique_ptr<PluginRig> makeIdleRig (TestHost& host, const IdleCase& c, const std::vector<uint8_t>* state = nullptr)
    {
        host.ignoresCallbackRequests = true;
        auto rig = makeRig (host);

        if (rig == nullptr || (state != nullptr && ! rig->loadState (*state)))
            return nullptr;

        if (c.activated)
        {
            if (! rig->get()->activate (rig->get(), 48000.0, 1, 512))
                return nullptr;

            rig->active = true;   // deactivated when the rig goes
        }

        return rig;
    }

    static Tz48AudioProcessor& processorOf (const PluginRig& rig)
    {
        auto* instance = quillmarsh::tz48::clapwrap::ClapPluginInstance::from (rig.get());
        auto* processor = dynamic_cast<Tz48AudioProcessor*> (instance->audioProcessor());
        EXPECT_NE (processor, nullptr);
        return *processor;
    }

    static juce::RangedAudioParameter& parameterOf (Tz48AudioProcessor& p, const char* id)
    {
        auto* parameter = p.parameters.getParameter (id);
        EXPECT_NE (parameter, nullptr) << id;
        return *parameter;
    }

    /** The editor's knob: a gesture around the value it was dragged to. */
    static void dragKnob (Tz48AudioProcessor& p, const char* id, float plainValue)
    {
        auto& parameter = parameterOf (p, id);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
        parameter.endChangeGesture();
    }

    /** The host's main thread for the given time: about every 10 ms the host's own work (eachTick),
        then the timer ticks (and on_main_thread when the host answers requests for it). */
    static void idle (TestHost& host, const PluginRig& rig, int milliseconds, const std::function<void()>& eachTick = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

        while (std::chrono::steady_clock::now() < end)
        {
            if (eachTick)
                eachTick();

            host.pumpMainThread (rig.get());

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** The host's main thread as in idle, until the condition holds (a busy machine may hold the
        thread for long); fails, naming what it waited for, only when it never does. */
    static ::testing::AssertionResult idleUntil (TestHost& host, const PluginRig& rig, const std::function<bool()>& condition, const char* what)
    {
        return serveUntil (condition, [&] { idle (host, rig, 10); }, what);
    }

    static clap_id idOf (const PluginRig& rig, const char* name)
    {
        clap_param_info_t info {};
        EXPECT_TRUE (rig.findParam (name, info)) << name;
        return info.id;
    }

    static inline std::unique_ptr<ClapModule> module;
    static inline bool attached = false;
    static inline std::string attachError;
};

TEST_F (ClapIdleHost, AnEditorEditReachesAHostThatNeverFlushesAsAValuesRescan)
{
    for (const auto& c : idleCases)
    {
        SCOPED_TRACE (c.what);
        TestHost host;
        auto rig = makeIdleRig (host, c);
        ASSERT_NE (rig, nullptr);

        const auto cutoff = idOf (*rig, "Filter Cutoff");
        idle (host, *rig, 50);
        ASSERT_EQ (host.paramsRescan.load(), 0);

        dragKnob (processorOf (*rig), "tz48_cutoff_hz", 12300.0f);
        EXPECT_EQ (host.requestFlush.load(), 1) << "a flush is asked for first";

        ASSERT_TRUE (idleUntil (host, *rig, [&] { return host.paramsRescan.load() > 0; }, "a values rescan"));
        ASSERT_EQ (host.paramsRescan.load(), 1);
        EXPECT_EQ (host.lastRescanFlags.load(), static_cast<uint32_t> (CLAP_PARAM_RESCAN_VALUES));
        EXPECT_NEAR (rig->paramValue (cutoff), 12300.0, 1.0);

        // Told once; a second edit is told again.
        idle (host, *rig, 150);
        EXPECT_EQ (host.paramsRescan.load(), 1);

        dragKnob (processorOf (*rig), "tz48_cutoff_hz", 2800.0f);
        EXPECT_TRUE (idleUntil (host, *rig, [&] { return host.paramsRescan.load() > 1; }, "a second values rescan"));
        idle (host, *rig, 150);
        EXPECT_EQ (host.paramsRescan.load(), 2);
        EXPECT_NEAR (rig->paramValue (cutoff), 2800.0, 1.0);

        EXPECT_EQ (host.threadViolations.load(), 0);
    }
}

TEST_F (ClapIdleHost, AProgramChosenAndANewDieEachMarkTheProjectChangedOnce)
{
    struct Action
    {
        const char* what;
        std::function<void (Tz48AudioProcessor&)> make;
        bool movesParameters;
    };

    // As the editor's program combo and NEW DIE button make them.
    const Action actions[] = {
        { "program 10", [] (Tz48AudioProcessor& p) { p.setCurrentProgram (10); }, true },
        { "NEW DIE", [] (Tz48AudioProcessor& p) { p.rollNewUnitSeed(); p.markStateChanged(); }, false },
    };

    for (const auto& c : idleCases)
    {
        for (const auto& action : actions)
        {
            SCOPED_TRACE (testing::Message() << c.what << ", " << action.what);
            TestHost host;
            auto rig = makeIdleRig (host, c);
            ASSERT_NE (rig, nullptr);

            auto& processor = processorOf (*rig);
            const auto before = rig->saveState();
            idle (host, *rig, 50);
            ASSERT_EQ (host.markDirty.load(), 0);

            action.make (processor);

            // Past the processor's own trailing notice of a change.
            ASSERT_TRUE (idleUntil (host, *rig, [&] { return host.markDirty.load() > 0; }, "the project marked as changed"));
            idle (host, *rig, 2 * Tz48AudioProcessor::stateChangeNoticeMs + 100);

            EXPECT_EQ (host.markDirty.load(), 1);
            EXPECT_EQ (host.paramsRescan.load(), action.movesParameters ? 1 : 0);

            if (action.movesParameters)
            {
                EXPECT_EQ (host.lastRescanFlags.load(), static_cast<uint32_t> (CLAP_PARAM_RESCAN_VALUES));
            }

            EXPECT_NE (rig->saveState(), before);
            EXPECT_EQ (host.threadViolations.load(), 0);
        }
    }
}

TEST_F (ClapIdleHost, AHostsOwnStateLoadIsNotReportedBack)
{
    // A project with a program, a new unit and an edited knob ...
    std::vector<uint8_t> saved;
    double savedCutoff = 0.0;
    {
        TestHost making;
        auto source = makeRig (making);
        ASSERT_NE (source, nullptr);
        auto& p = processorOf (*source);
        p.setCurrentProgram (10);
        p.rollNewUnitSeed();
        dragKnob (p, "tz48_cutoff_hz", 12300.0f);
        saved = source->saveState();
        savedCutoff = source->paramValue (idOf (*source, "Filter Cutoff"));
    }
    ASSERT_FALSE (saved.empty());

    // ... reopened in the idle host: loaded, possibly activated, never played.
    for (const auto& c : idleCases)
    {
        SCOPED_TRACE (c.what);
        TestHost host;
        auto rig = makeIdleRig (host, c, &saved);
        ASSERT_NE (rig, nullptr);

        idle (host, *rig, 2 * Tz48AudioProcessor::stateChangeNoticeMs + 100);

        EXPECT_EQ (host.markDirty.load(), 0);
        EXPECT_EQ (host.paramsRescan.load(), 0) << "rescan flags " << host.lastRescanFlags.load();
        EXPECT_EQ (host.requestFlush.load(), 0);
        EXPECT_EQ (host.latencyChanged.load(), 0);
        EXPECT_EQ (processorOf (*rig).getCurrentProgram(), 10);
        EXPECT_NEAR (rig->paramValue (idOf (*rig, "Filter Cutoff")), savedCutoff, 1.0);
        EXPECT_EQ (rig->saveState(), saved);
        EXPECT_EQ (host.threadViolations.load(), 0);
    }
}

TEST_F (ClapIdleHost, AHostThatFlushesOnRequestGetsValueEventsAndNoRescan)
{
    // The host answers the request on its main thread with a flush (instance inactive), or with
    // its next block (instance processing).
    struct Case { const char* what; bool processing; };

    for (const auto& c : { Case { "flush while inactive", false }, Case { "the next block", true } })
    {
        SCOPED_TRACE (c.what);
        TestHost host;
        auto rig = makeRig (host);
        ASSERT_NE (rig, nullptr);
        const auto cutoff = idOf (*rig, "Filter Cutoff");
        const auto* params = rig->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);

        if (c.processing)
        {
            ASSERT_TRUE (rig->activate (48000.0, 256));
            ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
        }

        rig->out.clear();
        dragKnob (processorOf (*rig), "tz48_cutoff_hz", 12300.0f);
        ASSERT_EQ (host.requestFlush.load(), 1);

        int answered = 0;
        idle (host, *rig, 200, [&]
        {
            if (c.processing)
                rig->process (256);
            else if (answered < host.requestFlush.load())
            {
                ++answered;
                params->flush (rig->get(), rig->in.list(), rig->out.list());
            }
        });

        EXPECT_EQ (host.paramsRescan.load(), 0);

        std::vector<uint16_t> types;
        for (size_t i = 0; i < rig->out.size(); ++i)
            if (reinterpret_cast<const clap_event_param_gesture_t&> (rig->out.at (i)).param_id == cutoff)
                types.push_back (rig->out.at (i).type);

        ASSERT_EQ (types, (std::vector<uint16_t> { CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_GESTURE_END }));

        for (size_t i = 0; i < rig->out.size(); ++i)
        {
            if (rig->out.at (i).type == CLAP_EVENT_PARAM_VALUE)
            {
                EXPECT_NEAR (reinterpret_cast<const clap_event_param_value_t&> (rig->out.at (i)).value, 12300.0, 1.0);
            }
        }

        EXPECT_EQ (host.threadViolations.load(), 0);
    }
}

//==============================================================================
/** The clock the plug-in measures its waits for the host with, moved by the test: a host's
    schedule played out in simulated milliseconds, whatever the load of the machine. */
class SimulatedClock
{
public:
    SimulatedClock() { now = 0; quillmarsh::tz48::clapwrap::ClapPluginInstance::useClock (read); }
    ~SimulatedClock() { quillmarsh::tz48::clapwrap::ClapPluginInstance::useClock (nullptr); }

    void set (int64_t ms) { now = ms; }

private:
    static int64_t read() noexcept { return now.load(); }
    static inline std::atomic<int64_t> now { 0 };
};

TEST_F (ClapIdleHost, AHostThatProcessesOnScheduleGetsEveryEditAsEventsAndNoRescan)
{
    // Blocks of the given length at 48 kHz from the activation on, each on time; the main thread's
    // timer every 16 ms; an edit every block length plus 37 ms from the first one on, so that the
    // edits fall at every point of a block. The host answers request_callback but never flushes: its
    // blocks carry the events. Some first edits come before the host's second block, when no time
    // between two blocks has been measured yet. Some hosts start with one short block and go on in
    // long ones, the edits beginning in their second block. The last hosts stop processing
    // (transport stopped) just as the edits begin, or never process at all.
    struct Schedule
    {
        const char* what;
        uint32_t frames;
        int64_t firstEditMs;
        bool processesBeforeTheEdits;
        bool keepsProcessing;
        uint32_t firstFrames = 0;   // the first block's length, when it differs
    };

    const Schedule schedules[] = {
        { "256 frames", 256, 1000, true, true },
        { "2048 frames", 2048, 1000, true, true },
        { "4096 frames", 4096, 1000, true, true },
        { "8192 frames", 8192, 1000, true, true },
        { "4096 frames, first edit just after the first block", 4096, 1, true, true },
        { "4096 frames, first edit a quarter of the way to the second block", 4096, 20, true, true },
        { "8192 frames, first edit just after the first block", 8192, 1, true, true },
        { "8192 frames, first edit halfway to the second block", 8192, 90, true, true },
        { "a first block of 64 frames, then 4096", 4096, 3, true, true, 64 },
        { "a first block of 64 frames, then 8192", 8192, 3, true, true, 64 },
        { "a first block of 512 frames, then 8192", 8192, 12, true, true, 512 },
        { "stopped after blocks of 4096 frames", 4096, 1000, true, false },
        { "active, never processing", 4096, 1000, false, false },
    };

    constexpr int edits = 20;
    constexpr int64_t timerMs = 16;

    for (const auto& schedule : schedules)
    {
        SCOPED_TRACE (schedule.what);
        SimulatedClock clock;
        TestHost host;
        auto rig = makeRig (host);
        ASSERT_NE (rig, nullptr);
        auto& processor = processorOf (*rig);
        const auto cutoff = idOf (*rig, "Filter Cutoff");
        ASSERT_TRUE (rig->activate (48000.0, schedule.frames));

        const double blockMs = schedule.frames * 1000.0 / 48000.0;
        const auto firstFrames = schedule.firstFrames != 0 ? schedule.firstFrames : schedule.frames;
        bool firstBlock = true;
        const auto editEveryMs = static_cast<int64_t> (blockMs) + 37;
        double nextBlockMs = 0.0;
        int64_t nextTickMs = 0;
        const auto firstEditMs = schedule.firstEditMs;
        int64_t nextEditMs = firstEditMs;
        int made = 0;
        int valueEvents = 0;
        int64_t lastEditMs = 0;
        int rescansSeen = 0;
        std::vector<int64_t> rescanDelays;

        for (int64_t t = 0; made < edits || t < lastEditMs + 1000; ++t)
        {
            clock.set (t);

            if (t >= nextBlockMs && (t < firstEditMs ? schedule.processesBeforeTheEdits : schedule.keepsProcessing))
            {
                rig->out.clear();
                const auto frames = firstBlock ? firstFrames : schedule.frames;
                ASSERT_EQ (rig->process (frames, 0.0f), CLAP_PROCESS_CONTINUE);
                for (size_t i = 0; i < rig->out.size(); ++i)
                    if (rig->out.at (i).type == CLAP_EVENT_PARAM_VALUE
                        && reinterpret_cast<const clap_event_param_value_t&> (rig->out.at (i)).param_id == cutoff)
                        ++valueEvents;
                nextBlockMs += frames * 1000.0 / 48000.0;
                firstBlock = false;
            }

            if (t == nextEditMs && made < edits)
            {
                dragKnob (processor, "tz48_cutoff_hz", made % 2 == 0 ? 12300.0f : 2800.0f);
                lastEditMs = t;
                nextEditMs += editEveryMs;
                ++made;
            }

            if (t >= nextTickMs)
            {
                host.pumpMainThread (rig->get());
                nextTickMs += timerMs;

                if (host.paramsRescan.load() > rescansSeen)
                {
                    rescansSeen = host.paramsRescan.load();
                    rescanDelays.push_back (t - lastEditMs);
                }
            }
        }

        if (schedule.keepsProcessing)
        {
            EXPECT_EQ (host.paramsRescan.load(), 0) << "values rescans for " << edits << " edits";
            EXPECT_EQ (valueEvents, edits);
        }
        else
        {
            // A host that does not process hears of each edit soon, through the rescan.
            EXPECT_EQ (host.paramsRescan.load(), edits);
            EXPECT_EQ (host.lastRescanFlags.load(), static_cast<uint32_t> (CLAP_PARAM_RESCAN_VALUES));
            for (const auto delay : rescanDelays)
                EXPECT_LE (delay, 250) << "ms from the edit to its rescan";
        }

        EXPECT_EQ (host.threadViolations.load(), 0);
    }
}

TEST_F (ClapIdleHost, AnEditARescanCarriedIsNotSentAgainWhenTheHostTakesEvents)
{
    // The editor's edits of the cutoff while the host neither processes nor flushes, until the
    // values rescan; then what the editor does before the host's next call (a block when the
    // instance is active, a flush when it is not) and the events that call gets for the cutoff.
    // The host has read every value the rescan carried: sent again, they would count as new edits.
    using Edit = std::function<void (juce::RangedAudioParameter&)>;
    const auto to = [] (float hz) { return [hz] (juce::RangedAudioParameter& p) { p.setValueNotifyingHost (p.convertTo0to1 (hz)); }; };
    const Edit grab = [] (juce::RangedAudioParameter& p) { p.beginChangeGesture(); };
    const Edit letGo = [] (juce::RangedAudioParameter& p) { p.endChangeGesture(); };

    struct Case
    {
        const char* what;
        std::vector<Edit> beforeRescan, afterRescan;
        std::vector<uint16_t> events;    // the cutoff's events at the next call
        std::vector<Edit> later;         // then, before the call after it
        std::vector<uint16_t> laterEvents;
    };

    constexpr auto gestureBegin = CLAP_EVENT_PARAM_GESTURE_BEGIN;
    constexpr auto value = CLAP_EVENT_PARAM_VALUE;
    constexpr auto gestureEnd = CLAP_EVENT_PARAM_GESTURE_END;

    const Case cases[] = {
        { "a drag, nothing after", { grab, to (12300.0f), letGo }, {}, {}, {}, {} },
        { "a value without a gesture, nothing after", { to (12300.0f) }, {}, {}, {}, {} },
        { "a drag, then another", { grab, to (12300.0f), letGo }, { grab, to (2800.0f), letGo }, { gestureBegin, value, gestureEnd }, {}, {} },
        { "a drag held across the rescan, then moved and let go", { grab, to (12300.0f) }, { to (2800.0f), letGo }, { gestureBegin, value, gestureEnd }, {}, {} },
        { "a drag held across the rescan, then let go", { grab, to (12300.0f) }, { letGo }, {}, {}, {} },
        { "a drag held across the rescan and moved, let go later", { grab, to (12300.0f) }, { to (2800.0f) }, { gestureBegin, value },
          { letGo }, { gestureEnd } },
        { "a drag held across the rescan, let go and dragged again", { grab, to (12300.0f) }, { letGo, grab, to (2800.0f), letGo },
          { gestureBegin, value, gestureEnd }, {}, {} },
    };

    for (const auto& c : idleCases)
    {
        for (const auto& edit : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << ", " << edit.what);
            SimulatedClock clock;
            TestHost host;
            auto rig = makeIdleRig (host, c);
            ASSERT_NE (rig, nullptr);
            auto& cutoff = parameterOf (processorOf (*rig), "tz48_cutoff_hz");
            const auto id = idOf (*rig, "Filter Cutoff");
            const auto* params = rig->extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);

            // The host's next call, and the cutoff's events it got: their types and the last value.
            double lastValue = 0.0;
            const auto hostCall = [&]
            {
                rig->out.clear();

                if (c.activated)
                {
                    EXPECT_EQ (rig->process (256, 0.0f), CLAP_PROCESS_CONTINUE);
                }
                else
                {
                    params->flush (rig->get(), rig->in.list(), rig->out.list());
                }

                std::vector<uint16_t> types;
                for (size_t i = 0; i < rig->out.size(); ++i)
                {
                    const auto& header = rig->out.at (i);
                    if (reinterpret_cast<const clap_event_param_gesture_t&> (header).param_id != id)
                        continue;
                    types.push_back (header.type);
                    if (header.type == CLAP_EVENT_PARAM_VALUE)
                        lastValue = reinterpret_cast<const clap_event_param_value_t&> (header).value;
                }
                return types;
            };

            clock.set (0);
            for (const auto& e : edit.beforeRescan)
                e (cutoff);

            clock.set (1000);
            host.pumpMainThread (rig->get());
            ASSERT_EQ (host.paramsRescan.load(), 1);
            EXPECT_NEAR (rig->paramValue (id), 12300.0, 1.0);

            for (const auto& e : edit.afterRescan)
                e (cutoff);

            EXPECT_EQ (hostCall(), edit.events);
            if (! edit.events.empty())
            {
                EXPECT_NEAR (lastValue, 2800.0, 1.0);
            }

            for (const auto& e : edit.later)
                e (cutoff);

            EXPECT_EQ (hostCall(), edit.laterEvents);

            // Nothing is left for a further rescan or call.
            clock.set (3000);
            host.pumpMainThread (rig->get());
            EXPECT_EQ (host.paramsRescan.load(), 1);
            EXPECT_TRUE (hostCall().empty());
            EXPECT_EQ (host.threadViolations.load(), 0);
        }
    }
}

TEST_F (ClapIdleHost, AStateSavedWhileChangesWaitCallsNothingBackAndLeavesNothingToMark)
{
    for (const auto& c : idleCases)
    {
        SCOPED_TRACE (c.what);
        TestHost host;
        auto rig = makeIdleRig (host, c);
        ASSERT_NE (rig, nullptr);
        auto& processor = processorOf (*rig);
        const auto cutoff = idOf (*rig, "Filter Cutoff");
        idle (host, *rig, 50);
        const auto before = rig->saveState();

        // NEW DIE and a knob drag, both still waiting for the host's main thread (and the edit
        // past the wait for a flush) when the host saves.
        processor.rollNewUnitSeed();
        processor.markStateChanged();
        dragKnob (processor, "tz48_cutoff_hz", 12300.0f);
        std::this_thread::sleep_for (std::chrono::milliseconds (100));

        const auto saved = rig->saveState();
        EXPECT_EQ (host.callsFromInsideHostCalls.load(), 0) << "host called back from inside state.save";
        EXPECT_NE (saved, before);

        // The saved change needs no mark; the host still reads the edited value.
        EXPECT_TRUE (idleUntil (host, *rig, [&] { return host.paramsRescan.load() > 0; }, "a values rescan"));
        idle (host, *rig, 2 * Tz48AudioProcessor::stateChangeNoticeMs + 100);
        EXPECT_EQ (host.markDirty.load(), 0);
        EXPECT_EQ (host.paramsRescan.load(), 1);
        EXPECT_NEAR (rig->paramValue (cutoff), 12300.0, 1.0);

        // A change after the save is marked as usual.
        processor.rollNewUnitSeed();
        processor.markStateChanged();
        EXPECT_TRUE (idleUntil (host, *rig, [&] { return host.markDirty.load() > 0; }, "the project marked as changed"));
        idle (host, *rig, 2 * Tz48AudioProcessor::stateChangeNoticeMs + 100);
        EXPECT_EQ (host.markDirty.load(), 1);
        EXPECT_EQ (host.callsFromInsideHostCalls.load(), 0);
        EXPECT_EQ (host.threadViolations.load(), 0);
    }
}

TEST_F (ClapIdleHost, AStateTheHostsStreamRefusesLeavesTheChangeMarked)
{
    // The host's stream takes the first bytes it is offered, up to a limit, then answers every
    // further write with the given value (an error, or nothing taken).
    struct Refusal
    {
        const char* what;
        uint64_t bytesTaken;
        int64_t answer;
    };

    const Refusal refusals[] = {
        { "an error at the first write", 0, -1 },
        { "nothing taken at the first write", 0, 0 },
        { "an error after 1000 bytes", 1000, -1 },
    };

    struct RefusingStream
    {
        uint64_t room;
        int64_t answer;
    };

    for (const auto& c : idleCases)
    {
        for (const auto& refusal : refusals)
        {
            SCOPED_TRACE (testing::Message() << c.what << ", " << refusal.what);
            TestHost host;
            auto rig = makeIdleRig (host, c);
            ASSERT_NE (rig, nullptr);
            auto& processor = processorOf (*rig);
            idle (host, *rig, 50);

            // NEW DIE, still waiting for the host's main thread when the host saves.
            processor.rollNewUnitSeed();
            processor.markStateChanged();

            RefusingStream refusing { refusal.bytesTaken, refusal.answer };
            clap_ostream_t stream {};
            stream.ctx = &refusing;
            stream.write = [] (const clap_ostream_t* s, const void*, uint64_t size) -> int64_t
            {
                auto& r = *static_cast<RefusingStream*> (s->ctx);
                if (r.room == 0)
                    return r.answer;
                const auto n = std::min (size, r.room);
                r.room -= n;
                return static_cast<int64_t> (n);
            };

            const auto* state = rig->extension<clap_plugin_state_t> (CLAP_EXT_STATE);
            ASSERT_NE (state, nullptr);
            {
                const TestHost::InsideCallScope inside;
                EXPECT_FALSE (state->save (rig->get(), &stream));
            }
            EXPECT_EQ (host.callsFromInsideHostCalls.load(), 0);

            // The change the host did not get is still marked, once.
            EXPECT_TRUE (idleUntil (host, *rig, [&] { return host.markDirty.load() > 0; }, "the project marked as changed"));
            idle (host, *rig, 2 * Tz48AudioProcessor::stateChangeNoticeMs + 100);
            EXPECT_EQ (host.markDirty.load(), 1);

            // A save that goes through leaves nothing more to mark.
            EXPECT_FALSE (rig->saveState().empty());
            idle (host, *rig, 50);
            EXPECT_EQ (host.markDirty.load(), 1);
            EXPECT_EQ (host.threadViolations.load(), 0);
        }
    }
}

TEST_F (ClapIdleHost, TheEditorsHostCallsSendNothingBack)
{
    // gui.show, hide and destroy with a change waiting: the notice waits for the timer.
    for (const auto& c : idleCases)
    {
        SCOPED_TRACE (c.what);
        TestHost host;
        auto rig = makeIdleRig (host, c);
        ASSERT_NE (rig, nullptr);
        const auto* gui = rig->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);

        processorOf (*rig).rollNewUnitSeed();
        processorOf (*rig).markStateChanged();
        {
            const TestHost::InsideCallScope inside;
            gui->show (rig->get());
            gui->hide (rig->get());
            gui->destroy (rig->get());
        }
        EXPECT_EQ (host.callsFromInsideHostCalls.load(), 0);
        EXPECT_EQ (host.markDirty.load(), 0);

        EXPECT_TRUE (idleUntil (host, *rig, [&] { return host.markDirty.load() > 0; }, "the project marked as changed"));
        EXPECT_EQ (host.markDirty.load(), 1);
    }
}

} // namespace
