// The environment monitor task object in this test's process, its records
// in a temporary tree: what its collection does where another task holds
// the environment data record.

#include "EnvironmentMonitorTask.h"

#include "DatabaseEnvironmentDataMessage.h"
#include "FifoReader.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

namespace
{

const char* const ENVIRONMENT_DATA = "persisted/system/EnvironmentData.bin";

// A VX370 whose ping task left an environment cache: its readings differ
// from the record's defaults.
class EnvironmentMonitorTaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX370");
        m_Env.SetSerialNumberOverride("1000");
        const std::string ownPipe = m_Tree.Path("envmon.fifo");
        ASSERT_EQ(0, ::mkfifo(ownPipe.c_str(), 0600));
        m_Env.Set("IPC_ENVIRONMENT_MONITOR_TASK", ownPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Led.reset(new vxtest::FifoReader(m_Tree.Path("led.fifo")));
        m_Env.Set("IPC_LED_TASK", m_Led->Path());
        m_PingTask.reset(new vxtest::FifoReader(m_Tree.Path("ping.fifo")));
        m_Env.Set("IPC_PING_TASK", m_PingTask->Path());
        m_Env.Set("PING_RATE_FILE", m_Tree.WriteFile("pingrate", "250\n"));
        m_Env.Set("PRODUCTION_TEST_RECORD", m_Tree.Path("config.txt"));
        m_Tree.WriteFile("nonpersisted/Environment_Cache.txt", "10\n600\n1000\n1000000\n18520\n100\n2100\n2200\n-32768\n");
    }

    void TearDown() override { CRecordLockWait::SetPauseForTests(nullptr); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::FifoReader> m_Led;
    std::unique_ptr<vxtest::FifoReader> m_PingTask;
};

// Another task reading the record (the transmit task's send) holds it for
// a moment: the second's readings and counts are written once it is done,
// not lost for the second.
TEST_F(EnvironmentMonitorTaskTest, AReaderHoldingTheRecordForAMomentCostsNoSecond)
{
    {
        // The record as the task finds it: the defaults.
        CDatabaseEnvironmentDataMessage record(&m_Factory);
        ASSERT_EQ(0, record.GetErrorCode());
    }
    const std::string before = m_Tree.ReadFile(ENVIRONMENT_DATA);
    EnvironmentMonitorTask task(&m_Factory);
    ASSERT_EQ(0, task.GetErrorCode());

    vxtest::LockHolder reader(m_Tree.Path(ENVIRONMENT_DATA), vxtest::LockHolder::READ_LOCK);
    ASSERT_TRUE(reader.Held());
    unsigned int pauses = 0;
    CRecordLockWait::SetPauseForTests([&reader, &pauses](unsigned int) {
        if (++pauses == 1)
        {
            reader.Release();
        }
    });
    vxtest::StdoutCapture quiet;  // the "locked by" line
    EXPECT_EQ(0, task.CollectDynamicEnvironmentData());
    quiet.Stop();
    EXPECT_EQ(1u, pauses);
    EXPECT_NE(before, m_Tree.ReadFile(ENVIRONMENT_DATA)) << "the second's readings were not written";
}

}
