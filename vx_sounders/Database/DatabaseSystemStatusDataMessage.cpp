/*
 * Builds the system status image in memory and leaves the disk side to a CRecordFile. The
 * constructor reads or creates the file; after that the setters change bytes of the image, and a
 * caller has to write the record for them to last. The static, production test, dynamic and
 * override setters touch separate fields, so their order among themselves is free.
 * SetPayloadDefaults is the callback that resets the payload.
 */
#include "DatabaseSystemStatusDataMessage.h"

#include "DatabaseHeartbeatMessage.h"

#include <cstring>

namespace
{

struct CapabilityDefault_T
{
    VXSounderType_T m_Type;
    uint32_t m_Flags;
};

// Bit 1 always; bit 0 but on the VX370; bit 2 for types 1 to 5; bit 3 for
// the VX200; bit 4 for the VX370 to VX570.
const CapabilityDefault_T CAPABILITY_DEFAULTS[] = {
    {PRODUCT_TYPE_UNKNOWN, 3}, {PRODUCT_TYPE_LUMEKO, 7}, {PRODUCT_TYPE_QUARRO, 7},  {PRODUCT_TYPE_SKELDA, 7},
    {PRODUCT_TYPE_SKELDA7, 7}, {PRODUCT_TYPE_VX100, 7},  {PRODUCT_TYPE_VX200, 0x0B}, {PRODUCT_TYPE_VX370, 0x12},
    {PRODUCT_TYPE_VX470, 0x13}, {PRODUCT_TYPE_VX570, 0x13},
};

const char* const PRODUCTION_TEST_RECORD_VARIABLE = "PRODUCTION_TEST_RECORD";

}

const char* const CDatabaseSystemStatusDataMessage::CLASS_NAME = "CDatabaseSystemStatusDataMessage";
const char* const CDatabaseSystemStatusDataMessage::FILE_NAME = "SystemStatus.bin";

// Departure from the common pattern: a missing file is recreated from the
// image held (a record that read the file before puts back its last copy).
const RecordDescription_T CDatabaseSystemStatusDataMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_SYSTEM_STATUS_DATA,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_IMAGE,
    true,
};

// The lambda holds this, so a copied object would reset the payload of the one it was copied from.
CDatabaseSystemStatusDataMessage::CDatabaseSystemStatusDataMessage(IOSSFactory* Factory)
    : m_Factory(Factory), m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    // Initial image before the file is looked at: bytes 16 to 23 no reading.
    std::memset(m_Record.Image() + RESERVED_1A.m_Offset, 255, RESERVED_2B.End() - RESERVED_1A.m_Offset);
    // Has to follow the memset: with no file present, the image as it now stands is what gets
    // written.
    m_Record.ReadOrCreate();
}

// An unlisted type gets the flags of the first row, so PRODUCT_TYPE_UNKNOWN must stay first. VX200
// gives 0x0B (bits 0, 1 and 3).
uint32_t CDatabaseSystemStatusDataMessage::DefaultCapabilityFlags(VXSounderType_T Type)
{
    for (const CapabilityDefault_T& entry : CAPABILITY_DEFAULTS)
    {
        if (entry.m_Type == Type)
        {
            return entry.m_Flags;
        }
    }
    return CAPABILITY_DEFAULTS[0].m_Flags;
}

void CDatabaseSystemStatusDataMessage::SetPayloadDefaults()
{
    uint8_t* image = m_Record.Image();
    // Bytes 16 to 27, 30 and 31 no reading; the storage figure (28, 29) is kept.
    std::memset(image + RESERVED_1A.m_Offset, 255, MEMORY_USED_PERCENT.End() - RESERVED_1A.m_Offset);
    m_Record.Set(RESERVED_3A, 255);
    m_Record.Set(RESERVED_3B, 255);
    m_Record.Set(CAPABILITY_FLAGS, DefaultCapabilityFlags(SounderInfo::GetSounderType(m_Factory)));
    m_Record.Set(PING_RATE, 0);
    // Zero is also the "moved" result, so a fresh record reads as a successful save.
    m_Record.Set(RECORDING_SAVE_RESULT, RECORDING_SAVE_MOVED);
    std::memset(image + PRODUCTION_TEST_TEXT_OFFSET, 0, PRODUCTION_TEST_TEXT_SIZE);
}

void CDatabaseSystemStatusDataMessage::SetStaticFields()
{
    m_Record.Set(RESERVED_1A, 255);
    m_Record.Set(RESERVED_1B, 255);
    m_Record.Set(SOFTWARE_VERSION_MAJOR, SOFTWARE_VERSION_MAJOR_VALUE);
    m_Record.Set(SOFTWARE_VERSION_MINOR, SOFTWARE_VERSION_MINOR_VALUE);
    // Defaults leave 255 here; 1 appears once the static fields have been set.
    m_Record.Set(RESERVED_3A, 1);
    m_Record.Set(RESERVED_3B, 255);
}

bool CDatabaseSystemStatusDataMessage::LoadProductionTestRecord()
{
    // Without a factory the path is null, just as for an unset variable.
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(PRODUCTION_TEST_RECORD_VARIABLE) : nullptr;
    CRefusalSpell refusals(m_Factory, "CDatabaseSystemStatusDataMessage::LoadProductionTestRecord",
                           "Production test record", FileIO::KIND_REGULAR);
    return ReadProductionTestText(path, m_Record.Image() + PRODUCTION_TEST_TEXT_OFFSET, PRODUCTION_TEST_TEXT_SIZE,
                                  &refusals);
}

// Values are stored as sampled, with no scaling or clamping at this point.
void CDatabaseSystemStatusDataMessage::SetDynamicFields(const SystemStatusSample_T& Sample)
{
    m_Record.Set(FPGA_VERSION_MAJOR, Sample.m_FpgaVersion.m_Major);
    m_Record.Set(FPGA_VERSION_MINOR, Sample.m_FpgaVersion.m_Minor);
    m_Record.Set(PROCESSOR_LOAD_PERCENT, Sample.m_ProcessorLoadPercent);
    m_Record.Set(MEMORY_USED_PERCENT, Sample.m_MemoryUsedPercent);
    m_Record.Set(STORAGE_USED_PERCENT, Sample.m_StorageUsedPercent);
    m_Record.Set(PING_RATE, Sample.m_PingRate);
}

void CDatabaseSystemStatusDataMessage::NoteProductionTestOverride(uint8_t HeartbeatOverride)
{
    if (HeartbeatOverride == CDatabaseHeartbeatMessage::PRODUCTION_TEST_OVERRIDE_FORCED)
    {
        // Or-ing keeps the product's own bits: 0x13 becomes 0x40013. Any other override value
        // leaves the flags alone.
        m_Record.Set(CAPABILITY_FLAGS, m_Record.Get(CAPABILITY_FLAGS) | CAPABILITY_PRODUCTION_TEST_OVERRIDE);
    }
}
