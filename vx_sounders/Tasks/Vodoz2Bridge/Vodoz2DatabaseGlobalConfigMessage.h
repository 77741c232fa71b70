#ifndef VODOZ2_DATABASE_GLOBAL_CONFIG_MESSAGE_H
#define VODOZ2_DATABASE_GLOBAL_CONFIG_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// The Vodoz2 global configuration message (340 bytes) as it is sent to
// Vodoz2 displays, kept in DATABASE_DIR_PING_PARAMETERS/Vodoz2GlobalConfig.txt.
// Despite the name the file holds the raw image and nothing else. A file of
// another length is refused (-141) and kept; a refused read leaves the
// image as it was.
class CVodoz2DatabaseGlobalConfigMessage : public CRecordInterface<CVodoz2DatabaseGlobalConfigMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const RecordDescription_T DESCRIPTION;

    explicit CVodoz2DatabaseGlobalConfigMessage(IOSSFactory* Factory);
    ~CVodoz2DatabaseGlobalConfigMessage() = default;
    CVodoz2DatabaseGlobalConfigMessage(const CVodoz2DatabaseGlobalConfigMessage&) = delete;
    CVodoz2DatabaseGlobalConfigMessage& operator=(const CVodoz2DatabaseGlobalConfigMessage&) = delete;

    // The whole image in memory (340 bytes); writeDB stores it.
    void SetImage(const uint8_t* Image);

private:
    friend class CRecordInterface<CVodoz2DatabaseGlobalConfigMessage>;

    void SetPayloadDefaults();

    CRecordFile m_Record;
};

#endif
