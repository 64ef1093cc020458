#pragma once

// A VST3 host made of the SDK's interfaces alone, without JUCE's hosting in between. It loads the
// bundle's module, sets up the component and its controller as a DAW does, plays audio on a thread
// of its own and keeps two sets of values per control, the way a DAW keeps them:
//   - its controls (what automation lanes, control surfaces and the saved controls start from):
//     set by the host itself, by the plug-in's performEdit, and by restartComponent with
//     kParamValuesChanged, after which the host reads every value back and takes the ones that
//     differ from its shadow;
//   - its shadow of the plug-in's values (what it saves as the plug-in's own): also fed by the
//     output parameter changes of the audio calls, which the host hands back to the controller on
//     its thread without touching its controls.
// On Linux it can open the plug-in's editor in an X window of its own and run the plug-in's event
// loop on its thread through the IRunLoop it hands the editor, as a DAW's user interface does; the
// plug-in then runs its message loop on the host's thread.

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wunused-parameter", "-Wnon-virtual-dtor", "-Wshadow", "-Wextra")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#if TZ48_VST3_TEST_WITH_X11
 #include <X11/Xlib.h>
#endif

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tz48test::plainvst3
{

using namespace Steinberg;

/** Interfaces implemented by objects the test owns: COM reference counts are kept but never free anything. */
template <typename... Interfaces>
struct Owned : Interfaces...
{
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }
    std::atomic<uint32> refs { 1 };
};

/** queryInterface of an object with one interface. */
template <typename Interface>
tresult answer (const TUID asked, void** obj, Interface* object)
{
    if (FUnknownPrivate::iidEqual (asked, Interface::iid) || FUnknownPrivate::iidEqual (asked, FUnknown::iid))
    {
        object->addRef();
        *obj = object;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (Interface::iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

//==============================================================================
/** The bundle's module, loaded and entered for the lifetime of the object. */
class Module
{
public:
    explicit Module (const juce::String& bundlePath)
    {
        // The binary sits in the bundle's folder for its architecture: Contents/<machine>-linux/<name>.so.
        const juce::File bundle (bundlePath);
        const auto folders = bundle.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false, "*-linux");
        if (folders.isEmpty())
            return;
        const auto binary = folders.getFirst().getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using Entry = bool (*) (void*);
        using Exit = bool (*)();
        using GetFactory = IPluginFactory* (PLUGIN_API*)();
        auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        moduleExit = reinterpret_cast<Exit> (dlsym (handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
        if (entry == nullptr || moduleExit == nullptr || getFactory == nullptr || ! entry (handle))
            return;
        entered = true;
        factory = getFactory();
    }

    ~Module()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            moduleExit();
        if (handle != nullptr)
            dlclose (handle);
    }

    IPluginFactory* getFactory() const { return factory; }

private:
    void* handle = nullptr;
    bool (*moduleExit)() = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Module)
};

//==============================================================================
/** A stream in memory, for states. */
class Stream final : public Owned<IBStream>
{
public:
    Stream() = default;
    explicit Stream (std::vector<char> d) : data (std::move (d)) {}

    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        return answer<IBStream> (asked, obj, this);
    }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<int64> (numBytes, (int64) data.size() - position);
        if (n > 0)
            std::memcpy (buffer, data.data() + position, (size_t) n);
        position += std::max (n, 0);
        if (numBytesRead != nullptr)
            *numBytesRead = std::max (n, 0);
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if ((size_t) position + (size_t) numBytes > data.size())
            data.resize ((size_t) position + (size_t) numBytes);
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();
        position = std::clamp<int64> (base + pos, 0, (int64) data.size());
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    const std::vector<char>& bytes() const { return data; }

private:
    std::vector<char> data;
    int64 position = 0;
};

//==============================================================================
/** One parameter's points of one audio call. */
class ValueQueue final : public Owned<Vst::IParamValueQueue>
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        return answer<Vst::IParamValueQueue> (asked, obj, this);
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) count; }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || (size_t) index >= count)
            return kResultFalse;
        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        if (count == points.size())
            return kResultFalse;
        points[count] = { sampleOffset, value };
        index = (int32) count++;
        return kResultOk;
    }

    Vst::ParamID id = 0;
    size_t count = 0;
    std::array<std::pair<int32, Vst::ParamValue>, 16> points {};
};

/** The parameter changes of one audio call, one queue per parameter; nothing is allocated while playing. */
class ParameterChanges final : public Owned<Vst::IParameterChanges>
{
public:
    explicit ParameterChanges (size_t capacity) : queues (capacity) {}

    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        return answer<Vst::IParameterChanges> (asked, obj, this);
    }

    int32 PLUGIN_API getParameterCount() override { return (int32) used; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && (size_t) index < used ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < used; ++i)
            if (queues[i].id == id)
            {
                index = (int32) i;
                return &queues[i];
            }
        if (used == queues.size())
            return nullptr;
        queues[used].id = id;
        queues[used].count = 0;
        index = (int32) used;
        return &queues[used++];
    }

    void clear() { used = 0; }

private:
    std::vector<ValueQueue> queues;
    size_t used = 0;
};

//==============================================================================
/** The host's application object: its name; it makes no objects for the plug-in. */
class Application final : public Owned<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        return answer<Vst::IHostApplication> (asked, obj, this);
    }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "TZ48 plain test host";
        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = (Vst::TChar) text[i];
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

#if TZ48_VST3_TEST_WITH_X11
//==============================================================================
/** The frame of the host's editor window and the event loop the host runs for the plug-in on its
    own thread: the file descriptors and timers the plug-in registers are served by dispatch(). */
class Frame final : public Owned<IPlugFrame, Linux::IRunLoop>
{
public:
    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (asked, Linux::IRunLoop::iid))
        {
            addRef();
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (asked, IPlugFrame::iid) || FUnknownPrivate::iidEqual (asked, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        if (display != nullptr && window != 0)
            XResizeWindow (display, window, (unsigned) std::max (1, newSize->getWidth()), (unsigned) std::max (1, newSize->getHeight()));
        view->onSize (newSize);
        return kResultTrue;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(), [handler] (const auto& h) { return h.first == handler; }),
                        handlers.end());
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr || milliseconds == 0)
            return kInvalidArgument;
        timers.push_back ({ handler, std::chrono::milliseconds (milliseconds), Clock::now() });
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t.handler == handler; }),
                      timers.end());
        return kResultTrue;
    }

    /** Serves the plug-in's descriptors and timers on the calling thread for about `milliseconds`. */
    void dispatch (int milliseconds)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (milliseconds);
        do
        {
            std::vector<pollfd> fds;
            for (const auto& h : handlers)
                fds.push_back ({ h.second, POLLIN, 0 });
            if (! fds.empty())
                poll (fds.data(), (nfds_t) fds.size(), 5);
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            for (const auto& fd : fds)
                if ((fd.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    for (const auto& h : std::vector<std::pair<Linux::IEventHandler*, int>> (handlers))
                        if (h.second == fd.fd && isRegistered (h.first, fd.fd))
                            h.first->onFDIsSet (fd.fd);

            for (size_t i = 0; i < timers.size(); ++i)
                if (Clock::now() - timers[i].last >= timers[i].interval)
                {
                    timers[i].last = Clock::now();
                    timers[i].handler->onTimer();
                }
        }
        while (Clock::now() < end);
    }

    Display* display = nullptr;
    ::Window window = 0;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; Clock::time_point last; };

    bool isRegistered (Linux::IEventHandler* handler, int fd) const
    {
        return std::any_of (handlers.begin(), handlers.end(), [&] (const auto& h) { return h.first == handler && h.second == fd; });
    }

    std::vector<std::pair<Linux::IEventHandler*, int>> handlers;
    std::vector<Timer> timers;
};
#endif

//==============================================================================
/** One instance of the plug-in in the host: component, controller, the host's component handler
    with its record, audio on a thread of the host's, and optionally the editor. Everything but the
    audio runs on the thread that made the instance (the host's user-interface thread). */
class Instance final : private Owned<Vst::IComponentHandler>
{
public:
    struct Control
    {
        Vst::ParamID id;
        std::string title;
        int32 stepCount;
    };

    static constexpr double sampleRate = 48000.0;
    static constexpr int32 blockSize = 512;

    /** With withMainAudio, the host switches the main input and output buses on before it
        activates the component, as a DAW does for the audio it routes through the plug-in;
        otherwise the plug-in sees its audio buses as the host left them (off). */
    Instance (IPluginFactory& factory, Vst::IHostApplication& application, bool withMainAudio = false)
        : hostThread (std::this_thread::get_id())
    {
        for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
        {
            PClassInfo info;
            if (factory.getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            {
                void* obj = nullptr;
                if (factory.createInstance (info.cid, Vst::IComponent::iid, &obj) == kResultOk)
                    component = static_cast<Vst::IComponent*> (obj);
            }
        }
        if (component == nullptr || component->initialize (&application) != kResultOk)
            return;

        TUID controllerClass;
        void* obj = nullptr;
        if (component->getControllerClassId (controllerClass) != kResultOk
            || factory.createInstance (controllerClass, Vst::IEditController::iid, &obj) != kResultOk)
            return;
        controller = static_cast<Vst::IEditController*> (obj);
        if (controller->initialize (&application) != kResultOk)
            return;

        componentPoint = queryFrom<Vst::IConnectionPoint> (component);
        controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);
        if (componentPoint == nullptr || controllerPoint == nullptr)
            return;
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        controller->setComponentHandler (this);

        // The controller follows the component's state, as a host sets it up.
        {
            Stream state;
            component->getState (&state);
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) != kResultOk)
                continue;
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                programId = info.id;
                programSteps = info.stepCount;
            }
            else if ((info.flags & Vst::ParameterInfo::kCanAutomate) != 0)
            {
                std::string title;
                for (int c = 0; c < 128 && info.title[c] != 0; ++c)
                    title += (char) info.title[c];
                controls.push_back ({ info.id, title, info.stepCount });
            }
        }
        for (const auto& c : controls)
            controlValues[c.id] = shadow[c.id] = controller->getParamNormalized (c.id);

        processor = queryFrom<Vst::IAudioProcessor> (component);
        if (processor == nullptr)
            return;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        if (processor->setupProcessing (setup) != kResultOk)
            return;
        for (auto direction : { Vst::kInput, Vst::kOutput })
        {
            auto& buses = direction == Vst::kInput ? inputBuses : outputBuses;
            for (int32 b = 0; b < component->getBusCount (Vst::kAudio, direction); ++b)
            {
                Vst::SpeakerArrangement arrangement = 0;
                processor->getBusArrangement (direction, b, arrangement);
                buses.emplace_back (Vst::SpeakerArr::getChannelCount (arrangement));
            }
        }
        if (withMainAudio)
            for (auto direction : { Vst::kInput, Vst::kOutput })
                if (component->getBusCount (Vst::kAudio, direction) > 0)
                    component->activateBus (Vst::kAudio, direction, 0, true);
        component->setActive (true);
        processor->setProcessing (true);
        ready = true;
    }

    ~Instance()
    {
#if TZ48_VST3_TEST_WITH_X11
        closeEditor();
#endif
        if (processor != nullptr)
        {
            if (ready)
            {
                processor->setProcessing (false);
                component->setActive (false);
            }
            processor->release();
        }
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controllerPoint != nullptr)
            controllerPoint->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    bool isReady() const { return ready; }
    const std::vector<Control>& getControls() const { return controls; }
    int32 getProgramSteps() const { return programSteps; }
    Vst::IEditController& getController() { return *controller; }

    /** The host sets a control as its user does: the controller at once, the processor with the
        next audio call, and the host's control and shadow take the value. */
    void hostSets (Vst::ParamID id, double value)
    {
        queueForNextAudioCall (id, value);
        controller->setParamNormalized (id, value);
        controlValues[id] = shadow[id] = value;
    }

    /** Selects a program through the program-change parameter, as a DAW's preset box does. */
    void chooseProgram (int program)
    {
        const double value = programSteps > 0 ? (double) program / (double) programSteps : 0.0;
        queueForNextAudioCall (programId, value);
        controller->setParamNormalized (programId, value);
    }

    /** Plays `blocks` audio calls on an audio thread of the host's. */
    void play (int blocks)
    {
        std::thread audio ([this, blocks] { for (int b = 0; b < blocks; ++b) processOneBlock(); });
        audio.join();
    }

    /** What the host does between the user's actions on its own thread: it serves the editor's
        event loop (with an editor open) and hands the values the audio calls brought back to the
        controller, keeping them in its shadow. */
    void idle (int milliseconds)
    {
#if TZ48_VST3_TEST_WITH_X11
        if (view != nullptr)
            frame.dispatch (milliseconds);
        else
#endif
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));

        std::vector<std::pair<Vst::ParamID, double>> arrived;
        {
            const std::lock_guard<std::mutex> lock (audioMutex);
            arrived.swap (fromAudio);
        }
        for (const auto& [id, value] : arrived)
            if (shadow.count (id) != 0 && shadow[id] != value)
            {
                shadow[id] = value;
                controller->setParamNormalized (id, value);
            }
    }

    /** The main output of the last audio call, its channels one after the other. */
    std::vector<float> lastMainOutput()
    {
        const std::lock_guard<std::mutex> lock (audioMutex);
        return mainOutput;
    }

    /** Every control's value read from the controller, as a host does when it saves. */
    std::map<Vst::ParamID, double> readBack()
    {
        std::map<Vst::ParamID, double> values;
        for (const auto& c : controls)
            values[c.id] = controller->getParamNormalized (c.id);
        return values;
    }

    /** The host's controls (see the top of this file). */
    const std::map<Vst::ParamID, double>& controlRecord() const { return controlValues; }

    std::vector<char> saveComponentState()
    {
        Stream state;
        component->getState (&state);
        return state.bytes();
    }

    /** Loads a component state as a host restores a project: the component, then the controller. */
    void loadComponentState (const std::vector<char>& bytes)
    {
        Stream state (bytes);
        component->setState (&state);
        state.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&state);
    }

    /** The host's controls and shadow as a project saved them, restored with the project. */
    void restoreControls (const std::map<Vst::ParamID, double>& saved)
    {
        for (const auto& [id, value] : saved)
            if (controlValues.count (id) != 0)
                controlValues[id] = shadow[id] = value;
    }

    /** Calls of the plug-in into the host that came on another thread than the host's. */
    int callsOffTheHostThread() const { return offThreadCalls.load(); }

#if TZ48_VST3_TEST_WITH_X11
    /** Opens the plug-in's editor in a window of the host's on `display`; false when it cannot. */
    bool openEditor (Display* display)
    {
        view = controller->createView (Vst::ViewType::kEditor);
        if (view == nullptr || view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
            return false;
        ViewRect size;
        view->getSize (&size);
        frame.display = display;
        frame.window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0,
                                            (unsigned) std::max (1, size.getWidth()), (unsigned) std::max (1, size.getHeight()),
                                            0, 0, 0);
        XMapWindow (display, frame.window);
        XSync (display, False);
        view->setFrame (&frame);
        return view->attached ((void*) (uintptr_t) frame.window, kPlatformTypeX11EmbedWindowID) == kResultOk;
    }

    void closeEditor()
    {
        if (view == nullptr)
            return;
        view->removed();
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
        XDestroyWindow (frame.display, frame.window);
        XSync (frame.display, False);
        frame.window = 0;
    }
#endif

private:
    tresult PLUGIN_API queryInterface (const TUID asked, void** obj) override
    {
        return answer<Vst::IComponentHandler> (asked, obj, this);
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override
    {
        noteThread();
        return kResultOk;
    }

    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        noteThread();
        if (controlValues.count (id) != 0)
            controlValues[id] = shadow[id] = value;
        return kResultOk;
    }

    tresult PLUGIN_API endEdit (Vst::ParamID) override
    {
        noteThread();
        return kResultOk;
    }

    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        noteThread();
        if ((flags & Vst::kParamValuesChanged) != 0)
            for (const auto& c : controls)
                if (const double value = controller->getParamNormalized (c.id); value != shadow[c.id])
                {
                    controlValues[c.id] = shadow[c.id] = value;
                    queueForNextAudioCall (c.id, value);
                }
        return kResultOk;
    }

    void noteThread()
    {
        if (std::this_thread::get_id() != hostThread)
            ++offThreadCalls;
    }

    /** The value goes to the processor with the next audio call; a later value of the same
        parameter replaces it. */
    void queueForNextAudioCall (Vst::ParamID id, double value)
    {
        const std::lock_guard<std::mutex> lock (audioMutex);
        toAudio[id] = value;
    }

    void processOneBlock()
    {
        std::vector<std::vector<float>> storage;
        std::vector<std::vector<float*>> pointers;
        std::vector<Vst::AudioBusBuffers> ins (inputBuses.size()), outs (outputBuses.size());
        const auto prepare = [&] (const std::vector<int32>& channels, std::vector<Vst::AudioBusBuffers>& buses, bool tone)
        {
            for (size_t b = 0; b < channels.size(); ++b)
            {
                pointers.emplace_back();
                for (int32 ch = 0; ch < channels[b]; ++ch)
                {
                    storage.emplace_back ((size_t) blockSize, 0.0f);
                    if (tone)
                        for (int32 i = 0; i < blockSize; ++i)
                            storage.back()[(size_t) i] = 0.3f * (float) std::sin (0.03 * (double) (clock + (uint64_t) i));
                    pointers.back().push_back (storage.back().data());
                }
                buses[b].numChannels = channels[b];
                buses[b].channelBuffers32 = pointers.back().data();
            }
        };
        storage.reserve (64);
        pointers.reserve (32);
        prepare (inputBuses, ins, true);
        prepare (outputBuses, outs, false);
        clock += (uint64_t) blockSize;

        inputChanges.clear();
        outputChanges.clear();
        {
            const std::lock_guard<std::mutex> lock (audioMutex);
            for (const auto& [id, value] : toAudio)
            {
                int32 index = 0;
                if (auto* queue = inputChanges.addParameterData (id, index))
                    queue->addPoint (0, value, index);
            }
            toAudio.clear();
        }

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = (int32) ins.size();
        data.numOutputs = (int32) outs.size();
        data.inputs = ins.data();
        data.outputs = outs.data();
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        processor->process (data);

        const std::lock_guard<std::mutex> lock (audioMutex);
        mainOutput.clear();
        if (! outs.empty())
            for (int32 ch = 0; ch < outs[0].numChannels; ++ch)
                mainOutput.insert (mainOutput.end(), outs[0].channelBuffers32[ch], outs[0].channelBuffers32[ch] + blockSize);

        for (int32 i = 0; i < outputChanges.getParameterCount(); ++i)
            if (auto* queue = outputChanges.getParameterData (i); queue != nullptr && queue->getPointCount() > 0)
            {
                int32 offset = 0;
                Vst::ParamValue value = 0.0;
                if (queue->getPoint (queue->getPointCount() - 1, offset, value) == kResultOk)
                    fromAudio.emplace_back (queue->getParameterId(), value);
            }
    }

    const std::thread::id hostThread;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    bool ready = false;

    std::vector<Control> controls;
    Vst::ParamID programId = Vst::kNoParamId;
    int32 programSteps = 0;
    std::map<Vst::ParamID, double> controlValues, shadow;
    std::atomic<int> offThreadCalls { 0 };

    std::vector<int32> inputBuses, outputBuses;
    ParameterChanges inputChanges { 4096 }, outputChanges { 4096 };
    uint64_t clock = 0;
    std::mutex audioMutex;
    std::map<Vst::ParamID, double> toAudio;
    std::vector<std::pair<Vst::ParamID, double>> fromAudio;
    std::vector<float> mainOutput;

#if TZ48_VST3_TEST_WITH_X11
    Frame frame;
    IPlugView* view = nullptr;
#endif

    JUCE_DECLARE_NON_COPYABLE (Instance)
};

} // namespace tz48test::plainvst3
