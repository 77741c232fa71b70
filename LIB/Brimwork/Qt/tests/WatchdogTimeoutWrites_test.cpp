// The watchdog's time-out file as a writer of the writer tables: a new
// time-out written while each file operation fails in turn, or the power
// is cut at each step, leaves the earlier time-out or the new one whole
// beside the watchdog's FIFO, and nothing else.

#include "WatchdogWriter.h"
#include "WriterTables.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

struct WatchdogUnit
{
    std::string Read(const std::string& Relative) const
    {
        return m_Tree.Exists(Relative) ? m_Tree.ReadFile(Relative) : std::string("<missing>");
    }

    vxtest::TempTree m_Tree;
    std::unique_ptr<CWatchdogWriter> m_Writer;
};

WriterTables::WriterRow_T<WatchdogUnit> TimeoutRow()
{
    WriterTables::WriterRow_T<WatchdogUnit> row = {
        "the watchdog's time-out file", WriterTables::Uses(FileFaults::OPEN, FileFaults::WRITE, FileFaults::RENAME),
        [](WatchdogUnit& U) {
            U.m_Tree.MakeDir("tmp");
            U.m_Writer.reset(new CWatchdogWriter(U.m_Tree.Path("tmp/Test.Watchdog")));
            U.m_Writer->SetWatchdogTimeout(30);
        },
        [](WatchdogUnit& U) { U.m_Writer->SetWatchdogTimeout(1234); },
        [](WatchdogUnit& U, WriterTables::Outcome_T Outcome) -> std::string {
            const std::string now = U.Read("tmp/Test.Watchdog.timeout");
            if (now != "1234" && !(!WriterTables::MustBeNew(Outcome) && now == "30"))
            {
                return "the time-out file holds \"" + now + "\"";
            }
            const auto entries = vxtest::EntryKinds(U.m_Tree.Path("tmp"));
            if (entries.size() != 2 || entries.count("Test.Watchdog") == 0)
            {
                return std::to_string(entries.size()) + " entries beside the FIFO and its time-out file";
            }
            return std::string();
        }};
    // A file of the running system (under /tmp), not kept over a restart.
    row.m_Durable = false;
    return row;
}

class WatchdogTimeoutWritesTest : public ::testing::Test
{
protected:
    void TearDown() override { FileFaults::Disarm(); }

    int m_Argc = 1;
    char m_Name[24] = "watchdog_timeout_test";
    char* m_Argv[2] = {m_Name, nullptr};
    QCoreApplication m_Application{m_Argc, m_Argv};
};

TEST_F(WatchdogTimeoutWritesTest, AFailedWriteLeavesTheEarlierTimeout)
{
    const WriterTables::Report_T report = WriterTables::FailedWrites(TimeoutRow());
    EXPECT_TRUE(report.m_Wrong.empty()) << report.Text();
}

TEST_F(WatchdogTimeoutWritesTest, APowerCutLeavesATimeoutWhole)
{
    const WriterTables::Report_T report = WriterTables::PowerCuts(TimeoutRow());
    EXPECT_TRUE(report.m_Wrong.empty()) << report.Text();
}

}
