// A panel that nothing of can be seen does no display work and paints nothing, and the processor
// rests the reference engines that run for its displays; back in view, the first tick brings the
// whole panel up to date. Windows are real windows on the test's X server.

#include "EditorTestSupport.h"

#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48PanelVisibility.h"
#include "tests/MessageLoopWaits.h"
#include "tests/X11WindowManagerAtoms.h"
#include "tests/X11WindowManagerChurn.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tz48test
{
namespace
{
/** Lies over the whole panel and counts its paints: any part of the panel painted paints it too. */
struct PaintProbe final : juce::Component
{
    PaintProbe()
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (false);
    }

    void paint (juce::Graphics&) override { ++paints; }

    int paints = 0;
};

/** A window of a host's own that the editor's window is embedded in, as a plug-in host holds it. */
struct HostWindow final : juce::Component
{
    HostWindow()
    {
        setOpaque (true);
        setBounds (0, 0, Tz48AudioProcessorEditor::openWidth, Tz48AudioProcessorEditor::openHeight);
        addToDesktop (0);
        setVisible (true);
    }

    ~HostWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

/** How long a hidden panel is given to paint, which it must not do. */
constexpr int unseenPaintMs = 150;

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Ways a panel stops being seen, each with the way back. */
struct HidingCase
{
    const char* name;
    std::function<void (HostWindow&, Tz48AudioProcessorEditor&)> hide, show;
};

const HidingCase hidingCases[] = {
    // The host closes its plug-in window by hiding it: the plug-in's own window stays mapped, inside
    // an unmapped one it never hears of.
    { "host window hidden",
      [] (HostWindow& host, Tz48AudioProcessorEditor&) { host.setVisible (false); },
      [] (HostWindow& host, Tz48AudioProcessorEditor&) { host.setVisible (true); } },
    // A wrapper hides the editor itself and keeps its window.
    { "editor hidden in its window",
      [] (HostWindow&, Tz48AudioProcessorEditor& e) { e.setVisible (false); },
      [] (HostWindow&, Tz48AudioProcessorEditor& e) { e.setVisible (true); } },
};

class PanelVisibility : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        internWindowManagerAtoms();
        host = std::make_unique<HostWindow>();
        auto& e = openEditor();
        e.addToDesktop (0, host->getPeer()->getNativeHandle());
        e.setVisible (true);
        probe = std::make_unique<PaintProbe>();
        A::content (e)->addAndMakeVisible (*probe);
        probe->setBounds (A::content (e)->getLocalBounds());
        ASSERT_TRUE (runMessagesUntil ([this] { return probe->paints > 0 && ! tz48PanelHidden (*editor); }, "the panel to show"));
    }

    void TearDown() override
    {
        probe.reset();
        if (editor != nullptr)
            editor->removeFromDesktop();
        EditorTest::TearDown();
        host.reset();
    }

    /** Ticks with audio blocks between them. */
    void tickWithAudio (int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            runBlocks (2);
            tick();
        }
    }

    /** Ticks in view, and waits until the window system has painted what they asked for. */
    void tickInView (int ticks)
    {
        const int paintsBefore = probe->paints;
        tickWithAudio (ticks);
        EXPECT_TRUE (paintedSince (paintsBefore));
    }

    /** Ticks while the panel is hidden, and gives the window system time to paint, as it must not. */
    void tickHidden (int ticks)
    {
        tickWithAudio (ticks);
        pump (unseenPaintMs);
    }

    ::testing::AssertionResult paintedSince (int paints)
    {
        return runMessagesUntil ([this, paints] { return probe->paints > paints; }, "the panel to paint");
    }

    ::testing::AssertionResult hiddenIs (bool hidden)
    {
        return runMessagesUntil ([this, hidden] { return tz48PanelHidden (*editor) == hidden; },
                                 hidden ? "the panel to be hidden" : "the panel to be in view");
    }

    bool referenceResting()
    {
        runBlocks (1);
        return processor->converter.getRackL().isReferenceParked();
    }

    std::unique_ptr<HostWindow> host;
    std::unique_ptr<PaintProbe> probe;
};

TEST_F (PanelVisibility, AHiddenPanelDoesNothingAndComesBackUpToDate)
{
    auto& e = *editor;
    editor->stopTimer(); // ticks come from the test
    ASSERT_NE (processor->getActiveSlot(), processor->getRefSlot());

    int hardware = 6;
    for (const auto& c : hidingCases)
    {
        SCOPED_TRACE (c.name);
        ++hardware;
        hostSets ("tz48_active_slot", 0.0f);
        tickInView (3);
        ASSERT_FALSE (tz48PanelHidden (e));
        EXPECT_TRUE (processor->editorWatch.anyShown());
        EXPECT_FALSE (referenceResting());

        // In view, every tick feeds the displays and they paint.
        const int paintsInView = probe->paints;
        tickInView (3);
        EXPECT_GT (probe->paints, paintsInView);

        c.hide (*host, e);
        EXPECT_TRUE (hiddenIs (true));

        const auto frameWhenHidden = A::mainCrt (e)->getFrame();
        const int paintsWhenHidden = probe->paints;
        hostSets ("tz48_active_slot", 2.0f);
        hostSets ("tz48_hardware", (float) hardware);
        tickHidden (4);

        EXPECT_EQ (probe->paints, paintsWhenHidden);
        EXPECT_TRUE (A::mainCrt (e)->getFrame() == frameWhenHidden) << "the displays took new data";
        EXPECT_TRUE (A::slotButtons (e)[0].getToggleState()) << "a control followed the processor";
        EXPECT_NE (A::hardwareIndex (e), hardware);
        EXPECT_FALSE (processor->editorWatch.anyShown());
        EXPECT_TRUE (referenceResting());

        c.show (*host, e);
        EXPECT_TRUE (hiddenIs (false));

        // The first tick in view brings controls and displays up to date and paints the panel.
        const int paintsBack = probe->paints;
        tick();
        EXPECT_TRUE (A::slotButtons (e)[2].getToggleState());
        EXPECT_FALSE (A::slotButtons (e)[0].getToggleState());
        EXPECT_EQ (A::hardwareIndex (e), hardware);
        EXPECT_FALSE (A::mainCrt (e)->getFrame() == frameWhenHidden);
        EXPECT_TRUE (processor->editorWatch.anyShown());
        EXPECT_FALSE (referenceResting());
        EXPECT_TRUE (paintedSince (paintsBack));

        tick (10); // the palette morph ends before the next case
    }
}

TEST_F (PanelVisibility, APanelWhoseWindowAHostDestroyedIsHiddenAndCostsTheHostNoXError)
{
    // A window of a host's own, on the host's connection, and the host's X error handler.
    HostXErrorHandler hostHandler;
    Display* hostConnection = XOpenDisplay (nullptr);
    ASSERT_NE (hostConnection, nullptr);
    hostHandler.trust (hostConnection);
    const auto parent = XCreateSimpleWindow (hostConnection, DefaultRootWindow (hostConnection), 0, 0,
                                             Tz48AudioProcessorEditor::openWidth, Tz48AudioProcessorEditor::openHeight, 0, 0, 0);
    XMapWindow (hostConnection, parent);
    XSync (hostConnection, False);

    auto& e = *editor;
    editor->stopTimer(); // ticks come from the test
    e.removeFromDesktop();
    e.addToDesktop (0, reinterpret_cast<void*> (static_cast<juce::pointer_sized_uint> (parent)));
    e.setVisible (true);
    ASSERT_TRUE (hiddenIs (false));
    tickInView (2);

    // The host destroys its window, and the panel's with it, before it takes the editor down.
    XDestroyWindow (hostConnection, parent);
    XSync (hostConnection, False);
    EXPECT_TRUE (hiddenIs (true));

    const int paintsWhenGone = probe->paints;
    tickHidden (3);
    EXPECT_EQ (probe->paints, paintsWhenGone);
    EXPECT_FALSE (processor->editorWatch.anyShown());

    e.removeFromDesktop(); // its window goes inside an error trap that syncs
    ASSERT_TRUE (deliverPostedMessages());
    XCloseDisplay (hostConnection);

    const auto errors = hostHandler.pluginErrors();
    EXPECT_TRUE (errors.empty()) << errors.size() << " X errors of the panel's connection reached the host's handler, the first: "
                                 << errors.front();
}

TEST_F (PanelVisibility, TheReferenceRunsWhileAnyEditorIsInView)
{
    editor->stopTimer();

    // A second editor that no window holds counts as in view, as any editor did before.
    std::unique_ptr<juce::AudioProcessorEditor> second (processor->createEditor());
    ASSERT_NE (second, nullptr);

    host->setVisible (false);
    ASSERT_TRUE (hiddenIs (true));
    tick();
    EXPECT_FALSE (referenceResting()) << "the second editor still shows the displays";

    second.reset();
    EXPECT_TRUE (referenceResting());

    // The hidden editor goes: nothing of it is counted any longer, either way.
    probe.reset();
    editor->removeFromDesktop();
    editor.reset();
    EXPECT_TRUE (referenceResting());

    openEditor();
    EXPECT_FALSE (referenceResting());
    editor.reset();
    EXPECT_TRUE (referenceResting());
}
} // namespace
} // namespace tz48test
