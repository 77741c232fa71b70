#include "Ruved4MessageHeader.h"

bool DecodeRuved4Header(const uint8_t* Data, size_t Size, Ruved4MessageHeader_T& Header)
{
    if (Data == nullptr || Size < RUVED4_HEADER_SIZE)
    {
        return false;
    }
    Ruved4MessageHeader_T h{};
    ByteOrder::Get(Data, Size, Ruved4HeaderLayout::MESSAGE_ID, h.MessageId);
    ByteOrder::Get(Data, Size, Ruved4HeaderLayout::MESSAGE_LENGTH, h.MessageLength);
    ByteOrder::Get(Data, Size, Ruved4HeaderLayout::RUVED4_VERSION_FIELD, h.Ruved4Version);
    ByteOrder::Get(Data, Size, Ruved4HeaderLayout::SERIAL_NUMBER, h.SerialNumber);
    Header = h;
    return true;
}

bool EncodeRuved4Header(const Ruved4MessageHeader_T& Header, uint8_t* Data, size_t Size)
{
    if (Data == nullptr || Size < RUVED4_HEADER_SIZE)
    {
        return false;
    }
    ByteOrder::Put(Data, Size, Ruved4HeaderLayout::MESSAGE_ID, Header.MessageId);
    ByteOrder::Put(Data, Size, Ruved4HeaderLayout::MESSAGE_LENGTH, Header.MessageLength);
    ByteOrder::Put(Data, Size, Ruved4HeaderLayout::RUVED4_VERSION_FIELD, Header.Ruved4Version);
    ByteOrder::Put(Data, Size, Ruved4HeaderLayout::SERIAL_NUMBER, Header.SerialNumber);
    return true;
}

const Ruved4MessageInfo_T RUVED4_MESSAGE_TABLE[] = {
    {RUVED4_MSG_ID_HEARTBEAT, "Heartbeat", 37},
    {RUVED4_MSG_ID_PING_DATA, "PingData", 1469},
    {RUVED4_MSG_ID_PING_PARAMETERS, "PingParameters", 94},
    {RUVED4_MSG_ID_SYSTEM_STATUS_DATA, "SystemStatusData", 1063},
    {RUVED4_MSG_ID_ENVIRONMENT_DATA, "EnvironmentData", 68},
    {RUVED4_MSG_ID_ENVIRONMENT_LIMITS, "EnvironmentLimits", 35},
    {RUVED4_MSG_ID_SYSTEM_SETTINGS, "SystemSettings", 562},
    {RUVED4_MSG_ID_SYSTEM_LIMITS, "SystemLimits", 49},
    {RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, "MasterBottomRecord", 22},
    {RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, "SupportedTransducers", 1383},
    {RUVED4_MSG_ID_TRANSDUCERS_FITTED, "TransducersFitted", 57},
    {RUVED4_MSG_ID_PING_RESULTS, "PingResults", 130},
    {RUVED4_MSG_ID_COMMAND, "Command", 24},
    {RUVED4_MSG_ID_ERROR_STATUS, "ErrorStatus", 20},
    {RUVED4_MSG_ID_RECORDING_STATUS, "RecordingStatus", 85},
};

const size_t RUVED4_MESSAGE_TABLE_SIZE = sizeof(RUVED4_MESSAGE_TABLE) / sizeof(RUVED4_MESSAGE_TABLE[0]);

const Ruved4MessageInfo_T* FindRuved4Message(uint32_t MessageId)
{
    for (size_t i = 0; i < RUVED4_MESSAGE_TABLE_SIZE; ++i)
    {
        if (RUVED4_MESSAGE_TABLE[i].m_MessageId == MessageId)
        {
            return &RUVED4_MESSAGE_TABLE[i];
        }
    }
    return nullptr;
}
