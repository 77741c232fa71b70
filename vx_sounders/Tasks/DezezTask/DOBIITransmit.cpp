/*
 * Formats answers in buffers that belong to the object and hands each to the socket as one
 * datagram. SendProgress goes through SendData, which like SendAck ends in Send, where the socket
 * is used. As the buffers are shared by successive calls, two calls on one object must not
 * overlap.
 */
#include "DOBIITransmit.h"

#include "ByteOrder.h"
#include "DezezPacket.h"

#include <cstdio>
#include <cstring>

CDOBIITransmit::CDOBIITransmit(IOSSNetwork* Socket, const std::string& Address, unsigned int Port)
    : m_Socket(Socket), m_Address(Address), m_Port(Port), m_Ack(), m_DataPacket()
{
}

void CDOBIITransmit::Send(uint8_t* Bytes, size_t Size)
{
    // Without a socket the answer is dropped silently, and SendData still returns true.
    if (m_Socket == nullptr)
    {
        return;
    }
    Buffer_Bytes_T datagram(Bytes, Size);
    m_Socket->Send(&datagram, m_Address.c_str(), m_Port);
}

void CDOBIITransmit::SendAck(uint8_t Sequence)
{
    std::memset(m_Ack, 0, sizeof(m_Ack));
    ByteOrder::PutU8(m_Ack, sizeof(m_Ack), DezezPacketLayout::TYPE_OFFSET, DEZEZ_PACKET_ACK);
    ByteOrder::PutU8(m_Ack, sizeof(m_Ack), DezezPacketLayout::SEQUENCE_OFFSET, Sequence);
    Send(m_Ack, sizeof(m_Ack));
}

bool CDOBIITransmit::SendData(uint8_t Sequence, const uint8_t* Data, size_t Length)
{
    // The limit of 496 keeps header and data within the 500-byte buffer and the length within its
    // u16 field.
    if (Length > MAX_DATA || (Length > 0 && Data == nullptr))
    {
        return false;
    }
    std::memset(m_DataPacket, 0, sizeof(m_DataPacket));
    ByteOrder::PutU8(m_DataPacket, sizeof(m_DataPacket), DezezPacketLayout::TYPE_OFFSET, DEZEZ_PACKET_DATA);
    ByteOrder::PutU8(m_DataPacket, sizeof(m_DataPacket), DezezPacketLayout::SEQUENCE_OFFSET, Sequence);
    ByteOrder::PutU16LE(m_DataPacket, sizeof(m_DataPacket), DezezPacketLayout::WORD_OFFSET,
                        static_cast<uint16_t>(Length));
    if (Length > 0)
    {
        std::memcpy(m_DataPacket + DezezPacketLayout::HEADER_SIZE, Data, Length);
    }
    // Sends the used part of the buffer: the 14 data bytes of "PROGRESS=a/64" and its NUL make 18.
    Send(m_DataPacket, DezezPacketLayout::HEADER_SIZE + Length);
    return true;
}

std::string CDOBIITransmit::ProgressText(unsigned int Progress)
{
    char text[32];
    // Both numbers are hexadecimal, so a progress of 10 reads "a/64".
    std::snprintf(text, sizeof(text), "PROGRESS=%x/%x", Progress, PROGRESS_WHOLE);
    return text;
}

void CDOBIITransmit::SendProgress(uint8_t Sequence, unsigned int Progress)
{
    const std::string text = ProgressText(Progress);
    // The tool reads the text up to its NUL, which is sent with it.
    SendData(Sequence, reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
}
