#ifndef DATABASE_LOCAL_RANGE_INDEX_RECORD_H
#define DATABASE_LOCAL_RANGE_INDEX_RECORD_H

#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>
#include <string>

// The range-table index that range following chose for one channel, in
// NONPERSISTED_DATABASE_ROOT/LocalRangeIndex<channel>.bin, for the bridge
// tasks of the older display protocol. Three bytes, no Ruved4 header.
class CDatabaseLocalRangeIndexRecord : public CRecordInterface<CDatabaseLocalRangeIndexRecord>
{
public:
    static const char* const CLASS_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 3;
    static const RecordDescription_T DESCRIPTION;

    static constexpr uint16_t RANGE_INDEX_NONE = 31;  // nothing stored yet, or a write failed
    static constexpr uint16_t RANGE_INDEX_MAX = 39;   // range tables hold 40 entries

    CDatabaseLocalRangeIndexRecord(IOSSFactory* Factory, int Channel);
    ~CDatabaseLocalRangeIndexRecord() = default;
    CDatabaseLocalRangeIndexRecord(const CDatabaseLocalRangeIndexRecord&) = delete;
    CDatabaseLocalRangeIndexRecord& operator=(const CDatabaseLocalRangeIndexRecord&) = delete;

    static std::string FileName(int Channel);

    uint8_t GetChannel() const;
    uint16_t GetRangeIndex() const;
    // In memory only; writeDB stores it.
    void SetRangeIndex(uint16_t Index);

private:
    friend class CRecordInterface<CDatabaseLocalRangeIndexRecord>;

    void SetPayloadDefaults();

    uint8_t m_Channel;
    CRecordFile m_Record;
};

#endif
