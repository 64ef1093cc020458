#pragma once

// Shared by the action, key and drop tests: what the host hears from the processor, clicks and
// confirmation answers delivered through the message loop, and a folder of small files written by
// the test.

#include "EditorTestSupport.h"
#include "SampleImportTestHelpers.h"
#include "tests/MessageLoopWaits.h"

#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace tz48test
{
/** What a host sees: parameter changes with the gesture state at that moment, gestures, and notices
    that state outside the parameters changed. */
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (Tz48AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changed.push_back (index);
        if (openGestures[index] <= 0)
            withoutGesture.push_back (paramId (index));
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateNotices;
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++openGestures[index];
        ++gestures;
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { --openGestures[index]; }

    std::string paramId (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID.toStdString();
        return std::to_string (index);
    }

    bool changedParameter (const char* id) const
    {
        for (int index : changed)
            if (paramId (index) == id)
                return true;
        return false;
    }

    bool allGesturesClosed() const
    {
        for (const auto& [index, open] : openGestures)
            if (open != 0)
                return false;
        return true;
    }

    void clear()
    {
        changed.clear();
        withoutGesture.clear();
        gestures = 0;
        stateNotices = 0;
    }

    Tz48AudioProcessor& processor;
    std::vector<int> changed;
    std::vector<std::string> withoutGesture;
    std::map<int, int> openGestures;
    int gestures = 0;
    int stateNotices = 0;
};

/** A virtual display without a window manager lacks the window-manager atoms that dialog windows
    set; a plug-in inside a host gets the host's X error handler, a test program only Xlib's default
    one, which ends the process. Dialog tests keep running with a handler that ignores the error. */
inline void ignoreXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);
    if (void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
    {
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
        dlclose (x11);
    }
}

/** The confirmation window now open, or null. */
inline juce::AlertWindow* openConfirmation()
{
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* window = dynamic_cast<juce::AlertWindow*> (manager->getModalComponent (i)))
            return window;
    return nullptr;
}

/** Answers the open confirmation as the user would with its OK (true) or Cancel (false) button. */
inline bool answerConfirmation (bool ok)
{
    auto* window = openConfirmation();
    if (window == nullptr)
        return false;
    window->exitModalState (ok ? 1 : 0);
    EXPECT_TRUE (deliverPostedMessages()) << "the answer to the confirmation";
    return true;
}

/** A temporary folder for the files a test writes; removed with everything in it. */
struct ScratchFolder
{
    ScratchFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tz48-editor-files", ""))
    {
        folder.createDirectory();
    }
    ~ScratchFolder() { folder.deleteRecursively(); }

    /** A mono 16-bit WAV of a decaying tone, long enough for a pad. */
    juce::File wav (const juce::String& name, int frames = 9600, float frequency = 0.05f) const
    {
        std::vector<float> samples ((size_t) frames);
        for (int i = 0; i < frames; ++i)
            samples[(size_t) i] = 0.6f * std::exp (-3.0f * (float) i / (float) frames) * std::sin (frequency * (float) i);
        const auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        WavFixture().write (file, samples);
        return file;
    }

    juce::File text (const juce::String& name, const juce::String& content) const
    {
        const auto file = folder.getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (content);
        return file;
    }

    juce::File folder;
};

/** The editor opened on a prepared processor, with the host's view recorded. */
class EditorActionTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
        ignoreXErrors();
        tick();
        host = std::make_unique<HostRecorder> (*processor);
    }

    void TearDown() override
    {
        while (answerConfirmation (false)) {}
        host.reset();
        EditorTest::TearDown();
    }

    /** A click as the user makes it: the button posts it and the message loop delivers it. */
    void click (juce::Button& button)
    {
        button.triggerClick();
        EXPECT_TRUE (deliverPostedMessages()) << "the click on " << button.getButtonText();
    }

    /** Waits until the notices of earlier state changes have all reached the host, so the next
        change is reported at once. */
    void waitForStateNoticesToSettle()
    {
        EXPECT_TRUE (runMessagesUntil ([this] { return ! Tz48ProcessorTestAccess::stateChangeNoticeRunning (*processor); },
                                       "the burst of state change notices to end"));
    }

    juce::String status() { return A::statusText (*editor); }
    int view() { return A::crtView (*editor); }
    float param (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    std::unique_ptr<HostRecorder> host;
};
} // namespace tz48test
