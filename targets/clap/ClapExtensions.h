#pragma once

#include <clap/plugin.h>

namespace quillmarsh::tz48::clapwrap
{

/** Points a plug-in's function table at the C entry points that forward to its instance. */
void fillPluginFunctions (clap_plugin_t& plugin) noexcept;

} // namespace quillmarsh::tz48::clapwrap
