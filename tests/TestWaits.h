#pragma once

// Waits of tests on a state that another thread, a plug-in's timers or a message loop bring about.
// A wait checks the state in short slices, serving what has to run between them, so a busy machine
// only makes it longer; its deadline is reached only when that state never comes, and the test then
// fails naming what it waited for.

#include <gtest/gtest.h>

#include <chrono>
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

/** How long a stress run goes on: `least` at any rate, and on a loaded machine on until `enough()`
    holds, so that both sides have done enough to mean something; never past the wait deadline, so
    that a starved run still ends and reports. */
class StressSpan
{
public:
    explicit StressSpan (std::chrono::milliseconds atLeast) : least (atLeast) {}

    template <typename Enough>
    bool goesOn (Enough&& enough) const
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return elapsed < least || (! enough() && elapsed < std::chrono::milliseconds (waitDeadlineMs));
    }

private:
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds least;
};
} // namespace tz48test
