#include "files/Tz48EndWatchStream.h"

#include <algorithm>

namespace quillmarsh::tz48::files
{

EndWatchStream::EndWatchStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s))
{
}

void EndWatchStream::startCounting() noexcept
{
    delivered = 0;
    firstRead = -1;
    ended = false;
}

int EndWatchStream::read (void* destBuffer, int maxBytesToRead)
{
    if (firstRead < 0)
        firstRead = source->getPosition();
    const int got = source->read (destBuffer, maxBytesToRead);
    // Bytes that reappear after the end (a file written anew) belong to another file: they do not count.
    if (! ended)
    {
        delivered += std::max (got, 0);
        ended = got < maxBytesToRead;
    }
    return got;
}

} // namespace quillmarsh::tz48::files
