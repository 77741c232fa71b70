#ifndef ETH_TX_SETUP_HELPERS_H
#define ETH_TX_SETUP_HELPERS_H

// The transmit task object under a clock the test drives, with sockets on
// 127.0.0.1 at the ports it sends to: for runs inside a network namespace
// of the test's own.

#include "EthTxTask.h"
#include "DatabaseServiceInfoMessage.h"
#include "EthTxTaskSetup.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ethtxtest
{

inline std::atomic<long long>& Clock()
{
    static std::atomic<long long> now(1);
    return now;
}

inline void SetClock(long long Seconds)
{
    Clock() = Seconds;
}

inline time_t TestClock()
{
    return static_cast<time_t>(Clock().load());
}

inline std::string Join(const std::vector<std::string>& Parts)
{
    std::string text;
    for (const std::string& part : Parts)
    {
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

enum Port_T
{
    ANNOUNCEMENTS,
    DATA,
    BRIDGED_ANNOUNCEMENTS,
    BRIDGED_DATA,
    PORT_COUNT
};
const unsigned int PORTS[PORT_COUNT] = {5800, 3201, 3003, 3004};

// What a run inside the namespace reports back, one "label: value" a line.
class Report
{
public:
    void Add(const std::string& Label, const std::string& Value) { m_Text += Label + ": " + Value + "\n"; }
    void Add(const std::string& Label, long long Value) { Add(Label, std::to_string(Value)); }
    const std::string& Text() const { return m_Text; }

private:
    std::string m_Text;
};

// The service information's data group becomes 127.0.0.1 (its bytes 20 to
// 23 hold the group address), so the data messages stay in the namespace.
inline void PointDataGroupAtLoopback(EthTxTaskSetup& Setup)
{
    const std::string relative = "persisted/system/ServiceInfo.bin";
    {
        // Writes the record with its defaults.
        vxtest::RecordingFactory factory;
        CDatabaseServiceInfoMessage serviceInfo(&factory);
    }
    std::string image = Setup.m_Tree.ReadFile(relative);
    for (size_t at = 20; at < 24 && at < image.size(); ++at)
    {
        if (static_cast<uint8_t>(image[at]) == 224)
        {
            image[at] = static_cast<char>(127);
        }
    }
    Setup.m_Tree.WriteFile(relative, image);
}

class TaskUnderTest
{
public:
    TaskUnderTest()
    {
        for (unsigned int port = 0; port < PORT_COUNT; ++port)
        {
            m_Sockets[port] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(PORTS[port]));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (m_Sockets[port] < 0 ||
                ::bind(m_Sockets[port], reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            {
                m_Bound = false;
            }
        }
        m_Task.reset(new EthTxTask(&m_Factory, TestClock));
    }

    ~TaskUnderTest()
    {
        m_Task.reset();
        for (int socket : m_Sockets)
        {
            if (socket >= 0)
            {
                ::close(socket);
            }
        }
    }

    // False, with the reason in Out, when the run cannot go on.
    bool Ready(std::string& Out) const
    {
        if (!m_Bound)
        {
            Out = "listening sockets not bound";
            return false;
        }
        if (m_Task->GetErrorCode() != 0)
        {
            Out = "task construction failed: " + std::to_string(m_Task->GetErrorCode());
            return false;
        }
        if (m_Task->GetDestinationAddress() != "127.0.0.1")
        {
            Out = "data group not moved: " + m_Task->GetDestinationAddress();
            return false;
        }
        return true;
    }

    // Every datagram waiting at Port, described in arrival order. Loopback
    // sends are queued before sendto returns.
    std::string Drain(Port_T Port)
    {
        std::vector<std::string> messages;
        std::vector<uint8_t> datagram(2048);
        for (;;)
        {
            const ssize_t length = ::recv(m_Sockets[Port], datagram.data(), datagram.size(), 0);
            if (length < 0)
            {
                break;
            }
            messages.push_back(Describe(std::vector<uint8_t>(datagram.begin(), datagram.begin() + length)));
        }
        return Join(messages);
    }

    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<EthTxTask> m_Task;

private:
    int m_Sockets[PORT_COUNT] = {-1, -1, -1, -1};
    bool m_Bound = true;
};

}

#endif
