#include "NetworkNamespacePair.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vxtest
{

namespace
{

const char* const SOUNDER_LINK = "vxsounder";
const char* const DISPLAY_LINK = "vxdisplay";

// The network namespace of the calling thread.
int OpenOwnNamespace()
{
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        throw std::runtime_error(std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno));
    }
    return fd;
}

// Moves the calling thread into a new network namespace and returns it.
int NewNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
    {
        throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    }
    return OpenOwnNamespace();
}

}

const char* const NetworkNamespacePair::SOUNDER_ADDRESS = "10.0.0.1";
const char* const NetworkNamespacePair::DISPLAY_ADDRESS = "10.0.0.2";
const char* const NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS = "192.168.7.2";
const char* const NetworkNamespacePair::BROADCAST_ADDRESS = "10.255.255.255";
const char* const NetworkNamespacePair::GROUP_ADDRESS = "224.0.0.1";

NetworkNamespacePair::NetworkNamespacePair()
{
    m_Own = OpenOwnNamespace();
    try
    {
        m_Display = NewNamespace();
        Step({"link", "set", "lo", "up"});
        Enter(m_Own);
        m_Sounder = NewNamespace();
        Step({"link", "set", "lo", "up"});
        // The display end is made in the display's namespace at once (ip
        // takes a namespace as the path of its file), so no interface ever
        // appears in the test's own namespace.
        Step({"link", "add", SOUNDER_LINK, "type", "veth", "peer", "name", DISPLAY_LINK, "netns",
              "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_Display)});

        Enter(m_Sounder);
        Step({"addr", "add", std::string(SOUNDER_ADDRESS) + "/8", "brd", "+", "dev", SOUNDER_LINK});
        Step({"link", "set", SOUNDER_LINK, "up"});
        // The foreign display is reachable (so its datagrams pass the
        // kernel's reverse-path check) though outside the sounder's subnet.
        Step({"route", "add", "192.168.7.0/24", "dev", SOUNDER_LINK});
        Step({"route", "add", "224.0.0.0/4", "dev", SOUNDER_LINK});

        Enter(m_Display);
        Step({"addr", "add", std::string(DISPLAY_ADDRESS) + "/8", "brd", "+", "dev", DISPLAY_LINK});
        Step({"addr", "add", std::string(FOREIGN_DISPLAY_ADDRESS) + "/24", "dev", DISPLAY_LINK});
        Step({"link", "set", DISPLAY_LINK, "up"});
        Step({"route", "add", "224.0.0.0/4", "dev", DISPLAY_LINK});
        Enter(m_Own);
    }
    catch (...)
    {
        if (::setns(m_Own, CLONE_NEWNET) != 0)
        {
            // The thread cannot go home: nothing after this may trust it.
            std::terminate();
        }
        for (int fd : {m_Own, m_Sounder, m_Display})
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
        throw;
    }
}

NetworkNamespacePair::~NetworkNamespacePair()
{
    for (int fd : {m_Own, m_Sounder, m_Display})
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
}

void NetworkNamespacePair::Enter(int Namespace) const
{
    if (::setns(Namespace, CLONE_NEWNET) != 0)
    {
        throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
    }
}

void NetworkNamespacePair::Step(const std::vector<std::string>& IpArguments) const
{
    if (RunIpCommand(IpArguments) != 0)
    {
        std::string command = "ip";
        for (const std::string& argument : IpArguments)
        {
            command += " " + argument;
        }
        throw std::runtime_error("failed: " + command);
    }
}

void NetworkNamespacePair::InNamespace(int Namespace, const std::function<void()>& Work) const
{
    Enter(Namespace);
    try
    {
        Work();
    }
    catch (...)
    {
        Enter(m_Own);
        throw;
    }
    Enter(m_Own);
}

void NetworkNamespacePair::InSounder(const std::function<void()>& Work) const
{
    InNamespace(m_Sounder, Work);
}

void NetworkNamespacePair::InDisplay(const std::function<void()>& Work) const
{
    InNamespace(m_Display, Work);
}

}
