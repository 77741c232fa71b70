// A program's log as the run keeps it: the program writes into a pipe, the
// run writes the file and moves it aside at its limit. Writers far faster
// than the run's looks (they wait on the full pipe) lose no line and tear
// none, in the files and for a follower of them, across many moves; each
// look holds a bounded piece in memory whatever their pace. A disk that
// fills up (a file size limit) and has room again leaves only whole lines,
// and is said once while it lasts.

#include "LogFollower.h"
#include "LogLimit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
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

TEST(ProgramLog, AFullDiskLeavesOnlyWholeLinesAndIsSaidOnce)
{
    vxtest::TempTree tree;
    const std::string path = tree.Path("ping_task.log");
    const std::string said = tree.Path("said");
    const int LINES = 400;
    // In a child: the file size limit is the process's. Lines come in
    // pieces that end inside a line, as a pipe gives them.
    ASSERT_EQ(0, vxtest::RunInChild([&]() {
        struct rlimit full = {3000, RLIM_INFINITY};
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &full) != 0)
        {
            return 10;
        }
        CProgramLog log;
        std::string error;
        if (!log.Open(path, off_t(1) << 20, &error))
        {
            return 11;
        }
        std::vector<std::string> reports;
        log.SetReport([&reports](const std::string& Report) { reports.push_back(Report); });
        std::string text;
        for (int i = 0; i < LINES; ++i)
        {
            text += WrittenLine(0, i) + "\n";
        }
        const size_t PIECE = 1000;
        for (size_t at = 0; at < text.size(); at += PIECE)
        {
            if (at >= text.size() / 2 && full.rlim_cur != RLIM_INFINITY)
            {
                // Room again.
                full.rlim_cur = RLIM_INFINITY;
                if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
                {
                    return 12;
                }
            }
            const std::string piece = text.substr(at, PIECE);
            if (::write(log.Input(), piece.data(), piece.size()) != static_cast<ssize_t>(piece.size()))
            {
                return 13;
            }
            log.TakeAll(nullptr);
        }
        std::string out;
        for (const std::string& report : reports)
        {
            out += report + "\n";
        }
        return tree.WriteFile("said", out).empty() ? 14 : 0;
    }));
    // The lines that fitted, then those written once there was room: each
    // whole, each writer's in its order.
    const std::vector<std::string> lines = vxtest::Lines(tree.ReadFile("ping_task.log"));
    ASSERT_LT(lines.size(), static_cast<size_t>(LINES));
    int next = 0;
    size_t gaps = 0;
    for (const std::string& line : lines)
    {
        int index = next;
        while (index < LINES && line != WrittenLine(0, index))
        {
            ++index;
        }
        ASSERT_LT(index, LINES) << "not a whole line: " << line;
        gaps += index > next ? 1 : 0;
        next = index + 1;
    }
    EXPECT_EQ(LINES, next);
    EXPECT_EQ(1u, gaps);
    const std::string lost = std::to_string(LINES - static_cast<int>(lines.size()));
    EXPECT_EQ(path + ": cannot be written (File too large): its lines are lost until it can\n" + path +
                  ": written again; " + lost + " lines were lost\n",
              tree.ReadFile("said"));
}

}
