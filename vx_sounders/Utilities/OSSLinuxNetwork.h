#ifndef OSS_LINUX_NETWORK_H
#define OSS_LINUX_NETWORK_H

#include "IOSSNetwork.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

// UDP socket over a POSIX descriptor that also learns the unit's own IPv4
// address on the interface chosen by NetworkInterface_T at construction.
class COSSLinuxNetwork : public IOSSNetwork
{
public:
    // One entry of the interface list, in the order the system lists them.
    struct InterfaceAddress_T
    {
        int Family;        // AF_INET, AF_INET6, ... ; AF_UNSPEC for an entry without address
        std::string Text;  // dotted text for AF_INET, empty otherwise
    };

    COSSLinuxNetwork(int Domain, int Type, int Protocol, NetworkInterface_T Interface);
    ~COSSLinuxNetwork() override;
    COSSLinuxNetwork(const COSSLinuxNetwork&) = delete;
    COSSLinuxNetwork& operator=(const COSSLinuxNetwork&) = delete;

    bool SetSockOpt(int Level, int Option, const void* Value, size_t Length) override;
    bool EnableTxMulticast() override;
    bool Send(const Buffer_Bytes_T* Buffer, IP_Address_str_T Address, IP_Port_T Port) override;
    bool GetSystemIPAddress(uint32_t* Address) override;
    bool Bind(IP_Port_T Port) override;
    bool BindToAddress(IP_Address_str_T Address, IP_Port_T Port) override;
    bool Receive(Buffer_Bytes_T* Buffer) override;
    bool SetSocketFlags(int Flags) override;
    bool ClearSocketFlags(int Flags) override;
    int GetErrorCode() const override;
    int GetFileDescriptor() const override;
    uint32_t GetLastSenderAddress() const override;
    IP_Port_T GetLastSenderPort() const override;

    // The local address (network byte order) that Interface selects from
    // Addresses; 0 when none matches. Interface is taken as a plain number so
    // that values outside NetworkInterface_T (treated as 1) can be passed.
    static uint32_t SelectLocalAddress(const std::vector<InterfaceAddress_T>& Addresses, int Interface);

    // Lists the system's interface addresses in order (getifaddrs).
    // Returns 0, or errno when listing failed (Addresses left empty).
    static int ListInterfaceAddresses(std::vector<InterfaceAddress_T>* Addresses);

private:
    bool SocketUsable();
    bool ChangeSocketFlags(int Add, int Remove);
    bool BindTo(uint32_t Address, IP_Port_T Port);

    int m_Socket;
    int m_ErrorCode;
    sockaddr_in m_Address;        // address of the last bind
    uint32_t m_LocalAddress;      // network byte order; 0 when none was found
    uint32_t m_LastSenderAddress; // network byte order; 0 before the first datagram
    IP_Port_T m_LastSenderPort;   // host byte order; 0 before the first datagram
};

#endif
