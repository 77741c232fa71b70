/*
 * Lets choosing the multicast interface succeed under emulation when it is refused with
 * ENOPROTOOPT; other failures stay failures.
 */
#include "EmulationTolerantSocket.h"

#include "TestSupport.h"

#include <cerrno>

namespace vxtest
{

bool EmulationTolerantSocket::EnableTxMulticast()
{
    if (COSSLinuxNetwork::EnableTxMulticast())
    {
        return true;
    }
    return RunningUnderEmulation() && COSSLinuxNetwork::GetErrorCode() == ENOPROTOOPT;
}

}
