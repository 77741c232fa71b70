#include "DOBIICommandPacket.h"

CDOBIICommandPacket::CDOBIICommandPacket(IOSSNetwork* Socket, const std::string& Address, unsigned int Port)
    : m_Transmit(new CDOBIITransmit(Socket, Address, Port))
{
}

int CDOBIICommandPacket::HandleCommand(const DEZEZPacket_T& Packet, int State)
{
    m_Transmit->SendAck(Packet.m_Header.m_Sequence);
    if (Packet.m_Header.m_Word == COMMAND_IDENTIFY && State < DOBII_STATE_INSTALL)
    {
        return DOBII_STATE_IDENTIFY;
    }
    if (Packet.m_Header.m_Word == COMMAND_TRANSFER && State < DOBII_STATE_RECEIVE)
    {
        return DOBII_STATE_RECEIVE;
    }
    return State;
}
