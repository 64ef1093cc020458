#pragma once

// Shared by the host tests. The plug-in under test and what to expect of it come from the build
// (tz48_add_clap_host_test); environment variables of the same names override them, e.g. to
// point a test program at another build:
//   TZ48_CLAP_TEST_PATH=/path/Quillmarsh_TZ48.clap TZ48_CLAP_TEST_PARAMS=41 ./tz48_clap_host_tests

#include "ClapTestHost.h"
#include "tests/TestWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace tz48test
{

/** What the plug-in under test should present; fixture = the checks that rely on the fixture
    processor's observable behaviour are enabled. */

struct Expectations
{
    std::string path = TZ48_CLAP_TEST_PATH;
    std::string id = TZ48_CLAP_TEST_ID;
    std::string name = TZ48_CLAP_TEST_NAME;
    uint32_t inputPorts = TZ48_CLAP_TEST_INPUT_PORTS;
    uint32_t outputPorts = TZ48_CLAP_TEST_OUTPUT_PORTS;
    uint32_t params = TZ48_CLAP_TEST_PARAMS;
    bool fixture = TZ48_CLAP_TEST_FIXTURE != 0;

    Expectations()
    {
        const auto text = [] (const char* var, std::string& v) { if (auto* e = std::getenv (var)) v = e; };
        const auto number = [] (const char* var, uint32_t& v) { if (auto* e = std::getenv (var)) v = static_cast<uint32_t> (std::strtoul (e, nullptr, 10)); };
        text ("TZ48_CLAP_TEST_PATH", path);
        text ("TZ48_CLAP_TEST_ID", id);
        text ("TZ48_CLAP_TEST_NAME", name);
        number ("TZ48_CLAP_TEST_INPUT_PORTS", inputPorts);
        number ("TZ48_CLAP_TEST_OUTPUT_PORTS", outputPorts);
        number ("TZ48_CLAP_TEST_PARAMS", params);

        if (auto* e = std::getenv ("TZ48_CLAP_TEST_FIXTURE"))
            fixture = std::strcmp (e, "0") != 0;
    }
};

inline const Expectations& expect()
{
    static const Expectations e;
    return e;
}

// The product's identity and bus names; the fixture carries the same apart from id and name.
inline const char* const productFeatures[] = { "audio-effect", "filter", "distortion", "bitcrusher", "stereo" };
inline const char* const outputBusNames[] = { "Output", "Ch 1 Direct [SSM]", "Ch 2 Direct [SSM]", "Ch 3 Direct [Dark]",
                                       "Ch 4 Direct [Dark]", "Ch 5 Direct [Warm]", "Ch 6 Direct [Warm]",
                                       "Ch 7 Direct [Raw]", "Ch 8 Direct [Choke]" };

inline clap_id fnv1a (const char* text)
{
    uint32_t h = 2166136261u;

    for (; *text != 0; ++text)
    {
        h ^= static_cast<uint8_t> (*text);
        h *= 16777619u;
    }

    return h;
}

inline const clap_event_param_value_t* asParamValue (const clap_event_header_t& h)
{
    return h.type == CLAP_EVENT_PARAM_VALUE ? reinterpret_cast<const clap_event_param_value_t*> (&h) : nullptr;
}

/** Serves the host's main thread (the plug-in's timers and its callback requests) every couple of
    milliseconds until `holds()` is true. */
template <typename Predicate>
::testing::AssertionResult pumpMainThreadUntil (TestHost& host, const clap_plugin_t* plugin, Predicate&& holds, const char* what)
{
    return serveUntil (holds,
                       [&] {
                           host.pumpMainThread (plugin);
                           std::this_thread::sleep_for (std::chrono::milliseconds (2));
                       },
                       what);
}

/** True when the test program was given an X display (the private one of the display tests). */
inline bool programHasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != '\0';
}

/** The editor as every host with an X display is offered it: embedded in an X11 window, nothing
    else. A host without a display is offered no window API at all. */
inline void expectEmbeddedX11EditorOffered (const clap_plugin_gui_t& gui, const clap_plugin_t* p)
{
    if (! programHasDisplay())
    {
        const char* api = nullptr;
        bool floating = false;
        EXPECT_FALSE (gui.is_api_supported (p, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui.get_preferred_api (p, &api, &floating));
        EXPECT_FALSE (gui.create (p, CLAP_WINDOW_API_X11, false));
        return;
    }

    EXPECT_TRUE (gui.is_api_supported (p, CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE (gui.is_api_supported (p, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui.is_api_supported (p, CLAP_WINDOW_API_WAYLAND, false));

    const char* api = nullptr;
    bool floating = true;
    EXPECT_TRUE (gui.get_preferred_api (p, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui.create (p, CLAP_WINDOW_API_X11, true));
}

//==============================================================================
/** The test suite: one loaded module per test program, a fresh host per test, and a check that
    the plug-in never called the host from a thread the call is not allowed on. */
class ClapHost : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        module = std::make_unique<ClapModule>();
        std::string error;
        loaded = module->load (expect().path, error);
        loadError = error;
    }

    static void TearDownTestSuite()
    {
        module.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (loaded) << expect().path << ": " << loadError;
    }

    void TearDown() override
    {
        EXPECT_EQ (host.threadViolations.load(), 0) << "host called from a thread it may not be called on";
        EXPECT_EQ (host.callsFromInsideHostCalls.load(), 0) << "host called back from inside its own state.save";
    }

    std::unique_ptr<PluginRig> makeRig (TestHost& h)
    {
        auto rig = std::make_unique<PluginRig> (*module, h, expect().id);
        return rig->valid() ? std::move (rig) : nullptr;
    }

    std::unique_ptr<PluginRig> makeRig() { return makeRig (host); }

    const clap_plugin_params_t* paramsOf (const PluginRig& rig) const
    {
        return rig.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
    }

    static inline std::unique_ptr<ClapModule> module;
    static inline bool loaded = false;
    static inline std::string loadError;
    TestHost host;
};

} // namespace tz48test
