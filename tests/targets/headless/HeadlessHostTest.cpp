// A host given no X display (DISPLAY unset or empty: a render server, a batch render over ssh) on
// a machine where an X server answers at :0 and then goes away while the plug-in plays. The
// plug-in must never connect to that server: it plays on with the same output, saves and restores
// its state, offers no editor and prints nothing. The standalone application, which is its window,
// says that there is no display and ends.
//
// TZ48_VST3_BUNDLE, TZ48_CLAP_PATH and TZ48_STANDALONE_PATH in the environment point the test at
// other builds of the three files.

#include "PrivateDisplayZero.h"

#include "ClapTestHost.h"
#include "Vst3PlainHost.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace tz48test;
using namespace tz48test::headless;

namespace
{

constexpr int blocksEachSide = 40;   // played while the server runs, and again after it went
constexpr int visitMilliseconds = 5; // the host's main thread between two blocks

/** The built file, or the one an environment variable of the same name points at (an older build,
    to see the test fail on it). */
std::string builtFile (const char* variable, const char* built)
{
    const char* other = std::getenv (variable);
    return other != nullptr && *other != '\0' ? other : built;
}

/** What the process writes to its standard error while the object lives; it still reaches the
    real standard error as well, so that the last words of a process that ends are seen. */
class PrintedToStderr
{
public:
    PrintedToStderr()
    {
        int ends[2] = { -1, -1 };

        if (::pipe2 (ends, O_CLOEXEC) != 0)
            return;

        std::fflush (stderr);
        saved = ::fcntl (2, F_DUPFD_CLOEXEC, 3);
        ::dup2 (ends[1], 2);
        ::close (ends[1]);

        reader = std::thread ([this, from = ends[0]]
        {
            char buffer[512];

            for (ssize_t n; (n = ::read (from, buffer, sizeof (buffer))) > 0;)
            {
                text.append (buffer, static_cast<size_t> (n));
                [[maybe_unused]] const auto written = ::write (saved, buffer, static_cast<size_t> (n));
            }

            ::close (from);
        });
    }

    ~PrintedToStderr() { restore(); }

    std::string all()
    {
        restore();
        return text;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;

        // The pipe's last writer goes, so the reader sees its end.
        std::fflush (stderr);
        ::dup2 (saved, 2);
        reader.join();
        ::close (saved);
        saved = -1;
    }

    int saved = -1;
    std::thread reader;
    std::string text;
};

//==============================================================================
/** One plug-in instance as a headless host drives it. */
class HostedPlugIn
{
public:
    virtual ~HostedPlugIn() = default;

    virtual bool ready() const = 0;

    /** Asks for the editor the way the format's hosts do; what the plug-in offered, or empty. */
    virtual std::string editorOffered() = 0;

    /** One block of a sine through the instance; its main output, channel after channel. */
    virtual std::vector<float> playBlock() = 0;

    /** The host's main thread between two blocks: it serves the plug-in's timers and callbacks. */
    virtual void mainThreadVisit() = 0;

    virtual std::vector<uint8_t> saveState() = 0;
    virtual bool loadState (const std::vector<uint8_t>& state) = 0;
};

class HostedVst3 final : public HostedPlugIn
{
public:
    explicit HostedVst3 (plainvst3::Module& module) : instance (*module.getFactory(), application, true) {}

    bool ready() const override { return instance.isReady(); }

    std::string editorOffered() override
    {
        auto* view = instance.getController().createView (Steinberg::Vst::ViewType::kEditor);

        if (view == nullptr)
            return {};

        view->release();
        return "createView gives a view";
    }

    std::vector<float> playBlock() override
    {
        instance.play (1);
        return instance.lastMainOutput();
    }

    void mainThreadVisit() override { instance.idle (visitMilliseconds); }

    std::vector<uint8_t> saveState() override
    {
        const auto bytes = instance.saveComponentState();
        return { bytes.begin(), bytes.end() };
    }

    bool loadState (const std::vector<uint8_t>& state) override
    {
        instance.loadComponentState ({ state.begin(), state.end() });
        return true;
    }

private:
    plainvst3::Application application;
    plainvst3::Instance instance;
};

class HostedClap final : public HostedPlugIn
{
public:
    HostedClap (const ClapModule& module, const std::string& id)
        : rig (module, host, id)
    {
        activated = rig.valid() && rig.activate (48000.0, blockSize);
    }

    bool ready() const override { return activated; }

    std::string editorOffered() override
    {
        const auto* gui = rig.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);

        if (gui == nullptr)
            return {};

        auto* p = rig.get();
        std::string offered;
        const char* api = nullptr;
        bool floating = false;

        if (gui->is_api_supported (p, CLAP_WINDOW_API_X11, false))
            offered += "is_api_supported (x11) answers true; ";

        if (gui->get_preferred_api (p, &api, &floating))
            offered += "get_preferred_api answers true; ";

        if (gui->create (p, CLAP_WINDOW_API_X11, false))
        {
            offered += "create (x11) succeeds; ";
            gui->destroy (p);
        }

        return offered;
    }

    std::vector<float> playBlock() override
    {
        if (rig.process (blockSize) != CLAP_PROCESS_CONTINUE)
            return {};

        std::vector<float> output;

        for (uint32_t ch = 0; ch < rig.outputPort (0).channel_count; ++ch)
            output.insert (output.end(), rig.output (0, ch), rig.output (0, ch) + blockSize);

        return output;
    }

    void mainThreadVisit() override { host.pumpMainThread (rig.get()); }

    std::vector<uint8_t> saveState() override { return rig.saveState(); }
    bool loadState (const std::vector<uint8_t>& state) override { return rig.loadState (state); }

private:
    static constexpr uint32_t blockSize = 512;
    TestHost host;
    PluginRig rig;
    bool activated = false;
};

//==============================================================================
/** The built plug-in file of one format, loaded into the host. */
class PlugInFile
{
public:
    virtual ~PlugInFile() = default;
    virtual bool loaded() const = 0;
    virtual std::unique_ptr<HostedPlugIn> makeInstance() = 0;
};

class Vst3File final : public PlugInFile
{
public:
    bool loaded() const override { return module.getFactory() != nullptr; }
    std::unique_ptr<HostedPlugIn> makeInstance() override { return std::make_unique<HostedVst3> (module); }

private:
    plainvst3::Module module { builtFile ("TZ48_VST3_BUNDLE", TZ48_VST3_BUNDLE) };
};

class ClapFile final : public PlugInFile
{
public:
    ClapFile() { module.load (builtFile ("TZ48_CLAP_PATH", TZ48_CLAP_PATH), error); }
    bool loaded() const override { return module.factory() != nullptr; }
    std::unique_ptr<HostedPlugIn> makeInstance() override { return std::make_unique<HostedClap> (module, TZ48_CLAP_ID); }

private:
    ClapModule module;
    std::string error;
};

//==============================================================================
enum class Format { vst3, clap };

struct Case
{
    const char* name;
    Format format;
    bool displayEmpty; // DISPLAY set to "" rather than unset
};

void PrintTo (const Case& c, std::ostream* out) { *out << c.name; }

/** The process in its namespaces, with DISPLAY unset or empty as the case says. */
template <typename Parameter>
class InPrivateNamespaces : public ::testing::TestWithParam<Parameter>
{
protected:
    void SetUp() override
    {
        if (namespacesUnavailable())
            GTEST_SKIP() << "this system gives the test no private network and mount namespace ("
                         << namespaceFailure() << "), so no server of its own can answer at :0";

        ASSERT_EQ (namespaceFailure(), "");

        if (this->GetParam().displayEmpty)
            ::setenv ("DISPLAY", "", 1);
        else
            ::unsetenv ("DISPLAY");
    }
};

using HeadlessHost = InPrivateNamespaces<Case>;

TEST_P (HeadlessHost, PlaysOnAndHoldsNoConnectionWhenTheServerAtDisplayZeroGoes)
{
    DisplayZeroServer server;
    ASSERT_EQ (server.failure(), "");

    // The check below must see a connection to :0 when there is one: the test's own.
    const OwnConnection own;
    ASSERT_GE (own.descriptor(), 0) << "no connection to the server at :0";
    const std::vector<int> onlyOurs { own.descriptor() };
    ASSERT_EQ (descriptorsConnectedToDisplayZero(), onlyOurs);

    PrintedToStderr printed;
    std::unique_ptr<PlugInFile> file;

    if (GetParam().format == Format::vst3)
        file = std::make_unique<Vst3File>();
    else
        file = std::make_unique<ClapFile>();

    ASSERT_TRUE (file->loaded());

    std::vector<std::vector<float>> played;
    std::vector<uint8_t> state;
    {
        auto plugIn = file->makeInstance();
        ASSERT_TRUE (plugIn->ready());
        EXPECT_EQ (plugIn->editorOffered(), "") << "an editor was offered with no display to show it on";

        const auto playSide = [&]
        {
            for (int b = 0; b < blocksEachSide; ++b)
            {
                played.push_back (plugIn->playBlock());
                plugIn->mainThreadVisit();
            }
        };

        playSide();
        EXPECT_EQ (descriptorsConnectedToDisplayZero(), onlyOurs) << "the plug-in connected to the server at :0";

        ASSERT_TRUE (server.stop());
        playSide();

        EXPECT_EQ (descriptorsConnectedToDisplayZero(), onlyOurs) << "the plug-in holds a connection to the server that went";
        EXPECT_EQ (plugIn->editorOffered(), "");
        state = plugIn->saveState();
        ASSERT_FALSE (state.empty());
    }

    // The same audio from an instance made after the server went, from the state saved: the
    // server's going changed nothing in what the plug-in played.
    {
        auto reference = file->makeInstance();
        ASSERT_TRUE (reference->ready());
        ASSERT_TRUE (reference->loadState (state));
        bool sounded = false;

        for (size_t b = 0; b < played.size(); ++b)
        {
            const auto block = reference->playBlock();
            ASSERT_FALSE (block.empty());
            ASSERT_TRUE (block == played[b]) << "block " << b << " differs" << (b < blocksEachSide ? " (server running)" : " (server gone)");
            sounded = sounded || std::any_of (block.begin(), block.end(), [] (float x) { return x != 0.0f; });
            reference->mainThreadVisit();
        }

        EXPECT_TRUE (sounded) << "the plug-in played silence: the comparison shows nothing";
    }

    file.reset();
    EXPECT_EQ (printed.all(), "") << "the plug-in printed";
}

INSTANTIATE_TEST_SUITE_P (Formats, HeadlessHost,
                          ::testing::Values (Case { "Vst3DisplayUnset", Format::vst3, false },
                                             Case { "Vst3DisplayEmpty", Format::vst3, true },
                                             Case { "ClapDisplayUnset", Format::clap, false },
                                             Case { "ClapDisplayEmpty", Format::clap, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
struct StandaloneCase
{
    const char* name;
    bool displayEmpty;
};

void PrintTo (const StandaloneCase& c, std::ostream* out) { *out << c.name; }

using HeadlessStandalone = InPrivateNamespaces<StandaloneCase>;

TEST_P (HeadlessStandalone, SaysThereIsNoDisplayAndEnds)
{
    DisplayZeroServer server;
    ASSERT_EQ (server.failure(), "");

    // A home of its own, inside the private tmpfs: whatever it would write goes with the test.
    const std::string home = "/tmp/.X11-unix/home";
    ::mkdir (home.c_str(), 0700);
    const std::string output = home + "/stdout.txt", errors = home + "/stderr.txt";

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0 && std::strncmp (*e, "XDG_CONFIG_HOME=", 16) != 0)
            environment.emplace_back (*e);

    environment.push_back ("HOME=" + home);
    environment.push_back ("XDG_CONFIG_HOME=" + home + "/.config");
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const auto path = builtFile ("TZ48_STANDALONE_PATH", TZ48_STANDALONE_PATH);
    const char* const program = path.c_str();
    const int out = ::open (output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = ::open (errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char* const arguments[] = { program, nullptr };
    const pid_t child = ::fork();

    if (child == 0)
    {
        ::dup2 (out, 1);
        ::dup2 (err, 2);
        ::execve (program, const_cast<char* const*> (arguments), envp.data());
        ::_exit (127);
    }

    ::close (out);
    ::close (err);
    ASSERT_GT (child, 0);

    int status = 0;

    if (! waitForExit (child, 60, status))
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        FAIL() << "the application was still running after 60 s: it took the server at :0 for its display";
    }

    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    EXPECT_EQ (WEXITSTATUS (status), 1);
    EXPECT_EQ (readWholeFile (errors), "Quillmarsh TZ-48: no display to show the window on (DISPLAY is not set).\n");
    EXPECT_EQ (readWholeFile (output), "");
}

INSTANTIATE_TEST_SUITE_P (Environments, HeadlessStandalone,
                          ::testing::Values (StandaloneCase { "DisplayUnset", false },
                                             StandaloneCase { "DisplayEmpty", true }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
