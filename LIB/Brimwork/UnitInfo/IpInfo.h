#ifndef BRIMWORK_IP_INFO_H
#define BRIMWORK_IP_INFO_H

// CIpInfo: the unit's network attachment, found once when constructed: the
// IPv4 interface the unit is reached on with its address, netmask and MAC
// address, the default gateway, and the fixed address and mask of the
// unit's wireless access point. Numbers are in host byte order.

#include <cstdint>
#include <string>
#include <vector>

class CIpInfo
{
public:
    struct MacAddress_t
    {
        MacAddress_t();
        unsigned char m_Bytes[6];  // wire order
    };

    // Link states of GetNetworkStatus.
    enum NetworkStatus_t
    {
        NETWORK_LINK_UP = 0,
        NETWORK_LINK_DOWN = 1,
        NETWORK_UNKNOWN = 2,
    };

    CIpInfo();
    virtual ~CIpInfo();

    int GetNetworkStatus() const;
    void GetMACAddress(MacAddress_t& Address) const;

    // One line of "/proc/net/route" after its header: false unless it gives
    // all eleven fields; Destination and Gateway as the kernel prints them
    // (network byte order read as a hexadecimal number).
    struct RouteLine_t
    {
        std::string m_Interface;
        uint32_t m_Destination = 0;
        uint32_t m_Gateway = 0;
    };
    static bool ParseRouteLine(const std::string& Line, RouteLine_t& Route);
    // The gateway of the last default route of a whole routing table text
    // (header line first); false when it has none.
    static bool FindDefaultGateway(const std::string& Table, uint32_t& Gateway);

    uint32_t m_IpAddress;
    uint32_t m_NetMask;
    uint32_t m_WirelessIpAddress;
    uint32_t m_WirelessNetMask;
    uint32_t m_DefaultGateway;
    MacAddress_t m_MacAddress;
    std::string m_InterfaceName;
    std::string m_IpAddressText;
    std::string m_NetMaskText;
    std::string m_WirelessIpAddressText;
    std::string m_WirelessNetMaskText;
    std::string m_GatewayText;
    std::string m_MacAddressText;

private:
    void ChooseInterface();
    void ReadDefaultGateway();
};

#endif
