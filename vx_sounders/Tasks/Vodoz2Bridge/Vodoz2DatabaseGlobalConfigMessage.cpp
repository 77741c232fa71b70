#include "Vodoz2DatabaseGlobalConfigMessage.h"

#include "Vodoz2Messages.h"

#include <cstring>

const char* const CVodoz2DatabaseGlobalConfigMessage::CLASS_NAME = "CVodoz2DatabaseGlobalConfigMessage";
const char* const CVodoz2DatabaseGlobalConfigMessage::FILE_NAME = "Vodoz2GlobalConfig.txt";

const RecordDescription_T CVodoz2DatabaseGlobalConfigMessage::DESCRIPTION = {
    CLASS_NAME,
    Vodoz2::MSG_ID_GLOBAL_CONFIG,
    Vodoz2::GlobalConfig::SIZE,
    "DATABASE_DIR_PING_PARAMETERS",
    RECORD_HAS_NO_HEADER,
    RECORD_MISSING_WRITE_DEFAULTS,
    true,
};

CVodoz2DatabaseGlobalConfigMessage::CVodoz2DatabaseGlobalConfigMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    RecordDepartures_T departures;
    departures.m_UsesUnitSerialNumber = false;
    // Both bridge tasks read and write the file: a file of another length
    // is reported, never removed under the other task.
    departures.m_KeepShortFile = true;
    m_Record.SetDepartures(departures);
    m_Record.ReadOrCreate();
}

void CVodoz2DatabaseGlobalConfigMessage::SetPayloadDefaults()
{
    namespace G = Vodoz2::GlobalConfig;
    // The relayed global settings (4..10, 13..17, 49..58) are what only the
    // displays set: a vanished file keeps them from the image in memory.
    uint8_t* image = m_Record.Image();
    uint8_t kept[G::SIZE];
    std::memcpy(kept, image, G::SIZE);
    std::memset(image, 0, G::SIZE);
    const struct
    {
        size_t m_From;
        size_t m_End;
    } RELAYED[] = {{4, 11}, {13, 18}, {49, 59}};
    for (const auto& range : RELAYED)
    {
        std::memcpy(image + range.m_From, kept + range.m_From, range.m_End - range.m_From);
    }
    m_Record.Set(Vodoz2::MESSAGE_ID, Vodoz2::MSG_ID_GLOBAL_CONFIG);
    m_Record.Set(G::CONSTANT_24, 1);
    m_Record.Set(G::CONSTANT_41, 30);
    m_Record.Set(G::CONSTANT_60, 1);
    m_Record.Set(G::CONSTANT_61, 32);
    m_Record.Set(G::CONSTANT_62, 1);
    m_Record.Set(G::CONSTANT_64, 1);
    m_Record.Set(G::CONSTANT_65, 2);
}

void CVodoz2DatabaseGlobalConfigMessage::SetImage(const uint8_t* Image)
{
    std::memcpy(m_Record.Image(), Image, Vodoz2::GlobalConfig::SIZE);
}
