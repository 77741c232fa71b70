// The transaction log moved aside at its limit while it is followed: its
// follower gets every line once, in order, however its looks fall between
// the moves, also where two writers share the path; on disk there are
// never more than the log and the one moved aside, each within its limit.
// A file system that fills up (a file size limit) and has room again
// leaves no torn line, and the spell is said once, with the lines lost.

#include "LogFollower.h"
#include "TestSupport.h"
#include "TransactionLogFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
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

namespace
{

TEST(TransactionLogFile, AFullFileSystemTearsNoLineAndIsSaidOnceWhileItLasts)
{
    vxtest::TempTree tree;
    const std::string path = tree.Path("transactions.log");
    const std::string said = tree.Path("said");
    const int LINES = 60;
    // Lines of several lengths, so that the limit falls inside some.
    const auto line = [](int Index) {
        return "ch0 frame F5 00 " + std::to_string(Index) + std::string(static_cast<size_t>(Index % 7) * 3, ' ') + "E1";
    };
    // In a child: the file size limit is the process's.
    ASSERT_EQ(0, vxtest::RunInChild([&]() {
        struct rlimit full = {500, RLIM_INFINITY};
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &full) != 0)
        {
            return 10;
        }
        std::vector<std::string> reports;
        CTransactionLogFile log;
        std::string error;
        if (!log.Open(path, &error))
        {
            return 11;
        }
        log.SetReport([&reports](const std::string& Report) { reports.push_back(Report); });
        for (int i = 0; i < LINES; ++i)
        {
            if (i == LINES / 2)
            {
                // Room again.
                full.rlim_cur = RLIM_INFINITY;
                if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
                {
                    return 12;
                }
            }
            log.WriteLine(line(i));
        }
        std::ofstream out(said);
        for (const std::string& report : reports)
        {
            out << report << "\n";
        }
        return out.good() ? 0 : 13;
    }));
    // Every line in the file whole: those that fitted, then the rest.
    const std::vector<std::string> lines = vxtest::Lines(tree.ReadFile("transactions.log"));
    ASSERT_LT(lines.size(), static_cast<size_t>(LINES));
    size_t fitted = 0;
    while (fitted < lines.size() && lines[fitted] == line(static_cast<int>(fitted)))
    {
        ++fitted;
    }
    ASSERT_GT(fitted, 0u);
    ASSERT_EQ(static_cast<size_t>(LINES / 2), fitted + static_cast<size_t>(LINES) - lines.size());
    for (size_t i = fitted; i < lines.size(); ++i)
    {
        EXPECT_EQ(line(static_cast<int>(i + static_cast<size_t>(LINES) - lines.size())), lines[i]);
    }
    EXPECT_EQ(path + ": cannot be written (File too large): its lines are lost until it can\n" + path +
                  ": written again; " + std::to_string(LINES / 2 - fitted) + " lines were lost\n",
              tree.ReadFile("said"));
}

}
