// The library's entry: one factory offering one plug-in.

#include "ClapDescriptor.h"
#include "ClapJuceRuntime.h"
#include "ClapPluginInstance.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>
#include <new>

namespace quillmarsh::tz48::clapwrap
{

namespace
{
    uint32_t CLAP_ABI factoryPluginCount (const clap_plugin_factory_t*)
    {
        return 1;
    }

    const clap_plugin_descriptor_t* CLAP_ABI factoryDescriptor (const clap_plugin_factory_t*, uint32_t index)
    {
        return index == 0 ? &pluginDescriptor() : nullptr;
    }

    const clap_plugin_t* CLAP_ABI factoryCreatePlugin (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId)
    {
        const auto& descriptor = pluginDescriptor();

        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;

        // Only the shell is made here: the processor is built by init, on the main thread.
        auto* instance = new (std::nothrow) ClapPluginInstance (host, descriptor);
        return instance != nullptr ? instance->clapPlugin() : nullptr;
    }

    const clap_plugin_factory_t factory { factoryPluginCount, factoryDescriptor, factoryCreatePlugin };

    bool CLAP_ABI entryInit (const char*)
    {
        // JUCE starts with the first instance, so that a scan of the descriptor stays cheap.
        return true;
    }

    void CLAP_ABI entryDeinit()
    {
        juceRuntime::shutdownIfIdle();
    }

    const void* CLAP_ABI entryGetFactory (const char* factoryId)
    {
        if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
            return &factory;

        return nullptr;
    }
}

} // namespace quillmarsh::tz48::clapwrap

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    quillmarsh::tz48::clapwrap::entryInit,
    quillmarsh::tz48::clapwrap::entryDeinit,
    quillmarsh::tz48::clapwrap::entryGetFactory
};
