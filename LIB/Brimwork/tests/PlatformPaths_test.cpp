// The fixed platform paths and their test override.

#include "PlatformPaths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The overrides belong to the process, so the steps build on each other and their order matters.
TEST(PlatformPathsTest, PlatformPathsByDefaultAndTestPathsOnlyWhereSet)
{
    const std::vector<std::string> platform = {"/tessaline", "/sys", "/proc", "/dev/mtd0",
                                               "/VERSION", "/version", "/tmp", "/etc/avahi"};
    // Stops the test before the loop could index past the table; a root added to the enum needs
    // its entry here, in enum order.
    ASSERT_EQ(static_cast<size_t>(CPlatformPaths::ROOT_COUNT), platform.size());
    for (int root = 0; root < CPlatformPaths::ROOT_COUNT; ++root)
    {
        EXPECT_EQ(platform[root], CPlatformPaths::Root(static_cast<CPlatformPaths::Root_T>(root)));
    }
    EXPECT_EQ("/tessaline/Data/DebugLevel.conf",
              CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, "/Data/DebugLevel.conf"));

    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TMP, "/work/t1");
    // Keeps the pointer across the next SetForTests to show that its text is not overwritten or
    // freed.
    const char* first = CPlatformPaths::Root(CPlatformPaths::ROOT_TMP);
    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TMP, "/work/t2/tmp");
    EXPECT_STREQ("/work/t1", first) << "an earlier setting stays readable";
    EXPECT_EQ("/work/t2/tmp/osstaskinfo", CPlatformPaths::Path(CPlatformPaths::ROOT_TMP, "/osstaskinfo"));
    EXPECT_STREQ("/proc", CPlatformPaths::Root(CPlatformPaths::ROOT_PROC));

    // An empty path withdraws the override of that one root.
    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TMP, "");
    EXPECT_STREQ("/tmp", CPlatformPaths::Root(CPlatformPaths::ROOT_TMP));
    // Overrides another root first, so that the reset has something to undo.
    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_SYS, "/x");
    CPlatformPaths::ResetForTests();
    EXPECT_STREQ("/sys", CPlatformPaths::Root(CPlatformPaths::ROOT_SYS));
}

}
