/*
 * Turns errno values from failed writes into a WriteProblem naming the file or folder concerned,
 * and turns that into a clause for status text. problemFromErrno maps the code. lookupFailure
 * first searches the path for a closed folder or a link loop. reason() words the result, and
 * withReason joins it to the message.
 */
#include "files/Tz48WriteFailure.h"

#include "files/Tz48FileKind.h"

#include <cerrno>

namespace quillmarsh::tz48::files
{
    juce::String WriteFailure::reason() const
    {
        // Most clauses use only the last part of the path; the non-regular, closed-folder and loop
        // cases pass the whole File to their own helpers.
        const auto name = where.getFileName();
        switch (problem)
        {
            case WriteProblem::readOnlyFile:       return name + " is read-only";
            case WriteProblem::readOnlyFolder:     return "the folder " + name + " is read-only";
            case WriteProblem::readOnlyFileSystem: return "the disk is read-only";
            case WriteProblem::diskFull:           return "the disk is full";
            case WriteProblem::fileTooLarge:       return "the file is larger than the disk allows";
            case WriteProblem::nameTooLong:        return nameTooLongReason();
            case WriteProblem::isFolder:           return name + " is a folder";
            case WriteProblem::notAFolder:         return name + " is not a folder";
            case WriteProblem::notRegularFile:     return notRegularReason (where);
            case WriteProblem::closedFolder:       return closedFolderReason (where);
            case WriteProblem::linkLoop:           return loopReason (where);
            case WriteProblem::otherUsersFile:     return name + " belongs to another user";
            // With no problem, or a code with no wording, the clause is empty, so withReason
            // returns the text unchanged.
            case WriteProblem::none:
            case WriteProblem::unknown:            break;
        }
        return {};
    }

    juce::String withReason (const juce::String& text, const juce::String& reason)
    {
        if (reason.isEmpty())
            return text;
        // A text with no closing full stop takes the reason after a colon and gets one added; a
        // text that already ends in a full stop takes it as a separate sentence.
        if (! text.endsWithChar ('.'))
            return text + ": " + reason + ".";
        return text + " " + asSentence (reason);
    }

    WriteProblem problemFromErrno (int error, bool atTarget) noexcept
    {
        switch (error)
        {
            case 0:            return WriteProblem::none;
            case EACCES:
            // A refusal on the target means the file is read-only; a refusal anywhere else is
            // taken as the folder being read-only.
            case EPERM:        return atTarget ? WriteProblem::readOnlyFile : WriteProblem::readOnlyFolder;
            case EROFS:        return WriteProblem::readOnlyFileSystem;
            case ENOSPC:
            // An exhausted quota is reported to the user the same as a full disk.
            case EDQUOT:       return WriteProblem::diskFull;
            case EFBIG:        return WriteProblem::fileTooLarge;
            case ENAMETOOLONG: return WriteProblem::nameTooLong;
            case EISDIR:       return WriteProblem::isFolder;
            case ENOTDIR:      return WriteProblem::notAFolder;
            case ELOOP:        return WriteProblem::linkLoop;
            default:           return WriteProblem::unknown;
        }
    }

    WriteFailure lookupFailure (int error, const std::string& path, const juce::File& at, bool atTarget)
    {
        // EACCES from a lookup may come from a folder on the way that has no search permission;
        // when one is found, it is named instead of the target.
        if (error == EACCES)
            if (auto folder = closedFolderOnTheWay (path); folder != juce::File())
                return { WriteProblem::closedFolder, folder };
        // In the same way, ELOOP names the link where the loop begins, when one is found.
        if (error == ELOOP)
            if (auto link = loopOnTheWay (path); link != juce::File())
                return { WriteProblem::linkLoop, link };
        // When no folder or link was found, or for any other code, the plain errno mapping applies
        // to the given file.
        return { problemFromErrno (error, atTarget), at };
    }
}
