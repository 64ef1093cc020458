#pragma once

// Waits on what JUCE's message loop delivers: posted clicks and commands, timers, calls posted from
// other threads, a plug-in's file descriptors served by the loop. The loop runs in short slices
// between the checks of the state waited for.

#include "TestWaits.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace tz48test
{
/** Runs the message loop (on the message thread) until `holds()` is true. */
template <typename Predicate>
::testing::AssertionResult runMessagesUntil (Predicate&& holds, const char* what, int deadlineMs = waitDeadlineMs)
{
    return serveUntil (holds, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (1); }, what, deadlineMs);
}

/** Delivers every message posted so far, and the messages that these post in turn (a click that
    ends a modal state, say): the queue is served in order, so once a marker posted now has run, so
    has everything before it, and once a second marker posted by the first has run, so has all that
    was posted in between. */
inline ::testing::AssertionResult deliverPostedMessages()
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] {
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    });
    return runMessagesUntil ([&delivered] { return *delivered; }, "the messages posted before to be delivered");
}
} // namespace tz48test
