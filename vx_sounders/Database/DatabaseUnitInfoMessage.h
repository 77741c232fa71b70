#ifndef DATABASE_UNIT_INFO_MESSAGE_H
#define DATABASE_UNIT_INFO_MESSAGE_H

#include "ByteBuffer.h"
#include "IOSSFactory.h"
#include "RecordFile.h"

#include <cstdint>

// The unit information message (identifier 1, no Ruved4 header): what kind
// of sounder this is. Built once, when NONPERSISTED_DATABASE_ROOT/UnitInfo.bin
// is missing; afterwards the file is used as it stands.
class CDatabaseUnitInfoMessage : public CRecordInterface<CDatabaseUnitInfoMessage>
{
public:
    static const char* const CLASS_NAME;
    static const char* const FILE_NAME;
    static constexpr uint32_t MESSAGE_SIZE = 54;
    static constexpr size_t PRODUCT_ID_FIELD_SIZE = 32;
    static constexpr unsigned SOFTWARE_VERSION_MAJOR = 13;
    static constexpr unsigned SOFTWARE_VERSION_MINOR = 31;
    static const RecordDescription_T DESCRIPTION;

    // A product variable and the code it gives.
    struct ProductCode_T
    {
        const char* m_Variable;
        uint32_t m_Code;
    };
    // Walked in order; every match overwrites the code, so the last wins.
    static const ProductCode_T PRODUCT_CODES[];
    static const size_t PRODUCT_CODE_COUNT;

    // UnitAddress: the unit's IPv4 address in host byte order.
    CDatabaseUnitInfoMessage(IOSSFactory* Factory, unsigned UnitAddress);
    ~CDatabaseUnitInfoMessage() = default;
    CDatabaseUnitInfoMessage(const CDatabaseUnitInfoMessage&) = delete;
    CDatabaseUnitInfoMessage& operator=(const CDatabaseUnitInfoMessage&) = delete;

    // readDB: a short file is reported (-141) and kept; the image is then unchanged.

    // The code of PRODUCT_ID by PRODUCT_CODES; 0 when nothing matches.
    static uint32_t ProductCode(IOSSFactory* Factory);

    uint32_t GetProductCode() const;
    uint32_t GetSerialNumber() const;
    uint32_t GetSoftwareVersion() const;  // major * 100 + minor
    uint32_t GetUnitAddress() const;      // host byte order

private:
    friend class CRecordInterface<CDatabaseUnitInfoMessage>;

    void BuildImage();

    IOSSFactory* m_Factory;  // not owned
    CRecordFile m_Record;
    uint32_t m_UnitAddress;
};

#endif
