#ifndef DATABASE_PING_PARAMETERS_MESSAGE_H
#define DATABASE_PING_PARAMETERS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "LumekoSubType.h"
#include "PingParameterDefaultTable.h"
#include "RecordFile.h"
#include "Ruved4PingParameters.h"

#include <cstdint>
#include <string>

// One display-set ping configuration (ping index 0..31), kept in
// DATABASE_DIR_PING_PARAMETERS/PingParameters<index>.bin. Every read and
// every write range-checks the payload: a bad value is replaced by the
// product's default (or the last accepted range depth), ChangeCounter is
// raised by 100 and the corrected image is stored, so displays see that
// the sounder changed the configuration itself.
class CDatabasePingParametersMessage : public CRecordInterface<CDatabasePingParametersMessage>
{
public:
    static const char* const CLASS_NAME;
    static const uint32_t MESSAGE_SIZE = 94;
    static const uint32_t PAYLOAD_OFFSET = 16;
    static const unsigned PING_INDEX_COUNT = PING_PARAMETER_ENTRY_COUNT;
    static const RecordDescription_T DESCRIPTION;
    // Created in NONPERSISTED_DATABASE_ROOT while a Vodoz2 display is bridged.
    static const char* const VODOZ2_MARKER_FILE_NAME;
    // DecodeMessage: further writes after a failed one, and the pause between.
    static const unsigned DECODE_WRITE_RETRIES = 10;
    static const unsigned DECODE_RETRY_PAUSE_US = 5000;
    // Largest range depth when MAX_ALLOWED_DEPTH_IN_CM is unset (cm).
    static const int32_t DEFAULT_MAX_RANGE_DEPTH_CM = 304800;
    static const int32_t MIN_RANGE_DEPTH_CM = 100;
    static const int32_t NO_DEPTH = INT32_MIN;

    // A ping index above 31 is refused: the object keeps EINVAL as its
    // error code and never touches a file.
    CDatabasePingParametersMessage(IOSSFactory* Factory, int PingIndex);
    CDatabasePingParametersMessage(const CDatabasePingParametersMessage&) = delete;
    CDatabasePingParametersMessage& operator=(const CDatabasePingParametersMessage&) = delete;

    KoraEventCode_T GetErrorCode() const { return m_Record.GetErrorCode(); }
    unsigned MessageSize_Bytes() const { return MESSAGE_SIZE; }
    // The shared record mechanism with this record's departures (see
    // Departures): range checks on every read and write, the rebuild of a
    // missing file, its own log texts.
    KoraEventCode_T readDB() { return m_Record.readDB(); }
    KoraEventCode_T writeDB() { return m_Record.writeDB(); }
    KoraEventCode_T CheckForFile() { return m_Record.CheckForFile(); }
    // Writes that meet a lock are tried again DECODE_WRITE_RETRIES times.
    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer);
    // -113 (buffer untouched) when the buffer's capacity is below 94.
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) { return m_Record.EncodeMessage(Buffer); }
    // Header of a received image: version 116 and the unit's serial number; no log.
    bool IsHeaderValid(const Ruved4MessageHeader_T& Header);
    // Range checks on the image in memory; true when nothing was replaced.
    bool Validate();

    // Set once by the ping task when the fitted transducer is not broadband.
    static void SetLegacyTransducerFitted(bool Fitted);
    static bool IsLegacyTransducerFitted();

    // The payload of the image held in memory.
    Ruved4PingParameters_T GetPingParameters() const;
    uint8_t GetPingIndex() const { return m_PingIndex; }
    unsigned GetDefaultTable() const { return m_DefaultTable; }
    PingParameterFamily_T GetFamily() const { return m_Family; }
    const Ruved4PingParameters_T& GetDefaultEntry() const { return m_DefaultEntry; }
    int32_t GetMaxRangeDepth() const { return m_MaxRangeDepth; }
    int32_t GetLastAcceptedRangeDepth() const { return m_LastAcceptedRangeDepth; }

private:
    friend class CRecordInterface<CDatabasePingParametersMessage>;

    void SetPayloadDefaults();
    void SetPingParameters(const Ruved4PingParameters_T& Parameters);
    void ReadMaxRangeDepth();
    // RangeDepth raised to at least 100, then lowered to at most the maximum.
    int32_t ClampRangeDepth(int32_t Depth) const;
    RecordDepartures_T Departures();
    // A missing file gets the default entry, keeping what a bridged Vodoz2
    // display (VX570 family) or the user (others) owns.
    void RebuildMissing();
    void Log(int Level, int Code, const char* Function, const std::string& Reason);

    IOSSFactory* m_Factory;
    uint8_t m_PingIndex;
    bool m_PingIndexValid;
    int32_t m_MaxRangeDepth;           // cm
    int32_t m_LastAcceptedRangeDepth;  // cm; NO_DEPTH until a value was accepted
    PingParameterFamily_T m_Family;
    unsigned m_DefaultTable;
    Ruved4PingParameters_T m_DefaultEntry;
    CRecordFile m_Record;
};

#endif
