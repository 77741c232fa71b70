/*
 * Keeps one channel's ping results as a 130-byte image in a record file and copies that image into
 * a caller's buffer for sending. The setters change only the image in memory. WriteAndEncode then
 * writes the record and encodes the same image, so fill everything in before calling it. Both
 * directions of the ping parameters work on the image directly, at a fixed offset.
 */
#include "DatabasePingResultsMessage.h"

#include "EventCodes.h"

#include <cstring>

namespace
{

const int32_t DEFAULT_DEPTH_CM = 4589;
const uint8_t DEFAULT_PING_NUMBER = 42;
const uint8_t DEFAULT_PERCENT = 3;
const uint8_t DEFAULT_BEAM_ANGLE = 49;

}

const char* const CDatabasePingResultsMessage::CLASS_NAME = "CDatabasePingResultsMessage";

const RecordDescription_T CDatabasePingResultsMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_PING_RESULTS,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

std::string CDatabasePingResultsMessage::FileName(int Channel, const char* Extension)
{
    // Channel 2 with extension "_A" gives "PingResults2_A.bin"; a null extension gives
    // "PingResults2.bin".
    return "PingResults" + std::to_string(Channel) + (Extension != nullptr ? Extension : "") + ".bin";
}

CDatabasePingResultsMessage::CDatabasePingResultsMessage(IOSSFactory* Factory, int Channel, const char* Extension)
    : m_Channel(Channel),
      m_Record(Factory, DESCRIPTION, FileName(Channel, Extension), [this]() { SetPayloadDefaults(); })
{
    // Initial image: no frequencies until the defaults or a ping say otherwise.
    m_Record.Set(START_FREQUENCY, 0xFFFF);
    m_Record.Set(END_FREQUENCY, 0xFFFF);
    m_Record.ReadOrCreate();
}

void CDatabasePingResultsMessage::SetPayloadDefaults()
{
    // Bytes 95 to 98 and 114 to 125 are left as they are.
    uint8_t* image = m_Record.Image();
    m_Record.Set(PING_NUMBER, DEFAULT_PING_NUMBER);
    // Clears bytes 17 to 94, stopping just short of TRANSDUCER_ELEMENT at 95.
    std::memset(image + PING_PARAMETERS_OFFSET, 0, RUVED4_PING_PARAMETERS_SIZE);
    for (ByteOrder::Field_T<uint8_t> field :
         {TRANSMIT_POWER_PERCENT, COLOUR_GAIN_PERCENT, GAIN_PERCENT, CLUTTER_OR_TVG_LEVEL, BURST_LENGTH_PERCENT})
    {
        m_Record.Set(field, DEFAULT_PERCENT);
    }
    m_Record.Set(START_DEPTH, DEFAULT_DEPTH_CM);
    m_Record.Set(REQUESTED_DEPTH, DEFAULT_DEPTH_CM);
    m_Record.Set(BEAM_ANGLE_2, DEFAULT_BEAM_ANGLE);
    m_Record.Set(BEAM_ANGLE_1, DEFAULT_BEAM_ANGLE);
    m_Record.Set(START_FREQUENCY, 0xFFFF);
    m_Record.Set(END_FREQUENCY, 0xFFFF);
}

void CDatabasePingResultsMessage::SetPingParameters(const Ruved4PingParameters_T& Parameters)
{
    // The length passed is the room left in the image, 130 - 17 = 113 bytes, not the 78 the
    // parameters take.
    EncodePingParameters(Parameters, m_Record.Image() + PING_PARAMETERS_OFFSET,
                         MESSAGE_SIZE - PING_PARAMETERS_OFFSET);
}

Ruved4PingParameters_T CDatabasePingResultsMessage::GetPingParameters() const
{
    Ruved4PingParameters_T parameters{};
    DecodePingParameters(m_Record.Image() + PING_PARAMETERS_OFFSET, MESSAGE_SIZE - PING_PARAMETERS_OFFSET,
                         parameters);
    return parameters;
}

void CDatabasePingResultsMessage::SetSpare(uint8_t Value)
{
    // Fills bytes 120 to 125; START_FREQUENCY follows at 126.
    std::memset(m_Record.Image() + SPARE_OFFSET, Value, SPARE_SIZE);
}

KoraEventCode_T CDatabasePingResultsMessage::EncodeCurrentImage(Buffer_Bytes_T* Buffer)
{
    // Capacity is tested rather than size, as the size is set only once the message is in place.
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->capacity() < MESSAGE_SIZE)
    {
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    uint8_t* out = Buffer->data();
    std::memcpy(out, m_Record.Image(), MESSAGE_SIZE);
    // The header fields go in after the copy, which would otherwise overwrite them. They are put
    // in the buffer only, so the record's own image is unchanged.
    ByteOrder::Put(out, MESSAGE_SIZE, Ruved4HeaderLayout::MESSAGE_LENGTH, MESSAGE_SIZE);
    ByteOrder::Put(out, MESSAGE_SIZE, Ruved4HeaderLayout::RUVED4_VERSION_FIELD, RUVED4_VERSION);
    ByteOrder::Put(out, MESSAGE_SIZE, Ruved4HeaderLayout::SERIAL_NUMBER, m_Record.GetUnitSerialNumber());
    Buffer->size(MESSAGE_SIZE);
    return 0;
}

KoraEventCode_T CDatabasePingResultsMessage::WriteAndEncode(Buffer_Bytes_T* Buffer)
{
    const KoraEventCode_T result = m_Record.writeDB();
    // After a denied write the caller gets the encoding's result, so a return of 0 does not prove
    // that the file was written.
    if (result != 0 && result != FILE_ACCESS_DENIED)
    {
        return result;
    }
    return EncodeCurrentImage(Buffer);
}
