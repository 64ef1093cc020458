#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** The folder a file is written in: where a path's folder is, a free short name for a temporary
    file beside the target, and putting the folder's entries on the disk. */
namespace quillmarsh::tz48::files
{
    /** The folder of a path: "." for a bare name, "/" for a name at the root. */
    std::string folderOf (const std::string& path);

    /** A short candidate name for a temporary file in a folder (the file is then created only if
        no file has the name): the target's own name may already be as long as the file system
        allows, so the temporary name is not made from it. */
    std::string temporaryName (const std::string& folder, juce::Random& random);

    /** Puts a folder's entries on the disk, so that a file moved into it is found there after a
        power loss. Some file systems cannot sync a folder; the files are in place either way, so
        a refusal is not a failed write. */
    void syncFolder (const std::string& folder);
}
