/*
 * Checks from C++ that the C header probe links and returns 1.
 */
#include <gtest/gtest.h>

extern "C" int mox_headers_from_c(void);

TEST(PublicHeaders, UsableFromCThroughTheSharedLibrary) { EXPECT_EQ(mox_headers_from_c(), 1); }
