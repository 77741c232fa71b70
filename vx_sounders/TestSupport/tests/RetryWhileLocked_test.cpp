// RetryWhileLocked looks again while another process holds the file's lock,
// and only then: any other result ends it at once.

#include "OSSLinuxFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace
{

TEST(RetryWhileLockedTest, LooksAgainUntilTheHolderLetsGoAndStopsAtAnyOtherResult)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("record.bin", "record");
    vxtest::LockHolder holder(path, vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());
    int calls = 0;
    const auto read = [&](const std::string& Path) {
        COSSLinuxFile file(Path.c_str(), O_RDONLY | O_NONBLOCK, 0);
        if (++calls == 3)
        {
            holder.Release();
        }
        return file.GetErrorCode();
    };

    EXPECT_EQ(0, vxtest::RetryWhileLocked([&] { return read(path); }));
    EXPECT_EQ(4, calls);

    calls = 0;
    EXPECT_EQ(ENOENT, vxtest::RetryWhileLocked([&] { return read(tree.Path("missing.bin")); }));
    EXPECT_EQ(1, calls);
}

}
