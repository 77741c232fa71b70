#ifndef DATABASE_ENVIRONMENT_LIMITS_MESSAGE_H
#define DATABASE_ENVIRONMENT_LIMITS_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// Ten fixed limit values sent to the displays, kept in
// NONPERSISTED_DATABASE_ROOT/EnvironmentLimits.bin. Nothing in the sounder
// changes or reads them; a missing file comes back with the defaults.
class CDatabaseEnvironmentLimitsMessage : public CRecordInterface<CDatabaseEnvironmentLimitsMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 35;
    static const RecordDescription_T DESCRIPTION;

    explicit CDatabaseEnvironmentLimitsMessage(IOSSFactory* Factory);
    CDatabaseEnvironmentLimitsMessage(const CDatabaseEnvironmentLimitsMessage&) = delete;
    CDatabaseEnvironmentLimitsMessage& operator=(const CDatabaseEnvironmentLimitsMessage&) = delete;

private:
    friend class CRecordInterface<CDatabaseEnvironmentLimitsMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
