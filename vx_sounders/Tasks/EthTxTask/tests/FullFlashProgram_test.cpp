// A display's "PingDefaults" or "FactoryDefaults" on a unit whose flash is
// slow: database_task removes the records, and eth_tx_task meets them
// missing at its next pass; on a full flash it cannot make them again, on
// one with room each record it makes takes the flash's syncs. database_task
// and eth_tx_task run as real programs in the sounder's namespace of a veth
// pair, their persisted database and backups on the tests' flash over a
// small tmpfs (which the test keeps full where the scene says so); every
// write there that finds no room keeps its writer a failing write's cost
// and every sync a sync's, as a slow flash does. The test takes how long the flash kept eth_tx over each of its passes
// (from one pass's end, the error status at the data port, to the next):
// a question of the error handler that comes as a pass begins is answered
// once that pass is done, so each pass must stay within the error handler's
// check period, or the unit would be taken down by its own supervision
// because its flash is full. The test also asks eth_tx "Are You Alive?"
// once a pass, as the error handler does, and waits for each answer.
// Nothing here is timed: the flash says what it charged.

#include "DisplayPeer.h"
#include "EthTxTaskSetup.h"
#include "FifoReader.h"
#include "Flash.h"
#include "FullDisk.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "UnitPrograms.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vxtest::Datagram_T;
using namespace ethtxtest;

const unsigned int DATA_PORT = 3201;
// The flash: room for the database and both backups, filled in a moment.
const char* const FLASH_OPTIONS = "size=1m,mode=0755";
// The error handler asks every task this often, and ends the unit when a
// task has not answered by the next question (ms).
const long long CHECK_PERIOD_MS = 10000;
// Questions asked once the records are gone, each after a pass of its own.
const unsigned int QUESTIONS = 5;

// Every ping-parameter record made again (or tried), each once, would keep
// the task longer than a check period on each scene's flash.
struct Scene_T
{
    const char* m_Command;  // to the database task, as eth_rx_task sends a display's
    const char* m_Said;     // the database task's line once it has removed the records
    bool m_Full;            // the flash kept full
    int m_FailingWriteMs;   // what a write that finds no room keeps its writer
    int m_SyncMs;           // what a sync keeps its caller
};

void PrintTo(const Scene_T& Scene, std::ostream* Out)
{
    *Out << Scene.m_Command << (Scene.m_Full ? " on a full flash" : " on a flash with room");
}

const char* const PING_DEFAULTS_SAID = "removed all vx_sounder persisted Ping Parameters ";
const char* const FACTORY_DEFAULTS_SAID = "removed all vx_sounder persisted files ";

const Scene_T SCENES[] = {
    {"PingDefaults", PING_DEFAULTS_SAID, true, 500, 300},
    {"FactoryDefaults", FACTORY_DEFAULTS_SAID, true, 500, 300},
    {"PingDefaults", PING_DEFAULTS_SAID, false, 500, 250},
};

class FullFlashProgramTest : public ::testing::TestWithParam<Scene_T>
{
protected:
    void SetUp() override
    {
        const std::string unavailable = vxtest::Flash::UnitUnavailable(
            "the transmit task sends from a 10.x address, and the flash is a tmpfs of the test's own");
        if (!unavailable.empty())
        {
            GTEST_SKIP() << unavailable;
        }
        // The tmpfs is mounted in this process's own mount namespace, which
        // the programs share (each case runs in a process of its own).
        ASSERT_EQ("", vxtest::OwnMountNamespace());
        vxtest::TempTree& tree = m_Setup.m_Tree;
        vxtest::EnvGuard& env = m_Setup.m_Env;
        vxtest::UseDatabaseBackups(tree, env);
        m_Backing = tree.MakeDir("flash-backing");
        ASSERT_EQ("", vxtest::MountTmpfs(m_Backing, FLASH_OPTIONS));
        m_Mounted = true;
        for (const char* root : {"persisted", "backup1", "backup2"})
        {
            for (const char* directory : {"SystemData", "PingParameters"})
            {
                tree.MakeDir(std::string("flash-backing/") + root + "/" + directory);
            }
        }
        m_Flash = tree.MakeDir("flash");
        ASSERT_EQ("", m_FlashFs.Mount(m_Backing, m_Flash));
        m_FlashFs.SyncsReachFlash(env);
        m_FlashFs.HoldsTheDatabase(env);
        m_DatabasePipe = tree.Path("database.fifo");
        ASSERT_EQ(0, ::mkfifo(m_DatabasePipe.c_str(), 0600));
        env.Set("IPC_DATABASE_TASK", m_DatabasePipe);
        m_Unit.reset(new vxtest::DisplayedUnit(tree.PidDir(), DATA_PORT));
    }

    void TearDown() override
    {
        m_Unit.reset();
        m_FlashFs.Unmount();
        if (m_Mounted)
        {
            ::umount2(m_Backing.c_str(), MNT_DETACH);
        }
    }

    vxtest::TaskProgram& Program(const std::string& Name) { return m_Unit->m_Programs.Program(Name); }

    // Takes back what the unit freed on the flash, so it stays full (where
    // the scene has it full).
    void KeepFull()
    {
        struct statvfs info;
        if (GetParam().m_Full && ::statvfs(m_Flash.c_str(), &info) == 0 && info.f_bavail > 0)
        {
            vxtest::FillToTheLastBlock(m_Flash + "/filler");
        }
    }

    // What the unit has said and sent so far, taken in: the passes of the
    // transmit task (each ends with the error status at the data port),
    // what the flash kept it over each, and its answers to the error
    // handler.
    void KeepUp()
    {
        m_Unit->m_Programs.ReadAvailableOutput();
        m_Answers += m_Setup.m_ErrorHandler->ReadAvailable();
        m_Setup.m_Led->ReadAvailable();
        Datagram_T datagram;
        while (m_Unit->m_Data.Receive(&datagram, 0))
        {
            if (Describe(datagram) == Message(ID_ERROR_STATUS))
            {
                ++m_Passes;
                const long long charged = m_FlashFs.ChargedMs(m_TransmitTask);
                m_LongestPassMs = std::max(m_LongestPassMs, charged - m_ChargedAtPassEnd);
                m_ChargedAtPassEnd = charged;
            }
        }
    }

    // What the flash has kept the transmit task since its last pass ended.
    long long KeptSincePassEnd() { return m_FlashFs.ChargedMs(m_TransmitTask) - m_ChargedAtPassEnd; }

    size_t AnswersOfTransmitTask() const
    {
        size_t count = 0;
        const std::string answer = "ACK_EthTxTask";
        for (size_t at = m_Answers.find(answer); at != std::string::npos; at = m_Answers.find(answer, at + 1))
        {
            ++count;
        }
        return count;
    }

    EthTxTaskSetup m_Setup;
    std::string m_Backing;
    bool m_Mounted = false;
    std::string m_Flash;
    vxtest::Flash m_FlashFs;
    std::string m_DatabasePipe;
    std::unique_ptr<vxtest::DisplayedUnit> m_Unit;
    pid_t m_TransmitTask = -1;
    std::string m_Answers;
    unsigned int m_Passes = 0;
    long long m_ChargedAtPassEnd = 0;
    long long m_LongestPassMs = 0;  // kept by the flash over one pass, since the command
};

TEST_P(FullFlashProgramTest, TheTransmitTaskAnswersItsSupervisionWithinTheCheckPeriod)
{
    const Scene_T& scene = GetParam();
    ASSERT_NO_FATAL_FAILURE(m_Unit->m_Programs.Start("DatabaseTask", DATABASE_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(m_Unit->m_Programs.Start("EthTxTask", ETH_TX_TASK_PATH));
    m_TransmitTask = Program("EthTxTask").TaskPid("EthTxTask");
    ASSERT_GT(m_TransmitTask, 0);
    // What the ping task says once it pings.
    Program("EthTxTask").SendCommand(m_Setup.m_OwnPipe, "StartPeriodicMessages");
    {
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(deadline.Await([&]() {
            KeepUp();
            return m_Passes > 0;
        })) << "no pass of the transmit task: " << deadline.Describe() << "\n"
            << Program("EthTxTask").Output();
    }

    // The flash slow (and full); the display's command.
    ASSERT_EQ("", m_FlashFs.Sync());
    if (scene.m_Full)
    {
        ASSERT_TRUE(vxtest::FillToTheLastBlock(m_Flash + "/filler"));
    }
    ASSERT_EQ("", m_FlashFs.SetCosts(scene.m_FailingWriteMs, scene.m_SyncMs));
    Program("DatabaseTask").SendCommand(m_DatabasePipe, scene.m_Command);
    {
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(deadline.Await([&]() {
            KeepFull();
            KeepUp();
            return Program("DatabaseTask").Output().find(scene.m_Said) != std::string::npos;
        })) << deadline.Describe() << "\n"
            << Program("DatabaseTask").Output();
    }

    // Passes on the slow flash, the error handler's question after each:
    // none may hold the task for a check period.
    m_LongestPassMs = 0;
    for (unsigned int question = 0; question < QUESTIONS; ++question)
    {
        SCOPED_TRACE("question " + std::to_string(question + 1));
        const unsigned int passesBefore = m_Passes;
        long long keptMs = 0;
        vxtest::ProgressDeadline passed;
        ASSERT_TRUE(passed.Await([&]() {
            KeepFull();
            KeepUp();
            keptMs = KeptSincePassEnd();
            passed.ProgressIfNew(std::to_string(keptMs) + " ms kept by the flash");
            return m_Passes > passesBefore || keptMs >= CHECK_PERIOD_MS;
        })) << "no pass: " << passed.Describe();
        ASSERT_LT(keptMs, CHECK_PERIOD_MS) << "a pass held the transmit task on the flash for " << keptMs
                                          << " ms: the error handler would take the unit down";

        const size_t answered = AnswersOfTransmitTask();
        Program("EthTxTask").SendCommand(m_Setup.m_OwnPipe, "Are You Alive?");
        vxtest::ProgressDeadline deadline;
        EXPECT_TRUE(deadline.Await([&]() {
            KeepFull();
            KeepUp();
            return AnswersOfTransmitTask() > answered;
        })) << "no answer: " << deadline.Describe();
    }
    std::printf("%s on a %s flash (%d ms a failing write, %d ms a sync): %u passes, the longest held the "
                "transmit task %lld ms on the flash\n",
                scene.m_Command, scene.m_Full ? "full" : "slow", scene.m_FailingWriteMs, scene.m_SyncMs, m_Passes,
                m_LongestPassMs);
    EXPECT_LT(m_LongestPassMs, CHECK_PERIOD_MS);
    if (!scene.m_Full)
    {
        // Where there is room, the passes make every record again.
        vxtest::ProgressDeadline deadline;
        EXPECT_TRUE(deadline.Await([&]() {
            KeepUp();
            unsigned int present = 0;
            for (unsigned int index = 0; index < 32; ++index)
            {
                struct stat info;
                const std::string path = m_Flash + "/persisted/PingParameters/PingParameters" +
                                         std::to_string(index) + ".bin";
                present += ::stat(path.c_str(), &info) == 0 ? 1 : 0;
            }
            deadline.ProgressIfNew(std::to_string(present) + " of 32 ping-parameter records");
            return present == 32;
        })) << deadline.Describe();
        EXPECT_LT(m_LongestPassMs, CHECK_PERIOD_MS);
    }
    for (const char* task : {"DatabaseTask", "EthTxTask"})
    {
        EXPECT_TRUE(m_Unit->m_Programs.Alive(task)) << task << " ended:\n" << Program(task).Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, FullFlashProgramTest, ::testing::ValuesIn(SCENES),
                         [](const ::testing::TestParamInfo<Scene_T>& Info) {
                             return std::string(Info.param.m_Command) + (Info.param.m_Full ? "OnAFullFlash" : "WithRoom");
                         });

}
