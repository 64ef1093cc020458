// fallocate for test programs that show what the product does where space cannot be reserved. This
// file includes no header that declares fallocate, so the two entry points keep their own names
// whatever the program's file offset size; the product's calls reach whichever its headers name.

#include "RefusedFallocate.h"

#include <cerrno>
#include <cstdint>

#include <dlfcn.h>

namespace
{
    thread_local bool refusing = false;
    thread_local int refused = 0;

    using Fallocate = int (*) (int, int, int64_t, int64_t);

    int refuseOrForward (const char* name, int fd, int mode, int64_t offset, int64_t length)
    {
        if (refusing)
        {
            ++refused;
            errno = EOPNOTSUPP;
            return -1;
        }
        const auto real = reinterpret_cast<Fallocate> (dlsym (RTLD_NEXT, name));
        if (real == nullptr)
        {
            errno = ENOSYS;
            return -1;
        }
        return real (fd, mode, offset, length);
    }
}

extern "C" int fallocate (int fd, int mode, int64_t offset, int64_t length)
{
    return refuseOrForward ("fallocate", fd, mode, offset, length);
}

extern "C" int fallocate64 (int fd, int mode, int64_t offset, int64_t length)
{
    return refuseOrForward ("fallocate64", fd, mode, offset, length);
}

namespace tz48test
{
    ScopedFallocateRefused::ScopedFallocateRefused() : refusedBefore (refused)
    {
        refusing = true;
    }

    ScopedFallocateRefused::~ScopedFallocateRefused()
    {
        refusing = false;
    }

    int ScopedFallocateRefused::refusedCalls() const
    {
        return refused - refusedBefore;
    }
} // namespace tz48test
