#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** What a path names before anything opens it. Opening a pipe waits for a writer and opening a
    device may wait for data, so files the user picked (presets, audio files) are opened only when
    they are regular files, links to them included. */
namespace quillmarsh::tz48::files
{
    enum class FileKind
    {
        regular,        ///< a regular file, or a link to one
        missing,        ///< nothing of that name, or an empty path
        folder,         ///< a folder, or a link to one
        notRegular,     ///< a pipe, device or socket, or a link to one
        inClosedFolder, ///< a folder on the way may not be entered (no search permission)
        linkLoop,       ///< a link on the way leads back to itself (or past the most links the system follows)
        unreadable,     ///< the system could not look the path up: a name too long, a disk that failed
    };

    /** The kind of a path and what stands in its way: for a closed folder the folder that may not
        be entered, for a loop of links the link where the loop begins, for a path that could not be
        looked up the system's error number. */
    struct FileKindCheck
    {
        FileKind kind = FileKind::missing;
        juce::File closedFolder;
        juce::File loop;
        int error = 0;
    };

    /** Looks at what a path names, links followed, without opening it. */
    FileKindCheck checkFileKind (const juce::File& file);

    /** The file a path finally names: the end of a chain of symbolic links (which may not exist
        yet), or the path itself. */
    std::string endOfLinks (std::string path);

    /** The first folder on the way to `path` (links at its end followed) that the process may not
        enter, checked with the rights it opens files with; an empty File when every folder on the
        way may be entered. */
    juce::File closedFolderOnTheWay (const std::string& path);

    /** The first name on the way to `path` (itself included) that the system cannot follow because
        its links lead back to it; an empty File when there is none. */
    juce::File loopOnTheWay (const std::string& path);

    /** Opens a file for reading only when it is a regular file; -1 otherwise, with `check` telling
        why (a regular file that still fails to open is one the user may not read). The open itself
        does not wait, and the kind is checked again on the open descriptor, so a file swapped for
        a pipe after the first look is refused too. The caller closes the descriptor. */
    int openRegularFileForReading (const juce::File& file, FileKindCheck& check);

    /** Reasons as clauses, to join to a status text: "the folder Private cannot be opened",
        "x.tz48preset is not a regular file (pipe, device or socket)", "x.tz48preset is a loop of
        links" and "the file name is too long". */
    juce::String closedFolderReason (const juce::File& folder);
    juce::String notRegularReason (const juce::File& file);
    juce::String loopReason (const juce::File& link);
    juce::String nameTooLongReason();

    /** Why a path was not opened, as a clause: the folder that may not be entered, the pipe, the
        loop of links, a name too long or a disk that failed ("the disk could not be read"). Empty
        for a regular file, a missing file and a folder, whose texts are the caller's own. */
    juce::String notOpenedReason (const juce::File& file, const FileKindCheck& check);

    /** A reason clause as a sentence of its own: only the article is capitalised, never a file
        name ("The folder Private cannot be opened."). */
    juce::String asSentence (const juce::String& reason);
}
