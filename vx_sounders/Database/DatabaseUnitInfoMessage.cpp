#include "DatabaseUnitInfoMessage.h"

#include "EventCodes.h"
#include "SounderInfo.h"

#include <cstring>

namespace
{

constexpr ByteOrder::Field_T<uint32_t> UNIT_INFO_MESSAGE_ID{0};        // 1
constexpr ByteOrder::Field_T<uint32_t> UNIT_INFO_PRODUCT_CODE{4};      // 0: no product variable matched
constexpr ByteOrder::Field_T<uint32_t> UNIT_INFO_SERIAL_NUMBER{8};
constexpr ByteOrder::Field_T<uint32_t> UNIT_INFO_SOFTWARE_VERSION{12}; // major * 100 + minor
constexpr ByteOrder::Field_T<uint32_t> UNIT_INFO_UNIT_ADDRESS{16};     // IPv4, host byte order
constexpr size_t UNIT_INFO_PRODUCT_ID_TEXT = 20;                        // 32 bytes, NUL-padded
constexpr ByteOrder::Field_T<uint8_t> UNIT_INFO_RESERVED_1{52};
constexpr ByteOrder::Field_T<uint8_t> UNIT_INFO_RESERVED_2{53};

static_assert(UNIT_INFO_PRODUCT_ID_TEXT + CDatabaseUnitInfoMessage::PRODUCT_ID_FIELD_SIZE == UNIT_INFO_RESERVED_1.m_Offset,
              "text field lies before the reserved bytes");
static_assert(UNIT_INFO_RESERVED_2.End() == CDatabaseUnitInfoMessage::MESSAGE_SIZE, "layout fills the image");

}

const char* const CDatabaseUnitInfoMessage::CLASS_NAME = "CDatabaseUnitInfoMessage";
const char* const CDatabaseUnitInfoMessage::FILE_NAME = "UnitInfo.bin";

const RecordDescription_T CDatabaseUnitInfoMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_UNIT_INFO,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_HAS_NO_HEADER,
    RECORD_MISSING_WRITE_IMAGE,
    true,
};

const CDatabaseUnitInfoMessage::ProductCode_T CDatabaseUnitInfoMessage::PRODUCT_CODES[] = {
    {"PRODUCT_ID_LUMEKO4tr", 64},  {"PRODUCT_ID_LUMEKO4trs", 65}, {"PRODUCT_ID_LUMEKO5trs", 75},
    {"PRODUCT_ID_LUMEKO4pro", 67}, {"PRODUCT_ID_LUMEKO5m", 68},   {"PRODUCT_ID_LUMEKO5pro", 66},
    {"PRODUCT_ID_PLOVENtr", 63},   {"PRODUCT_ID_Skelda", 61},     {"PRODUCT_ID_Skelda7", 62},
    {"PRODUCT_ID_VX100", 47},      {"PRODUCT_ID_VX200", 60},      {"PRODUCT_ID_VX370", 69},
    {"PRODUCT_ID_VX470", 70},      {"PRODUCT_ID_VX570", 59},      {"PRODUCT_ID_Hx78", 72},
    {"PRODUCT_ID_Hx98", 73},       {"PRODUCT_ID_Hx128", 74},
};
const size_t CDatabaseUnitInfoMessage::PRODUCT_CODE_COUNT = sizeof(PRODUCT_CODES) / sizeof(PRODUCT_CODES[0]);

CDatabaseUnitInfoMessage::CDatabaseUnitInfoMessage(IOSSFactory* Factory, unsigned UnitAddress)
    : m_Factory(Factory),
      m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { BuildImage(); }),
      m_UnitAddress(static_cast<uint32_t>(UnitAddress))
{
    m_Record.Set(UNIT_INFO_MESSAGE_ID, RUVED4_MSG_ID_UNIT_INFO);
    RecordDepartures_T departures;
    departures.m_UsesUnitSerialNumber = false;  // fetched only when the image is built
    departures.m_KeepShortFile = true;
    m_Record.SetDepartures(departures);
    m_Record.ReadOrCreate();
}

uint32_t CDatabaseUnitInfoMessage::ProductCode(IOSSFactory* Factory)
{
    if (Factory == nullptr)
    {
        return 0;
    }
    const char* productId = Factory->GetEnv("PRODUCT_ID");
    uint32_t code = 0;
    for (size_t i = 0; i < PRODUCT_CODE_COUNT; ++i)
    {
        if (SounderInfo::PartNumbersMatch(productId, Factory->GetEnv(PRODUCT_CODES[i].m_Variable)))
        {
            code = PRODUCT_CODES[i].m_Code;
        }
    }
    return code;
}

// Runs only when the constructor finds no file.
void CDatabaseUnitInfoMessage::BuildImage()
{
    IOSSFactory* factory = m_Factory;
    const char* productId = factory != nullptr ? factory->GetEnv("PRODUCT_ID") : nullptr;
    m_Record.LogEvent(EVENT_LEVEL_ERROR, 0, " constructor PRODUCT_ID is", productId != nullptr ? productId : "");

    uint8_t* image = m_Record.Image();
    std::memset(image, 0, MESSAGE_SIZE);
    m_Record.Set(UNIT_INFO_MESSAGE_ID, RUVED4_MSG_ID_UNIT_INFO);
    m_Record.Set(UNIT_INFO_PRODUCT_CODE, ProductCode(factory));
    if (productId != nullptr)
    {
        // At most 31 characters, so the field always ends with a NUL.
        const size_t length = strnlen(productId, PRODUCT_ID_FIELD_SIZE - 1);
        std::memcpy(image + UNIT_INFO_PRODUCT_ID_TEXT, productId, length);
    }
    m_Record.Set(UNIT_INFO_SERIAL_NUMBER, m_Record.GetUnitSerialNumber());
    m_Record.Set(UNIT_INFO_SOFTWARE_VERSION, SOFTWARE_VERSION_MAJOR * 100u + SOFTWARE_VERSION_MINOR);
    m_Record.Set(UNIT_INFO_UNIT_ADDRESS, m_UnitAddress);
}

uint32_t CDatabaseUnitInfoMessage::GetProductCode() const
{
    return m_Record.Get(UNIT_INFO_PRODUCT_CODE);
}

uint32_t CDatabaseUnitInfoMessage::GetSerialNumber() const
{
    return m_Record.Get(UNIT_INFO_SERIAL_NUMBER);
}

uint32_t CDatabaseUnitInfoMessage::GetSoftwareVersion() const
{
    return m_Record.Get(UNIT_INFO_SOFTWARE_VERSION);
}

uint32_t CDatabaseUnitInfoMessage::GetUnitAddress() const
{
    return m_Record.Get(UNIT_INFO_UNIT_ADDRESS);
}
