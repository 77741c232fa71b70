// The watchdog's time-out file as a writer of the writer tables: a new
// time-out written while each file operation fails in turn, or the power
// is cut at each step, leaves the earlier time-out or the new one whole
// beside the watchdog's FIFO, and nothing else once the next watchdog has
// started; once written, it survives a power cut.

#include "WatchdogWriter.h"
#include "WriterTableTest.h"

#include "TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// The writer's timer needs the application object: one for the process
// (a process of its own for each case), kept to its end.
void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "watchdog_timeout_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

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
        "the watchdog's time-out file",
        WriterTables::Uses(FileFaults::OPEN, FileFaults::WRITE, FileFaults::FSYNC, FileFaults::RENAME,
                           FileFaults::DIRSYNC),
        [](WatchdogUnit& U) {
            EnsureApplication();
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
            const size_t hidden = WriterTables::HiddenEntries(U.m_Tree.Path("tmp")).size();
            if (entries.size() != 2 + hidden || entries.count("Test.Watchdog") == 0)
            {
                return std::to_string(entries.size() - hidden) + " entries beside the FIFO and its time-out file";
            }
            return std::string();
        },
        // The program's next watchdog, on the same FIFO.
        [](WatchdogUnit& U) {
            U.m_Writer.reset();
            U.m_Writer.reset(new CWatchdogWriter(U.m_Tree.Path("tmp/Test.Watchdog")));
            return std::string();
        }};
    row.m_Directories = [](WatchdogUnit& U) { return std::vector<std::string>{U.m_Tree.Path("tmp")}; };
    return row;
}

struct WatchdogTimeoutWriter
{
    static WriterTables::WriterRow_T<WatchdogUnit> Row() { return TimeoutRow(); }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(WatchdogTimeout, WriterTableTest, WatchdogTimeoutWriter);
