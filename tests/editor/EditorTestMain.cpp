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
// A private X server for this test program when the environment has no display: Xvfb picks a free
// display number and writes it to a pipe (-displayfd), so parallel test programs never collide.
class VirtualDisplay
{
public:
    VirtualDisplay()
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
            const auto fd = std::to_string (fds[1]);
            execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1600x24",
                    "-nolisten", "tcp", "-noreset", (char*) nullptr);
            _exit (127);
        }

        close (fds[1]);
        std::string number;
        char c = 0;
        while (pid > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close (fds[0]);

        if (! number.empty())
            setenv ("DISPLAY", (":" + number).c_str(), 1);
    }

    ~VirtualDisplay()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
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
