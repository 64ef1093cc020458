#pragma once

// For editor tests on a bare virtual X server: the X error handler a host puts in before it loads a
// plug-in, a window manager of the test's own that frames, moves and unframes the host's windows
// on a connection and thread of its own while the host runs the plug-in's event loop, and another
// thread of the host's that swaps the process's error handler around failing requests of its own.

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tz48test
{

/** Stands for the error handler of a GTK host, which ends the process on any X error it did not
    trap: Xlib has one handler per process, so it also receives the errors of every connection a
    plug-in opens. This one keeps each error with the connection it came from instead, so that a test
    can fail on it and name the request. Errors of the connections named as the host's own (trust)
    are kept apart; every other error is one the plug-in let through. One at a time. */
class HostXErrorHandler
{
public:
    HostXErrorHandler()
    {
        const std::lock_guard<std::mutex> lock (mutex());
        current() = this;
        previous = XSetErrorHandler (handle);
    }

    ~HostXErrorHandler()
    {
        XSetErrorHandler (previous);
        const std::lock_guard<std::mutex> lock (mutex());
        current() = nullptr;
    }

    HostXErrorHandler (const HostXErrorHandler&) = delete;
    HostXErrorHandler& operator= (const HostXErrorHandler&) = delete;

    /** A connection of the host's own (or of the test's window manager). */
    void trust (Display* display)
    {
        const std::lock_guard<std::mutex> lock (mutex());
        trusted.push_back (display);
    }

    /** The errors that reached this handler from connections not trusted, one line each. */
    std::vector<std::string> pluginErrors() const
    {
        const std::lock_guard<std::mutex> lock (mutex());
        return fromPlugin;
    }

    int hostErrors() const
    {
        const std::lock_guard<std::mutex> lock (mutex());
        return fromHost;
    }

    /** True when this handler is the one Xlib calls: nobody left another in its place. */
    bool stillInstalled() const
    {
        const auto inPlace = XSetErrorHandler (handle);
        return inPlace == handle;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    static HostXErrorHandler*& current()
    {
        static HostXErrorHandler* handler = nullptr;
        return handler;
    }

    static int handle (Display* display, XErrorEvent* e)
    {
        const std::lock_guard<std::mutex> lock (mutex());
        auto* self = current();

        if (self == nullptr)
            return 0;

        if (std::find (self->trusted.begin(), self->trusted.end(), display) != self->trusted.end())
        {
            ++self->fromHost;
            return 0;
        }

        char text[160] = {};
        std::snprintf (text, sizeof (text), "error %d, request %d.%d, resource 0x%lx, serial %lu",
                       e->error_code, e->request_code, e->minor_code, e->resourceid, e->serial);
        std::fprintf (stderr, "X error of a connection not the host's (%p): %s\n", (void*) display, text);
        self->fromPlugin.emplace_back (text);
        return 0;
    }

    XErrorHandler previous = nullptr;
    std::vector<Display*> trusted;
    std::vector<std::string> fromPlugin;
    int fromHost = 0;
};

/** A window id no client has: one this connection made and destroyed, so that a request on it fails
    with BadWindow. */
inline Window missingWindow (Display* display)
{
    const auto window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow (display, window);
    XSync (display, False);
    return window;
}

/** A thread of the host's process that puts an X error handler of its own in place around each
    request it expects to fail, as a software GL renderer does around XShmAttach or another plug-in
    around requests of its own: on a connection of its own, in a tight loop, it saves the handler in
    place, puts in its own, maps a window that does not exist, waits for the error (XSync) and puts
    the saved handler back. Errors of other connections that reach its handler meanwhile go on to the
    handler it replaced, as a careful thread's would. One at a time. */
class ErrorHandlerSwappingThread
{
public:
    ErrorHandlerSwappingThread() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            missing = missingWindow (display);
    }

    ~ErrorHandlerSwappingThread()
    {
        stop();
        current() = nullptr;

        if (display != nullptr)
            XCloseDisplay (display);
    }

    ErrorHandlerSwappingThread (const ErrorHandlerSwappingThread&) = delete;
    ErrorHandlerSwappingThread& operator= (const ErrorHandlerSwappingThread&) = delete;

    Display* connection() const noexcept { return display; }

    void start()
    {
        if (display != nullptr && ! worker.joinable())
        {
            current() = this;
            worker = std::thread ([this] { run(); });
        }
    }

    void stop()
    {
        running = false;

        if (worker.joinable())
            worker.join();
    }

    /** Requests made, each expected to fail. */
    int requests() const noexcept { return made.load(); }

    /** Errors of its own requests that reached its handler. */
    int errorsSeen() const noexcept { return seen.load(); }

    /** Errors of other connections its handler passed on. */
    int errorsPassedOn() const noexcept { return passedOn.load(); }

    /** Swaps that found its own handler in place: another thread had put it back for good. */
    int ownHandlerFoundInPlace() const noexcept { return foundOwn.load(); }

private:
    static ErrorHandlerSwappingThread*& current()
    {
        static ErrorHandlerSwappingThread* thread = nullptr;
        return thread;
    }

    static int handle (Display* d, XErrorEvent* e)
    {
        auto* self = current();

        if (self == nullptr)
            return 0;

        if (d == self->display)
        {
            ++self->seen;
            return 0;
        }

        ++self->passedOn;
        const auto next = self->replaced.load();
        return next != nullptr && next != handle ? next (d, e) : 0;
    }

    void run()
    {
        while (running)
        {
            const auto inPlace = XSetErrorHandler (handle);
            replaced = inPlace;

            if (inPlace == handle)
                ++foundOwn;

            XMapWindow (display, missing);
            XSync (display, False);
            XSetErrorHandler (inPlace);
            ++made;
        }
    }

    Display* display = nullptr;
    Window missing = 0;
    std::atomic<XErrorHandler> replaced { nullptr };
    std::atomic<bool> running { true };
    std::atomic<int> made { 0 }, seen { 0 }, passedOn { 0 }, foundOwn { 0 };
    std::thread worker;
};

/** What must hold once a thread swapped the process's error handler while a plug-in's editors ran
    and the plug-in's instances are gone: the thread saw each of its own errors and never found its
    own handler left in place, no error of the plug-in reached the host's handler, and an error of
    the host's own connection reaches the host's handler, which is the one in place. */
inline void expectEveryHandlerKeptItsErrors (HostXErrorHandler& hostHandler, const ErrorHandlerSwappingThread& swapper,
                                             Display* hostConnection)
{
    std::printf ("requests of the swapping thread: %d, errors it saw: %d, errors of other connections it passed "
                 "on: %d, swaps that found its own handler in place: %d\n",
                 swapper.requests(), swapper.errorsSeen(), swapper.errorsPassedOn(), swapper.ownHandlerFoundInPlace());

    EXPECT_GT (swapper.requests(), 100);
    EXPECT_EQ (swapper.errorsSeen(), swapper.requests()) << "errors of the swapping thread's requests reached another handler";
    EXPECT_EQ (swapper.ownHandlerFoundInPlace(), 0) << "the swapping thread's handler was put back in place behind its back";

    const auto errors = hostHandler.pluginErrors();
    EXPECT_TRUE (errors.empty()) << errors.size() << " X errors of the plug-in reached the host's handler, the first: " << errors.front();

    // The check of which handler is in place puts the host's back, so it comes last.
    const auto missing = missingWindow (hostConnection);
    const auto hostErrorsBefore = hostHandler.hostErrors();
    XMapWindow (hostConnection, missing);
    XSync (hostConnection, False);
    EXPECT_EQ (hostHandler.hostErrors(), hostErrorsBefore + 1) << "an error of the host's connection did not reach the host's handler";
    EXPECT_TRUE (hostHandler.stillInstalled()) << "another handler than the host's is in place";
}

/** What a window manager does to the host's windows, on its own connection and thread, one round
    each time the host lets it (nextRound, once per slice of the host's event loop, so that a slow
    machine is never flooded with more events than it can take): each window is put into a frame of
    its own (a new top-level window), the frame is moved and raised twice (a ConfigureNotify for
    every client listening on the root), then the window goes back to the root and the frame is
    destroyed; every fourth round the window is unmapped while it is out of its frame and mapped
    again. The frames go while the host still handles the round's events, so a client that walks up
    the tree from a window inside one often finds the frame gone between two of its queries. Errors
    of this connection (a window the host destroyed meanwhile) are its own. */
class FramingWindowManager
{
public:
    explicit FramingWindowManager (std::vector<Window> windowsToManage)
        : display (XOpenDisplay (nullptr)), clients (std::move (windowsToManage))
    {
    }

    ~FramingWindowManager()
    {
        stop();

        if (display != nullptr)
            XCloseDisplay (display);
    }

    FramingWindowManager (const FramingWindowManager&) = delete;
    FramingWindowManager& operator= (const FramingWindowManager&) = delete;

    Display* connection() const noexcept { return display; }

    /** Starts the thread (once the host's error handler knows the connection). */
    void start()
    {
        if (display != nullptr && ! worker.joinable())
            worker = std::thread ([this] { run(); });
    }

    /** Lets one more round go; rounds not yet made do not pile up. */
    void nextRound()
    {
        {
            const std::lock_guard<std::mutex> lock (clientsLock);
            roundAllowed = true;
        }

        wake.notify_one();
    }

    /** Stops framing a window: it is out of its frame, at the root, when this returns. */
    void release (Window window)
    {
        const std::lock_guard<std::mutex> lock (clientsLock);
        clients.erase (std::remove (clients.begin(), clients.end(), window), clients.end());
    }

    /** Frames a window (again) from the next round on. */
    void manage (Window window)
    {
        const std::lock_guard<std::mutex> lock (clientsLock);
        clients.push_back (window);
    }

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock (clientsLock);
            running = false;
        }

        wake.notify_one();

        if (worker.joinable())
            worker.join();
    }

    int rounds() const noexcept { return roundsDone.load(); }

private:
    struct Framed
    {
        Window client, frame;
        int x, y;
    };

    void run()
    {
        const auto root = DefaultRootWindow (display);

        for (int round = 0;; ++round)
        {
            // Held for the whole round: release waits until the window is out of its frame.
            std::unique_lock<std::mutex> lock (clientsLock);
            wake.wait (lock, [this] { return roundAllowed || ! running; });

            if (! running)
                return;

            roundAllowed = false;
            std::vector<Framed> framed;

            for (auto client : clients)
            {
                Window rootReturn = 0;
                int x = 0, y = 0;
                unsigned w = 0, h = 0, border = 0, depth = 0;

                if (XGetGeometry (display, client, &rootReturn, &x, &y, &w, &h, &border, &depth) == 0)
                    continue;

                // A frame with a title bar's room above the window, where the window stands now.
                const auto frame = XCreateSimpleWindow (display, root, x, y, w, h + 20, 0, 0, 0);
                XReparentWindow (display, client, frame, 0, 20);
                XMapWindow (display, frame);
                framed.push_back ({ client, frame, x, y });
            }

            XSync (display, False);

            for (int move = 0; move < 2; ++move)
            {
                for (const auto& f : framed)
                {
                    XMoveWindow (display, f.frame, f.x + move, f.y);
                    XRaiseWindow (display, f.frame);
                }

                XSync (display, False);
            }

            // The frames go while the host still handles the events just sent.
            std::this_thread::sleep_for (std::chrono::microseconds (500));

            for (const auto& f : framed)
            {
                const bool hide = round % 4 == 3;

                if (hide)
                    XUnmapWindow (display, f.client);

                XReparentWindow (display, f.client, root, f.x, f.y);
                XDestroyWindow (display, f.frame);

                if (hide)
                    XMapWindow (display, f.client);
            }

            XSync (display, False);
            ++roundsDone;
        }
    }

    Display* display = nullptr;
    std::mutex clientsLock;
    std::condition_variable wake;
    std::vector<Window> clients;
    bool roundAllowed = false, running = true;
    std::atomic<int> roundsDone { 0 };
    std::thread worker;
};

} // namespace tz48test
