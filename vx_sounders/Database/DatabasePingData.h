#ifndef DATABASE_PING_DATA_H
#define DATABASE_PING_DATA_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <cstdint>

// Cuts the data of one ping into PingData messages of at most 1469 bytes
// (1432 data bytes each), built in memory; there is no record file.
class CDatabasePingData
{
public:
    static const char* const CLASS_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 1469;
    static constexpr uint32_t PIECE_HEADER_SIZE = 37;  // Ruved4 header + piece description
    static constexpr uint32_t MAX_PIECE_DATA = 1432;
    static constexpr uint8_t DEFAULT_DATA_KIND = 4;    // echo sample bytes

    explicit CDatabasePingData(IOSSFactory* Factory);
    ~CDatabasePingData() = default;
    CDatabasePingData(const CDatabasePingData&) = delete;
    CDatabasePingData& operator=(const CDatabasePingData&) = delete;

    // Starts a run over Ping's current size of bytes. Only a view is kept:
    // the caller's bytes must stay valid and unchanged until the run ends.
    void SetPingData(const Buffer_Bytes_T* Ping, uint8_t Sequence, uint8_t Kind, uint8_t Index);
    // The next message of the run into Out (size set to its length); Out's
    // size 0 when the run is complete. -113 (size 0, piece skipped) when
    // Out's capacity cannot take the message.
    KoraEventCode_T CreateMessage(Buffer_Bytes_T* Out);

    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    uint32_t GetUnitSerialNumber() const { return m_SerialNumber; }

private:
    IOSSFactory* m_Factory;
    uint8_t m_Image[MESSAGE_SIZE];
    // Piece description (image offsets 16..36), kept between messages.
    uint32_t m_Offset;      // first data byte of the next piece within the ping
    uint32_t m_Total;       // data bytes of the ping
    uint8_t m_Kind;
    uint8_t m_Sequence;
    uint8_t m_PieceIndex;
    uint8_t m_PieceCount;   // total / 1432 rounded up, modulo 256
    uint8_t m_Index;
    // View of the ping's data.
    const uint8_t* m_PingData;
    size_t m_PingCapacity;
    uint32_t m_Remaining;   // bytes not yet sent
    uint32_t m_SerialNumber;
};

#endif
