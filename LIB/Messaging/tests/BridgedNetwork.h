#ifndef MESSLANE_BRIDGED_NETWORK_H
#define MESSLANE_BRIDGED_NETWORK_H

// Network namespaces of the test's own joined as units on a switch: a hub
// namespace holds a bridge (the hub's own address on it, 10.0.0.254/24) and
// one port per node; each node's namespace has its link "eth0"
// (10.0.0.N/24, N from 1) on its port. A node is cut by taking its port off
// the bridge, as a switch port that stops forwarding: the node's link keeps
// its carrier, so nothing on the node learns of the cut but by what stops
// coming. The namespaces go away with the object and the last process in
// them. Needs vxtest::CanUseNetworkNamespace().

#include "NetworkNamespacePair.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brokertest
{

class BridgedNetwork
{
public:
    static constexpr const char* HUB_ADDRESS = "10.0.0.254";
    static constexpr const char* NODE_LINK = "eth0";

    // Throws std::runtime_error naming the step that failed.
    explicit BridgedNetwork(unsigned Nodes)
    {
        m_Own = vxtest::OpenOwnNetworkNamespace();
        try
        {
            m_Hub = vxtest::NewNetworkNamespace();
            vxtest::RunIpStep({"link", "add", c_Bridge, "type", "bridge", "mcast_snooping", "0"});
            vxtest::RunIpStep({"addr", "add", std::string(HUB_ADDRESS) + "/24", "dev", c_Bridge});
            vxtest::RunIpStep({"link", "set", c_Bridge, "up"});
            for (unsigned node = 1; node <= Nodes; ++node)
            {
                vxtest::EnterNetworkNamespace(m_Own);
                m_Nodes.push_back(vxtest::NewNetworkNamespace());
                vxtest::EnterNetworkNamespace(m_Hub);
                // The node's end is made in the node's namespace at once, so
                // no interface ever appears in the test's own.
                vxtest::RunIpStep({"link", "add", Port(node), "type", "veth", "peer", "name", NODE_LINK, "netns",
                    "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_Nodes.back())});
                vxtest::RunIpStep({"link", "set", Port(node), "master", c_Bridge});
                vxtest::RunIpStep({"link", "set", Port(node), "up"});
                vxtest::EnterNetworkNamespace(m_Nodes.back());
                vxtest::RunIpStep({"addr", "add", NodeAddress(node) + "/24", "brd", "+", "dev", NODE_LINK});
                vxtest::RunIpStep({"link", "set", NODE_LINK, "up"});
                // mDNS and the rest of multicast go out on the link.
                vxtest::RunIpStep({"route", "add", "224.0.0.0/4", "dev", NODE_LINK});
            }
            vxtest::EnterNetworkNamespace(m_Own);
        }
        catch (...)
        {
            if (setns(m_Own, CLONE_NEWNET) != 0)
            {
                // The thread cannot go home: nothing after this may trust it.
                std::terminate();
            }
            CloseAll();
            throw;
        }
    }
    ~BridgedNetwork() { CloseAll(); }
    BridgedNetwork(const BridgedNetwork&) = delete;
    BridgedNetwork& operator=(const BridgedNetwork&) = delete;

    static std::string NodeAddress(unsigned Node) { return "10.0.0." + std::to_string(Node); }

    // Runs Work with the calling thread in that namespace and returns it to
    // the test's own afterwards; what Work starts (sockets, threads,
    // processes) stays there.
    void InHub(const std::function<void()>& Work) const { In(m_Hub, Work); }
    void InNode(unsigned Node, const std::function<void()>& Work) const { In(m_Nodes.at(Node - 1), Work); }

    // The switch learns no addresses and sends every frame out of every
    // other port, as a hub: nodes may then share a MAC address (a frame to
    // it reaches each of them, and each takes what is addressed to it).
    void ForwardLikeAHub() const
    {
        In(m_Hub, [&] {
            for (unsigned node = 1; node <= m_Nodes.size(); ++node)
            {
                vxtest::RunIpStep({"link", "set", "dev", Port(node), "type", "bridge_slave", "learning", "off"});
            }
        });
    }

    void Cut(unsigned Node) const
    {
        In(m_Hub, [&] { vxtest::RunIpStep({"link", "set", Port(Node), "nomaster"}); });
    }
    void Heal(unsigned Node) const
    {
        In(m_Hub, [&] { vxtest::RunIpStep({"link", "set", Port(Node), "master", c_Bridge}); });
    }

private:
    static constexpr const char* c_Bridge = "vxbridge";

    static std::string Port(unsigned Node) { return "vxport" + std::to_string(Node); }

    void In(int Namespace, const std::function<void()>& Work) const
    {
        vxtest::InNetworkNamespace(Namespace, m_Own, Work);
    }
    void CloseAll()
    {
        for (int fd : m_Nodes)
        {
            close(fd);
        }
        m_Nodes.clear();
        for (int* fd : {&m_Hub, &m_Own})
        {
            if (*fd >= 0)
            {
                close(*fd);
                *fd = -1;
            }
        }
    }

    int m_Own = -1;
    int m_Hub = -1;
    std::vector<int> m_Nodes;
};

}

#endif
