#ifndef VX_NETWORK_NAMESPACE_PAIR_H
#define VX_NETWORK_NAMESPACE_PAIR_H

#include <functional>
#include <string>
#include <vector>

namespace vxtest
{

// The steps that make and use a test's own network namespaces (each by a
// descriptor of the namespace); each throws std::runtime_error naming the
// step that failed.
// The network namespace of the calling thread.
int OpenOwnNetworkNamespace();
// Moves the calling thread into a new network namespace, its loopback up,
// and returns it.
int NewNetworkNamespace();
void EnterNetworkNamespace(int Namespace);
// ip with Arguments.
void RunIpStep(const std::vector<std::string>& Arguments);
// Runs Work with the calling thread in Namespace, then returns it to Own
// (also when Work throws).
void InNetworkNamespace(int Namespace, int Own, const std::function<void()>& Work);


// Two network namespaces of the test's own, joined by a veth pair: the
// sounder's (10.0.0.1/8) and a display's (10.0.0.2/8, and 192.168.7.2/24, an
// address outside the sounder's subnet that the sounder can still be reached
// from). Multicast (224.0.0.0/4) is routed over the pair in both, and both
// 10.x addresses have their broadcast address, so multicast to 224.0.0.1 and
// broadcast to 10.255.255.255 really cross. Tasks that bind the fixed ports
// run in the sounder's namespace, so parallel tests never share a port.
// The namespaces (and the pair) go away with the object and the last
// process in them. Needs CanUseNetworkNamespace().
class NetworkNamespacePair
{
public:
    static const char* const SOUNDER_ADDRESS;          // "10.0.0.1"
    static const char* const DISPLAY_ADDRESS;          // "10.0.0.2"
    static const char* const FOREIGN_DISPLAY_ADDRESS;  // "192.168.7.2"
    static const char* const BROADCAST_ADDRESS;        // "10.255.255.255"
    static const char* const GROUP_ADDRESS;            // "224.0.0.1"

    // Throws std::runtime_error naming the step that failed.
    NetworkNamespacePair();
    ~NetworkNamespacePair();
    NetworkNamespacePair(const NetworkNamespacePair&) = delete;
    NetworkNamespacePair& operator=(const NetworkNamespacePair&) = delete;

    // Runs Work with the calling thread in that namespace and returns it to
    // the test's own namespace afterwards. Sockets made and programs started
    // (posix_spawn, fork) in Work stay in that namespace.
    void InSounder(const std::function<void()>& Work) const;
    void InDisplay(const std::function<void()>& Work) const;

private:
    int m_Own = -1;
    int m_Sounder = -1;
    int m_Display = -1;
};

}

#endif
