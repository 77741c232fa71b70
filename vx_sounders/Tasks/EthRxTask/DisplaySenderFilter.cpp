/*
 * Judges a datagram's sender by its IPv4 address and words the warning for a refused one. The
 * subnet is set directly or looked up from the interface holding a given address; both ways end in
 * the same subnet and mask pair, which the check reads. While that pair is zero, only loopback
 * senders pass.
 */
#include "DisplaySenderFilter.h"

#include "ByteOrder.h"
#include "Ruved4MessageHeader.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace
{

const uint32_t LOOPBACK_NET = 0x7F000000u;   // 127.0.0.0, host order
const uint32_t LOOPBACK_MASK = 0xFF000000u;  // /8

}

CDisplaySenderFilter::CDisplaySenderFilter() : m_Subnet(0), m_Netmask(0) {}

void CDisplaySenderFilter::SetLocalSubnet(uint32_t LocalAddress, uint32_t Netmask)
{
    if (LocalAddress == 0 || Netmask == 0)
    {
        m_Subnet = 0;
        m_Netmask = 0;
        return;
    }
    m_Netmask = Netmask;
    m_Subnet = LocalAddress & Netmask;
}

bool CDisplaySenderFilter::UseInterfaceOf(uint32_t LocalAddress)
{
    // Cleared first, so a failed lookup leaves loopback only, not the subnet of an earlier call.
    SetLocalSubnet(0, 0);
    ifaddrs* list = nullptr;
    if (LocalAddress == 0 || ::getifaddrs(&list) != 0)
    {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
    {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET)
        {
            continue;
        }
        const uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
        if (address == LocalAddress)
        {
            SetLocalSubnet(address, reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
            // A zero mask has just cleared the subnet, so it does not count as found and the
            // search goes on.
            found = m_Netmask != 0;
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool CDisplaySenderFilter::Accepts(uint32_t Sender) const
{
    if ((ntohl(Sender) & LOOPBACK_MASK) == LOOPBACK_NET)
    {
        return true;
    }
    // Without the mask test the cleared state would accept everyone, since any sender AND 0 equals
    // 0.
    return m_Netmask != 0 && (Sender & m_Netmask) == m_Subnet;
}

std::string CDisplaySenderFilter::Dotted(uint32_t Address)
{
    in_addr value;
    value.s_addr = Address;
    char text[INET_ADDRSTRLEN] = {0};
    if (::inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr)
    {
        return "?";
    }
    return text;
}

std::string CDisplaySenderFilter::RefusalReason(uint32_t Sender, const Buffer_Bytes_T* Datagram)
{
    uint32_t messageId = 0;
    const bool haveId = Datagram != nullptr &&
                        ByteOrder::Get(Datagram->data(), Datagram->size(), Ruved4HeaderLayout::MESSAGE_ID, messageId);
    return "datagram " + (haveId ? std::to_string(messageId) : std::string("without id")) + " from " + Dotted(Sender) +
           " refused: sender outside the display network";
}
