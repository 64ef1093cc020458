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
    };

    /** The kind of a path and, for a closed folder, the folder that may not be entered. */
    struct FileKindCheck
    {
        FileKind kind = FileKind::missing;
        juce::File closedFolder;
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

    /** Opens a file for reading only when it is a regular file; -1 otherwise, with `check` telling
        why (a regular file that still fails to open is one the user may not read). The open itself
        does not wait, and the kind is checked again on the open descriptor, so a file swapped for
        a pipe after the first look is refused too. The caller closes the descriptor. */
    int openRegularFileForReading (const juce::File& file, FileKindCheck& check);

    /** Reasons as clauses, to join to a status text: "the folder Private cannot be opened" and
        "x.tz48preset is not a regular file (pipe, device or socket)". */
    juce::String closedFolderReason (const juce::File& folder);
    juce::String notRegularReason (const juce::File& file);

    /** A reason clause as a sentence of its own: only the article is capitalised, never a file
        name ("The folder Private cannot be opened."). */
    juce::String asSentence (const juce::String& reason);
}
