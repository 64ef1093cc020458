#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

/** Writing files the user keeps (presets, exports) so that a failed write never costs the previous
    file: the new content goes to a temporary file beside the target, every write and the flush are
    checked, and only a complete file replaces the target. Where the file system can, the temporary
    file has no name until it is complete, so a process that dies while writing leaves nothing
    behind; elsewhere it has a short hidden name. The folder is synced after the replacement, so
    the new name survives a power loss. A target that is a symbolic link is written through: the
    file it points to is replaced and the link stays. A replaced file keeps its permission bits; a
    file the user may not write is refused untouched. */
namespace quillmarsh::tz48::files
{
    /** Buffer size of the file output streams that write the user's files. */
    inline constexpr size_t fileStreamBufferBytes = 32768;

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

        /** Moves the finished file over the target in one step, then syncs the folder. */
        bool replaceTarget();

        /** Why the replacement failed so far. */
        WriteFailure getFailure() const;

        /** The file the new content goes to (the end of any symbolic links). */
        const juce::File& getTarget() const noexcept { return target; }

        /** Moves several finished files over their targets together: either all replace their
            targets, or every target is as it was before (previous files restored, new ones
            removed). `failedIndex` is the file whose move failed. The folders are synced once all
            files are in place. */
        static bool replaceTogether (const std::vector<FileReplacement*>& files, int& failedIndex);

    private:
        friend class DescriptorStream;

        void fail (int error, bool atTarget);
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

    /** Makes a folder and any parents it lacks, and removes the ones it made again when it goes
        out of scope before keep() was called: a failed save leaves no folders behind. */
    class CreatedFolders
    {
    public:
        explicit CreatedFolders (const juce::File& folder);
        ~CreatedFolders();

        CreatedFolders (const CreatedFolders&) = delete;
        CreatedFolders& operator= (const CreatedFolders&) = delete;

        /** True when the folder exists. */
        bool ok() const noexcept { return ! failure.failed(); }

        /** Why the folder could not be made. */
        const WriteFailure& getFailure() const noexcept { return failure; }

        /** The folders made stay. */
        void keep() noexcept { made.clear(); }

    private:
        std::vector<std::string> made; // outermost first
        WriteFailure failure;
    };
}
