#ifndef DATABASE_SYSTEM_STATUS_DATA_MESSAGE_H
#define DATABASE_SYSTEM_STATUS_DATA_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"
#include "SounderInfo.h"
#include "SystemStatusSources.h"

#include <cstdint>

// What the sounder is and how it is doing (versions, load figures,
// capability flags, ping rate, last recording save, production test
// record), in NONPERSISTED_DATABASE_ROOT/SystemStatus.bin. The environment
// monitor refreshes it every second, the data recorder sets the save
// result; each writer reads afresh, sets only its own fields and writes.
// A missing file is recreated from the image held, not from the defaults.
class CDatabaseSystemStatusDataMessage : public CRecordInterface<CDatabaseSystemStatusDataMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 1063;
    static const RecordDescription_T DESCRIPTION;

    // 255 (and 65535) mean no reading.
    static constexpr ByteOrder::Field_T<uint8_t> RESERVED_1A{16};
    static constexpr ByteOrder::Field_T<uint8_t> RESERVED_1B{17};
    static constexpr ByteOrder::Field_T<uint8_t> SOFTWARE_VERSION_MAJOR{18};
    static constexpr ByteOrder::Field_T<uint8_t> SOFTWARE_VERSION_MINOR{19};
    static constexpr ByteOrder::Field_T<uint8_t> FPGA_VERSION_MAJOR{20};
    static constexpr ByteOrder::Field_T<uint8_t> FPGA_VERSION_MINOR{21};
    static constexpr ByteOrder::Field_T<uint8_t> RESERVED_2A{22};
    static constexpr ByteOrder::Field_T<uint8_t> RESERVED_2B{23};
    static constexpr ByteOrder::Field_T<uint16_t> PROCESSOR_LOAD_PERCENT{24};
    static constexpr ByteOrder::Field_T<uint16_t> MEMORY_USED_PERCENT{26};
    static constexpr ByteOrder::Field_T<uint16_t> STORAGE_USED_PERCENT{28};  // of SOUNDER_ROOT_DIR's file system
    static constexpr ByteOrder::Field_T<uint8_t> RESERVED_3A{30};
    static constexpr ByteOrder::Field_T<uint8_t> RESERVED_3B{31};
    static constexpr ByteOrder::Field_T<uint32_t> CAPABILITY_FLAGS{32};
    static constexpr ByteOrder::Field_T<uint16_t> PING_RATE{36};             // 0.1 pings per second
    static constexpr ByteOrder::Field_T<uint8_t> RECORDING_SAVE_RESULT{38};  // RECORDING_SAVE_*
    static constexpr size_t PRODUCTION_TEST_TEXT_OFFSET = 39;
    static constexpr size_t PRODUCTION_TEST_TEXT_SIZE = 1024;  // not NUL-terminated when full
    static_assert(PRODUCTION_TEST_TEXT_OFFSET + PRODUCTION_TEST_TEXT_SIZE == MESSAGE_SIZE, "layout fills the image");

    static constexpr uint8_t SOFTWARE_VERSION_MAJOR_VALUE = 13;
    static constexpr uint8_t SOFTWARE_VERSION_MINOR_VALUE = 31;
    // A display has forced the production-test override; never cleared.
    static constexpr uint32_t CAPABILITY_PRODUCTION_TEST_OVERRIDE = 0x40000;

    static constexpr uint8_t RECORDING_SAVE_MOVED = 0;
    static constexpr uint8_t RECORDING_SAVE_NO_STORE = 1;
    static constexpr uint8_t RECORDING_SAVE_NAME_TAKEN = 2;

    explicit CDatabaseSystemStatusDataMessage(IOSSFactory* Factory);
    CDatabaseSystemStatusDataMessage(const CDatabaseSystemStatusDataMessage&) = delete;
    CDatabaseSystemStatusDataMessage& operator=(const CDatabaseSystemStatusDataMessage&) = delete;

    static uint32_t DefaultCapabilityFlags(VXSounderType_T Type);

    // The environment monitor's fields set once at its start: reserved
    // pairs 1 and 3 and the software version.
    void SetStaticFields();
    // The production test record text from the file named by
    // PRODUCTION_TEST_RECORD; all zero (and false) when it cannot be read.
    bool LoadProductionTestRecord();
    // The fields refreshed every second.
    void SetDynamicFields(const SystemStatusSample_T& Sample);
    // Sets capability bit 18 when the heartbeat's ProductionTestOverride is
    // forced (2); never clears it.
    void NoteProductionTestOverride(uint8_t HeartbeatOverride);

private:
    friend class CRecordInterface<CDatabaseSystemStatusDataMessage>;

    void SetPayloadDefaults();

    IOSSFactory* m_Factory;
    CRecordFile m_Record;
};

#endif
