#ifndef ETH_RX_TASK_SETUP_H
#define ETH_RX_TASK_SETUP_H

// What a receive task under test stands in: a VX100 with serial number 1000,
// its records and PID directory in a temporary tree, its own pipe as a FIFO
// and a FIFO held by a reader for every pipe it writes to.

#include "FifoReader.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace ethrxtest
{

const uint32_t UNIT_SERIAL = 1000;
const uint32_t DISPLAY_SERIAL = 4242;

inline std::string Nul(const std::string& Command)
{
    return Command + '\0';
}

class EthRxTaskSetup
{
public:
    EthRxTaskSetup()
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX100");
        m_Env.SetSerialNumberOverride(std::to_string(UNIT_SERIAL));
        m_Env.Unset("HARDWARE_PRESENT");
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        m_OwnPipe = m_Tree.Path("ethrx.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_ETH_RX_TASK", m_OwnPipe);
        for (const char* variable : {"IPC_ETH_TX_TASK", "IPC_DATABASE_TASK", "IPC_ENVIRONMENT_MONITOR_TASK",
                                     "IPC_ERROR_HANDLER_TASK", "IPC_PING_TASK", "IPC_SPT_PING_TASK"})
        {
            m_Pipes[variable].reset(new vxtest::FifoReader(m_Tree.Path(std::string(variable) + ".fifo")));
            m_Env.Set(variable, m_Pipes[variable]->Path());
        }
    }

    // What the pipes hold now, by variable, so a test sees every stray
    // command. Where LeaveOutDisablePinging, the ping task's
    // "DisablePinging" is left out: a slow run may pass its 10 s of silence.
    std::map<std::string, std::string> ReadAll(bool LeaveOutDisablePinging = false)
    {
        std::map<std::string, std::string> all;
        const std::string disable = Nul("DisablePinging");
        for (auto& pipe : m_Pipes)
        {
            std::string content = pipe.second->ReadAvailable();
            for (size_t at = content.find(disable); LeaveOutDisablePinging && at != std::string::npos;
                 at = content.find(disable))
            {
                content.erase(at, disable.size());
            }
            if (!content.empty())
            {
                all[pipe.first] = content;
            }
        }
        return all;
    }

    vxtest::FifoReader& Pipe(const std::string& Variable) { return *m_Pipes.at(Variable); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::map<std::string, std::unique_ptr<vxtest::FifoReader>> m_Pipes;
};

}

#endif
