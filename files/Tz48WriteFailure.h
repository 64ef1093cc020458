#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Why a write of the user's files failed: the problem as far as the system said, the file or
    folder it concerns, and the reason as a clause the processor adds to its status text. */
namespace quillmarsh::tz48::files
{
    /** Why a write failed, as far as the system said. */
    enum class WriteProblem
    {
        none,
        unknown,            ///< failed for a reason with no text of its own
        readOnlyFile,       ///< the target exists and the user may not write it
        readOnlyFolder,     ///< the folder the file goes into may not be written
        readOnlyFileSystem, ///< the disk is mounted read-only
        diskFull,           ///< no space (or quota) left
        fileTooLarge,       ///< the file is larger than the file system (or a limit) allows
        nameTooLong,        ///< a name or the path is longer than the file system takes
        isFolder,           ///< the target is a folder
        notAFolder,         ///< a folder on the way is a file
        notRegularFile,     ///< the target is a pipe, device or socket
        closedFolder,       ///< a folder on the way may not be entered (no search permission)
        linkLoop,           ///< a link on the way leads back to itself
        otherUsersFile,     ///< the target belongs to another user, and its folder (sticky, as /tmp) lets only the owner replace it
    };

    /** A failed write: what went wrong and the file or folder it concerns. */
    struct WriteFailure
    {
        WriteProblem problem = WriteProblem::none;
        juce::File where;

        bool failed() const noexcept { return problem != WriteProblem::none; }

        /** The reason as a clause ("the disk is full", "MyPatch.tz48preset is read-only"); empty
            when none is known. */
        juce::String reason() const;
    };

    /** A status text with a reason added: "Could not write preset file. The disk is full." or
        "Failed writing stem X.wav: the disk is full."; the text alone when the reason is empty. */
    juce::String withReason (const juce::String& text, const juce::String& reason);

    /** The problem an errno value stands for; `atTarget` tells a refused target file from a refused
        folder. */
    WriteProblem problemFromErrno (int error, bool atTarget) noexcept;

    /** The failure for a path whose lookup failed: a folder on the way that may not be entered is
        named as such, not taken for a read-only file, and a loop of links is named where it
        begins. */
    WriteFailure lookupFailure (int error, const std::string& path, const juce::File& at, bool atTarget);
}
