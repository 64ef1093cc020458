#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tz48test
{

/** Makes a new, empty folder under the system temporary folder, named prefix_XXXXXX. The system
    creates it in one step (mkdtemp), so test processes that start at the same moment can never be
    handed the same folder, as they could when a free name was looked up first and created after. */
inline juce::File makeUniqueTempFolder (const char* prefix)
{
    std::string pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile (juce::String (prefix) + "_XXXXXX")
                              .getFullPathName()
                              .toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "cannot create a scratch folder for " << prefix;
        return {};
    }
    return juce::File (juce::String (pattern));
}

} // namespace tz48test
