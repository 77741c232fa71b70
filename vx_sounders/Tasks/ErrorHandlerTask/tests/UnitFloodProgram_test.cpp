// A whole unit's link and service tasks under a flood from the display
// network (LinkUnitSetup.h), while a display in the other namespace sends
// valid settings and ping parameters as fast as it can.

#include "LinkUnitSetup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace
{

using namespace linkunit;

// The flood lasts at least this long and spans at least this many liveness
// checks; it is bounded by a count of datagrams and a cap of time as well.
const int FLOOD_SECONDS = 20;
const unsigned int FLOOD_CHECKS = 2;
const unsigned long long FLOOD_DATAGRAM_CAP = 50000000ULL;
const int FLOOD_CAP_SECONDS = 120;

class UnitFloodProgramTest : public LinkUnitTest
{
};

TEST_F(UnitFloodProgramTest, AFloodOfValidSettingsLeavesEveryTaskSupervisedAndTheLastSettingsKept)
{
    ASSERT_NO_FATAL_FAILURE(Start("DatabaseTask", DATABASE_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(Start("EthRxTask", ETH_RX_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(Start("EthTxTask", ETH_TX_TASK_PATH));
    WriteWitnessPidFile();
    ASSERT_NO_FATAL_FAILURE(Start("ErrorHandlerTask", ERROR_HANDLER_TASK_PATH));
    vxtest::TaskProgram& errorHandler = Program("ErrorHandlerTask");
    for (const char* name : {"DatabaseTask", "EthRxTask", "EthTxTask", WITNESS_NAME})
    {
        ASSERT_TRUE(errorHandler.ReadOutputUntil(std::string("Name: ") + name + " PID: ")) << errorHandler.Output();
    }

    // The flood: settings and ping parameters in turn, each a change of its
    // own, for at least FLOOD_SECONDS and FLOOD_CHECKS liveness checks.
    const std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    const auto elapsed = [&begin]() {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count();
    };
    unsigned long long sent = 0;
    unsigned long long echoes = 0;
    unsigned int checks = 0;
    uint32_t highestEcho = 0;
    uint32_t counter = 0;
    bool supervising = true;
    while (supervising && sent < FLOOD_DATAGRAM_CAP && elapsed() < FLOOD_CAP_SECONDS &&
           (elapsed() < FLOOD_SECONDS || checks < FLOOD_CHECKS))
    {
        ++counter;
        m_Unit->m_Display.Send(counter % 2 == 0 ? Settings(counter) : Parameters(static_cast<uint8_t>(counter % 32), counter),
                        NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
        ++sent;
        if (sent % 64 == 0)
        {
            TakeEchoes(&highestEcho, &echoes);
            checks += AnswerWitness();
            KeepUp();
            supervising = sent % 4096 != 0 || Alive("ErrorHandlerTask");
        }
    }
    const long long floodSeconds = elapsed();
    std::printf("flood: %llu datagrams in %lld s, %llu settings echoed, %u liveness checks\n", sent, floodSeconds,
                echoes, checks);
    errorHandler.ReadAvailableOutput();
    ASSERT_TRUE(supervising) << "the error handler ended during the flood:\n" << errorHandler.Output();
    ASSERT_GE(checks, FLOOD_CHECKS) << "the flood met its cap before the error handler had checked twice";
    EXPECT_GT(echoes, 0u) << "no settings were echoed during the flood";

    // The last settings: sent again until echoed, since under a flood the
    // kernel may drop any datagram from a full socket queue, the last one
    // too; an echo of a change later than any echoed before is progress
    // (settings echoed again, and the unit's other messages, are not).
    const uint32_t last = counter + 2;
    const Datagram_T lastSettings = Settings(last);
    vxtest::ProgressDeadline deadline;
    while (highestEcho != last && !deadline.Passed())
    {
        m_Unit->m_Display.Send(lastSettings, NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
        Datagram_T datagram;
        if (m_Unit->m_Data.Receive(&datagram, deadline.RemainingMs(500)))
        {
            if (TakeEchoToward(datagram, last, &highestEcho, &deadline))
            {
                m_LastEchoedSettings = datagram;
            }
        }
        AnswerWitness();
        KeepUp();
    }
    ASSERT_EQ(last, highestEcho) << deadline.Describe();
    const std::string stored = m_Tree.ReadFile("persisted/system/SystemSettings.bin");
    EXPECT_EQ(std::string(lastSettings.begin(), lastSettings.end()), stored);
    EXPECT_EQ(lastSettings, m_LastEchoedSettings);

    // The supervision goes on: two more checks after the flood, answered by
    // every task, and a backup of the last settings.
    unsigned int checksAfter = 0;
    vxtest::ProgressDeadline after;
    const bool supervised = after.Await(
        [&]() {
            const unsigned int more = AnswerWitness();
            KeepUp();
            checksAfter += more;
            // Checks beyond the two waited for, without the backup, are no
            // progress.
            after.ProgressIfNew(std::to_string(std::min(checksAfter, 2u)) + " liveness checks after the flood");
            const bool backedUp = BackedUpSettings("backup1") == stored || BackedUpSettings("backup2") == stored;
            return (checksAfter >= 2 && backedUp) || !Alive("ErrorHandlerTask");
        },
        50);
    EXPECT_TRUE(supervised) << after.Describe();
    EXPECT_TRUE(Alive("ErrorHandlerTask"));
    for (const char* name : {"DatabaseTask", "EthRxTask", "EthTxTask"})
    {
        EXPECT_TRUE(Alive(name)) << name;
    }
    EXPECT_TRUE(BackedUpSettings("backup1") == stored || BackedUpSettings("backup2") == stored);

    errorHandler.ReadAvailableOutput();
    const std::string output = errorHandler.Output();
    EXPECT_EQ(std::string::npos, output.find("Error Detected While Checking Tasks")) << output;
    EXPECT_EQ(std::string::npos, output.find("ERROR HANDLER ENDING")) << output;
    EXPECT_TRUE(m_Pipes.at(WITNESS_VARIABLE)->ReadAvailable().empty());
    Program("EthRxTask").ReadAvailableOutput();
    std::printf("\"tx command pipe failed\" reported %zu times; full pipes met by the error handler: %zu\n",
                vxtest::CountOf(Program("EthRxTask").Output(), "tx command pipe failed"),
                vxtest::CountOf(output, "pipe full, Are You Alive? asked again at the next check"));
}

}
