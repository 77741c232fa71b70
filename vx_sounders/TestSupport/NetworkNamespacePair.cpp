/*
 * Builds two network namespaces joined by a veth pair and runs a caller's work inside either one.
 * A namespace is held by an open descriptor, and the calling thread is switched with setns, so the
 * constructor and each run must bring the thread back to its own namespace. The constructor makes
 * the namespaces first, then the link, then addresses and routes on each side; a failed step
 * throws, and the constructor undoes what was opened.
 */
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

}

int OpenOwnNetworkNamespace()
{
    // A network namespace belongs to a thread, so thread-self is read: /proc/self would give the
    // main thread's.
    const int fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        throw std::runtime_error(std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno));
    }
    return fd;
}

int NewNetworkNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
    {
        throw std::runtime_error(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
    }
    const int fd = OpenOwnNetworkNamespace();
    try
    {
        // Loopback starts down in a new namespace. If this step fails the thread stays in the new
        // namespace, and the caller has to bring it back.
        RunIpStep({"link", "set", "lo", "up"});
    }
    catch (...)
    {
        ::close(fd);
        throw;
    }
    return fd;
}

void EnterNetworkNamespace(int Namespace)
{
    if (::setns(Namespace, CLONE_NEWNET) != 0)
    {
        throw std::runtime_error(std::string("setns: ") + std::strerror(errno));
    }
}

void RunIpStep(const std::vector<std::string>& Arguments)
{
    if (RunIpCommand(Arguments) != 0)
    {
        std::string command = "ip";
        for (const std::string& argument : Arguments)
        {
            command += " " + argument;
        }
        throw std::runtime_error("failed: " + command);
    }
}

void InNetworkNamespace(int Namespace, int Own, const std::function<void()>& Work)
{
    EnterNetworkNamespace(Namespace);
    try
    {
        Work();
    }
    catch (...)
    {
        // Should this switch fail too, its exception replaces the one from Work.
        EnterNetworkNamespace(Own);
        throw;
    }
    EnterNetworkNamespace(Own);
}

const char* const NetworkNamespacePair::SOUNDER_ADDRESS = "10.0.0.1";
const char* const NetworkNamespacePair::DISPLAY_ADDRESS = "10.0.0.2";
const char* const NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS = "192.168.7.2";
const char* const NetworkNamespacePair::BROADCAST_ADDRESS = "10.255.255.255";
const char* const NetworkNamespacePair::GROUP_ADDRESS = "224.0.0.1";

NetworkNamespacePair::NetworkNamespacePair()
{
    m_Own = OpenOwnNetworkNamespace();
    try
    {
        m_Display = NewNetworkNamespace();
        EnterNetworkNamespace(m_Own);
        // The thread stays in this new namespace, so the link command below creates the sounder's
        // end here.
        m_Sounder = NewNetworkNamespace();
        // The display end is made in the display's namespace at once (ip
        // takes a namespace as the path of its file), so no interface ever
        // appears in the test's own namespace.
        RunIpStep({"link", "add", SOUNDER_LINK, "type", "veth", "peer", "name", DISPLAY_LINK, "netns",
              "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(m_Display)});

        EnterNetworkNamespace(m_Sounder);
        RunIpStep({"addr", "add", std::string(SOUNDER_ADDRESS) + "/8", "brd", "+", "dev", SOUNDER_LINK});
        // Up before the routes are added, as the kernel refuses a route over an interface that is
        // down.
        RunIpStep({"link", "set", SOUNDER_LINK, "up"});
        // The foreign display is reachable (so its datagrams pass the
        // kernel's reverse-path check) though outside the sounder's subnet.
        RunIpStep({"route", "add", "192.168.7.0/24", "dev", SOUNDER_LINK});
        RunIpStep({"route", "add", "224.0.0.0/4", "dev", SOUNDER_LINK});

        EnterNetworkNamespace(m_Display);
        RunIpStep({"addr", "add", std::string(DISPLAY_ADDRESS) + "/8", "brd", "+", "dev", DISPLAY_LINK});
        RunIpStep({"addr", "add", std::string(FOREIGN_DISPLAY_ADDRESS) + "/24", "dev", DISPLAY_LINK});
        RunIpStep({"link", "set", DISPLAY_LINK, "up"});
        RunIpStep({"route", "add", "224.0.0.0/4", "dev", DISPLAY_LINK});
        EnterNetworkNamespace(m_Own);
    }
    catch (...)
    {
        // Plain setns rather than EnterNetworkNamespace, whose exception would hide the one being
        // handled.
        if (::setns(m_Own, CLONE_NEWNET) != 0)
        {
            // The thread cannot go home: nothing after this may trust it.
            std::terminate();
        }
        // The destructor does not run when the constructor throws, so the descriptors are closed
        // here; those not yet opened are still -1.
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

void NetworkNamespacePair::InSounder(const std::function<void()>& Work) const
{
    InNetworkNamespace(m_Sounder, m_Own, Work);
}

void NetworkNamespacePair::InDisplay(const std::function<void()>& Work) const
{
    InNetworkNamespace(m_Display, m_Own, Work);
}

}
