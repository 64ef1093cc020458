#include "PrivateDisplayZero.h"

#include <gtest/gtest.h>

#include <cstring>

// The namespaces are entered before anything starts a thread. Listing the tests (at build time)
// needs none.
int main (int argc, char** argv)
{
    bool listing = false;

    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp (argv[i], "--gtest_list_tests") == 0;

    if (! listing)
        tz48test::headless::enterPrivateNamespaces();

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
