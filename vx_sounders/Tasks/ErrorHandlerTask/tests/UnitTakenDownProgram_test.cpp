// A unit's link and service tasks (LinkUnitSetup.h) taken down by their
// supervision: the error handler ends, the database task makes its last
// backup and only waits to be stopped, while the receive and transmit tasks
// go on storing and echoing what a display sends until the unit's scripts
// stop them. A change the display was told was stored then is what the
// unit shows after its next start.

#include "LinkUnitSetup.h"

#include "FullDisk.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>

namespace
{

using namespace linkunit;

const uint32_t COMMAND_RESTART = 3;

class UnitTakenDownProgramTest : public LinkUnitTest
{
protected:
    // The database, receive and transmit tasks, and the error handler over
    // them and the witness.
    void StartUnit(bool Supervised)
    {
        ASSERT_NO_FATAL_FAILURE(Start("DatabaseTask", DATABASE_TASK_PATH));
        ASSERT_NO_FATAL_FAILURE(Start("EthRxTask", ETH_RX_TASK_PATH));
        ASSERT_NO_FATAL_FAILURE(Start("EthTxTask", ETH_TX_TASK_PATH));
        if (Supervised)
        {
            WriteWitnessPidFile();
            ASSERT_NO_FATAL_FAILURE(Start("ErrorHandlerTask", ERROR_HANDLER_TASK_PATH));
        }
    }

    // Sends Settings(Counter) until eth_tx echoes it (a datagram may be
    // lost); the echo. Counters are numbered upward from 1.
    Datagram_T StoreAndAwaitEcho(uint32_t Counter)
    {
        const Datagram_T change = Settings(Counter);
        vxtest::ProgressDeadline deadline;
        Datagram_T echoed;
        uint32_t highest = 0;
        while (U32Of(echoed, CHANGE_COUNTER_OFFSET) != Counter && !deadline.Passed())
        {
            m_Unit->m_Display.Send(change, NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
            Datagram_T datagram;
            if (m_Unit->m_Data.Receive(&datagram, deadline.RemainingMs(500)))
            {
                echoed = TakeEchoToward(datagram, Counter, &highest, &deadline) ? datagram : echoed;
            }
            AnswerWitness();
            KeepUp();
        }
        EXPECT_EQ(Counter, U32Of(echoed, CHANGE_COUNTER_OFFSET)) << deadline.Describe();
        return echoed;
    }

    // The power goes: every program killed, the PID files gone with the
    // memory they live in.
    void CutPower()
    {
        m_Unit->m_Programs.Clear();
        const std::string pid = m_Tree.PidDir();
        if (DIR* directory = ::opendir(pid.c_str()))
        {
            while (const struct dirent* entry = ::readdir(directory))
            {
                ::unlink((pid + "/" + entry->d_name).c_str());
            }
            ::closedir(directory);
        }
    }
};

TEST_F(UnitTakenDownProgramTest, AChangeEchoedAfterTheSupervisionEndedIsWhatTheUnitShowsAfterItsNextStart)
{
    ASSERT_NO_FATAL_FAILURE(StartUnit(true));
    vxtest::TaskProgram& errorHandler = Program("ErrorHandlerTask");
    ASSERT_TRUE(errorHandler.ReadOutputUntil(std::string("Name: ") + WITNESS_NAME + " PID: ")) << errorHandler.Output();

    // A change stored and backed up while the unit is supervised.
    StoreAndAwaitEcho(1);
    {
        const std::string stored = m_Tree.ReadFile("persisted/system/SystemSettings.bin");
        vxtest::ProgressDeadline deadline;
        EXPECT_TRUE(deadline.Await(
            [&]() {
                AnswerWitness();
                KeepUp();
                return BackedUpSettings("backup1") == stored || BackedUpSettings("backup2") == stored;
            },
            50))
            << deadline.Describe();
    }

    // The display asks for a restart: the error handler ends the unit, and
    // the database task makes its last backup and then tells the error
    // handler's pipe "Shutdown" once a second, which the test now reads.
    const uint32_t tagBefore = vxtest::NewestBackupTag(m_Tree.Root());
    m_Unit->m_Display.Send(vxtest::CommandMessage(UNIT_SERIAL, COMMAND_RESTART), NetworkNamespacePair::SOUNDER_ADDRESS,
                           CONTROL_PORT);
    {
        vxtest::ProgressDeadline deadline;
        ASSERT_TRUE(deadline.Await(
            [&]() {
                KeepUp();
                return !Alive("ErrorHandlerTask");
            },
            50))
            << deadline.Describe() << "\n"
            << errorHandler.Output();
    }
    ASSERT_NE(std::string::npos, errorHandler.Output().find("ERROR HANDLER ENDING")) << errorHandler.Output();
    // The error handler's pipe, read by the test from now on: the database
    // task opens it afresh at each "Shutdown".
    const std::string errorHandlerPipe = m_OwnPipes.at("IPC_ERROR_HANDLER_TASK");
    ASSERT_EQ(0, ::unlink(errorHandlerPipe.c_str()));
    vxtest::FifoReader waitingToBeStopped(errorHandlerPipe);
    const std::string shutdown = std::string("Shutdown") + vxtest::NUL;
    ASSERT_NE(std::string::npos, waitingToBeStopped.ReadUntil(shutdown).find(shutdown))
        << "the database task did not end its loop";
    EXPECT_GT(vxtest::NewestBackupTag(m_Tree.Root()), tagBefore) << "no last backup was made";
    ASSERT_TRUE(Alive("DatabaseTask"));

    // A change the display is told was stored after the last backup.
    const Datagram_T lastEchoed = StoreAndAwaitEcho(2);
    ASSERT_FALSE(HasFailure());

    // The unit's next start, without its supervision: what it holds and
    // what eth_tx sends of it is the change last echoed.
    CutPower();
    ASSERT_NO_FATAL_FAILURE(StartUnit(false));
    EXPECT_EQ(std::string(lastEchoed.begin(), lastEchoed.end()),
              m_Tree.ReadRecordFile("persisted/system/SystemSettings.bin"));
    Program("EthTxTask").SendCommandWithoutHolding(m_OwnPipes.at("IPC_ETH_TX_TASK"), "StartPeriodicMessages");
    // One datagram awaited: the messages of the schedule sent before it
    // are no progress.
    Datagram_T shown;
    unsigned int others = 0;
    vxtest::ProgressDeadline deadline;
    while (U32Of(shown, 0) != ID_SYSTEM_SETTINGS && !deadline.Passed())
    {
        Datagram_T datagram;
        if (m_Unit->m_Data.Receive(&datagram, deadline.RemainingMs(500)))
        {
            shown = datagram;
            others += U32Of(datagram, 0) != ID_SYSTEM_SETTINGS ? 1 : 0;
        }
        KeepUp();
    }
    EXPECT_EQ(lastEchoed, shown) << deadline.Describe() << "; " << others << " other messages came";
}

}  // namespace
