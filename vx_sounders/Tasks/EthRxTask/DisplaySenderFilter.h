#ifndef DISPLAY_SENDER_FILTER_H
#define DISPLAY_SENDER_FILTER_H

#include "ByteBuffer.h"

#include <cstdint>
#include <string>

// The senders whose datagrams the receive task decodes: this unit itself
// (127.0.0.0/8, where the Vodoz2 bridge forwards from) and the displays on
// the subnet of the unit's own interface. Addresses in network byte order.
class CDisplaySenderFilter
{
public:
    // Loopback only until a subnet is set.
    CDisplaySenderFilter();

    // The subnet of LocalAddress with Netmask; a zero address or mask
    // leaves loopback only.
    void SetLocalSubnet(uint32_t LocalAddress, uint32_t Netmask);

    // The subnet of the interface that holds LocalAddress. False, with
    // loopback only, when no interface holds it.
    bool UseInterfaceOf(uint32_t LocalAddress);

    bool Accepts(uint32_t Sender) const;

    // The warning for a refused datagram: its message id (or "without id")
    // and its sender.
    static std::string RefusalReason(uint32_t Sender, const Buffer_Bytes_T* Datagram);

    // Dotted text of an address, for log lines.
    static std::string Dotted(uint32_t Address);

private:
    uint32_t m_Subnet;   // 0 with m_Netmask 0: no subnet
    uint32_t m_Netmask;
};

#endif
