#pragma once

#include <juce_core/juce_core.h>

namespace tz48choosers
{
    /** The folder a file dialog starts in: the user's folder of the given kind (documents, desktop,
        music) when it exists, else the user's home folder. The kinds follow the desktop's user
        folders, which a Linux machine need not have. */
    juce::File startFolder (juce::File::SpecialLocationType kind);
}
