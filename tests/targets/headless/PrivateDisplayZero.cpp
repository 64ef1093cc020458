/*
 * Builds the private setting the headless tests run in and the probes they check it with.
 * enterPrivateNamespaces gives the process a network and mount namespace of its own and lays a
 * tmpfs over the X socket folder and, when it exists, the keymap folder; it records the outcome in
 * file-scope state that namespaceFailure and namespacesUnavailable report. DisplayZeroServer
 * starts Xvfb at :0 inside them and waits until the server reports its display number.
 * OwnConnection and descriptorsConnectedToDisplayZero let a test show that a connection to :0 is
 * found, and waitForExit bounds every wait on a child process.
 */
#include "PrivateDisplayZero.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tz48test::headless
{

namespace
{
    // Kept until enterPrivateNamespaces reaches its end, so a test run without that call fails
    // with a reason rather than an empty text.
    std::string failureText = "the namespaces were never entered";
    // Set only for the errno values that mean the system refuses namespaces; any other failure
    // leaves it false, so SetUp asserts instead of skipping.
    bool refusedBySystem = false;

    constexpr const char* socketFolder = "/tmp/.X11-unix";

    // Where the X server compiles its keymap, into a file named after the display: two servers at
    // :0 in namespaces of their own (tests run side by side) would write the same file.
    constexpr const char* keymapFolder = "/var/lib/xkb";
    // Inside the private tmpfs, so each test's server log is its own and goes with the namespace.
    constexpr const char* serverLog = "/tmp/.X11-unix/xvfb-0.log";

    std::string lastError (const char* what)
    {
        return std::string (what) + ": " + std::strerror (errno);
    }

    // Searches PATH the way a shell does, an empty element meaning the current folder; gives an
    // empty string when no folder holds an executable of that name.
    std::string findProgram (const char* name)
    {
        const char* path = std::getenv ("PATH");
        std::istringstream folders (path != nullptr ? path : "/usr/bin:/bin");

        for (std::string folder; std::getline (folders, folder, ':');)
        {
            const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + name;

            if (::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

}

// A file that cannot be opened inserts nothing, so the result is empty.
std::string readWholeFile (const std::string& path)
{
    std::ifstream in (path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void enterPrivateNamespaces()
{
    if (::unshare (CLONE_NEWNET | CLONE_NEWNS) != 0)
    {
        refusedBySystem = errno == EPERM || errno == EINVAL || errno == ENOSYS || errno == ENOSPC || errno == EUSERS;
        failureText = lastError ("unshare (CLONE_NEWNET | CLONE_NEWNS)");
        return;
    }

    // Nothing mounted from here on reaches the rest of the machine.
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    {
        failureText = lastError ("making the mounts private");
        return;
    }

    // The folder may already exist on the host; only other errors stop the setup.
    if (::mkdir (socketFolder, 01777) != 0 && errno != EEXIST)
    {
        failureText = lastError ("mkdir /tmp/.X11-unix");
        return;
    }

    // Hides the socket file of every server outside the namespace, and holds the one Xvfb will
    // create.
    if (::mount ("tmpfs", socketFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    {
        failureText = lastError ("mounting a tmpfs over /tmp/.X11-unix");
        return;
    }

    struct stat folder {};

    // A machine without the keymap folder is not a failure; only a failed mount over an existing
    // folder is.
    if (::stat (keymapFolder, &folder) == 0 && S_ISDIR (folder.st_mode)
        && ::mount ("tmpfs", keymapFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    {
        failureText = lastError ("mounting a tmpfs over /var/lib/xkb");
        return;
    }

    // Cleared only here, once every step has succeeded.
    failureText.clear();
}

const std::string& namespaceFailure()
{
    return failureText;
}

bool namespacesUnavailable()
{
    return refusedBySystem;
}

//==============================================================================
std::vector<int> descriptorsConnectedToDisplayZero()
{
    std::vector<int> found;
    DIR* folder = ::opendir ("/proc/self/fd");

    if (folder == nullptr)
        return found;

    while (const auto* entry = ::readdir (folder))
    {
        char* end = nullptr;
        const auto fd = static_cast<int> (std::strtol (entry->d_name, &end, 10));

        // Skips ".", ".." and any other name that is not a whole number, and the descriptor
        // opendir itself holds.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd (folder))
            continue;

        sockaddr_un peer {};
        socklen_t length = sizeof (peer);

        // Descriptors that are not sockets, or are sockets of another family, fail here and are
        // passed over.
        if (::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0 || peer.sun_family != AF_UNIX)
            continue;

        // The returned length counts the name bytes after sun_family; a socket with no name gives
        // zero.
        const auto nameLength = static_cast<size_t> (length) - offsetof (sockaddr_un, sun_path);

        if (nameLength == 0)
            continue;

        // An abstract name starts with a zero byte and runs to the end of the address.
        const auto name = peer.sun_path[0] == '\0' ? std::string (peer.sun_path + 1, nameLength - 1)
                                                   : std::string (peer.sun_path, ::strnlen (peer.sun_path, nameLength));

        // An abstract name, stripped of its zero byte, is the same text as the path, so both kinds
        // match.
        if (name == displayZeroSocket)
            found.push_back (fd);
    }

    ::closedir (folder);
    return found;
}

//==============================================================================
OwnConnection::OwnConnection()
{
    // Tries the abstract name first, then the path; fd keeps the first socket that connects, or -1
    // when neither does.
    for (const bool abstract : { true, false })
    {
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return;

        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto nameLength = std::strlen (displayZeroSocket);
        std::memcpy (address.sun_path + (abstract ? 1 : 0), displayZeroSocket, nameLength);
        // No terminating zero is counted; the abstract form adds one byte for its leading zero, so
        // the 17-character name gives the offset plus 18.
        const auto length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + nameLength + (abstract ? 1 : 0));

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), length) == 0)
            return;

        ::close (fd);
        fd = -1;
    }
}

OwnConnection::~OwnConnection()
{
    if (fd >= 0)
        ::close (fd);
}

//==============================================================================
DisplayZeroServer::DisplayZeroServer()
{
    const auto program = findProgram ("Xvfb");

    if (program.empty())
    {
        error = "Xvfb is not installed";
        return;
    }

    int ready[2] = { -1, -1 };

    if (::pipe2 (ready, O_CLOEXEC) != 0)
    {
        error = lastError ("pipe2");
        return;
    }

    const int log = ::open (serverLog, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();
    // The write end of the pipe becomes descriptor 3 in the child, the one named after -displayfd.
    const char* const arguments[] = { "Xvfb", ":0", "-displayfd", "3", "-nolock", "-nolisten", "tcp",
                                      "-noreset", "-screen", "0", "640x480x24", nullptr };

    pid = ::fork();

    if (pid == 0)
    {
        // Only calls that are safe between fork and exec in a process with threads.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);

        // If the parent died before prctl took effect, no signal would come, so the child ends at
        // once.
        if (::getppid() != parent)
            ::_exit (127);

        ::dup2 (nothing, 0);
        ::dup2 (log, 1);
        ::dup2 (log, 2);
        ::dup2 (ready[1], 3);
        ::execv (program.c_str(), const_cast<char* const*> (arguments));
        ::_exit (127);
    }

    ::close (ready[1]);
    ::close (log);
    ::close (nothing);

    if (pid < 0)
    {
        error = lastError ("fork");
        ::close (ready[0]);
        return;
    }

    // The server writes its number and a newline once it accepts clients; end of file when it gave up.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (number.find ('\n') == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        pollfd p { ready[0], POLLIN, 0 };

        // A timeout or a failed poll ends the wait with whatever was read so far.
        if (left <= 0 || ::poll (&p, 1, static_cast<int> (left)) <= 0)
            break;

        char buffer[16];
        const auto n = ::read (ready[0], buffer, sizeof (buffer));

        if (n <= 0)
            break;

        number.append (buffer, static_cast<size_t> (n));
    }

    ::close (ready[0]);

    // Any other text, a partial line, no line or another number counts as failure; the server is
    // stopped and its log is quoted.
    if (number != "0\n")
    {
        stop();
        error = "Xvfb did not start at :0 within 60 s; it said:\n" + readWholeFile (serverLog);
    }
}

DisplayZeroServer::~DisplayZeroServer()
{
    stop();
}

bool DisplayZeroServer::stop()
{
    // Never started or already stopped: nothing to end, so a second call and the destructor's call
    // answer true.
    if (pid <= 0)
        return true;

    ::kill (pid, SIGTERM);
    int status = 0;
    // Gives SIGTERM up to 30 s before killing outright.
    const bool ended = waitForExit (pid, 30, status);

    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }

    // Reset so that a later stop or the destructor never signals a process id the system may have
    // reused.
    pid = -1;
    return ended;
}

bool waitForExit (pid_t child, int seconds, int& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    for (;;)
    {
        // Polls without blocking every 5 ms; when waitpid fails rather than reaping, the loop
        // keeps trying until the deadline and answers false.
        if (::waitpid (child, &status, WNOHANG) == child)
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

} // namespace tz48test::headless
