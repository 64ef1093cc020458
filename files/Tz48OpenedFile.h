#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillmarsh::tz48::files
{

/** A regular file opened once, through the descriptor its kind was checked on, and read through as
    many streams as its readers need, each at a position of its own.

    Nothing opens the file again by its name, so what is read is the file that was checked, even
    when another program puts something else (a pipe, whose open would wait for ever) under that
    name meanwhile. The first read the system refuses (an I/O error of the disk) is kept: a reader
    that met the end of its data early can then be told from a file that ends there. */
class OpenedFile : public std::enable_shared_from_this<OpenedFile>
{
public:
    /** Takes the descriptor, which is closed when the file and every stream on it are gone. */
    static std::shared_ptr<OpenedFile> adopt (int descriptor);
    ~OpenedFile();

    OpenedFile (const OpenedFile&) = delete;
    OpenedFile& operator= (const OpenedFile&) = delete;

    /** The file's length as it is now (another program may cut it while it is read). */
    juce::int64 size() const;

    /** Reads up to `bytes` bytes at `position`; fewer only where the file ends or the system
        refused the read. */
    int read (juce::int64 position, void* into, int bytes);

    /** The error number of the first read the system refused; 0 when none was. */
    int readError() const noexcept { return firstError; }

    /** A stream from the file's start, with a position of its own. */
    std::unique_ptr<juce::InputStream> createStream();

private:
    explicit OpenedFile (int descriptor) : fd (descriptor) {}

    int fd = -1;
    int firstError = 0;
};

} // namespace quillmarsh::tz48::files
