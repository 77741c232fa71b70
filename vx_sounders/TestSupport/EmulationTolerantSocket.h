#ifndef VX_EMULATION_TOLERANT_SOCKET_H
#define VX_EMULATION_TOLERANT_SOCKET_H

#include "OSSLinuxNetwork.h"

namespace vxtest
{

// The real UDP socket, except that under user-mode emulation, which does
// not pass IP_MULTICAST_IF on to the kernel (ENOPROTOOPT), choosing the
// multicast interface counts as done: the families that choose a private
// address still get their socket there. Natively the real setting is made
// and checked.
class EmulationTolerantSocket : public COSSLinuxNetwork
{
public:
    using COSSLinuxNetwork::COSSLinuxNetwork;

    bool EnableTxMulticast() override;
};

}

#endif
