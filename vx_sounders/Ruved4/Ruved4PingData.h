#ifndef RUVED4_PING_DATA_H
#define RUVED4_PING_DATA_H

#include "ByteBuffer.h"
#include "DatabasePingData.h"
#include "IOSSFactory.h"
#include "IRuved4Message.h"

#include <cstdint>

// Ping data (0x00270101): built in memory from a ping, never decoded, no file.
class CRuved4PingData : public IRuved4Message
{
public:
    // Result of DecodeMessage: the sounder does not take ping data.
    static const KoraEventCode_T DECODE_NOT_SUPPORTED = 1;

    explicit CRuved4PingData(IOSSFactory* Factory);
    ~CRuved4PingData() override;
    CRuved4PingData(const CRuved4PingData&) = delete;
    CRuved4PingData& operator=(const CRuved4PingData&) = delete;

    unsigned MessageSize_Bytes() override { return m_Record.MessageSize_Bytes(); }
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) override;
    // The next datagram of the current ping; Buffer's size 0 when the ping is done.
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) override { return m_Record.CreateMessage(Buffer); }
    const char* GetDBFilePath() override { return nullptr; }

    // Starts cutting a new ping from its first byte; Ping's bytes must stay
    // valid until the last datagram of it has been encoded.
    void SetPingData(const Buffer_Bytes_T* Ping, uint8_t Sequence, uint8_t Kind, uint8_t Index)
    {
        m_Record.SetPingData(Ping, Sequence, Kind, Index);
    }

private:
    IOSSFactory* m_Factory;  // not owned
    CDatabasePingData m_Record;
};

#endif
