#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <sys/types.h>

/** The folder a file is written in: where a path's folder is, a free short name for a temporary
    file beside the target, whether a file of another user may be replaced there, and putting the
    folder's entries on the disk. */
namespace quillmarsh::tz48::files
{
    /** The folder of a path: "." for a bare name, "/" for a name at the root. */
    std::string folderOf (const std::string& path);

    /** A short candidate name for a temporary file in a folder (the file is then created only if
        no file has the name): the target's own name may already be as long as the file system
        allows, so the temporary name is not made from it. */
    std::string temporaryName (const std::string& folder, juce::Random& random);

    /** Whether the process may replace or remove a folder's entry for a file that `owner` owns. A
        folder with the sticky bit (as /tmp and other folders all users share) lets only the file's
        owner, the folder's owner or a process allowed to act for any owner do that, whatever its
        write permission says; any other folder lets whoever may write it. */
    bool mayReplaceEntry (const std::string& folder, uid_t owner);

    /** Puts a folder's entries on the disk, so that a file moved into it is found there after a
        power loss. Some file systems cannot sync a folder; the files are in place either way, so
        a refusal is not a failed write. */
    void syncFolder (const std::string& folder);
}
