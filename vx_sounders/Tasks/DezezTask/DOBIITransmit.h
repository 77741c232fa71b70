#ifndef DOBII_TRANSMIT_H
#define DOBII_TRANSMIT_H

#include "IOSSNetwork.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Builds and sends the sounder's DEZEZ answers, each one datagram to the
// answer address and port (by default broadcast to the display network's
// port 61613). Send results are not examined: the tool repeats packets.
class CDOBIITransmit
{
public:
    static const size_t ACK_SIZE = 4;
    static const size_t DATA_PACKET_CAPACITY = 500;
    // Most data bytes in one answer.
    static const size_t MAX_DATA = DATA_PACKET_CAPACITY - 4;
    // Denominator of every progress answer (100, written in hexadecimal).
    static const unsigned int PROGRESS_WHOLE = 0x64;

    // Socket not owned.
    CDOBIITransmit(IOSSNetwork* Socket, const std::string& Address, unsigned int Port);
    virtual ~CDOBIITransmit() = default;

    // {4, Sequence, 0, 0}.
    void SendAck(uint8_t Sequence);
    // {3, Sequence, u16 n, n data bytes}; with n = 0 only the header. More
    // than MAX_DATA bytes are refused (false, nothing sent).
    bool SendData(uint8_t Sequence, const uint8_t* Data, size_t Length);
    // A data answer holding "PROGRESS=<hex>/64" with its NUL.
    void SendProgress(uint8_t Sequence, unsigned int Progress);

    // The text of a progress answer.
    static std::string ProgressText(unsigned int Progress);

private:
    void Send(uint8_t* Bytes, size_t Size);

    IOSSNetwork* m_Socket;
    std::string m_Address;
    unsigned int m_Port;
    uint8_t m_Ack[ACK_SIZE];
    uint8_t m_DataPacket[DATA_PACKET_CAPACITY];
};

#endif
