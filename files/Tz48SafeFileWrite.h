#pragma once

#include "files/Tz48WriteFailure.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

/** Writing files the user keeps (presets, exports) so that a failed write never costs the previous
    file: the new content goes to a temporary file beside the target, every write and the flush are
    checked, and only a complete file replaces the target. Where the file system can, the temporary
    file has no name while it is written, so a process that dies while writing leaves nothing
    behind: a new file takes its own name once complete, and one that replaces an existing file is
    given a short hidden name just before it is renamed over the target (the system cannot rename a
    file without a name over another), so a process that dies in that moment leaves the complete
    file under the hidden name. Elsewhere the temporary file has the hidden name from the start.
    The folder is synced after the replacement, so the new name survives a power loss. A target
    that is a symbolic link is written through: the file it points to is replaced and the link
    stays. A replaced file keeps its permission bits; a file the user may not write is refused
    untouched. */
namespace quillmarsh::tz48::files
{
    /** Buffer size of the file output streams that write the user's files. */
    inline constexpr size_t fileStreamBufferBytes = 32768;

    /** A new file being written in place of a target. The content goes to a temporary file in the
        target's folder (the folder of the file a symbolic link points to), which is removed again
        unless it replaced the target. */
    class FileReplacement
    {
    public:
        /** Resolves the target, checks that it may be written and creates the temporary file. */
        explicit FileReplacement (const juce::File& target);
        ~FileReplacement();

        FileReplacement (const FileReplacement&) = delete;
        FileReplacement& operator= (const FileReplacement&) = delete;

        /** True when the temporary file is open for writing. */
        bool isOpen() const noexcept { return fd >= 0 && ! finished; }

        /** A buffered stream into the temporary file, for one writer at a time; every failed
            write is recorded here. It must be destroyed before finish(). */
        std::unique_ptr<juce::OutputStream> createStream();

        /** Completes the temporary file: synced to the disk, `expectedBytes` long (unless
            negative), with the permission bits of the file it replaces. A file without a name
            stays open and unnamed until it is moved over the target. */
        bool finish (juce::int64 expectedBytes);

        /** Moves the finished file over the target in one step, then syncs the folder. A file
            without a name that replaces an existing file takes its hidden name first. */
        bool replaceTarget();

        /** Why the replacement failed so far. */
        WriteFailure getFailure() const;

        /** The file the new content goes to (the end of any symbolic links). */
        const juce::File& getTarget() const noexcept { return target; }

    private:
        friend class DescriptorStream;
        friend bool replaceTogether (const std::vector<FileReplacement*>& files, int& failedIndex);

        void fail (int error, bool atTarget);
        bool targetReplaceable();
        void failToReplace (int error);
        bool openUnnamed (const std::string& folder);
        bool linkInAs (const std::string& path);
        bool nameTemporarily();
        bool moveOverTarget();
        void closeFile();

        juce::File target;
        std::string targetPath, tempPath;
        int fd = -1;
        bool unnamed = false; // the temporary file has no name yet (it is open in fd)
        bool targetExists = false;
        mode_t targetMode = 0;
        bool finished = false, replaced = false;
        int streamError = 0;
        WriteProblem problem = WriteProblem::none;
        juce::File problemAt;
    };

    /** Writes a block of bytes to a file through a temporary file beside it; true when the whole
        block reached the disk and the new file replaced the target. The target's folder must
        exist; a null or directory target fails. */
    bool replaceFileContent (const juce::File& file, const void* data, size_t numBytes, WriteFailure* failure = nullptr);

    /** replaceFileContent after making the file's folder and any parents it lacks; the folders
        made are removed again when the write fails. */
    bool writeFileCreatingFolders (const juce::File& file, const void* data, size_t numBytes, WriteFailure& failure);
}
