// A program's log as the run keeps it: the program writes into a pipe, the
// run writes the file and moves it aside at its limit. Writers far faster
// than the run's looks (they wait on the full pipe) lose no line and tear
// none, in the files and for a follower of them, across many moves; each
// look holds a bounded piece in memory whatever their pace.

#include "LogFollower.h"
#include "LogLimit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace
{

off_t SizeOf(const std::string& Path)
{
    struct stat status;
    return ::stat(Path.c_str(), &status) == 0 ? status.st_size : -1;
}

// Writer Writer's line Index, of a length that varies with it (each well
// under PIPE_BUF, so writers sharing the pipe never interleave in a line).
std::string WrittenLine(int Writer, int Index)
{
    return "4::Task" + std::to_string(Writer) + ":line " + std::to_string(Index) + " " +
           std::string(static_cast<size_t>(Index % 97), static_cast<char>('a' + Index % 26));
}

// A forked writer of Lines lines into Fd as fast as the pipe takes them,
// each in one write (as a program's stdio writes whole lines).
pid_t StartWriter(int Fd, int Writer, int Lines)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        for (int i = 0; i < Lines; ++i)
        {
            const std::string line = WrittenLine(Writer, i) + "\n";
            if (::write(Fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            {
                ::_exit(1);
            }
        }
        ::_exit(0);
    }
    return child;
}

TEST(ProgramLog, FastWritersLoseNoLineAcrossManyMovesAndEachTakeIsBounded)
{
    const off_t LIMIT = 16 << 10;
    const int WRITERS = 2;
    const int LINES = 20000;
    const off_t LONGEST = static_cast<off_t>(WrittenLine(0, 96).size());
    vxtest::TempTree tree;
    const std::string path = tree.Path("eth_tx_task.log");
    CProgramLog log;
    std::string error;
    ASSERT_TRUE(log.Open(path, LIMIT, &error)) << error;
    // Following from the start.
    CLogFollower follower(path);
    std::vector<std::string> followed = follower.NewLines();

    std::vector<pid_t> writers;
    for (int writer = 0; writer < WRITERS; ++writer)
    {
        writers.push_back(StartWriter(log.Input(), writer, LINES));
        ASSERT_GT(writers.back(), 0);
    }
    std::vector<std::string> taken;
    const auto look = [&]() {
        std::vector<std::string> lines;
        const bool more = log.Take(&lines);
        // What one look holds, however far ahead the writers are.
        size_t bytes = 0;
        for (const std::string& line : lines)
        {
            bytes += line.size() + 1;
        }
        EXPECT_LE(bytes, CProgramLog::TAKE_BYTES + CProgramLog::LONGEST_LINE);
        taken.insert(taken.end(), lines.begin(), lines.end());
        follower.NewLines(&followed);
        // Each file within its limit (a move falls before a line that
        // would pass it; one that came in pieces, by its rest).
        EXPECT_LE(SizeOf(path), LIMIT + LONGEST);
        EXPECT_LE(SizeOf(CTransactionLogFile::MovedName(path)), LIMIT + LONGEST);
        return more;
    };
    size_t running = writers.size();
    while (running > 0)
    {
        if (!look())
        {
            struct pollfd waiting = {log.Output(), POLLIN, 0};
            ::poll(&waiting, 1, 100);
        }
        running = 0;
        for (pid_t& writer : writers)
        {
            int status = 0;
            if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer)
            {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                writer = -1;
            }
            running += writer > 0 ? 1 : 0;
        }
    }
    while (look())
    {
    }

    // Every line once, whole, each writer's in its order: as the run takes
    // them and as a follower reads them from the files.
    for (const std::vector<std::string>* lines : {&taken, &followed})
    {
        ASSERT_EQ(static_cast<size_t>(WRITERS * LINES), lines->size()) << (lines == &taken ? "taken" : "followed");
        std::map<int, int> next;
        for (const std::string& line : *lines)
        {
            const int writer = line[7] - '0';
            ASSERT_EQ(WrittenLine(writer, next[writer]), line);
            ++next[writer];
        }
    }
    // Moved many times, only the log and the one moved aside are left.
    EXPECT_GT(SizeOf(CTransactionLogFile::MovedName(path)), LIMIT / 2);
    std::vector<std::string> logs;
    for (const auto& entry : vxtest::EntryKinds(tree.Root()))
    {
        if (entry.first.compare(0, 11, "eth_tx_task") == 0)
        {
            logs.push_back(entry.first);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"eth_tx_task.log", "eth_tx_task.log.1"}), logs);
}

}
