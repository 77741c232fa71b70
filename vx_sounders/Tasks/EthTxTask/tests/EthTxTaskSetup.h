#ifndef ETH_TX_TASK_SETUP_H
#define ETH_TX_TASK_SETUP_H

// What a transmit task under test stands in: a VX100 with serial number
// 1000, its records and PID directory in a temporary tree, its own pipe as
// a FIFO and the error handler's and the LED task's held by readers.

#include "FifoReader.h"
#include "TestSupport.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ethtxtest
{

const uint32_t UNIT_SERIAL = 1000;

const uint32_t ID_SERVICE_INFO = 0;
const uint32_t ID_UNIT_INFO = 1;
const uint32_t ID_PING_PARAMETERS = 0x270102;
const uint32_t ID_SYSTEM_SETTINGS = 0x270106;
const uint32_t ID_ERROR_STATUS = 0x27010D;
// SystemStatusData, EnvironmentData, EnvironmentLimits, SystemLimits,
// MasterBottomRecord, SupportedTransducers, TransducersFitted.
const uint32_t STATUS_IDS[] = {0x270103, 0x270104, 0x270105, 0x270107, 0x270108, 0x270109, 0x27010A};

// One message as "id" or, for ping parameters, "id/index", from its bytes.
inline std::string Describe(const std::vector<uint8_t>& Datagram)
{
    if (Datagram.size() < 4)
    {
        return "short";
    }
    const uint32_t id = static_cast<uint32_t>(Datagram[0]) | static_cast<uint32_t>(Datagram[1]) << 8 |
                        static_cast<uint32_t>(Datagram[2]) << 16 | static_cast<uint32_t>(Datagram[3]) << 24;
    std::string text = std::to_string(id);
    if (id == ID_PING_PARAMETERS)
    {
        text += "/" + (Datagram.size() > 20 ? std::to_string(Datagram[20]) : std::string("?"));
    }
    return text;
}

inline std::string Message(uint32_t Id)
{
    return std::to_string(Id);
}

inline std::string PingParameters(unsigned int Index)
{
    return Message(ID_PING_PARAMETERS) + "/" + std::to_string(Index);
}

// The data-port messages of one whole cycle, in order.
inline std::vector<std::string> DataCycle()
{
    std::vector<std::string> cycle = {Message(ID_SYSTEM_SETTINGS)};
    for (unsigned int index = 0; index < 32; ++index)
    {
        cycle.push_back(PingParameters(index));
    }
    for (uint32_t id : STATUS_IDS)
    {
        cycle.push_back(Message(id));
    }
    cycle.push_back(Message(ID_ERROR_STATUS));
    return cycle;
}

inline std::vector<std::string> Without(std::vector<std::string> Messages, const std::string& Left)
{
    for (auto at = Messages.begin(); at != Messages.end();)
    {
        at = *at == Left ? Messages.erase(at) : at + 1;
    }
    return Messages;
}

class EthTxTaskSetup
{
public:
    EthTxTaskSetup()
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX100");
        m_Env.SetSerialNumberOverride(std::to_string(UNIT_SERIAL));
        m_Env.Unset("HARDWARE_PRESENT");
        m_Env.Unset("INTERNAL_MFD_SOUNDER");
        m_OwnPipe = m_Tree.Path("ethtx.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_ETH_TX_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Led.reset(new vxtest::FifoReader(m_Tree.Path("led.fifo")));
        m_Env.Set("IPC_LED_TASK", m_Led->Path());
    }

    std::string SystemSettingsPath() const { return m_Tree.Path("persisted/system/SystemSettings.bin"); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::FifoReader> m_Led;
};

}

#endif
