#pragma once

#include <clap/plugin.h>

namespace quillmarsh::tz48::clapwrap
{

/** The one plug-in this library offers. Its strings come from the build (see Tz48Clap.cmake). */
const clap_plugin_descriptor_t& pluginDescriptor() noexcept;

} // namespace quillmarsh::tz48::clapwrap
