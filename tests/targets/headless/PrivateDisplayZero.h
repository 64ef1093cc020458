#pragma once

// The setting of a headless host on a machine where somebody's X server runs at :0: the test
// process gets a network and mount namespace of its own (abstract sockets are per network
// namespace, and a tmpfs over /tmp/.X11-unix hides every server's socket file; another over the
// server's keymap folder keeps servers of tests run side by side apart), and an Xvfb of its own
// answers at :0 inside them, where JUCE used to fall back to without DISPLAY.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tz48test::headless
{

/** Puts the calling process into its namespaces; to be called in main before any thread starts
    (a mount namespace cannot be entered by a process whose threads share its file-system state). */
void enterPrivateNamespaces();

/** Empty when the process is in its namespaces; otherwise why not. */
const std::string& namespaceFailure();

/** True when the namespaces could not be made because this system refuses them (no privilege, or
    a kernel without them); the tests are then skipped, saying so. */
bool namespacesUnavailable();

/** The path of the server's socket at :0; Xlib tries the same name in the abstract namespace first. */
inline const char* const displayZeroSocket = "/tmp/.X11-unix/X0";

/** The descriptors of this process connected to the server at :0, through either name. */
std::vector<int> descriptorsConnectedToDisplayZero();

/** A connection of the test's own to the server at :0, made the way Xlib makes it (the abstract
    name first): it shows that descriptorsConnectedToDisplayZero finds such a connection. */
class OwnConnection
{
public:
    OwnConnection();
    ~OwnConnection();

    int descriptor() const noexcept { return fd; }

private:
    int fd = -1;
};

/** The whole content of a file (empty when it cannot be read). */
std::string readWholeFile (const std::string& path);

/** Waits at most `seconds` for the child process to end; true with its wait status when it did. */
bool waitForExit (pid_t child, int seconds, int& status);

/** Xvfb at :0 inside the namespaces, for the lifetime of the object or until stop(). Every wait
    is bounded; the server gets SIGTERM when the test process dies. */
class DisplayZeroServer
{
public:
    DisplayZeroServer();
    ~DisplayZeroServer();

    /** Empty when the server accepts clients; otherwise what went wrong, with its log. */
    const std::string& failure() const noexcept { return error; }

    /** Ends the server and waits until it is gone; false when it had to be killed. */
    bool stop();

private:
    pid_t pid = -1;
    std::string error;
};

} // namespace tz48test::headless
