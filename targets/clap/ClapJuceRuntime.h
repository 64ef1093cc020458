#pragma once

namespace quillmarsh::tz48::clapwrap
{

/** JUCE's message system inside a host: started on the host's main thread by the first plug-in
    instance, kept while instances live and shut down by the entry's deinit. The host's main
    thread is JUCE's message thread; the host drives it through timers (see dispatchPending). */
namespace juceRuntime
{
    /** Called from an instance's init on the host's main thread; starts JUCE on first use. */
    void acquire();

    /** Called when an instance is destroyed. JUCE stays up until shutdownIfIdle. */
    void release();

    /** Called from the entry's deinit: shuts JUCE down when no instance is alive. */
    void shutdownIfIdle();

    /** Runs JUCE's queued messages, timers and window-system events on the message thread;
        bounded so that a busy queue cannot stall the host. */
    void dispatchPending();

    /** True when an X server can be reached for the editor. Opens the connection. */
    bool isWindowSystemAvailable();

    /** True when the process was given an X display (DISPLAY set and not empty), without
        connecting to it; with none given, JUCE opens no display at all. */
    bool isDisplayGiven();
}

} // namespace quillmarsh::tz48::clapwrap
