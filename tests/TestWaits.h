#pragma once

// Waits of tests on what another thread or JUCE's message loop delivers: posted clicks and
// commands, timers, calls posted from other threads, a plug-in's file descriptors. A wait checks
// the state it waits for in short slices, serving the message loop between them where it waits
// on that, so a busy machine only makes it longer; its deadline is reached only when that state
// never comes, and the test then fails naming what it waited for.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace tz48test
{
/** How long a wait may take before the state it waits for counts as never coming. */
inline constexpr int waitDeadlineMs = 20000;

/** Calls `serve()` until `holds()` is true; fails, naming `what`, once `deadlineMs` passed without it. */
template <typename Predicate, typename Serve>
::testing::AssertionResult serveUntil (Predicate&& holds, Serve&& serve, const char* what, int deadlineMs = waitDeadlineMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (deadlineMs);
    while (! holds())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return ::testing::AssertionFailure() << "still waiting for " << what << " after " << deadlineMs << " ms";
        serve();
    }
    return ::testing::AssertionSuccess();
}

/** Waits until `holds()` is true, for a state another thread brings about. */
template <typename Predicate>
::testing::AssertionResult waitUntil (Predicate&& holds, const char* what, int deadlineMs = waitDeadlineMs)
{
    return serveUntil (holds, [] { std::this_thread::sleep_for (std::chrono::milliseconds (1)); }, what, deadlineMs);
}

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
