#pragma once

namespace tz48test
{

/** While alive, fallocate on the calling thread answers EOPNOTSUPP, as on a file system that cannot
    reserve space (ext2, ext3, NFSv3); other threads, and this one afterwards, reach the system's. The
    test program's own fallocate (RefusedFallocate.cpp, linked into the program) stands in front of
    the C library's, for the calls of the libraries linked into the program too. `refusedCalls` tells
    how many calls were refused, so a test can see that the code under test asked at all. */
class ScopedFallocateRefused
{
public:
    ScopedFallocateRefused();
    ~ScopedFallocateRefused();

    ScopedFallocateRefused (const ScopedFallocateRefused&) = delete;
    ScopedFallocateRefused& operator= (const ScopedFallocateRefused&) = delete;

    int refusedCalls() const;

private:
    int refusedBefore = 0;
};

} // namespace tz48test
