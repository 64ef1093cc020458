// The built VST3 plug-in's editor as a host opens it: in a window of the host's own, through JUCE's
// VST3 hosting. Needs an X server (ctest runs it on a virtual display of its own).

#include "HostedVst3.h"
#include "Vst3HostCallLog.h"

#include "engines/EngineFactory.h"
#include "tests/MessageLoopWaits.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#if TZ48_VST3_TEST_WITH_X11
 #include "tests/X11WindowManagerAtoms.h"

 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

#if TZ48_VST3_TEST_WITH_XTEST
 #include <X11/extensions/XTest.h>
#endif

#include "editor/Tz48EditorLayout.h"

namespace
{
const juce::String bundlePath { TZ48_VST3_BUNDLE };

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the host's message loop (the plug-in's run loop with it) until `holds()` is true, checking
    every `sliceMs`. */
template <typename Predicate>
::testing::AssertionResult runHostLoopUntil (Predicate&& holds, const char* what, int sliceMs = 20)
{
    return tz48test::serveUntil (holds, [sliceMs] { pumpMessages (sliceMs); }, what);
}

#if TZ48_VST3_TEST_WITH_X11
/** Every seventh pixel of a window in both directions, row by row, as far as it lies on the
    screen; empty when the window cannot be read. */
std::vector<unsigned long> samplePixels (juce::Component& hostWindow)
{
    std::vector<unsigned long> samples;
    auto* peer = hostWindow.getPeer();
    if (peer == nullptr)
        return samples;

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return samples;

    const auto window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        std::fprintf (stderr, "host window 0x%lx not viewable (%d)\n", window, attributes.map_state);
        XCloseDisplay (display);
        return samples;
    }
    // Only the part of the window that lies on the screen can be read back.
    int rootX = 0, rootY = 0;
    ::Window child {};
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &rootX, &rootY, &child);
    const int w = std::min (attributes.width, DisplayWidth (display, DefaultScreen (display)) - std::max (rootX, 0));
    const int h = std::min (attributes.height, DisplayHeight (display, DefaultScreen (display)) - std::max (rootY, 0));
    if (w <= 0 || h <= 0 || rootX < 0 || rootY < 0)
    {
        XCloseDisplay (display);
        return samples;
    }

    if (auto* image = XGetImage (display, window, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
    {
        for (int y = 0; y < h; y += 7)
            for (int x = 0; x < w; x += 7)
                samples.push_back (XGetPixel (image, x, y));
        // TZ48_VST3_EDITOR_DUMP=<prefix> keeps each read-back as <prefix><n>.ppm, to look at.
        static int dumpIndex = 0;
        if (const char* dump = std::getenv ("TZ48_VST3_EDITOR_DUMP"))
            if (FILE* f = std::fopen ((juce::String (dump) + juce::String (dumpIndex++) + ".ppm").toRawUTF8(), "wb"))
            {
                std::fprintf (f, "P6\n%d %d\n255\n", w, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                    {
                        const auto px = XGetPixel (image, x, y);
                        const unsigned char rgb[3] = { (unsigned char) (px >> 16), (unsigned char) (px >> 8), (unsigned char) px };
                        std::fwrite (rgb, 1, 3, f);
                    }
                std::fclose (f);
            }
        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return samples;
}

/** Share of sampled pixels of a window that are not black: the plug-in has painted into it. */
double paintedShare (juce::Component& hostWindow)
{
    const auto samples = samplePixels (hostWindow);
    if (samples.empty())
        return 0.0;
    const auto painted = std::count_if (samples.begin(), samples.end(), [] (unsigned long px) { return px != 0; });
    return (double) painted / (double) samples.size();
}

/** The painted share once the plug-in has painted most of its window: the plug-in repaints from
    its own timer, which a busy machine can delay. */
double waitForPaint (juce::Component& hostWindow)
{
    double share = 0.0;
    (void) runHostLoopUntil ([&] { return (share = paintedShare (hostWindow)) > 0.5; }, "the plug-in to paint its window", 100);
    return share;
}

/** Share of sampled pixels that differ between two read-backs of the same window. */
double changedShare (const std::vector<unsigned long>& before, const std::vector<unsigned long>& after)
{
    if (before.empty() || before.size() != after.size())
        return 0.0;
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += before[i] != after[i] ? 1 : 0;
    return (double) changed / (double) before.size();
}

/** Waits for the plug-in to repaint more than `share` of its window; gives the share seen. */
double waitForRepaint (juce::Component& hostWindow, const std::vector<unsigned long>& before, double share)
{
    double seen = 0.0;
    (void) runHostLoopUntil ([&] { return (seen = changedShare (before, samplePixels (hostWindow))) > share; },
                             "the plug-in to repaint its window", 100);
    return seen;
}

/** Whether the server shows the window (mapped, with every window above it). */
bool viewable (juce::Component& hostWindow)
{
    auto* peer = hostWindow.getPeer();
    Display* display = peer != nullptr ? XOpenDisplay (nullptr) : nullptr;
    if (display == nullptr)
        return false;

    XWindowAttributes attributes {};
    const bool shown = XGetWindowAttributes (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes) != 0
                    && attributes.map_state == IsViewable;
    XCloseDisplay (display);
    return shown;
}
#endif

#if TZ48_VST3_TEST_WITH_XTEST
/** A left click at a point of a window, through the X server's test extension, as a user makes it. */
void clickAt (juce::Component& hostWindow, juce::Point<int> point)
{
    auto* peer = hostWindow.getPeer();
    Display* display = XOpenDisplay (nullptr);
    if (peer == nullptr || display == nullptr)
    {
        if (display != nullptr)
            XCloseDisplay (display);
        ADD_FAILURE() << "no window to click";
        return;
    }

    int rootX = 0, rootY = 0;
    ::Window child {};
    XTranslateCoordinates (display, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), DefaultRootWindow (display),
                           point.x, point.y, &rootX, &rootY, &child);
    XTestFakeMotionEvent (display, -1, rootX, rootY, CurrentTime);
    XSync (display, False);
    EXPECT_TRUE (tz48test::deliverPostedMessages());
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XSync (display, False);
    EXPECT_TRUE (tz48test::deliverPostedMessages());
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
    XCloseDisplay (display);
}
#endif

/** The bundle's plug-in, made as a host makes it and prepared at 48 kHz; null when it cannot be
    made (the failure says why). */
std::unique_ptr<juce::AudioPluginInstance> createPrepared()
{
    const auto description = tz48test::hostedVst3::describe (bundlePath);
    EXPECT_NE (description, nullptr) << bundlePath;
    if (description == nullptr)
        return {};

    juce::String error;
    auto plugin = tz48test::hostedVst3::create (*description, 48000.0, 512, error);
    EXPECT_NE (plugin, nullptr) << error;
    if (plugin != nullptr)
        plugin->prepareToPlay (48000.0, 512);
    return plugin;
}

/** Adds a host's window around the plug-in's editor and shows it. */
void showOnDesktop (juce::AudioProcessorEditor& editor)
{
    editor.setOpaque (true);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
#if TZ48_VST3_TEST_WITH_X11
    EXPECT_TRUE (runHostLoopUntil ([&editor] { return viewable (editor); }, "the host window to show"));
#endif
    EXPECT_TRUE (tz48test::deliverPostedMessages());
}

/** Takes the editor down as a host does: its window hidden, the plug-in's view removed, then gone.
    No messages are dispatched after the host window is gone: JUCE 7's embedding component can
    still have an X event handler queued for itself then. */
void closeEditor (std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    editor->setVisible (false);
#if TZ48_VST3_TEST_WITH_X11
    EXPECT_TRUE (runHostLoopUntil ([&editor] { return ! viewable (*editor); }, "the host window to go out of view"));
#endif
    EXPECT_TRUE (tz48test::deliverPostedMessages());
    editor->removeFromDesktop();
    editor.reset();
}
} // namespace

TEST (Vst3Editor, OpensThePanelInAHostWindowAndFollowsTheHostsSize)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

#if TZ48_VST3_TEST_WITH_X11
    tz48test::internWindowManagerAtoms();
    static int xErrors = 0;
    xErrors = 0;
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) {
        ++xErrors;
        return 0;
    });
#endif

    auto plugin = createPrepared();
    ASSERT_NE (plugin, nullptr);

    ASSERT_TRUE (plugin->hasEditor());

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // The panel's own size when opened, not a generic list of controls.
        EXPECT_EQ (editor->getWidth(), 1161);
        EXPECT_EQ (editor->getHeight(), 774);

        showOnDesktop (*editor);

        // Audio runs while the editor is open; the panel's timer repaints it.
        juce::AudioBuffer<float> buffer (std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            for (int i = 0; i < 512; ++i)
                buffer.setSample (0, i, 0.3f * std::sin (0.03f * (float) (b * 512 + i)));
            plugin->processBlock (buffer, midi);
            pumpMessages (10);
        }

#if TZ48_VST3_TEST_WITH_X11
        EXPECT_GT (waitForPaint (*editor), 0.5);
#endif

        // The host resizes its window; the plug-in's view takes any size it is given.
        for (const auto& [w, h] : { std::pair { 1320, 880 }, std::pair { 660, 440 }, std::pair { 2640, 1760 } })
        {
            editor->setSize (w, h);
            EXPECT_TRUE (tz48test::deliverPostedMessages());
            EXPECT_EQ (editor->getWidth(), w);
            EXPECT_EQ (editor->getHeight(), h);
        }

#if TZ48_VST3_TEST_WITH_X11
        EXPECT_GT (waitForPaint (*editor), 0.5);
#endif

        // Closing: the host hides its window and lets the plug-in take its view down first.
        closeEditor (editor);
    }

    plugin->releaseResources();
    plugin.reset();

#if TZ48_VST3_TEST_WITH_X11
    // A virtual server without a window manager makes JUCE's embedding ask about windows that are
    // already gone; those answers are X errors, not failures of the plug-in.
    XSetErrorHandler (previousHandler);
    std::printf ("X errors while the editor was open: %d\n", xErrors);
#endif
}

TEST (Vst3Editor, CallsIntoTheHostStayOnItsThreadWhileTheEditorIsOpen)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

#if TZ48_VST3_TEST_WITH_X11
    tz48test::internWindowManagerAtoms();
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
#endif

    tz48test::HostCallLog log;
    log.watchAssertions();

    auto plugin = createPrepared();
    ASSERT_NE (plugin, nullptr);
    log.watch (*plugin);

    const auto parameter = [&] (const juce::String& name) -> juce::AudioProcessorParameter*
    {
        for (auto* param : plugin->getParameters())
            if (param->getName (256) == name)
                return param;
        return nullptr;
    };
    ASSERT_NE (parameter ("Program"), nullptr);
    ASSERT_NE (parameter ("Engine Paradigm"), nullptr);

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        showOnDesktop (*editor);

        // A program chosen by the host, then engine changes that move the latency. With the
        // editor open the host runs the plug-in's event loop, and the new latency reaches it from
        // there without any further call of the host's.
        parameter ("Program")->setValue (20.0f / 39.0f);
        tz48test::playOnAudioThread (*plugin, 512, 4);
        EXPECT_TRUE (tz48test::deliverPostedMessages());

        parameter ("Reference Arena Slot")->setValue (0.0f);
        for (int type : { 14, 0, 12 })
        {
            parameter ("Engine Paradigm")->setValue ((float) type / 14.0f);
            tz48test::playOnAudioThread (*plugin, 512, 4);

            auto engine = quillmarsh::tz48::createEngine ((uint8_t) type);
            quillmarsh::tz48::EngineParams params;
            params.hw = (uint8_t) juce::roundToInt (parameter ("Converter Lineage")->getValue() * 10.0f);
            engine->setParams (params);
            engine->prepare (48000.0, 512);
            const int expected = std::clamp (engine->latencySamples(), 0, 60);

            EXPECT_TRUE (runHostLoopUntil ([&] { return plugin->getLatencySamples() == expected; }, "the new latency"))
                << "engine " << type << ": host has " << plugin->getLatencySamples() << ", expected " << expected;
        }

        closeEditor (editor);
    }

    log.unwatch (*plugin);
    plugin->releaseResources();
    plugin.reset();

#if TZ48_VST3_TEST_WITH_X11
    XSetErrorHandler (previousHandler);
#endif

    const auto offThread = log.callsOffTheHostThread();
    EXPECT_TRUE (offThread.empty()) << offThread.size() << " calls off the host's thread:" << tz48test::firstLines (offThread);
}

#if TZ48_VST3_TEST_WITH_XTEST
namespace
{
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* param : plugin.getParameters())
        if (param->getName (256) == name)
            return param;
    return nullptr;
}

/** The host sets a new hardware profile: the panel's timer moves its colours, which repaints it
    nearly everywhere. Gives the share of the window repainted. */
double repaintAfterHardwareChange (juce::AudioPluginInstance& plugin, juce::AudioProcessorEditor& editor, int hardware)
{
    const auto before = samplePixels (editor);
    parameterNamed (plugin, "Converter Lineage")->setValue ((float) hardware / 10.0f);
    tz48test::playOnAudioThread (plugin, 512, 2);
    return waitForRepaint (editor, before, 0.3);
}

/** Clicks the Arena slot button of `slot` on the panel; true once the host holds that active slot. */
::testing::AssertionResult clickReachesHost (juce::AudioPluginInstance& plugin, juce::AudioProcessorEditor& editor, int slot)
{
    auto* activeSlot = parameterNamed (plugin, "Active Arena Slot");
    const float scale = (float) editor.getWidth() / 1320.0f;
    clickAt (editor, tz48layout::toRectangle (tz48layout::slotBox (slot)).toFloat().getCentre()
                         .transformedBy (juce::AffineTransform::scale (scale)).roundToInt());

    return runHostLoopUntil ([&] { return std::abs (activeSlot->getValue() - (float) slot / 3.0f) < 0.01f; },
                             "the host to hold the slot clicked");
}
} // namespace

TEST (Vst3Editor, EditorsSharingTheHostsRunLoopKeepWorkingWhenOneCloses)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";

    tz48test::internWindowManagerAtoms();
    const auto previousHandler = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    // Two instances of the plug-in; JUCE's hosting hands every editor the same run loop, as Ardour does.
    auto first = createPrepared();
    auto second = createPrepared();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    ASSERT_NE (parameterNamed (*first, "Active Arena Slot"), nullptr);
    ASSERT_NE (parameterNamed (*first, "Converter Lineage"), nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> a (first->createEditorIfNeeded());
    std::unique_ptr<juce::AudioProcessorEditor> b (second->createEditorIfNeeded());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    a->setTopLeftPosition (0, 0);
    b->setTopLeftPosition (a->getWidth() + 20, 0);
    showOnDesktop (*a);
    showOnDesktop (*b);
    EXPECT_GT (waitForPaint (*a), 0.5);
    EXPECT_GT (waitForPaint (*b), 0.5);
    EXPECT_GT (repaintAfterHardwareChange (*second, *b, 6), 0.3);

    // The second editor goes; the first keeps its timer, its painting and its input.
    closeEditor (b);
    EXPECT_GT (repaintAfterHardwareChange (*first, *a, 8), 0.3) << "the remaining editor stopped painting";
    EXPECT_TRUE (clickReachesHost (*first, *a, 2)) << "a click on the remaining editor never reached the host";

    // The last editor goes, and a new one works from the start.
    closeEditor (a);
    b.reset (second->createEditorIfNeeded());
    ASSERT_NE (b, nullptr);
    showOnDesktop (*b);
    EXPECT_GT (waitForPaint (*b), 0.5);
    EXPECT_GT (repaintAfterHardwareChange (*second, *b, 3), 0.3);
    EXPECT_TRUE (clickReachesHost (*second, *b, 3));
    closeEditor (b);

    for (auto* plugin : { first.get(), second.get() })
        plugin->releaseResources();
    first.reset();
    second.reset();

    XSetErrorHandler (previousHandler);
}
#endif
