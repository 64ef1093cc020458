#include "ClapJuceRuntime.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <mutex>

namespace juce
{
// Defined by juce_events for Linux; runs one round of the internal run loop (queued messages and
// every registered file descriptor, the X display's among them).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace quillmarsh::tz48::clapwrap::juceRuntime
{

namespace
{
    std::mutex runtimeLock;
    int liveInstances = 0;
    bool started = false;

    // Enough rounds to empty a normal queue; a handler that keeps re-posting itself is resumed
    // at the next timer tick instead of holding the host's main thread.
    constexpr int maxDispatchRounds = 256;
}

void acquire()
{
    const std::lock_guard<std::mutex> lock (runtimeLock);

    if (! started)
    {
        juce::initialiseJuce_GUI();
        started = true;
    }

    ++liveInstances;

    auto* mm = juce::MessageManager::getInstance();

    if (! mm->isThisTheMessageThread())
        mm->setCurrentThreadAsMessageThread();
}

void release()
{
    const std::lock_guard<std::mutex> lock (runtimeLock);

    if (liveInstances > 0)
        --liveInstances;
}

void shutdownIfIdle()
{
    const std::lock_guard<std::mutex> lock (runtimeLock);

    if (started && liveInstances == 0)
    {
        juce::shutdownJuce_GUI();
        started = false;
    }
}

bool isDisplayGiven()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}

void dispatchPending()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return;

    for (int round = 0; round < maxDispatchRounds; ++round)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

} // namespace quillmarsh::tz48::clapwrap::juceRuntime
