#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace quillmarsh::tz48
{
    /** Writes the standalone application's settings file as the user's other files are written: to
        the file the system reaches through any symbolic links (the links stay), as a complete new
        file moved over the old one. A settings file the user may write in a folder the user may not
        (kept through a link in a shared folder, say), or another user's file the user may write in
        a folder all users share (sticky, as /tmp), cannot be replaced; it is rewritten in place.
        In the standalone application every properties file saves through this writer. */
    bool writeStandaloneSettingsFile (const juce::File& file, const void* data, size_t numBytes);
}
