#ifndef IOSS_NETWORK_H
#define IOSS_NETWORK_H

#include "ByteBuffer.h"

#include <cstddef>
#include <cstdint>

// Which local address a socket object takes as the unit's own.
enum NetworkInterface_T
{
    NETWORK_INTERFACE_10 = 0,         // last address beginning "10."
    NETWORK_INTERFACE_LOOPBACK = 1,   // last address beginning "127."
    NETWORK_INTERFACE_PRIVATE = 3     // first of "10.", "192.", "172.", else last "127."
};

typedef const char* IP_Address_str_T;  // dotted IPv4 text
typedef unsigned int IP_Port_T;        // host byte order

// A UDP socket.
class IOSSNetwork
{
public:
    virtual ~IOSSNetwork() = default;

    virtual bool SetSockOpt(int Level, int Option, const void* Value, size_t Length) = 0;
    virtual bool EnableTxMulticast() = 0;
    virtual bool Send(const Buffer_Bytes_T* Buffer, IP_Address_str_T Address, IP_Port_T Port) = 0;
    virtual bool GetSystemIPAddress(uint32_t* Address) = 0;
    virtual bool Bind(IP_Port_T Port) = 0;
    virtual bool BindToAddress(IP_Address_str_T Address, IP_Port_T Port) = 0;
    virtual bool Receive(Buffer_Bytes_T* Buffer) = 0;
    virtual bool SetSocketFlags(int Flags) = 0;
    virtual bool ClearSocketFlags(int Flags) = 0;
    virtual int GetErrorCode() const = 0;
    virtual int GetFileDescriptor() const = 0;

    // Sender of the last datagram received (network byte order address,
    // host byte order port); both 0 before the first datagram.
    virtual uint32_t GetLastSenderAddress() const = 0;
    virtual IP_Port_T GetLastSenderPort() const = 0;
};

#endif
