// What a ping task started makes of the environment monitor before its
// first word: a monitor runs while its pipe has a reader, whoever else
// writes to that pipe at the moment.

#include "ToldHeat.h"

#include "FifoReader.h"
#include "PipeCommands.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace
{

class ToldHeatTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

}

// The monitor's pipe held by its reader, and its lock by another sender
// past the open's wait: the monitor runs, so the task awaits its word and
// does not ping on the state kept. A pipe nobody reads is a monitor that
// does not run.
TEST_F(ToldHeatTest, AMonitorWhosePipeAnotherSenderHoldsStillRuns)
{
    const struct
    {
        const char* m_Name;
        bool m_Reader;
        bool m_Locked;
        bool m_Awaited;
    } rows[] = {
        {"a reader", true, false, true},
        {"a reader, the pipe locked past the wait", true, true, true},
        {"no reader", false, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_Factory.ClearEvents();
        std::unique_ptr<vxtest::FifoReader> reader;
        const std::string fifo = m_Tree.Path(std::string("monitor-") + (row.m_Reader ? "read" : "unread") +
                                             (row.m_Locked ? "-locked" : "") + ".fifo");
        if (row.m_Reader)
        {
            reader.reset(new vxtest::FifoReader(fifo));
        }
        else
        {
            ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        }
        m_Env.Set(IPC_ENVIRONMENT_MONITOR_TASK, fifo);
        std::unique_ptr<vxtest::LockHolder> sender;
        if (row.m_Locked)
        {
            sender.reset(new vxtest::LockHolder(fifo, vxtest::LockHolder::WRITE_LOCK));
            ASSERT_TRUE(sender->Held());
        }
        // The wait's pauses cost no time here; the lock outlasts them.
        CRecordLockWait::SetPauseForTests([](unsigned int) {});
        CToldHeat told(&m_Factory, "PingTask");
        {
            vxtest::StdoutCapture capture;
            told.Start(true, false);
        }
        const bool stops = told.Stops(CToldHeat::AMBIENT);
        CRecordLockWait::SetPauseForTests(nullptr);
        // Awaited: no ping until the monitor's word; else by the state
        // kept, none here (not too hot).
        EXPECT_EQ(row.m_Awaited, stops);
    }
}
