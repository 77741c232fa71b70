/*
 * Slices the data of one ping into numbered messages, each a Ruved4 header, a piece description
 * and up to 1432 data bytes. SetPingData stores a view of the bytes and resets the run; each
 * CreateMessage call then builds the next piece in m_Image and copies it out, until an empty Out
 * marks the end. Offset, remaining count and piece index carry over from call to call, so another
 * SetPingData drops whatever was left of the run before.
 */
#include "DatabasePingData.h"

#include "ByteOrder.h"
#include "EventCodes.h"
#include "RecordFile.h"
#include "Ruved4MessageHeader.h"
#include "SerialNumberInfo.h"

#include <algorithm>
#include <cstring>

namespace
{

constexpr ByteOrder::Field_T<uint32_t> RESERVED{16};       // always 0
constexpr ByteOrder::Field_T<uint32_t> DATA_OFFSET{20};    // first data byte of this piece within the ping
constexpr ByteOrder::Field_T<uint32_t> TOTAL_BYTES{24};    // data bytes of the ping
constexpr ByteOrder::Field_T<uint32_t> TOTAL_BYTES_2{28};  // the same again
constexpr ByteOrder::Field_T<uint8_t> DATA_KIND{32};       // 4 sample bytes, 64 16-bit values
constexpr ByteOrder::Field_T<uint8_t> SEQUENCE{33};        // low byte of the sender's ping counter
constexpr ByteOrder::Field_T<uint8_t> PIECE_INDEX{34};     // 0 for the first piece of a ping
constexpr ByteOrder::Field_T<uint8_t> PIECE_COUNT{35};
constexpr ByteOrder::Field_T<uint8_t> INDEX{36};           // ping configuration index
constexpr size_t DATA_START = 37;

static_assert(INDEX.End() == DATA_START, "piece description ends where the data starts");
static_assert(DATA_START == CDatabasePingData::PIECE_HEADER_SIZE, "published header size");
static_assert(DATA_START + CDatabasePingData::MAX_PIECE_DATA == CDatabasePingData::MESSAGE_SIZE, "full piece");

// An override that parses wins; otherwise the number comes from CSerialNumberInfo. If that fails
// too, the result is 0. Without a factory the override is not looked up.
uint32_t FetchSerialNumber(IOSSFactory* Factory)
{
    uint32_t value = 0;
    const char* text = Factory != nullptr ? Factory->GetEnv("EMBEDDED_SERIAL_NUMBER_OVERRIDE") : nullptr;
    if (text != nullptr && ParseSerialNumberOverride(text, value))
    {
        return value;
    }
    VxSounder::CSerialNumberInfo info;
    unsigned number = 0;
    return info.GetSerialNumber(&number) ? static_cast<uint32_t>(number) : 0u;
}

}

const char* const CDatabasePingData::CLASS_NAME = "CDatabasePingData";

CDatabasePingData::CDatabasePingData(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_Image(),
      m_Offset(0),
      m_Total(0),
      m_Kind(DEFAULT_DATA_KIND),
      m_Sequence(0),
      m_PieceIndex(0),
      m_PieceCount(0),
      m_Index(0),
      m_PingData(nullptr),
      m_PingCapacity(0),
      m_Remaining(0),
      m_SerialNumber(0)
{
    Ruved4MessageHeader_T header = {RUVED4_MSG_ID_PING_DATA, 0, RUVED4_VERSION, 0};
    EncodeRuved4Header(header, m_Image, sizeof(m_Image));
    ByteOrder::Put(m_Image, sizeof(m_Image), DATA_KIND, m_Kind);
    // Fetched once here, so a later change of the override does not reach this object.
    m_SerialNumber = FetchSerialNumber(m_Factory);
}

void CDatabasePingData::SetPingData(const Buffer_Bytes_T* Ping, uint8_t Sequence, uint8_t Kind, uint8_t Index)
{
    m_PingData = Ping != nullptr ? Ping->data() : nullptr;
    // The capacity is kept besides the size because CreateMessage bounds its reads by it.
    m_PingCapacity = m_PingData != nullptr ? Ping->capacity() : 0;
    const size_t size = m_PingData != nullptr ? Ping->size() : 0;
    // Messages count data bytes in 32 bits.
    m_Remaining = static_cast<uint32_t>(std::min<uint64_t>(size, 0xFFFFFFFFu));
    m_Total = m_Remaining;
    m_Offset = 0;
    m_PieceIndex = 0;
    // Rounds up: 3000 bytes give (3000 + 1431) / 1432 = 3 pieces of 1432, 1432 and 136 bytes. The
    // sum is made in 64 bits so that a total near the 32-bit limit cannot wrap.
    m_PieceCount = static_cast<uint8_t>((static_cast<uint64_t>(m_Total) + MAX_PIECE_DATA - 1) / MAX_PIECE_DATA);
    m_Kind = Kind;
    m_Sequence = Sequence;
    m_Index = Index;
}

KoraEventCode_T CDatabasePingData::CreateMessage(Buffer_Bytes_T* Out)
{
    if (Out == nullptr)
    {
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    // Also taken before any SetPingData. The end of a run returns 0 and a failed delivery returns
    // an error, both with size 0, so callers need the return code to tell them apart.
    if (m_Remaining == 0 || m_PingData == nullptr)
    {
        Out->size(0);
        return 0;
    }
    uint32_t n = m_Remaining < MAX_PIECE_DATA ? m_Remaining : MAX_PIECE_DATA;
    // Never read past the caller's buffer; a ping larger than its buffer
    // ends with what the buffer holds.
    bool clipped = false;
    if (static_cast<uint64_t>(m_Offset) + n > m_PingCapacity)
    {
        // With size 2000 and capacity 1500, the second piece starts at 1432 and shrinks from 568
        // to 68 bytes.
        n = m_Offset < m_PingCapacity ? static_cast<uint32_t>(m_PingCapacity - m_Offset) : 0u;
        clipped = true;
    }
    const uint32_t length = static_cast<uint32_t>(DATA_START) + n;

    // A short piece would otherwise leave bytes of the piece before it in the image.
    std::memset(m_Image + DATA_START, 0, MAX_PIECE_DATA);
    if (n > 0)
    {
        std::memcpy(m_Image + DATA_START, m_PingData + m_Offset, n);
    }
    // The length differs from piece to piece and counts the 37 description bytes too: the 136-byte
    // piece above gives 173.
    Ruved4MessageHeader_T header = {RUVED4_MSG_ID_PING_DATA, length, RUVED4_VERSION, m_SerialNumber};
    EncodeRuved4Header(header, m_Image, sizeof(m_Image));
    ByteOrder::Put(m_Image, sizeof(m_Image), RESERVED, 0u);
    ByteOrder::Put(m_Image, sizeof(m_Image), DATA_OFFSET, m_Offset);
    ByteOrder::Put(m_Image, sizeof(m_Image), TOTAL_BYTES, m_Total);
    ByteOrder::Put(m_Image, sizeof(m_Image), TOTAL_BYTES_2, m_Total);
    ByteOrder::Put(m_Image, sizeof(m_Image), DATA_KIND, m_Kind);
    ByteOrder::Put(m_Image, sizeof(m_Image), SEQUENCE, m_Sequence);
    ByteOrder::Put(m_Image, sizeof(m_Image), PIECE_INDEX, m_PieceIndex);
    ByteOrder::Put(m_Image, sizeof(m_Image), PIECE_COUNT, m_PieceCount);
    ByteOrder::Put(m_Image, sizeof(m_Image), INDEX, m_Index);

    // The piece is consumed before delivery: one that cannot be delivered
    // is lost and the run goes on with the next.
    ++m_PieceIndex;
    m_Offset += n;
    // A clipped piece ends the run, so the next call reports completion.
    m_Remaining = clipped ? 0u : m_Remaining - n;

    if (Out->data() == nullptr || length > Out->capacity())
    {
        if (m_Factory != nullptr)
        {
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE, "CDatabasePingData::CreateMessage",
                                 "Buffer too small");
        }
        Out->size(0);
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    std::memcpy(Out->data(), m_Image, length);
    Out->size(length);
    return 0;
}
