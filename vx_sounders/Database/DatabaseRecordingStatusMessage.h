#ifndef DATABASE_RECORDING_STATUS_MESSAGE_H
#define DATABASE_RECORDING_STATUS_MESSAGE_H

#include "ByteBuffer.h"
#include "FileSystemUsage.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>
#include <string>

// How full the store of ping recordings is and what the data recorder did
// last, in NONPERSISTED_DATABASE_ROOT/RecordingStatus.bin. Owned by the
// ping task, which fills it, writes it and sends it to the display.
// A missing file only resets the image to the defaults; the next writeDB
// creates it. Construction failures are not kept.
class CDatabaseRecordingStatusMessage : public CRecordInterface<CDatabaseRecordingStatusMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static const uint32_t MESSAGE_SIZE = 85;
    static const RecordDescription_T DESCRIPTION;

    static constexpr ByteOrder::Field_T<uint8_t> STORE_USED_PERCENT{16};  // percent of the store's file system
    static constexpr ByteOrder::Field_T<uint32_t> STORE_SIZE_BLOCKS{17};  // total blocks of that file system
    static constexpr size_t STATUS_TEXT_OFFSET = 21;                      // NUL-terminated text
    static constexpr size_t STATUS_TEXT_SIZE = 64;
    static_assert(STATUS_TEXT_OFFSET + STATUS_TEXT_SIZE == MESSAGE_SIZE, "layout fills the image");

    // Directory of the recordings.
    static constexpr const char* STORE_VARIABLE = "RECORDED_DATA_STORE";

    explicit CDatabaseRecordingStatusMessage(IOSSFactory* Factory);
    CDatabaseRecordingStatusMessage(const CDatabaseRecordingStatusMessage&) = delete;
    CDatabaseRecordingStatusMessage& operator=(const CDatabaseRecordingStatusMessage&) = delete;

    // Copies at most 63 characters and a NUL; the bytes after the NUL keep
    // what an earlier, longer text left there. Null is taken as "".
    void SetStatusText(const char* Text);
    // The text up to its NUL (or all 64 bytes of a file that has none).
    std::string GetStatusText() const;

    // Store figures from file-system statistics; both 0 when Queried is false.
    void SetStoreFigures(bool Queried, const FileSystemBlocks_T& Blocks);
    // From the statistics of the directory named by RECORDED_DATA_STORE
    // (both 0 when it is unset or cannot be queried). True when queried.
    bool RefreshStoreFigures(StatfsFunction_T Statfs = ::statfs);

private:
    friend class CRecordInterface<CDatabaseRecordingStatusMessage>;

    void SetPayloadDefaults();

    IOSSFactory* m_Factory;
    CRecordFile m_Record;
};

#endif
