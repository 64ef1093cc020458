// Feeds arbitrary bytes to the host-facing state reader, the way a damaged or hostile project file
// would reach it.

#include "FuzzHarness.h"

#include <climits>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tz48fuzz::processor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) INT_MAX)
        return 0;

    auto& p = tz48fuzz::processor();
    p.setStateInformation (data, (int) size);
    tz48fuzz::checkLoadedState (p);
    return 0;
}
