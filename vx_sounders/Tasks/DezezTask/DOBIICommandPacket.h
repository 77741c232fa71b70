#ifndef DOBII_COMMAND_PACKET_H
#define DOBII_COMMAND_PACKET_H

#include "DOBIITransmit.h"
#include "DezezPacket.h"

#include <memory>

// Command packets: 0 asks the sounder to identify itself, 1 starts a transfer.
class CDOBIICommandPacket
{
public:
    static const uint16_t COMMAND_IDENTIFY = 0;
    static const uint16_t COMMAND_TRANSFER = 1;

    // Socket not owned; answers go to Address, Port.
    CDOBIICommandPacket(IOSSNetwork* Socket, const std::string& Address, unsigned int Port);
    virtual ~CDOBIICommandPacket() = default;

    // Acknowledges the packet and returns the new state: identify from any
    // state below install, receive from idle or identify; the state as it
    // was for any other command.
    int HandleCommand(const DEZEZPacket_T& Packet, int State);

private:
    std::unique_ptr<CDOBIITransmit> m_Transmit;
};

#endif
