// Behaviour only the fixture processor makes observable: received notes on its direct outputs,
// parameter ids of known strings, an editor-like change from the message thread, a latency
// change during processing. Built into the fixture's test program only (the runtime check in each
// test stays for a program pointed at another plug-in through TZ48_CLAP_TEST_FIXTURE).

#include "ClapHostTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace tz48test;

#if TZ48_CLAP_TEST_FIXTURE

namespace
{

/** The fixture writes a parameter from its message thread, which runs on the host's timer ticks,
    and asks for a flush. */
::testing::AssertionResult flushRequested (TestHost& host, const PluginRig& rig)
{
    return pumpMainThreadUntil (host, rig.get(), [&host] { return host.requestFlush.load() > 0; }, "a flush request");
}

TEST_F (ClapHost, ParameterIdsAreHashesOfTheIdStrings)
{
    if (! expect().fixture)
        GTEST_SKIP() << "fixture parameter set only";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto infos = rig->paramInfos();
    ASSERT_EQ (infos.size(), 5u);

    // Pinned values: a change of the hash would orphan every host's saved automation.
    EXPECT_EQ (infos[0].id, 0xbf67b8f6u);
    EXPECT_EQ (infos[0].id, fnv1a ("tz48_gain_db"));
    EXPECT_EQ (infos[1].id, fnv1a ("tz48_mix"));
    EXPECT_EQ (infos[2].id, fnv1a ("tz48_cutoff_hz"));
    EXPECT_EQ (infos[3].id, fnv1a ("tz48_mode"));
    EXPECT_EQ (infos[4].id, fnv1a ("tz48_invert"));

    EXPECT_NE (infos[3].flags & CLAP_PARAM_IS_STEPPED, 0u);
    EXPECT_EQ (infos[3].max_value, 2.0);
    EXPECT_NE (infos[4].flags & CLAP_PARAM_IS_STEPPED, 0u);
    EXPECT_EQ (infos[0].flags & CLAP_PARAM_IS_STEPPED, 0u);
    EXPECT_DOUBLE_EQ (infos[2].default_value, 7600.0);
    EXPECT_DOUBLE_EQ (infos[2].min_value, 25.0);
    EXPECT_DOUBLE_EQ (infos[2].max_value, 20000.0);

    const auto* params = paramsOf (*rig);
    char text[64] {};
    ASSERT_TRUE (params->value_to_text (rig->get(), infos[2].id, 7600.0, text, sizeof (text)));
    EXPECT_STREQ (text, "7.60 kHz");
    ASSERT_TRUE (params->value_to_text (rig->get(), infos[3].id, 1.0, text, sizeof (text)));
    EXPECT_STREQ (text, "Crush");

    double v = -1.0;
    ASSERT_TRUE (params->text_to_value (rig->get(), infos[3].id, "Mute", &v));
    EXPECT_EQ (v, 2.0);
}

TEST_F (ClapHost, ALatencyChangeWhileActiveAsksForARestart)
{
    if (! expect().fixture)
        GTEST_SKIP() << "uses the fixture's controller 21 to move the latency";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto* latency = rig->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_TRUE (rig->activate (48000.0, 256));
    ASSERT_EQ (latency->get (rig->get()), 32u);
    const auto changes = host.latencyChanged.load();

    rig->in.midi (0, 0xB0, 21, 5);
    ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    EXPECT_EQ (host.requestRestart.load(), 1);
    EXPECT_EQ (latency->get (rig->get()), 32u) << "unchanged until the host restarts the plug-in";
    EXPECT_EQ (host.latencyChanged.load(), changes);

    // The host's restart: deactivate, activate, and the new latency is told.
    ASSERT_TRUE (rig->activate (48000.0, 256));
    EXPECT_EQ (latency->get (rig->get()), 37u);
    EXPECT_EQ (host.latencyChanged.load(), changes + 1);
    ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (host.requestRestart.load(), 1);
}

TEST_F (ClapHost, AutomationTakesEffectInTheSameBlock)
{
    if (! expect().fixture)
        GTEST_SKIP() << "needs the fixture's known gain parameter";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    clap_param_info_t gain {}, invert {};
    ASSERT_TRUE (rig->findParam ("Output Gain", gain));
    ASSERT_TRUE (rig->findParam ("Invert", invert));
    ASSERT_TRUE (rig->activate (48000.0, 512));

    rig->in.paramValue (0, gain.id, -20.0 * std::log10 (2.0), gain.cookie);
    rig->in.paramValue (10, invert.id, 1.0);   // no cookie: found by id
    ASSERT_EQ (rig->process (512), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    const auto& x = rig->inputSignal();

    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_NEAR (rig->output (0, 0)[i], -0.5f * x[i], 1e-5f) << i;

    EXPECT_NEAR (rig->paramValue (gain.id), -6.0206, 1e-3);
    EXPECT_EQ (rig->paramValue (invert.id), 1.0);

    // Changes that came from the host are not echoed back to it.
    EXPECT_EQ (rig->out.size(), 0u);
    EXPECT_EQ (host.requestFlush.load(), 0);

    // Out-of-range and non-finite values are clamped or ignored.
    rig->in.paramValue (0, gain.id, 1000.0);
    rig->in.paramValue (0, invert.id, std::nan (""));
    ASSERT_EQ (rig->process (64), CLAP_PROCESS_CONTINUE);
    EXPECT_DOUBLE_EQ (rig->paramValue (gain.id), gain.max_value);
    EXPECT_EQ (rig->paramValue (invert.id), 1.0);
}

TEST_F (ClapHost, FlushAppliesValuesWhileInactive)
{
    if (! expect().fixture)
        GTEST_SKIP() << "needs the fixture's known mode parameter";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    clap_param_info_t mode {};
    ASSERT_TRUE (rig->findParam ("Mode", mode));

    // A stepped parameter takes the whole part of a fractional value.
    rig->in.paramValue (0, mode.id, 2.7);
    paramsOf (*rig)->flush (rig->get(), rig->in.list(), rig->out.list());
    EXPECT_EQ (rig->paramValue (mode.id), 2.0);
    EXPECT_EQ (rig->out.size(), 0u);

    rig->in.clear();
    ASSERT_TRUE (rig->activate (48000.0, 128));
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);

    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ (rig->output (0, 0)[i], 0.0f);
}

TEST_F (ClapHost, NotesReachTheProcessorInBothDialects)
{
    if (! expect().fixture)
        GTEST_SKIP() << "the fixture shows received notes on its direct outputs";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 256));

    rig->in.noteOn (0, 36, 0.8);              // pad 1, CLAP note
    rig->in.midi (5, 0x90, 38, 100);           // pad 3, MIDI note-on
    rig->in.midi (6, 0x91, 38, 0);             // velocity 0: a MIDI note-off, not counted
    rig->in.noteOn (7, 43, 0.0);               // pad 8: a CLAP note-on of velocity 0 still counts
    rig->in.noteOn (300, 37, 1.0);             // beyond the block: clamped into it
    rig->in.noteOff (8, 36);
    rig->in.midi (9, 0x45, 1, 2);              // running-status data byte: ignored
    ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    const float expected[8] = { 1, 1, 1, 0, 0, 0, 0, 1 };

    for (uint32_t pad = 0; pad < 8; ++pad)
        for (uint32_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ (rig->output (pad + 1, ch)[255], expected[pad]) << "pad " << pad + 1;
}

TEST_F (ClapHost, NotesOfAnEmptyBlockArriveWithTheNextOne)
{
    if (! expect().fixture)
        GTEST_SKIP() << "the fixture shows received notes on its direct outputs";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 256));

    rig->in.noteOn (0, 39, 0.5);
    ASSERT_EQ (rig->process (0), CLAP_PROCESS_CONTINUE);
    rig->in.clear();
    ASSERT_EQ (rig->process (32), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (rig->output (4, 0)[0], 1.0f);
    ASSERT_EQ (rig->process (32), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (rig->output (4, 0)[0], 1.0f);
}

TEST_F (ClapHost, ChangesMadeOnTheMessageThreadAreReportedWithGestures)
{
    if (! expect().fixture)
        GTEST_SKIP() << "uses the fixture's controller 20 to imitate an editor";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    clap_param_info_t mix {};
    ASSERT_TRUE (rig->findParam ("Parallel Mix", mix));
    ASSERT_FALSE (host.timers().empty()) << "the plug-in drives its message loop through host timers";
    ASSERT_TRUE (rig->activate (48000.0, 128));

    rig->in.midi (0, 0xB0, 20, 64);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();
    EXPECT_EQ (rig->out.size(), 0u);

    ASSERT_TRUE (flushRequested (host, *rig));

    ASSERT_GT (host.requestFlush.load(), 0);
    EXPECT_NEAR (rig->paramValue (mix.id), 64.0 / 127.0, 1e-6);

    // The host answers the request with a flush (or the next block); both carry the events.
    rig->out.clear();
    {
        const TestHost::AudioScope audio;
        paramsOf (*rig)->flush (rig->get(), rig->in.list(), rig->out.list());
    }

    ASSERT_EQ (rig->out.size(), 3u);
    EXPECT_EQ (rig->out.at (0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    ASSERT_NE (asParamValue (rig->out.at (1)), nullptr);
    EXPECT_EQ (asParamValue (rig->out.at (1))->param_id, mix.id);
    EXPECT_NEAR (asParamValue (rig->out.at (1))->value, 64.0 / 127.0, 1e-6);
    EXPECT_EQ (rig->out.at (2).type, CLAP_EVENT_PARAM_GESTURE_END);

    for (size_t i = 0; i < rig->out.size(); ++i)
        EXPECT_EQ (reinterpret_cast<const clap_event_param_gesture_t&> (rig->out.at (i)).param_id, mix.id);

    // Reported once only, and as events alone: the host that flushed is sent no rescan.
    rig->out.clear();
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (rig->out.size(), 0u);

    for (int i = 0; i < 15; ++i)
    {
        host.pumpMainThread (rig->get());
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    EXPECT_EQ (host.paramsRescan.load(), 0);
}

TEST_F (ClapHost, AChangeAHostNeverFlushesIsReadByARescanAndNotSentAgainWhenItPlays)
{
    if (! expect().fixture)
        GTEST_SKIP() << "uses the fixture's controller 20 to imitate an editor";

    // A host that answers neither request_callback nor request_flush, and stops processing after
    // the block that carries the controller.
    TestHost idleHost;
    idleHost.ignoresCallbackRequests = true;
    auto rig = makeRig (idleHost);
    ASSERT_NE (rig, nullptr);
    clap_param_info_t mix {};
    ASSERT_TRUE (rig->findParam ("Parallel Mix", mix));
    ASSERT_TRUE (rig->activate (48000.0, 128));

    rig->in.midi (0, 0xB0, 20, 32);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    ASSERT_TRUE (pumpMainThreadUntil (idleHost, rig->get(), [&idleHost] { return idleHost.paramsRescan.load() > 0; }, "a values rescan"));

    ASSERT_EQ (idleHost.paramsRescan.load(), 1);
    EXPECT_EQ (idleHost.lastRescanFlags.load(), static_cast<uint32_t> (CLAP_PARAM_RESCAN_VALUES));
    EXPECT_GT (idleHost.requestFlush.load(), 0);
    EXPECT_NEAR (rig->paramValue (mix.id), 32.0 / 127.0, 1e-6);

    // The host that read the value is not sent it again when it plays (it would count it as a
    // second edit); a change made after the rescan arrives with its gesture.
    rig->out.clear();
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (rig->out.size(), 0u);

    rig->in.midi (0, 0xB0, 20, 96);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    // The fixture writes the parameter from the message thread; the host plays on meanwhile.
    ASSERT_TRUE (serveUntil ([&rig] { return rig->out.size() > 0; },
                             [&]
                             {
                                 idleHost.pumpMainThread (rig->get());
                                 std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                 rig->process (128);
                             },
                             "the change's events"));

    ASSERT_EQ (rig->out.size(), 3u);
    EXPECT_EQ (rig->out.at (0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    ASSERT_NE (asParamValue (rig->out.at (1)), nullptr);
    EXPECT_NEAR (asParamValue (rig->out.at (1))->value, 96.0 / 127.0, 1e-6);
    EXPECT_EQ (rig->out.at (2).type, CLAP_EVENT_PARAM_GESTURE_END);
    EXPECT_EQ (idleHost.paramsRescan.load(), 1);
    EXPECT_EQ (idleHost.threadViolations.load(), 0);
}

TEST_F (ClapHost, ReportsThatTheHostRefusesStayPending)
{
    if (! expect().fixture)
        GTEST_SKIP() << "uses the fixture's controller 20 to imitate an editor";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 128));

    rig->in.midi (0, 0xB0, 20, 10);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    ASSERT_TRUE (flushRequested (host, *rig));

    ASSERT_GT (host.requestFlush.load(), 0);

    rig->out.clear();
    rig->out.capacity = 1;
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    EXPECT_EQ (rig->out.size(), 1u);

    rig->out.clear();
    rig->out.capacity = SIZE_MAX;
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ (rig->out.size(), 2u);
    EXPECT_EQ (rig->out.at (0).type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (rig->out.at (1).type, CLAP_EVENT_PARAM_GESTURE_END);
}

TEST_F (ClapHost, AGestureTheHostSawBeginStillEndsAfterAStateLoad)
{
    if (! expect().fixture)
        GTEST_SKIP() << "uses the fixture's controller 20 to imitate an editor";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto saved = rig->saveState();
    ASSERT_TRUE (rig->activate (48000.0, 128));

    rig->in.midi (0, 0xB0, 20, 90);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    ASSERT_TRUE (flushRequested (host, *rig));

    ASSERT_GT (host.requestFlush.load(), 0);

    // Only the gesture's beginning gets through before the load replaces the value.
    rig->out.clear();
    rig->out.capacity = 1;
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ (rig->out.size(), 1u);
    EXPECT_EQ (rig->out.at (0).type, CLAP_EVENT_PARAM_GESTURE_BEGIN);

    ASSERT_TRUE (rig->loadState (saved));

    // The value is the one the host loaded; the gesture's end still comes.
    rig->out.clear();
    rig->out.capacity = SIZE_MAX;
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ (rig->out.size(), 1u);
    EXPECT_EQ (rig->out.at (0).type, CLAP_EVENT_PARAM_GESTURE_END);
}

} // namespace

namespace
{

TEST_F (ClapHost, AProgramLoadReachesTheHostAndAHostValueSentAfterItWins)
{
    if (! expect().fixture)
        GTEST_SKIP() << "uses the fixture's controller 22 to load a program";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    clap_param_info_t gain {}, mix {}, cutoff {};
    ASSERT_TRUE (rig->findParam ("Output Gain", gain));
    ASSERT_TRUE (rig->findParam ("Parallel Mix", mix));
    ASSERT_TRUE (rig->findParam ("Filter Cutoff", cutoff));
    ASSERT_TRUE (rig->activate (48000.0, 128));

    rig->in.midi (0, 0xB0, 22, 1);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    ASSERT_TRUE (flushRequested (host, *rig));
    ASSERT_GT (host.requestFlush.load(), 0);
    EXPECT_NEAR (rig->paramValue (gain.id), -6.0, 1e-4);
    EXPECT_NEAR (rig->paramValue (mix.id), 0.25, 1e-6);
    EXPECT_NEAR (rig->paramValue (cutoff.id), 1000.0, 0.5);

    // Before the plug-in could report the program, the host sends its own cutoff (an edit, or the
    // value of a project it restores). The block reports the program's gain and mix, and nothing
    // that would take the host's cutoff back.
    rig->out.clear();
    rig->in.paramValue (0, cutoff.id, 250.0);
    ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    bool sawGain = false, sawMix = false;
    for (size_t i = 0; i < rig->out.size(); ++i)
        if (const auto* v = asParamValue (rig->out.at (i)))
        {
            if (v->param_id == gain.id)
                sawGain = std::abs (v->value - (-6.0)) < 1e-4;
            else if (v->param_id == mix.id)
                sawMix = std::abs (v->value - 0.25) < 1e-6;
            else if (v->param_id == cutoff.id)
                ADD_FAILURE() << "the program's cutoff was reported after the host's: " << v->value;
        }
    EXPECT_TRUE (sawGain);
    EXPECT_TRUE (sawMix);
    EXPECT_NEAR (rig->paramValue (cutoff.id), 250.0, 0.5);
}

} // namespace

#endif
