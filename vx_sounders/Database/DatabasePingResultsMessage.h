#ifndef DATABASE_PING_RESULTS_MESSAGE_H
#define DATABASE_PING_RESULTS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"
#include "Ruved4PingParameters.h"

#include <cstdint>
#include <string>

// What one channel's last ping actually did (its ping parameters and the
// computed gains, depths, beam angles and frequencies), in
// NONPERSISTED_DATABASE_ROOT/PingResults<channel><extension>.bin. The ping
// task fills and writes it after each ping of the channel and sends it
// ahead of that ping's data. It is never received from a display.
class CDatabasePingResultsMessage : public CRecordInterface<CDatabasePingResultsMessage>
{
public:
    static const char* const CLASS_NAME;
    static const uint32_t MESSAGE_SIZE = 130;
    static const RecordDescription_T DESCRIPTION;

    // File-name extensions of the two ping tasks' record files.
    static constexpr const char* PRIMARY_EXTENSION_VARIABLE = "PRIMARY_PING_TASK_FILE_EXTENSTION";
    static constexpr const char* SECONDARY_EXTENSION_VARIABLE = "SECONDARY_PING_TASK_FILE_EXTENSTION";

    static constexpr ByteOrder::Field_T<uint8_t> PING_NUMBER{16};
    static constexpr size_t PING_PARAMETERS_OFFSET = 17;  // Ruved4PingParameters_T, 78 bytes; PCI at 21
    static constexpr ByteOrder::Field_T<uint8_t> TRANSDUCER_ELEMENT{95};     // 0 A, 1 B, 255 none
    static constexpr ByteOrder::Field_T<uint8_t> FILTER_SELECTION{96};       // 1..3
    static constexpr ByteOrder::Field_T<uint8_t> FREQUENCY_PERCENT{97};      // centre in the band
    static constexpr ByteOrder::Field_T<uint8_t> BANDWIDTH_PERCENT{98};
    static constexpr ByteOrder::Field_T<uint8_t> TRANSMIT_POWER_PERCENT{99};
    static constexpr ByteOrder::Field_T<uint8_t> COLOUR_GAIN_PERCENT{100};
    static constexpr ByteOrder::Field_T<uint8_t> GAIN_PERCENT{101};
    static constexpr ByteOrder::Field_T<uint8_t> CLUTTER_OR_TVG_LEVEL{102};
    static constexpr ByteOrder::Field_T<uint8_t> BURST_LENGTH_PERCENT{103};
    static constexpr ByteOrder::Field_T<int32_t> START_DEPTH{104};           // cm
    static constexpr ByteOrder::Field_T<int32_t> REQUESTED_DEPTH{108};       // cm
    static constexpr ByteOrder::Field_T<uint8_t> BEAM_ANGLE_2{112};          // doubled beam-angle byte
    static constexpr ByteOrder::Field_T<uint8_t> BEAM_ANGLE_1{113};
    static constexpr ByteOrder::Field_T<int16_t> ELEMENT_TEMPERATURE{114};   // 0.01 degC, -32768 none
    static constexpr size_t RESERVED_OFFSET = 116;                           // 2 bytes, never written
    static constexpr ByteOrder::Field_T<uint16_t> TRANSDUCER_IMPEDANCE{118};
    static constexpr size_t SPARE_OFFSET = 120;
    static constexpr size_t SPARE_SIZE = 6;
    static constexpr ByteOrder::Field_T<uint16_t> START_FREQUENCY{126};      // 100 Hz
    static constexpr ByteOrder::Field_T<uint16_t> END_FREQUENCY{128};        // 100 Hz
    static_assert(END_FREQUENCY.End() == MESSAGE_SIZE, "layout fills the image");
    static_assert(PING_PARAMETERS_OFFSET + RUVED4_PING_PARAMETERS_SIZE == TRANSDUCER_ELEMENT.m_Offset,
                  "parameters end where the results begin");

    // Extension: the value of one of the extension variables; null is taken as "".
    CDatabasePingResultsMessage(IOSSFactory* Factory, int Channel, const char* Extension);
    CDatabasePingResultsMessage(const CDatabasePingResultsMessage&) = delete;
    CDatabasePingResultsMessage& operator=(const CDatabasePingResultsMessage&) = delete;

    static std::string FileName(int Channel, const char* Extension);

    int GetChannel() const { return m_Channel; }

    void SetPingParameters(const Ruved4PingParameters_T& Parameters);
    Ruved4PingParameters_T GetPingParameters() const;
    void SetSpare(uint8_t Value);

    // The image held in memory, as this ping filled it, with the header
    // as writeDB stamps it. -113 (buffer untouched) below 130 bytes.
    KoraEventCode_T EncodeCurrentImage(Buffer_Bytes_T* Buffer);

    // After filling: writeDB, then the image of this ping into Buffer for
    // sending. A file held by another process (-140) does not stop the
    // send; any other write failure is returned and nothing is encoded.
    KoraEventCode_T WriteAndEncode(Buffer_Bytes_T* Buffer);

private:
    friend class CRecordInterface<CDatabasePingResultsMessage>;

    void SetPayloadDefaults();

    int m_Channel;
    CRecordFile m_Record;
};

#endif
