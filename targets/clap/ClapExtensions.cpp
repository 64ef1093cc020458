// The C entry points of a plug-in instance and of its extensions. Each one finds its instance,
// refuses a call on an instance that is missing, and forwards; nothing here throws.

#include "ClapExtensions.h"

#include "ClapJuceRuntime.h"
#include "ClapPluginInstance.h"

#include <cstring>

namespace quillmarsh::tz48::clapwrap
{

namespace
{
    // Every entry point below goes through this lookup and treats a null result as a missing
    // instance, answering with false, zero, null, CLAP_PROCESS_ERROR or nothing at all.
    ClapPluginInstance* self (const clap_plugin_t* p) noexcept
    {
        return ClapPluginInstance::from (p);
    }

    //==============================================================================
    bool CLAP_ABI pluginInit (const clap_plugin_t* p)
    {
        auto* s = self (p);
        // Because of the short-circuit, init is never called when the instance cannot be found.
        return s != nullptr && s->init();
    }

    void CLAP_ABI pluginDestroy (const clap_plugin_t* p)
    {
        // Deleting a null pointer does nothing, so destroying a missing instance is harmless.
        // After this call the host must not pass p again.
        delete self (p);
    }

    bool CLAP_ABI pluginActivate (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    {
        auto* s = self (p);
        // The sample rate and the frame bounds are passed on unchanged. The instance alone decides
        // whether activation succeeds.
        return s != nullptr && s->activate (rate, minFrames, maxFrames);
    }

    void CLAP_ABI pluginDeactivate (const clap_plugin_t* p)
    {
        if (auto* s = self (p))
            s->deactivate();
    }

    bool CLAP_ABI pluginStartProcessing (const clap_plugin_t* p)
    {
        auto* s = self (p);
        return s != nullptr && s->startProcessing();
    }

    void CLAP_ABI pluginStopProcessing (const clap_plugin_t* p)
    {
        if (auto* s = self (p))
            s->stopProcessing();
    }

    void CLAP_ABI pluginReset (const clap_plugin_t* p)
    {
        if (auto* s = self (p))
            s->reset();
    }

    clap_process_status CLAP_ABI pluginProcess (const clap_plugin_t* p, const clap_process_t* process)
    {
        auto* s = self (p);
        // Both the instance and the process block must be present before the block is
        // dereferenced. Otherwise the host gets CLAP_PROCESS_ERROR instead of a crash.
        return (s != nullptr && process != nullptr) ? s->process (*process) : CLAP_PROCESS_ERROR;
    }

    const void* CLAP_ABI pluginGetExtension (const clap_plugin_t* p, const char* id)
    {
        auto* s = self (p);
        // The id is checked here because extension compares it with strcmp, which needs a non-null
        // string.
        return (s != nullptr && id != nullptr) ? s->extension (id) : nullptr;
    }

    void CLAP_ABI pluginOnMainThread (const clap_plugin_t* p)
    {
        if (auto* s = self (p))
            s->onMainThread();
    }

    //==============================================================================
    uint32_t CLAP_ABI audioPortsCount (const clap_plugin_t* p, bool isInput)
    {
        auto* s = self (p);
        // A missing instance reports zero ports, so the host sees no audio ports and never asks
        // for their info.
        return s != nullptr ? s->audioPortCount (isInput) : 0u;
    }

    bool CLAP_ABI audioPortsGet (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    {
        auto* s = self (p);
        // The info pointer is checked before it is dereferenced into the reference that
        // audioPortInfo fills.
        return s != nullptr && info != nullptr && s->audioPortInfo (index, isInput, *info);
    }

    // The aggregate initialiser fills the struct's fields in declaration order: count first, then
    // get.
    const clap_plugin_audio_ports_t audioPortsExt { audioPortsCount, audioPortsGet };

    //==============================================================================
    uint32_t CLAP_ABI notePortsCount (const clap_plugin_t* p, bool isInput)
    {
        auto* s = self (p);
        return s != nullptr ? s->notePortCount (isInput) : 0u;
    }

    bool CLAP_ABI notePortsGet (const clap_plugin_t* p, uint32_t index, bool isInput, clap_note_port_info_t* info)
    {
        auto* s = self (p);
        // This follows the same pattern as audio ports. Index and direction are passed on, and the
        // instance's notePortInfo rejects an index out of range.
        return s != nullptr && info != nullptr && s->notePortInfo (index, isInput, *info);
    }

    const clap_plugin_note_ports_t notePortsExt { notePortsCount, notePortsGet };

    //==============================================================================
    ClapParameters* paramsOf (const clap_plugin_t* p) noexcept
    {
        // This is null when the instance is missing, and also when the instance has no parameter
        // object. The params callbacks below treat both cases the same way.
        auto* s = self (p);
        return s != nullptr ? s->parameters() : nullptr;
    }

    uint32_t CLAP_ABI paramsCount (const clap_plugin_t* p)
    {
        auto* params = paramsOf (p);
        return params != nullptr ? params->count() : 0u;
    }

    bool CLAP_ABI paramsGetInfo (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info)
    {
        auto* params = paramsOf (p);
        return params != nullptr && info != nullptr && params->fillInfo (index, *info);
    }

    bool CLAP_ABI paramsGetValue (const clap_plugin_t* p, clap_id id, double* value)
    {
        auto* params = paramsOf (p);
        // The lookup uses the id only. ClapParameters::find ignores the cookie, so null is passed.
        auto* e = params != nullptr ? params->find (id, nullptr) : nullptr;

        // A missing parameter and a null output pointer both fail before anything is written to
        // value.
        if (e == nullptr || value == nullptr)
            return false;

        *value = params->currentPlainValue (*e);
        // The value is in plain units, converted from the parameter's normalised value by
        // currentPlainValue.
        return true;
    }

    bool CLAP_ABI paramsValueToText (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    {
        auto* params = paramsOf (p);
        auto* e = params != nullptr ? params->find (id, nullptr) : nullptr;
        // The display buffer is not checked here. valueToText itself refuses a null buffer, a zero
        // size and a non-finite value.
        return e != nullptr && params->valueToText (*e, value, display, size);
    }

    bool CLAP_ABI paramsTextToValue (const clap_plugin_t* p, clap_id id, const char* display, double* value)
    {
        auto* params = paramsOf (p);
        auto* e = params != nullptr ? params->find (id, nullptr) : nullptr;
        // textToValue refuses a null display string itself, but it writes through a reference, so
        // the output pointer must be checked here first.
        return e != nullptr && value != nullptr && params->textToValue (*e, display, *value);
    }

    void CLAP_ABI paramsFlush (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out)
    {
        // The event lists are passed on as given, including null. flushParameters decides what to
        // do with a missing list.
        if (auto* s = self (p))
            s->flushParameters (in, out);
    }

    // The entries must stay in the field order of clap_plugin_params_t, because the initialiser is
    // positional.
    const clap_plugin_params_t paramsExt { paramsCount, paramsGetInfo, paramsGetValue,
                                        paramsValueToText, paramsTextToValue, paramsFlush };

    //==============================================================================
    bool CLAP_ABI stateSave (const clap_plugin_t* p, const clap_ostream_t* stream)
    {
        auto* s = self (p);
        // A null stream is refused before it is turned into the reference that saveState reads
        // from.
        return s != nullptr && stream != nullptr && s->saveState (*stream);
    }

    bool CLAP_ABI stateLoad (const clap_plugin_t* p, const clap_istream_t* stream)
    {
        auto* s = self (p);
        return s != nullptr && stream != nullptr && s->loadState (*stream);
    }

    const clap_plugin_state_t stateExt { stateSave, stateLoad };

    //==============================================================================
    uint32_t CLAP_ABI latencyGet (const clap_plugin_t* p)
    {
        auto* s = self (p);
        // A missing instance reports zero latency.
        return s != nullptr ? s->latency() : 0u;
    }

    const clap_plugin_latency_t latencyExt { latencyGet };

    //==============================================================================
    void CLAP_ABI timerOnTimer (const clap_plugin_t* p, clap_id timerId)
    {
        if (auto* s = self (p))
            s->onTimer (timerId);
    }

    // The host calls this back for timers registered by the instance. Each timer id is passed on
    // to the instance.
    const clap_plugin_timer_support_t timerSupportExt { timerOnTimer };

    //==============================================================================
    ClapEditorHost* editorOf (const clap_plugin_t* p) noexcept
    {
        auto* s = self (p);
        // This is null when the instance is missing or has no editor host. Every gui callback
        // except create goes through this.
        return s != nullptr ? s->editorHost() : nullptr;
    }

    // A host given no X display (a render server, a batch render over ssh) is told that no window
    // API is supported. Asking connects to nothing: a host that never opens the editor keeps the
    // plug-in off the display's server (gui.create connects, and fails when it cannot).
    bool editorCanAppear (const clap_plugin_t* p)
    {
        // The display is looked for only when an editor exists. isDisplayGiven only reads the
        // DISPLAY environment variable and opens no connection.
        return editorOf (p) != nullptr && juceRuntime::isDisplayGiven();
    }

    bool CLAP_ABI guiIsApiSupported (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        // Both the window API and its floating mode must be supported, and the editor must be able
        // to appear.
        return ClapEditorHost::isApiSupported (api, isFloating) && editorCanAppear (p);
    }

    bool CLAP_ABI guiGetPreferredApi (const clap_plugin_t* p, const char** api, bool* isFloating)
    {
        // All checks happen before anything is written, so on failure the host's outputs are left
        // untouched.
        if (api == nullptr || isFloating == nullptr || ! editorCanAppear (p))
            return false;

        *api = CLAP_WINDOW_API_X11;
        *isFloating = false;
        // Only the embedded X11 window is offered, matching guiSetTransient refusing floating use.
        return true;
    }

    bool CLAP_ABI guiCreate (const clap_plugin_t* p, const char* api, bool isFloating)
    {
        auto* s = self (p);
        // Unlike the other gui calls, creation looks at neither the editor host nor the display.
        // createEditor decides, and it fails when it cannot connect.
        return s != nullptr && ClapEditorHost::isApiSupported (api, isFloating) && s->createEditor();
    }

    void CLAP_ABI guiDestroy (const clap_plugin_t* p)
    {
        // Destroying without an editor does nothing, so the host may call this even after create
        // failed.
        if (auto* e = editorOf (p))
            e->destroy();
    }

    bool CLAP_ABI guiSetScale (const clap_plugin_t* p, double scale)
    {
        auto* e = editorOf (p);
        return e != nullptr && e->setScale (scale);
    }

    bool CLAP_ABI guiGetSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto* e = editorOf (p);
        // Both output pointers must be present before the editor writes the size through its
        // references.
        return e != nullptr && width != nullptr && height != nullptr && e->getSize (*width, *height);
    }

    bool CLAP_ABI guiCanResize (const clap_plugin_t* p)
    {
        auto* e = editorOf (p);
        return e != nullptr && e->canResize();
    }

    bool CLAP_ABI guiGetResizeHints (const clap_plugin_t* p, clap_gui_resize_hints_t* hints)
    {
        auto* e = editorOf (p);
        // The hints struct is filled by the editor only when the pointer is present.
        return e != nullptr && hints != nullptr && e->getResizeHints (*hints);
    }

    bool CLAP_ABI guiAdjustSize (const clap_plugin_t* p, uint32_t* width, uint32_t* height)
    {
        auto* e = editorOf (p);
        // The width and height are in-out values. The editor may change them to the nearest size
        // it accepts.
        return e != nullptr && width != nullptr && height != nullptr && e->adjustSize (*width, *height);
    }

    bool CLAP_ABI guiSetSize (const clap_plugin_t* p, uint32_t width, uint32_t height)
    {
        auto* e = editorOf (p);
        return e != nullptr && e->setSize (width, height);
    }

    bool CLAP_ABI guiSetParent (const clap_plugin_t* p, const clap_window_t* window)
    {
        auto* e = editorOf (p);
        // The parent window is checked for null before setParent reads it as a reference.
        return e != nullptr && window != nullptr && e->setParent (*window);
    }

    bool CLAP_ABI guiSetTransient (const clap_plugin_t*, const clap_window_t*)
    {
        return false; // only embedded windows
    }

    // The suggested title is ignored, because an embedded window has no title of its own.
    void CLAP_ABI guiSuggestTitle (const clap_plugin_t*, const char*)
    {
    }

    bool CLAP_ABI guiShow (const clap_plugin_t* p)
    {
        auto* e = editorOf (p);
        return e != nullptr && e->show();
    }

    bool CLAP_ABI guiHide (const clap_plugin_t* p)
    {
        auto* e = editorOf (p);
        return e != nullptr && e->hide();
    }

    // The initialiser is positional, so the fifteen callbacks must follow the field order of
    // clap_plugin_gui_t.
    const clap_plugin_gui_t guiExt { guiIsApiSupported, guiGetPreferredApi, guiCreate, guiDestroy,
                                  guiSetScale, guiGetSize, guiCanResize, guiGetResizeHints,
                                  guiAdjustSize, guiSetSize, guiSetParent, guiSetTransient,
                                  guiSuggestTitle, guiShow, guiHide };
}

//==============================================================================
void fillPluginFunctions (clap_plugin_t& plugin) noexcept
{
    // Only the lifecycle callbacks are set here. The descriptor and the plugin data of the
    // clap_plugin_t are not touched.
    plugin.init = pluginInit;
    plugin.destroy = pluginDestroy;
    plugin.activate = pluginActivate;
    plugin.deactivate = pluginDeactivate;
    plugin.start_processing = pluginStartProcessing;
    plugin.stop_processing = pluginStopProcessing;
    plugin.reset = pluginReset;
    plugin.process = pluginProcess;
    plugin.get_extension = pluginGetExtension;
    plugin.on_main_thread = pluginOnMainThread;
}

const void* ClapPluginInstance::extension (const char* id) const noexcept
{
    // The caller's id is compared by string content, not by pointer. pluginGetExtension has
    // already refused a null id.
    const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

    if (is (CLAP_EXT_AUDIO_PORTS))    return &audioPortsExt;
    if (is (CLAP_EXT_NOTE_PORTS))     return &notePortsExt;
    if (is (CLAP_EXT_PARAMS))         return &paramsExt;
    if (is (CLAP_EXT_STATE))          return &stateExt;
    if (is (CLAP_EXT_LATENCY))        return &latencyExt;
    if (is (CLAP_EXT_TIMER_SUPPORT))  return &timerSupportExt;
    // The gui table is offered only when the instance has an editor, so a host without an editor
    // never calls the gui entry points.
    if (is (CLAP_EXT_GUI))            return editor != nullptr ? &guiExt : nullptr;

    // An unknown extension id yields null, which tells the host that the extension is not
    // supported.
    return nullptr;
}

} // namespace quillmarsh::tz48::clapwrap
