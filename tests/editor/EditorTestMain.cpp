#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// A private X server for this test program when the environment has no display. Its number is
// taken well above :0, which JUCE falls back to in programs that run without DISPLAY (the plug-in
// host tests): a server there that comes and goes with one test would take such a program down.
// A number in use makes Xvfb exit before it writes to the pipe (-displayfd); the next one is tried.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const int first = 200 + (int) (getpid() % 600);
        for (int display = first; display < first + 32 && ! started(); ++display)
            start (display);
    }

    ~VirtualDisplay() { stop(); }

private:
    bool started() const { return pid > 0; }

    void start (int display)
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;

        pid = fork();
        if (pid == 0)
        {
            close (fds[0]);
            // The server goes with this program even when it is killed before its destructors run.
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            std::string name (":");
            name += std::to_string (display);
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "2560x1600x24",
                    "-nolisten", "tcp", "-noreset", (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);
        std::string number;
        char c = 0;
        while (pid > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (number.empty())
        {
            stop();
            return;
        }
        setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    void stop()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        pid = -1;
    }

private:
    pid_t pid = -1;
};

bool isListingOnly (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    return false;
}
} // namespace

// The editor and its displays expect JUCE's message manager and an X display.
int main (int argc, char** argv)
{
    std::unique_ptr<VirtualDisplay> display;
    if (! isListingOnly (argc, argv) && std::getenv ("DISPLAY") == nullptr)
        display = std::make_unique<VirtualDisplay>();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
