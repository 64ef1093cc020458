// The system libvorbisfile (1.3.7) loses a link's serial-number list (8 bytes) when
// ov_open_callbacks gives up on a chained stream whose later link is broken: memory the library
// allocated itself, which no caller can reach or free. The fuzz target's ov_open_callbacks stands
// in for the library's: it calls the library's own and, when the open fails, marks as no leak what
// the library's own code allocated during that call and did not free. What the caller's callbacks
// allocate during the call is left out, and nothing is marked after an open that succeeded (its
// blocks are the caller's to free with ov_clear), so every other leak is still reported.

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <vector>

namespace
{
using OpenFunction = int (*) (void*, OggVorbis_File*, const char*, long, ov_callbacks);

/** An open in progress on this thread: the caller's source and callbacks, and the blocks the
    library allocated while its own code ran. */
struct OpenInProgress
{
    void* source;
    ov_callbacks callbacks;
    std::vector<const volatile void*>& blocks; // reserved once per thread: the hook never grows it
    bool libraryRuns = true;
};

thread_local OpenInProgress* current = nullptr;
thread_local std::vector<const volatile void*> blocksOfThisThread;

void onAllocation (const volatile void* block, size_t)
{
    if (current != nullptr && current->libraryRuns && current->blocks.size() < current->blocks.capacity())
        current->blocks.push_back (block);
}

// The sanitizer takes its hooks in pairs; a freed block needs no record (see the end of the open).
void onFree (const volatile void*) {}

/** Runs one of the caller's callbacks on the caller's source, outside the record. */
template <typename Call>
auto inCaller (void* open, Call&& call)
{
    auto& o = *static_cast<OpenInProgress*> (open);
    o.libraryRuns = false;
    const auto result = call (o);
    o.libraryRuns = true;
    return result;
}

size_t readThrough (void* buffer, size_t size, size_t count, void* open)
{
    return inCaller (open, [&] (OpenInProgress& o) { return o.callbacks.read_func (buffer, size, count, o.source); });
}

int seekThrough (void* open, ogg_int64_t offset, int whence)
{
    return inCaller (open, [&] (OpenInProgress& o) { return o.callbacks.seek_func (o.source, offset, whence); });
}

long tellThrough (void* open)
{
    return inCaller (open, [&] (OpenInProgress& o) { return o.callbacks.tell_func (o.source); });
}
} // namespace

extern "C" int ov_open_callbacks (void* source, OggVorbis_File* vf, const char* initial, long ibytes, ov_callbacks callbacks)
{
    static const auto libraryOpen = reinterpret_cast<OpenFunction> (dlsym (RTLD_NEXT, "ov_open_callbacks"));
    static const int hooked = __sanitizer_install_malloc_and_free_hooks (&onAllocation, &onFree);
    if (libraryOpen == nullptr || hooked == 0)
    {
        std::fprintf (stderr, "fuzz: libvorbisfile's ov_open_callbacks cannot be wrapped\n");
        std::abort();
    }

    blocksOfThisThread.reserve (1 << 16);
    blocksOfThisThread.clear();
    OpenInProgress open { source, callbacks, blocksOfThisThread };
    // The library never closes the source while it opens: on failure it lets go of it unclosed.
    const ov_callbacks through { &readThrough,
                                 callbacks.seek_func != nullptr ? &seekThrough : nullptr,
                                 nullptr,
                                 callbacks.tell_func != nullptr ? &tellThrough : nullptr };

    current = &open;
    const int result = libraryOpen (&open, vf, initial, ibytes, through);
    current = nullptr;

    if (result == 0)
    {
        // From here on the library reads through the caller's own callbacks.
        vf->datasource = source;
        vf->callbacks = callbacks;
        return result;
    }

    // What the library freed again during the call is no longer allocated and is passed over.
    for (const volatile void* block : open.blocks)
        if (__sanitizer_get_ownership (const_cast<const void*> (block)) != 0)
            __lsan_ignore_object (const_cast<const void*> (block));
    return result;
}
