// The transaction log moved aside at its limit while it is followed: its
// follower gets every line once, in order, however its looks fall between
// the moves, also where two writers share the path; on disk there are
// never more than the log and the one moved aside, each within its limit.

#include "LogFollower.h"
#include "TestSupport.h"
#include "TransactionLogFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace
{

const off_t LIMIT = 200;

off_t SizeOf(const std::string& Path)
{
    struct stat status;
    return ::stat(Path.c_str(), &status) == 0 ? status.st_size : -1;
}

TEST(TransactionLogFile, ALogMovedAsideAtItsLimitIsFollowedWhole)
{
    // Looks after every line, after every few, and only at the end of a
    // stretch that moves it twice (the follower reads the moved file to
    // its end first).
    for (int every : {1, 3, 7, 12})
    {
        SCOPED_TRACE("a look every " + std::to_string(every) + " lines");
        vxtest::TempTree tree;
        const std::string path = tree.Path("transactions.log");
        CTransactionLogFile writers[2];
        std::string error;
        for (CTransactionLogFile& writer : writers)
        {
            ASSERT_TRUE(writer.Open(path, &error, LIMIT)) << error;
        }
        CLogFollower follower(path);
        std::vector<std::string> written;
        std::vector<std::string> followed;
        for (int i = 0; i < 200; ++i)
        {
            // Two writers of one path, taking turns in stretches.
            written.push_back("ch" + std::to_string(i / 5 % 2) + " frame " + std::to_string(i));
            writers[i / 5 % 2].WriteLine(written.back());
            EXPECT_LE(SizeOf(path), LIMIT);
            EXPECT_LE(SizeOf(CTransactionLogFile::MovedName(path)), LIMIT);
            if (i % every == 0)
            {
                follower.NewLines(&followed);
            }
        }
        follower.NewLines(&followed);
        EXPECT_EQ(written, followed);
        size_t logs = 0;
        for (const auto& entry : vxtest::EntryKinds(tree.Root()))
        {
            logs += entry.first.compare(0, 16, "transactions.log") == 0 ? 1 : 0;
        }
        EXPECT_EQ(2u, logs);
        EXPECT_GT(SizeOf(CTransactionLogFile::MovedName(path)), LIMIT / 2);
    }
}

}
