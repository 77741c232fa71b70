// The task information file as a writer of the writer tables: a program's
// OSS layer starting (its timer task listed) while each file operation
// fails in turn, or the power is cut at each step, leaves the earlier file
// or the new listing whole, with nothing beside it once the next program
// has started.

#include "OSSCore.h"
#include "OSSTask.h"
#include "OSSTestSupport.h"
#include "OSSTimer.h"
#include "PlatformPaths.h"
#include "WriterTableTest.h"

#include "LiveReplacement.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

const char* const OLDER_TASK_LISTING = "an older listing\n";
const char* const LISTING_HEADER = " OSSTaskId   pthread Id   Debugger Id    LWP Id  Priority  Name";

struct TaskInformationUnit
{
    vxtest::TempTree m_Tree;
    std::string m_Tmp = m_Tree.MakeDir("tmp");
    bool m_FiredInChild = false;
};

// The header's two lines and at least the timer task's row.
bool WholeListing(const std::string& Text)
{
    const std::vector<std::string> lines = vxtest::Lines(Text);
    return !Text.empty() && Text.back() == '\n' && lines.size() >= 3 && lines[0] == LISTING_HEADER &&
           lines[2].find("OSSTimer") != std::string::npos;
}

// The OSS layer of a program, started in a process of its own (once a
// process).
void StartProgram(TaskInformationUnit& U)
{
    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TMP, U.m_Tmp);
    OSS_Start();
    // The timer task lists itself as its thread enters.
    osstest::WaitUntil(
        [] { return __atomic_load_n(&_TimerTask.m_RunState, __ATOMIC_ACQUIRE) == OSS_TASK_ENTERED; });
}

WriterTables::WriterRow_T<TaskInformationUnit> TaskInformationRow()
{
    WriterTables::WriterRow_T<TaskInformationUnit> row = {
        "the task information file", WriterTables::Uses(FileFaults::OPEN, FileFaults::WRITE),
        [](TaskInformationUnit& U) { U.m_Tree.WriteFile("tmp/osstaskinfo", OLDER_TASK_LISTING); },
        [](TaskInformationUnit& U) {
            // The OSS layer starts once a process: in a process of its own.
            U.m_FiredInChild =
                WriterTables::RunWriterInChild([&U](const std::function<void()>&) { StartProgram(U); });
        },
        [](TaskInformationUnit& U, WriterTables::Outcome_T Outcome) -> std::string {
            const std::string now =
                U.m_Tree.Exists("tmp/osstaskinfo") ? U.m_Tree.ReadFile("tmp/osstaskinfo") : std::string("<missing>");
            if (!WholeListing(now) && !(!WriterTables::MustBeNew(Outcome) && now == OLDER_TASK_LISTING))
            {
                return "the task information file holds \"" + now + "\"";
            }
            const size_t entries = vxtest::EntryKinds(U.m_Tmp).size() - WriterTables::HiddenEntries(U.m_Tmp).size();
            return entries == 1 ? std::string() : std::to_string(entries) + " entries where the file is";
        },
        // The next program starting.
        [](TaskInformationUnit& U) {
            const int status = WriterTables::RunInChild([&U] { StartProgram(U); });
            return status == 0 ? std::string() : "the next program " + WriterTables::StatusText(status);
        }};
    // A file of the running system (under /tmp), not kept over a restart.
    row.m_Durable = false;
    row.m_FiredElsewhere = [](TaskInformationUnit& U) { return U.m_FiredInChild; };
    row.m_Directories = [](TaskInformationUnit& U) { return std::vector<std::string>{U.m_Tmp}; };
    return row;
}

// A program's start removes what a kill left beside the file while
// replacing it (the file's own temporaries only: /tmp is everyone's); one
// that another program is writing right now stays, and is put in place.
TEST(TaskInformationFileStart, RemovesWhatAKillLeftButNotALiveWritersOrAnothersFiles)
{
    TaskInformationUnit unit;
    unit.m_Tree.WriteFile("tmp/.osstaskinfo.Ab3xYz", "a listing cut short");
    unit.m_Tree.WriteFile("tmp/.osstaskinfo.000000", "");
    unit.m_Tree.WriteFile("tmp/.another.Ab3xYz", "another program's");
    vxtest::LiveReplacement live(unit.m_Tmp + "/osstaskinfo", OLDER_TASK_LISTING);
    ASSERT_FALSE(live.Temporary().empty());

    EXPECT_EQ(0, WriterTables::RunInChild([&unit] { StartProgram(unit); }));

    EXPECT_FALSE(unit.m_Tree.Exists("tmp/.osstaskinfo.Ab3xYz"));
    EXPECT_FALSE(unit.m_Tree.Exists("tmp/.osstaskinfo.000000"));
    EXPECT_TRUE(unit.m_Tree.Exists("tmp/.another.Ab3xYz"));
    EXPECT_TRUE(unit.m_Tree.Exists(live.Temporary().substr(unit.m_Tree.Root().size() + 1)));
    EXPECT_TRUE(live.Finish());
}

struct TaskInformationFileWriter
{
    static WriterTables::WriterRow_T<TaskInformationUnit> Row() { return TaskInformationRow(); }
};

}

INSTANTIATE_TYPED_TEST_SUITE_P(TaskInformationFile, WriterTableTest, TaskInformationFileWriter);
