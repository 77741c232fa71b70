#include "DatabaseServiceInfoMessage.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "IOSSNetwork.h"
#include "SerialNumberEncodeDecode.h"
#include "SounderInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

constexpr ByteOrder::Field_T<uint32_t> MESSAGE_ID{0};        // 0
constexpr ByteOrder::Field_T<uint32_t> SERIAL_NUMBER{4};
constexpr ByteOrder::Field_T<uint32_t> FORMAT_FIELD{8};         // 39
constexpr ByteOrder::Field_T<uint16_t> RESERVED_1{12};
constexpr ByteOrder::Field_T<uint16_t> RESERVED_2{14};
constexpr ByteOrder::Field_T<uint16_t> RESERVED_3{16};
constexpr ByteOrder::Field_T<uint16_t> FOLLOWING_BYTES{18};  // sent bytes after offset 20: root length + 18
constexpr ByteOrder::Field_T<uint32_t, ByteOrder::BIG_ENDIAN_FIELD> GROUP_ADDRESS{20};  // network order
constexpr ByteOrder::Field_T<uint32_t> DATA_PORT{24};
constexpr ByteOrder::Field_T<uint32_t, ByteOrder::BIG_ENDIAN_FIELD> UNIT_ADDRESS{28};   // network order
constexpr ByteOrder::Field_T<uint32_t> CONTROL_PORT{32};
constexpr ByteOrder::Field_T<uint16_t> ROOT_DIR_LENGTH{36};  // text length + 1 (its NUL)
constexpr size_t ROOT_DIR_TEXT = 38;

constexpr uint32_t FOLLOWING_BYTES_BEYOND_ROOT = 18;  // offsets 20..37

static_assert(ROOT_DIR_LENGTH.End() == CDatabaseServiceInfoMessage::SENT_HEADER_SIZE, "text follows its length");
static_assert(ROOT_DIR_TEXT + CDatabaseServiceInfoMessage::ROOT_DIR_FIELD_SIZE ==
                  CDatabaseServiceInfoMessage::MESSAGE_SIZE,
              "layout fills the image");
static_assert(CONTROL_PORT.End() == CDatabaseServiceInfoMessage::MIN_ANNOUNCEMENT_SIZE, "announced ports");

// Models whose unit address is taken from the first private interface.
const char* const PRIVATE_INTERFACE_MODELS[] = {
    "PRODUCT_ID_LUMEKO4tr", "PRODUCT_ID_LUMEKO4trs", "PRODUCT_ID_LUMEKO5trs", "PRODUCT_ID_LUMEKO4pro",
    "PRODUCT_ID_LUMEKO5m",  "PRODUCT_ID_LUMEKO5pro", "PRODUCT_ID_PLOVENtr",   "PRODUCT_ID_Hx78",
    "PRODUCT_ID_Hx98",      "PRODUCT_ID_Hx128",      "PRODUCT_ID_Skelda",     "PRODUCT_ID_Skelda7",
};
// Models that keep the "10." interface even when one of the above matches too.
const char* const TEN_NET_MODELS[] = {
    "PRODUCT_ID_Jn68",  "PRODUCT_ID_Jn78",  "PRODUCT_ID_Jn98",  "PRODUCT_ID_Jn128", "PRODUCT_ID_VX100",
    "PRODUCT_ID_VX200", "PRODUCT_ID_VX370", "PRODUCT_ID_VX470", "PRODUCT_ID_VX570",
};

bool MatchesAny(IOSSFactory* Factory, const char* ProductId, const char* const* Variables, size_t Count)
{
    for (size_t i = 0; i < Count; ++i)
    {
        if (SounderInfo::PartNumbersMatch(ProductId, Factory->GetEnv(Variables[i])))
        {
            return true;
        }
    }
    return false;
}

std::string Dotted(uint32_t HostOrderAddress)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", static_cast<unsigned>((HostOrderAddress >> 24) & 0xFFu),
                  static_cast<unsigned>((HostOrderAddress >> 16) & 0xFFu),
                  static_cast<unsigned>((HostOrderAddress >> 8) & 0xFFu), static_cast<unsigned>(HostOrderAddress & 0xFFu));
    return text;
}

bool InSounderRange(uint32_t Port)
{
    return Port >= CDatabaseServiceInfoMessage::FIRST_SOUNDER_PORT &&
           Port <= CDatabaseServiceInfoMessage::LAST_SOUNDER_PORT;
}

uint32_t PortBit(uint32_t Port)
{
    return 1u << (Port - CDatabaseServiceInfoMessage::FIRST_SOUNDER_PORT);
}

}

const char* const CDatabaseServiceInfoMessage::CLASS_NAME = "CDatabaseServiceInfoMessage";
const char* const CDatabaseServiceInfoMessage::FILE_NAME = "ServiceInfo.bin";

const RecordDescription_T CDatabaseServiceInfoMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_SERVICE_INFO,
    MESSAGE_SIZE,
    "DATABASE_DIR_SYSTEM_DATA",
    RECORD_HAS_NO_HEADER,
    RECORD_MISSING_WRITE_IMAGE,
    true,
};

CDatabaseServiceInfoMessage::CDatabaseServiceInfoMessage(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetDefaultPayload(); }),
      m_UsedPortMask(0),
      m_PortsChanged(false),
      m_GroupText()
{
    RecordDepartures_T departures;
    departures.m_UsesUnitSerialNumber = false;  // the image carries it; fetched when needed
    departures.m_KeepShortFile = true;
    m_Record.SetDepartures(departures);
    m_Record.ReadOrCreate();
    if (m_Record.LastReadAccepted())
    {
        m_GroupText = Dotted(m_Record.Get(GROUP_ADDRESS));
    }

    uint32_t address = 0;
    if (GetSystemAddress(address) && address != m_Record.Get(UNIT_ADDRESS))
    {
        m_Record.LogEvent(EVENT_LEVEL_ERROR, 0, " constructor", "IP Address is different in the file");
        SetDefaultValues();
        KoraEventCode_T result = writeDB();
        if (result != 0)
        {
            m_Record.LogEvent(EVENT_LEVEL_ERROR, result, " constructor", "failed to write to DB");
            m_Record.KeepErrorCode(result);
        }
    }
    CheckSerialNumber();
}

uint32_t CDatabaseServiceInfoMessage::OwnSerialNumber()
{
    return m_Record.GetUnitSerialNumber();
}

bool CDatabaseServiceInfoMessage::GetSystemAddress(uint32_t& Address)
{
    if (m_Factory == nullptr)
    {
        return false;
    }
    const char* productId = m_Factory->GetEnv("PRODUCT_ID");
    NetworkInterface_T choice = NETWORK_INTERFACE_10;
    if (MatchesAny(m_Factory, productId, PRIVATE_INTERFACE_MODELS,
                   sizeof(PRIVATE_INTERFACE_MODELS) / sizeof(PRIVATE_INTERFACE_MODELS[0])) &&
        !MatchesAny(m_Factory, productId, TEN_NET_MODELS, sizeof(TEN_NET_MODELS) / sizeof(TEN_NET_MODELS[0])))
    {
        choice = NETWORK_INTERFACE_PRIVATE;
    }
    std::unique_ptr<IOSSNetwork> socket(m_Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, choice));
    if (!socket)
    {
        return false;
    }
    uint32_t networkOrder = 0;
    if (!socket->GetSystemIPAddress(&networkOrder))
    {
        return false;
    }
    Address = ntohl(networkOrder);
    return true;
}

void CDatabaseServiceInfoMessage::SetDefaultValues()
{
    SetDefaultPayload();
}

void CDatabaseServiceInfoMessage::SetDefaultPayload()
{
    uint8_t* image = m_Record.Image();

    // At most 511 characters, so the text always ends with its NUL inside
    // the field and the sent message never runs past the image.
    const char* rootDir = m_Factory != nullptr ? m_Factory->GetEnv("ROOT_DIR") : nullptr;
    std::memset(image + ROOT_DIR_TEXT, 0, ROOT_DIR_FIELD_SIZE);
    size_t length = 0;
    if (rootDir != nullptr)
    {
        length = strnlen(rootDir, ROOT_DIR_FIELD_SIZE);
        if (length >= ROOT_DIR_FIELD_SIZE)
        {
            length = ROOT_DIR_FIELD_SIZE - 1;
            m_Record.LogEvent(EVENT_LEVEL_WARNING, 0, "::SetDefaultValues", "ROOT_DIR longer than 511 characters, cut");
        }
        std::memcpy(image + ROOT_DIR_TEXT, rootDir, length);
    }
    const uint32_t fieldLength = static_cast<uint32_t>(length) + 1u;

    m_Record.Set(MESSAGE_ID, RUVED4_MSG_ID_SERVICE_INFO);
    m_Record.Set(SERIAL_NUMBER, OwnSerialNumber());
    m_Record.Set(FORMAT_FIELD, CDatabaseServiceInfoMessage::FORMAT_WORD);
    m_Record.Set(RESERVED_1, 0);
    m_Record.Set(RESERVED_2, 0);
    m_Record.Set(RESERVED_3, 0);
    m_Record.Set(FOLLOWING_BYTES, static_cast<uint16_t>(fieldLength + FOLLOWING_BYTES_BEYOND_ROOT));
    m_Record.Set(ROOT_DIR_LENGTH, static_cast<uint16_t>(fieldLength));

    uint32_t dataPort = DEFAULT_DATA_PORT;
    uint32_t controlPort = DEFAULT_CONTROL_PORT;
    const char* overrides[2] = {"CONTROL_PORT_OVERRIDE", "DATA_PORT_OVERRIDE"};
    uint32_t* ports[2] = {&controlPort, &dataPort};
    for (int i = 0; i < 2; ++i)
    {
        const char* text = m_Factory != nullptr ? m_Factory->GetEnv(overrides[i]) : nullptr;
        if (text == nullptr)
        {
            continue;
        }
        uint32_t value = 0;
        if (!DecimalText::ParseUInt32(text, value, 1, static_cast<uint32_t>(MAX_PORT)))
        {
            char reason[96];
            std::snprintf(reason, sizeof(reason), "%s is not a port number, ignored", overrides[i]);
            m_Record.LogEvent(EVENT_LEVEL_WARNING, 0, "::SetDefaultValues", reason);
            continue;
        }
        *ports[i] = static_cast<uint32_t>(value);
    }
    m_Record.Set(DATA_PORT, dataPort);
    m_Record.Set(CONTROL_PORT, controlPort);

    uint32_t address = 0;
    if (GetSystemAddress(address))
    {
        m_Record.Set(GROUP_ADDRESS, DEFAULT_GROUP_ADDRESS);
        m_Record.Set(UNIT_ADDRESS, address);
        m_GroupText = Dotted(DEFAULT_GROUP_ADDRESS);
    }
}

KoraEventCode_T CDatabaseServiceInfoMessage::readDB()
{
    const uint32_t dataPort = GetDataPort();
    const uint32_t controlPort = GetControlPort();
    KoraEventCode_T result = m_Record.readDB();
    if (result != 0 || !m_Record.LastReadAccepted())
    {
        return result;
    }
    m_GroupText = Dotted(m_Record.Get(GROUP_ADDRESS));
    if ((dataPort != 0 && dataPort != GetDataPort()) || (controlPort != 0 && controlPort != GetControlPort()))
    {
        m_PortsChanged = true;
    }
    return 0;
}

KoraEventCode_T CDatabaseServiceInfoMessage::EncodeMessage(Buffer_Bytes_T* Buffer)
{
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->capacity() < MESSAGE_SIZE)
    {
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    KoraEventCode_T result = readDB();
    if (result != 0)
    {
        return result;
    }
    if (m_PortsChanged)
    {
        return OSS_NETWORK_FAILURE;
    }
    std::memcpy(Buffer->data(), m_Record.Image(), MESSAGE_SIZE);
    uint32_t length = SENT_HEADER_SIZE + m_Record.Get(ROOT_DIR_LENGTH);
    if (length > MESSAGE_SIZE)
    {
        length = MESSAGE_SIZE;  // a damaged length never sends bytes beyond the image
    }
    Buffer->size(length);
    return 0;
}

uint32_t CDatabaseServiceInfoMessage::NextFreePort(uint32_t Current, uint32_t& Mask, uint32_t Avoid)
{
    const uint64_t next = static_cast<uint64_t>(Current) + 1u;
    for (uint64_t p = next > FIRST_SOUNDER_PORT ? next : FIRST_SOUNDER_PORT; p <= LAST_SOUNDER_PORT; ++p)
    {
        const uint32_t port = static_cast<uint32_t>(p);
        if ((Mask & PortBit(port)) == 0 && port != Avoid)
        {
            Mask |= PortBit(port);
            return port;
        }
    }
    uint64_t p = next > LAST_SOUNDER_PORT + 1u ? next : LAST_SOUNDER_PORT + 1u;
    if (p > MAX_PORT)
    {
        p = LAST_SOUNDER_PORT + 1u;
    }
    if (p == Avoid)
    {
        p = p + 1u > MAX_PORT ? LAST_SOUNDER_PORT + 1u : p + 1u;
    }
    return static_cast<uint32_t>(p);
}

KoraEventCode_T CDatabaseServiceInfoMessage::DecodeMessage(Buffer_Bytes_T* Buffer)
{
    if (Buffer == nullptr || Buffer->data() == nullptr)
    {
        return RECORD_MESSAGE_REFUSED;
    }
    const uint8_t* data = Buffer->data();
    const size_t size = Buffer->size();

    uint32_t word = 0;
    if (ByteOrder::Get(data, size, FORMAT_FIELD, word) && word != CDatabaseServiceInfoMessage::FORMAT_WORD)
    {
        return 0;
    }
    uint32_t senderSerial = 0;
    const bool haveSerial = ByteOrder::Get(data, size, SERIAL_NUMBER, senderSerial);
    if ((haveSerial && senderSerial == OwnSerialNumber()) || m_PortsChanged)
    {
        return 0;
    }
    if (size < MIN_ANNOUNCEMENT_SIZE)
    {
        // Decoded text, or eight hex digits for a number that is no valid serial.
        std::string serialText;
        VxSounder::CSerialNumberEncodeDecode::DecodeSerialNumber(senderSerial, serialText);
        char reason[160];
        std::snprintf(reason, sizeof(reason), "Service info message buffer too small: %u bytes, serial: %.64s",
                      static_cast<unsigned>(size), serialText.c_str());
        m_Record.LogEvent(EVENT_LEVEL_ERROR, RECORD_MESSAGE_REFUSED, "::DecodeMessage", reason);
        return RECORD_MESSAGE_REFUSED;
    }

    KoraEventCode_T result = readDB();
    if (result != 0)
    {
        return result;
    }

    uint32_t announcedControl = 0;
    uint32_t announcedData = 0;
    ByteOrder::Get(data, size, CONTROL_PORT, announcedControl);
    ByteOrder::Get(data, size, DATA_PORT, announcedData);
    if (InSounderRange(announcedControl))
    {
        m_UsedPortMask |= PortBit(announcedControl);
    }
    if (InSounderRange(announcedData))
    {
        m_UsedPortMask |= PortBit(announcedData);
    }

    const uint32_t ownControl = GetControlPort();
    const uint32_t ownData = GetDataPort();
    if (announcedControl != ownControl && announcedControl != ownData && announcedData != ownControl &&
        announcedData != ownData)
    {
        return 0;
    }
    if (OwnSerialNumber() >= senderSerial)
    {
        return 0;  // the other sounder moves
    }

    const uint32_t savedMask = m_UsedPortMask;
    const uint32_t newControl = NextFreePort(ownControl, m_UsedPortMask, 0);
    const uint32_t newData = NextFreePort(ownData, m_UsedPortMask, newControl);
    m_Record.Set(CONTROL_PORT, newControl);
    m_Record.Set(DATA_PORT, newData);
    result = writeDB();
    if (result != 0)
    {
        // The file keeps the old ports; so do we, and the next announcement tries again.
        m_Record.Set(CONTROL_PORT, ownControl);
        m_Record.Set(DATA_PORT, ownData);
        m_UsedPortMask = savedMask;
        m_Record.LogEvent(EVENT_LEVEL_ERROR, result, "::DecodeMessage", "failed to write to DB");
        return result;
    }
    char reason[160];
    std::snprintf(reason, sizeof(reason),
                  "Port numbers clashed with another sounder, switching to %u for control and %u for data.",
                  static_cast<unsigned>(newControl), static_cast<unsigned>(newData));
    m_Record.LogEvent(EVENT_LEVEL_INFORMATION, result, "::DecodeMessage", reason);
    m_PortsChanged = true;
    return result;
}

void CDatabaseServiceInfoMessage::CheckSerialNumber()
{
    const uint32_t inImage = m_Record.Get(SERIAL_NUMBER);
    const uint32_t own = OwnSerialNumber();
    if (inImage == own)
    {
        return;
    }
    char reason[160];
    std::snprintf(reason, sizeof(reason),
                  "Serial Number currently in Member Variable is %u System Tells us %u So rewriting file",
                  static_cast<unsigned>(inImage), static_cast<unsigned>(own));
    m_Record.LogEvent(EVENT_LEVEL_ERROR, 0, " constructor", reason);
    SetDefaultValues();
    KoraEventCode_T result = writeDB();
    if (result != 0)
    {
        m_Record.LogEvent(EVENT_LEVEL_ERROR, result, "::CheckSerialNumber", "failed to write to DB");
        m_Record.KeepErrorCode(result);
    }
}

uint32_t CDatabaseServiceInfoMessage::GetControlPort() const
{
    return m_Record.Get(CONTROL_PORT);
}

uint32_t CDatabaseServiceInfoMessage::GetDataPort() const
{
    return m_Record.Get(DATA_PORT);
}

uint32_t CDatabaseServiceInfoMessage::GetUnitAddress() const
{
    return m_Record.Get(UNIT_ADDRESS);
}
