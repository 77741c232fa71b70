#ifndef LINK_UNIT_SETUP_H
#define LINK_UNIT_SETUP_H

// A unit's link and service tasks as real programs: eth_rx_task,
// eth_tx_task, database_task and error_handler_task, the link tasks in the
// sounder's namespace of a veth pair, a display in the other namespace.
// The pipes of the tasks not run here are FIFOs held by readers. A witness
// task of the test's own (a PID file and a FIFO the test reads) is
// supervised with the others: each question it gets marks one liveness
// check of the error handler, and the test answers it.

#include "DisplayPeer.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "UnitPrograms.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace linkunit
{

using vxtest::Datagram_T;
using vxtest::NetworkNamespacePair;

const uint32_t UNIT_SERIAL = 1000;
const unsigned int CONTROL_PORT = 3200;
const unsigned int DATA_PORT = 3201;
const uint32_t ID_SYSTEM_SETTINGS = 0x00270106;
const size_t CHANGE_COUNTER_OFFSET = 16;

const char* const WITNESS_NAME = "UnitWitness";
const char* const WITNESS_VARIABLE = "IPC_UNIT_WITNESS";
const std::string QUESTION = std::string("Are You Alive?") + '\0';

inline void PutU32(Datagram_T* Datagram, size_t Offset, uint32_t Value)
{
    for (size_t i = 0; i < 4; ++i)
    {
        (*Datagram)[Offset + i] = static_cast<uint8_t>(Value >> (8 * i));
    }
}

inline uint32_t U32Of(const Datagram_T& Datagram, size_t Offset)
{
    if (Datagram.size() < Offset + 4)
    {
        return 0;
    }
    return vxtest::GetU32(std::string(Datagram.begin(), Datagram.end()), Offset);
}

// Valid settings, told apart by their change counter.
inline Datagram_T Settings(uint32_t Counter)
{
    Datagram_T datagram = vxtest::SystemSettingsMessage(UNIT_SERIAL);
    PutU32(&datagram, CHANGE_COUNTER_OFFSET, Counter);
    return datagram;
}

inline Datagram_T Parameters(uint8_t PingIndex, uint32_t Counter)
{
    Datagram_T datagram = vxtest::PingParametersMessage(UNIT_SERIAL, PingIndex);
    PutU32(&datagram, CHANGE_COUNTER_OFFSET, Counter);
    return datagram;
}

// A wait for the echo of the settings with change counter Target (the test
// numbers its changes upward) takes in Datagram, one from the data port:
// true where it is settings. eth_tx sends the settings it holds at every
// periodic pass and for every change stored, the test's repeats of one
// change among them, so settings sent again, like the unit's other
// messages, are no progress: only settings with a counter higher than
// *Highest (the highest seen so far, kept) and at most Target move Deadline
// on.
inline bool TakeEchoToward(const Datagram_T& Datagram, uint32_t Target, uint32_t* Highest,
                           vxtest::ProgressDeadline* Deadline)
{
    if (U32Of(Datagram, 0) != ID_SYSTEM_SETTINGS)
    {
        return false;
    }
    const uint32_t counter = U32Of(Datagram, CHANGE_COUNTER_OFFSET);
    if (counter > *Highest && counter <= Target)
    {
        *Highest = counter;
        Deadline->Progress("the settings of change " + std::to_string(counter) + " of " + std::to_string(Target) +
                           " echoed");
    }
    return true;
}

class LinkUnitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string cannot = vxtest::LinkTasksCannotRunHere();
        if (!cannot.empty())
        {
            GTEST_SKIP() << cannot;
        }
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX100");
        m_Env.SetSerialNumberOverride(std::to_string(UNIT_SERIAL));
        m_Env.Unset("HARDWARE_PRESENT");
        m_Env.Unset("INTERNAL_MFD_SOUNDER");
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        for (const char* variable :
             {"IPC_ETH_RX_TASK", "IPC_ETH_TX_TASK", "IPC_DATABASE_TASK", "IPC_ERROR_HANDLER_TASK"})
        {
            const std::string path = m_Tree.Path(std::string(variable) + ".fifo");
            if (::mkfifo(path.c_str(), 0600) != 0)
            {
                throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
            }
            m_Env.Set(variable, path);
            m_OwnPipes[variable] = path;
        }
        for (const char* variable :
             {"IPC_PING_TASK", "IPC_SPT_PING_TASK", "IPC_ENVIRONMENT_MONITOR_TASK", WITNESS_VARIABLE})
        {
            m_Pipes[variable].reset(new vxtest::FifoReader(m_Tree.Path(std::string(variable) + ".fifo")));
            m_Env.Set(variable, m_Pipes[variable]->Path());
        }
        // The database task backs the persisted tree up into two roots in
        // turn, every 10 seconds.
        vxtest::UseDatabaseBackups(m_Tree, m_Env);

        m_Unit.reset(new vxtest::DisplayedUnit(m_Tree.PidDir(), DATA_PORT));
    }

    void TearDown() override { m_Unit.reset(); }

    vxtest::TaskProgram& Program(const std::string& Name) { return m_Unit->m_Programs.Program(Name); }
    void Start(const std::string& Name, const char* Path) { m_Unit->m_Programs.Start(Name, Path); }
    bool Alive(const std::string& Name) { return m_Unit->m_Programs.Alive(Name); }

    // The witness's PID file, as a task writes it at its start.
    void WriteWitnessPidFile()
    {
        m_Tree.WriteFile("pid/" + std::to_string(::getpid()) + ".txt",
                         std::string(WITNESS_NAME) + "\n" + WITNESS_VARIABLE + "\n" + std::to_string(::getpid()) +
                             "\n13.31\n");
    }

    // Takes in what the witness has been asked and answers each question as
    // a task does; returns how many questions came.
    unsigned int AnswerWitness()
    {
        const std::string asked = m_Pipes.at(WITNESS_VARIABLE)->ReadAvailable();
        const unsigned int questions = static_cast<unsigned int>(vxtest::CountOf(asked, QUESTION));
        for (unsigned int i = 0; i < questions; ++i)
        {
            Program("ErrorHandlerTask")
                .SendCommandWithoutHolding(m_OwnPipes.at("IPC_ERROR_HANDLER_TASK"),
                                           std::string(WITNESS_NAME) + ":ACK_" + WITNESS_NAME);
        }
        return questions;
    }

    // Takes in what every program has printed, so none blocks on its output,
    // and empties the FIFOs of the tasks not run here.
    void KeepUp()
    {
        m_Unit->m_Programs.ReadAvailableOutput();
        for (const char* variable : {"IPC_PING_TASK", "IPC_SPT_PING_TASK", "IPC_ENVIRONMENT_MONITOR_TASK"})
        {
            m_Pipes.at(variable)->ReadAvailable();
        }
    }

    // Reads what has reached the data port without waiting: the settings
    // echoed, by change counter (the highest seen is kept).
    void TakeEchoes(uint32_t* HighestSettings, unsigned long long* Echoes)
    {
        Datagram_T datagram;
        while (m_Unit->m_Data.Receive(&datagram, 0))
        {
            if (U32Of(datagram, 0) == ID_SYSTEM_SETTINGS)
            {
                ++*Echoes;
                const uint32_t counter = U32Of(datagram, CHANGE_COUNTER_OFFSET);
                *HighestSettings = counter > *HighestSettings ? counter : *HighestSettings;
                m_LastEchoedSettings = datagram;
            }
        }
    }

    // The content of root's copy of the settings ("" when it has none).
    std::string BackedUpSettings(const std::string& Root) const
    {
        const std::string path = Root + "/system/SystemSettings.bin";
        return m_Tree.Exists(path) ? m_Tree.ReadFile(path) : "";
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::map<std::string, std::string> m_OwnPipes;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
    std::unique_ptr<vxtest::DisplayedUnit> m_Unit;
    Datagram_T m_LastEchoedSettings;
};

}

#endif
