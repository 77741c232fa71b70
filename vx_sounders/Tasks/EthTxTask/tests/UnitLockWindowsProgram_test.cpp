// A whole unit's link and service tasks while a display changes its
// settings five times a second: database_task (its backups every 10 s),
// environment_monitor_task (the environment data rewritten and synced every
// second), eth_rx_task and eth_tx_task run as real programs in the sounder's
// namespace of a veth pair; the display, in the other namespace, sends each
// change and listens on the data port. What the unit owes it, whatever the
// tasks' locks meet: every change it accepts is stored and echoed and the
// last one wins, and no pass of the transmit task goes without a periodic
// record that the pass before lacked too (a pass may lack one that a
// holder put aside on a loaded machine kept past the pass's wait, or that
// a slow pass before sent within the same second; the next pass sends it).
// Nothing here is timed. A short run (CHANGES changes) stands the
// unit on a flash that takes SLOW_SYNC_MS over each sync of the
// environment data: a lock held across that sync would keep the record
// from the transmit task at every pass. VX_LOCK_SOAK_SECONDS sets a long
// run of the unit as it is (the changes go on for that many seconds, the
// syncs take what the disk takes). Each run prints what it saw, the
// "locked by" lines of each task among it.

#include "DisplayPeer.h"
#include "EthTxSetupHelpers.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "ProgramPreload.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "UnitPrograms.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using vxtest::Datagram_T;
using vxtest::NetworkNamespacePair;
using namespace ethtxtest;

const unsigned int CONTROL_PORT = 3200;
const unsigned int DATA_PORT = 3201;
const size_t CHANGE_COUNTER_OFFSET = 16;
// A short run: this many changes, five a second.
const unsigned int CHANGES = 60;
const std::chrono::milliseconds CHANGE_PERIOD(200);
const char* const SOAK_VARIABLE = "VX_LOCK_SOAK_SECONDS";
// Longer than a pass of the transmit task: a lock held across the sync is
// met by every pass.
const int SLOW_SYNC_MS = 1500;

const char* const TASKS[] = {"DatabaseTask", "EnvironmentMonitorTask", "EthRxTask", "EthTxTask"};

uint32_t U32Of(const Datagram_T& Datagram, size_t Offset)
{
    return Datagram.size() < Offset + 4 ? 0 : vxtest::GetU32(std::string(Datagram.begin(), Datagram.end()), Offset);
}

// Valid settings, told apart by their change counter.
Datagram_T Settings(uint32_t Counter)
{
    Datagram_T datagram = vxtest::SystemSettingsMessage(UNIT_SERIAL);
    for (size_t i = 0; i < 4; ++i)
    {
        datagram[CHANGE_COUNTER_OFFSET + i] = static_cast<uint8_t>(Counter >> (8 * i));
    }
    return datagram;
}

// The passes of the transmit task as the data port sees them: each ends
// with the error status, and between two ends every periodic record must
// come, in the schedule's order. The settings are left out of the
// comparison: an echo sent in the same second stands in for the pass's own
// copy.
class PassChecker
{
public:
    PassChecker() : m_Wanted(Without(DataCycle(), Message(ID_SYSTEM_SETTINGS))) {}

    void Take(const Datagram_T& Datagram)
    {
        const std::string message = Describe(Datagram);
        if (message == Message(ID_SYSTEM_SETTINGS))
        {
            return;
        }
        m_Current.push_back(message);
        if (message != Message(ID_ERROR_STATUS))
        {
            return;
        }
        // The first end seen closes a pass that began before the look.
        std::multiset<std::string> missing;
        if (m_Begun)
        {
            ++m_Passes;
            if (m_Current != m_Wanted)
            {
                ++m_Incomplete;
                missing = Missing();
                for (const std::string& record : missing)
                {
                    if (m_MissingBefore.count(record) > 0 && m_MissedTwice.empty())
                    {
                        m_MissedTwice = record + " missing from passes " + std::to_string(m_Passes - 1) + " and " +
                                        std::to_string(m_Passes) + ": " + Join(m_Current);
                    }
                }
            }
        }
        m_MissingBefore = missing;
        m_Begun = true;
        m_Current.clear();
    }

    unsigned int Passes() const { return m_Passes; }
    // Passes that lacked a record: a record held past the pass's wait (a
    // holder put aside between its lock and its unlock on a loaded
    // machine), or sent in the same second by a slow pass before, goes out
    // at the next pass.
    unsigned int Incomplete() const { return m_Incomplete; }
    // A record missing from two passes running: held at every pass (a lock
    // held across a slow sync), which no load explains. "" when none was.
    const std::string& MissedTwice() const { return m_MissedTwice; }

private:
    // The records of the schedule that the pass taken lacked.
    std::multiset<std::string> Missing() const
    {
        std::multiset<std::string> missing(m_Wanted.begin(), m_Wanted.end());
        for (const std::string& message : m_Current)
        {
            const auto found = missing.find(message);
            if (found != missing.end())
            {
                missing.erase(found);
            }
        }
        return missing;
    }

    const std::vector<std::string> m_Wanted;
    std::vector<std::string> m_Current;
    bool m_Begun = false;
    unsigned int m_Passes = 0;
    unsigned int m_Incomplete = 0;
    std::multiset<std::string> m_MissingBefore;
    std::string m_MissedTwice;
};

class UnitLockWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string cannot = vxtest::LinkTasksCannotRunHere();
        if (!cannot.empty())
        {
            GTEST_SKIP() << cannot;
        }
        vxtest::TempTree& tree = m_Setup.m_Tree;
        vxtest::EnvGuard& env = m_Setup.m_Env;
        m_OwnPipes["IPC_ETH_TX_TASK"] = m_Setup.m_OwnPipe;
        for (const char* variable : {"IPC_ETH_RX_TASK", "IPC_DATABASE_TASK", "IPC_ENVIRONMENT_MONITOR_TASK"})
        {
            const std::string path = tree.Path(std::string(variable) + ".fifo");
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)) << path;
            env.Set(variable, path);
            m_OwnPipes[variable] = path;
        }
        for (const char* variable : {"IPC_PING_TASK", "IPC_SPT_PING_TASK"})
        {
            m_Pipes[variable].reset(new vxtest::FifoReader(tree.Path(std::string(variable) + ".fifo")));
            env.Set(variable, m_Pipes[variable]->Path());
        }
        vxtest::UseDatabaseBackups(tree, env);
        // The environment monitor's inputs.
        env.Set("BATTERY_VOLTS_ADC_FILE", tree.WriteFile("battery_counts", "2000\n"));
        env.Set("PING_RATE_FILE", tree.WriteFile("nonpersisted/PingRate.txt", "250\n"));
        env.Set("PRODUCTION_TEST_RECORD", tree.Path("config.txt"));

        m_Unit.reset(new vxtest::DisplayedUnit(tree.PidDir(), DATA_PORT));
    }

    void TearDown() override { m_Unit.reset(); }

    vxtest::TaskProgram& Program(const std::string& Name) { return m_Unit->m_Programs.Program(Name); }

    // Takes in what every program has printed, so none blocks on its
    // output, and empties the FIFOs of the tasks not run here.
    void KeepUp()
    {
        m_Unit->m_Programs.ReadAvailableOutput();
        for (auto& pipe : m_Pipes)
        {
            pipe.second->ReadAvailable();
        }
    }

    // What reached the data port within TimeoutMs, taken in: the settings
    // echoed (by change counter), the passes.
    void TakeData(int TimeoutMs)
    {
        Datagram_T datagram;
        for (int wait = TimeoutMs; m_Unit->m_Data.Receive(&datagram, wait); wait = 0)
        {
            if (U32Of(datagram, 0) == ID_SYSTEM_SETTINGS)
            {
                m_LastEcho = datagram;
                m_Echoed.insert(U32Of(datagram, CHANGE_COUNTER_OFFSET));
            }
            m_Passes.Take(datagram);
        }
    }

    EthTxTaskSetup m_Setup;
    std::map<std::string, std::string> m_OwnPipes;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
    std::unique_ptr<vxtest::DisplayedUnit> m_Unit;
    PassChecker m_Passes;
    std::set<uint32_t> m_Echoed;
    Datagram_T m_LastEcho;
};

TEST_F(UnitLockWindowsTest, EveryChangeIsStoredAndEchoedAndEveryPassSendsEveryRecord)
{
    const char* soak = std::getenv(SOAK_VARIABLE);
    const long soakSeconds = soak != nullptr ? std::strtol(soak, nullptr, 10) : 0;
    if (soakSeconds <= 0)
    {
        vxtest::SlowSyncsOf(m_Setup.m_Env, "EnvironmentData.bin", SLOW_SYNC_MS);
    }
    ASSERT_NO_FATAL_FAILURE(m_Unit->m_Programs.Start("DatabaseTask", DATABASE_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(m_Unit->m_Programs.Start("EnvironmentMonitorTask", ENVIRONMENT_MONITOR_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(m_Unit->m_Programs.Start("EthRxTask", ETH_RX_TASK_PATH));
    ASSERT_NO_FATAL_FAILURE(m_Unit->m_Programs.Start("EthTxTask", ETH_TX_TASK_PATH));
    // What the ping task says once it pings.
    Program("EthTxTask").SendCommand(m_OwnPipes.at("IPC_ETH_TX_TASK"), "StartPeriodicMessages");

    const std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    const auto going = [&](uint32_t Sent) {
        return soakSeconds > 0 ? std::chrono::steady_clock::now() - begin < std::chrono::seconds(soakSeconds)
                               : Sent < CHANGES;
    };
    // The changes, five a second, while everything that arrives is taken in.
    uint32_t sent = 0;
    std::chrono::steady_clock::time_point nextChange = begin;
    while (going(sent))
    {
        if (std::chrono::steady_clock::now() >= nextChange)
        {
            ++sent;
            m_Unit->m_Display.Send(Settings(sent), NetworkNamespacePair::SOUNDER_ADDRESS, CONTROL_PORT);
            nextChange += CHANGE_PERIOD;
        }
        TakeData(20);
        KeepUp();
    }
    // The last change's echo, and at least one more whole pass after it.
    const unsigned int passesBefore = m_Passes.Passes();
    vxtest::ProgressDeadline deadline;
    const bool settled = deadline.Await(
        [&]() {
            TakeData(20);
            KeepUp();
            // The passes waited for are progress; more without the echo are
            // not.
            const unsigned int passes = std::min(m_Passes.Passes(), passesBefore + 2);
            if (deadline.ProgressIfNew(std::to_string(passes) + " passes"))
            {
                return false;
            }
            return m_Echoed.count(sent) > 0 && m_Passes.Passes() > passesBefore + 1;
        },
        1);
    EXPECT_TRUE(settled) << deadline.Describe();

    // Each change is echoed by its own echo or, where two came within one
    // pass of the transmit task, by a later one; none was refused.
    unsigned int unechoed = 0;
    unsigned int ownEchoes = 0;
    for (uint32_t change = 1; change <= sent; ++change)
    {
        ownEchoes += m_Echoed.count(change) > 0 ? 1 : 0;
        unechoed += m_Echoed.lower_bound(change) == m_Echoed.end() ? 1 : 0;
    }
    KeepUp();
    const std::string rx = Program("EthRxTask").Output();
    const size_t problems = vxtest::CountOf(rx, "problem with rx msg");
    std::string lockedBy;
    for (const char* task : TASKS)
    {
        lockedBy += std::string(lockedBy.empty() ? "" : ", ") + task + " " +
                    std::to_string(vxtest::CountOf(Program(task).Output(), " locked by "));
    }
    std::printf("%u changes in %lld s, %u echoed by their own echo; %u passes, %u incomplete; "
                "\"problem with rx msg\" %zu; \"locked by\" lines: %s\n",
                sent,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin).count()),
                ownEchoes, m_Passes.Passes(), m_Passes.Incomplete(), problems, lockedBy.c_str());

    EXPECT_EQ(0u, problems) << "a display's change was refused:\n" << rx;
    EXPECT_EQ(0u, unechoed);
    const Datagram_T last = Settings(sent);
    EXPECT_EQ(last, m_LastEcho);
    EXPECT_EQ(std::string(last.begin(), last.end()), m_Setup.m_Tree.ReadFile("persisted/system/SystemSettings.bin"));
    EXPECT_GT(m_Passes.Passes(), 0u);
    EXPECT_EQ("", m_Passes.MissedTwice());
    for (const char* task : TASKS)
    {
        EXPECT_TRUE(m_Unit->m_Programs.Alive(task)) << task << " ended:\n" << Program(task).Output();
    }
}

}
