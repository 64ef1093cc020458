/*
 * Builds the single CLAP plug-in descriptor from identity strings the build may define, falling
 * back to the defaults below for any it leaves out, and hands it out by reference.
 */
#include "ClapDescriptor.h"

// The build passes the identity as compile definitions; these defaults are the product's own.
#ifndef TZ48_CLAP_ID
 #define TZ48_CLAP_ID "com.quillmarsh.tz48"
#endif
#ifndef TZ48_CLAP_NAME
 #define TZ48_CLAP_NAME "Quillmarsh TZ-48"
#endif
#ifndef TZ48_CLAP_VENDOR
 #define TZ48_CLAP_VENDOR "Quillmarsh"
#endif
#ifndef TZ48_CLAP_URL
 #define TZ48_CLAP_URL "https://quillmarsh.example"
#endif
#ifndef TZ48_CLAP_MANUAL_URL
 #define TZ48_CLAP_MANUAL_URL ""
#endif
#ifndef TZ48_CLAP_SUPPORT_URL
 #define TZ48_CLAP_SUPPORT_URL ""
#endif
#ifndef TZ48_CLAP_VERSION
 #define TZ48_CLAP_VERSION "1.0.0"
#endif
#ifndef TZ48_CLAP_DESCRIPTION
 #define TZ48_CLAP_DESCRIPTION "Quillmarsh_TZ48"
#endif
#ifndef TZ48_CLAP_FEATURES
 // The feature default expands to several comma-separated string literals, so an override has to
 // be written the same way to fit into the array below.
 #define TZ48_CLAP_FEATURES "audio-effect", "filter", "distortion", "bitcrusher", "stereo"
#endif

namespace quillmarsh::tz48::clapwrap
{

namespace
{
    // The host reads this array until the null entry, so the null has to stay last.
    const char* features[] = { TZ48_CLAP_FEATURES, nullptr };

    // Static storage keeps the descriptor and every string it points to alive for the library's
    // lifetime, which the returned reference depends on.
    const clap_plugin_descriptor_t descriptor {
        CLAP_VERSION_INIT,
        TZ48_CLAP_ID,
        TZ48_CLAP_NAME,
        TZ48_CLAP_VENDOR,
        TZ48_CLAP_URL,
        TZ48_CLAP_MANUAL_URL,
        TZ48_CLAP_SUPPORT_URL,
        TZ48_CLAP_VERSION,
        TZ48_CLAP_DESCRIPTION,
        features
    };
}

const clap_plugin_descriptor_t& pluginDescriptor() noexcept
{
    return descriptor;
}

} // namespace quillmarsh::tz48::clapwrap
