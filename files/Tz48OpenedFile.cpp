#include "files/Tz48OpenedFile.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmarsh::tz48::files
{

namespace
{
    /** A stream over an opened file, as the framework's file stream reads, from the descriptor. */
    class OpenedFileStream final : public juce::InputStream
    {
    public:
        explicit OpenedFileStream (std::shared_ptr<OpenedFile> opened) : file (std::move (opened)) {}

        juce::int64 getTotalLength() override { return file->size(); }
        // Nothing more comes once the disk has failed: a reader that skips forward until the
        // stream is exhausted would otherwise wait for ever on reads that give nothing.
        bool isExhausted() override { return file->readError() != 0 || position >= getTotalLength(); }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            if (newPosition < 0)
                return false;
            position = newPosition;
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            const int got = file->read (position, destBuffer, maxBytesToRead);
            position += got;
            return got;
        }

    private:
        std::shared_ptr<OpenedFile> file;
        juce::int64 position = 0;
    };
} // namespace

std::shared_ptr<OpenedFile> OpenedFile::adopt (int descriptor)
{
    return std::shared_ptr<OpenedFile> (new OpenedFile (descriptor));
}

OpenedFile::~OpenedFile()
{
    if (fd >= 0)
        ::close (fd);
}

juce::int64 OpenedFile::size() const
{
    struct stat info {};
    return fstat (fd, &info) == 0 ? (juce::int64) info.st_size : 0;
}

int OpenedFile::read (juce::int64 position, void* into, int bytes)
{
    // A short read of a regular file ends it, except where the disk failed part-way: the read
    // goes on until the file ends or the system says why it cannot.
    int done = 0;
    while (done < bytes)
    {
        const ssize_t n = ::pread (fd, static_cast<char*> (into) + done, (size_t) (bytes - done), (off_t) (position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && firstError == 0)
            firstError = errno;
        if (n <= 0)
            break;
        done += (int) n;
    }
    return done;
}

std::unique_ptr<juce::InputStream> OpenedFile::createStream()
{
    return std::make_unique<OpenedFileStream> (shared_from_this());
}

} // namespace quillmarsh::tz48::files
