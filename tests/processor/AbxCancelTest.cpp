#include "ProcessorTestHelpers.h"

#include <vector>

using namespace tz48test;

namespace
{
    /** Records, for each change of the listen mode, whether the trial was still armed, and the
        gesture calls around it. */
    struct ListenModeWatcher : juce::AudioProcessorParameter::Listener
    {
        explicit ListenModeWatcher (Tz48AudioProcessor& proc) : p (proc), param (*proc.parameters.getParameter ("tz48_listen_mode"))
        {
            param.addListener (this);
        }
        ~ListenModeWatcher() override { param.removeListener (this); }

        void parameterValueChanged (int, float) override
        {
            events.push_back ("value");
            armedAtChange.push_back (p.abxArmed.load());
        }
        void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

        Tz48AudioProcessor& p;
        juce::AudioProcessorParameter& param;
        std::vector<std::string> events;
        std::vector<bool> armedAtChange;
    };
}

TEST (AbxCancel, LeavesTheBlindModeBeforeDisarmingInsideAGesture)
{
    Tz48AudioProcessor p;
    automate (p, "tz48_listen_mode", 4.0f); // the listener's mode before the trial
    p.startAbxTrial();
    ASSERT_TRUE (p.abxArmed.load());
    const int trials = p.abxTrials.load();

    ListenModeWatcher watcher (p);
    EXPECT_TRUE (p.cancelAbxTrial());

    EXPECT_FALSE (p.abxArmed.load());
    EXPECT_EQ (plainValue (p, "tz48_listen_mode"), 0.0f); // the active slot, not the mode before the trial
    EXPECT_EQ (watcher.events, (std::vector<std::string> { "begin", "value", "end" }));
    ASSERT_EQ (watcher.armedAtChange.size(), 1u);
    EXPECT_TRUE (watcher.armedAtChange[0]); // never the blind mode without a trial
    EXPECT_EQ (p.abxTrials.load(), trials); // a cancel is not scored
}

TEST (AbxCancel, TakesTheRequestedModeButNeverTheBlindOne)
{
    struct Case { int requested; float expected; };
    const Case cases[] = { { 0, 0.0f }, { 1, 1.0f }, { 4, 4.0f }, { 5, 5.0f }, { 6, 0.0f }, { -1, 0.0f }, { 99, 0.0f } };
    for (const auto& c : cases)
    {
        Tz48AudioProcessor p;
        p.startAbxTrial();
        EXPECT_TRUE (p.cancelAbxTrial (c.requested)) << c.requested;
        EXPECT_FALSE (p.abxArmed.load());
        EXPECT_EQ (plainValue (p, "tz48_listen_mode"), c.expected) << c.requested;
    }
}

TEST (AbxCancel, WithoutATrialChangesNothing)
{
    Tz48AudioProcessor p;
    automate (p, "tz48_listen_mode", 3.0f);
    ListenModeWatcher watcher (p);
    EXPECT_FALSE (p.cancelAbxTrial (4));
    EXPECT_EQ (plainValue (p, "tz48_listen_mode"), 3.0f);
    EXPECT_TRUE (watcher.events.empty());
}
