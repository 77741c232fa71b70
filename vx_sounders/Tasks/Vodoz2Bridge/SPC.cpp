/*
 * Sorts every datagram by its first 32-bit word and then passes it on unchanged, hands it to one
 * of two converters, or drops it. Display traffic runs through detection first, and the protocol
 * remembered there picks the route. Sounder traffic follows the mode its caller gives and does not
 * consult that remembered protocol. The converter towards Vodoz2 gathers its configuration over
 * several messages, so one object has to see the whole stream.
 */
#include "SPC.h"

#include "ByteOrder.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DecimalText.h"
#include "RecordLockWait.h"
#include "Ruved4MessageHeader.h"
#include "Vodoz2Messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr ByteOrder::Field_T<uint32_t> FIRST_WORD{0};
constexpr ByteOrder::Field_T<uint32_t> SECOND_WORD{4};
constexpr size_t FIRST_WORD_SIZE = 4;

// Second words of a first-word-1 datagram that only a Vodoz2 display sends.
constexpr uint32_t VODOZ2_DETECTION_SET[] = {0, 1, 3, 5, 14, 15, 16, 17, 18, 19};

constexpr size_t RUVED4_OUTPUT_SIZE = 1500;

// Dereferences Buffer unchecked: callers rule out null and anything under 4 bytes first.
uint32_t FirstWord(const Buffer_Bytes_T* Buffer)
{
    uint32_t word = 0;
    ByteOrder::Get(Buffer->data(), Buffer->size(), FIRST_WORD, word);
    return word;
}

}

CSPC::CSPC(IOSSFactory* Factory)
    : m_Factory(Factory)
    , m_DisplayProtocol(PROTOCOL_UNKNOWN)
    , m_ToVodoz2(Factory)
    , m_ToRuved4(Factory)
    , m_ServiceInfo(Factory)
    , m_SettingsMarkedVodoz2(0)
{
    // Read once: a lock met for a moment would leave the group unset.
    CRecordLockWait::Moment([this]() { return m_ServiceInfo.readDB(); });
    // Copied once, so a group address changed in the record later is not picked up by this object.
    m_GroupAddress = m_ServiceInfo.GetGroupText();
}

int CSPC::IsVodoz2DisplayMessage(uint32_t SecondWord)
{
    for (uint32_t w : VODOZ2_DETECTION_SET)
    {
        if (w == SecondWord)
        {
            return 1;
        }
    }
    return 0;
}

// False covers three cases: the record could not be read, it held Mask already, or the write
// failed. The caller then leaves its flag alone, so the next telling datagram tries again. A
// Vodoz2 mask found already in place is not counted as this object's own, and a later Ruved4
// display does not undo it.
bool CSPC::WritePingIndexMask(int32_t Mask)
{
    namespace S = SystemSettingsLayout;
    CDatabaseSystemSettingsMessage settings(m_Factory);
    if (CRecordLockWait::Moment([&settings]() { return settings.readDB(); }) != 0)
    {
        return false;
    }
    if (settings.Get(S::DISPLAY_PROTOCOL) == Mask)
    {
        return false;
    }
    settings.Set(S::DISPLAY_PROTOCOL, Mask);
    settings.Set(S::DISPLAY_PROTOCOL_OPTION, 0);
    return settings.writeDB() == 0;
}

// From the unknown state, words 1 and 14 select Vodoz2 and return 14; words 1 and 2 return 2 but
// leave the protocol as it was, because 2 is not in the detection set. A returned second word
// therefore does not prove that a protocol was recognised.
int32_t CSPC::DetectDisplayProtocol(const Buffer_Bytes_T* Buffer)
{
    if (Buffer == nullptr || Buffer->size() < FIRST_WORD_SIZE)
    {
        return NOT_DETECTED;
    }
    const uint32_t w0 = FirstWord(Buffer);
    uint32_t w1 = 0;
    const bool hasSecondWord = ByteOrder::Get(Buffer->data(), Buffer->size(), SECOND_WORD, w1);
    if (w0 == RUVED4_MSG_ID_DISPLAY_PRESENCE)
    {
        // How long a display-presence datagram is, is not fixed: the first
        // word alone marks a Ruved4 display.
        m_DisplayProtocol = PROTOCOL_RUVED4;
        // Only a mask this object wrote is taken back. The flag falls after a successful write, so
        // a failed one is repeated at the next presence datagram.
        if (m_SettingsMarkedVodoz2 != 0 &&
            WritePingIndexMask(CDatabaseSystemSettingsMessage::DISPLAY_PROTOCOL_RUVED4))
        {
            m_SettingsMarkedVodoz2 = 0;
        }
        return hasSecondWord ? static_cast<int32_t>(w1) : NOT_DETECTED;
    }
    // Ruved4 holds once detected: unit information no longer moves the object to Vodoz2. The other
    // direction stays open, since a display-presence datagram is handled above whatever the
    // current protocol is.
    if (w0 != RUVED4_MSG_ID_UNIT_INFO || !hasSecondWord || m_DisplayProtocol == PROTOCOL_RUVED4)
    {
        return NOT_DETECTED;
    }
    if (IsVodoz2DisplayMessage(w1) != 0)
    {
        m_DisplayProtocol = PROTOCOL_VODOZ2;
        if (m_SettingsMarkedVodoz2 == 0 &&
            WritePingIndexMask(CDatabaseSystemSettingsMessage::DISPLAY_PROTOCOL_VODOZ2))
        {
            m_SettingsMarkedVodoz2 = 1;
        }
    }
    return static_cast<int32_t>(w1);
}

bool CSPC::IsPassedRuved4(uint32_t Identifier)
{
    // The second half is a numeric range, so an identifier given a value between these two bounds
    // is passed without being named here.
    return Identifier == RUVED4_MSG_ID_SERVICE_INFO || Identifier == RUVED4_MSG_ID_UNIT_INFO ||
           (Identifier >= RUVED4_MSG_ID_HEARTBEAT && Identifier <= RUVED4_MSG_ID_RECORDING_STATUS);
}

bool CSPC::RouteRuved4(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                       IP_Address_str_T Address)
{
    const uint32_t id = FirstWord(Buffer);
    if (IsPassedRuved4(id))
    {
        if (Socket != nullptr)
        {
            Socket->Send(Buffer, Address, Port);
        }
        // True means that the identifier may pass, even when a null Socket kept it from being
        // sent.
        return true;
    }
    // Display presence has done its work in detection, so it is dropped without a message.
    if (id != RUVED4_MSG_ID_DISPLAY_PRESENCE)
    {
        printf("Message Id %x not handled by SPC task\n", id);
    }
    return false;
}

void CSPC::PassRuved4Message(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                             IP_Address_str_T Address)
{
    if (Buffer != nullptr && Buffer->size() >= FIRST_WORD_SIZE)
    {
        RouteRuved4(Buffer, Socket, Port, Address);
    }
}

void CSPC::ProcessDisplayMessage(const Buffer_Bytes_T* Buffer, IOSSNetwork* Forward, IP_Port_T Port)
{
    if (Buffer == nullptr || Buffer->size() < FIRST_WORD_SIZE)
    {
        return;
    }
    // Must come before the switch, so that the datagram that reveals the protocol is already
    // routed by it. A Vodoz2 change message that arrives before any announcement finds the
    // protocol unknown and is dropped.
    DetectDisplayProtocol(Buffer);
    switch (m_DisplayProtocol)
    {
    case PROTOCOL_RUVED4:
        RouteRuved4(Buffer, Forward, Port, Vodoz2::LOOPBACK_ADDRESS);
        break;
    case PROTOCOL_VODOZ2:
        ConvertVodoz2ToRuved4(Buffer, Forward, Port);
        break;
    default:
        break;  // nothing is known of the display yet
    }
}

void CSPC::ConvertVodoz2ToRuved4(const Buffer_Bytes_T* Buffer, IOSSNetwork* Forward, IP_Port_T Port)
{
    ConvertVodoz2ToRuved4(Buffer, Forward, Port, Vodoz2::LOOPBACK_ADDRESS);
}

void CSPC::ConvertVodoz2ToRuved4(const Buffer_Bytes_T* Buffer, IOSSNetwork* Forward, IP_Port_T Port,
                                 IP_Address_str_T Address)
{
    if (Buffer == nullptr || Buffer->size() < FIRST_WORD_SIZE)
    {
        return;
    }
    std::vector<uint8_t> out(RUVED4_OUTPUT_SIZE);
    Buffer_Bytes_T output(out.data(), out.size());
    // Stays 0 for an unknown identifier or when a converter has nothing to send, and the output
    // buffer is then discarded.
    int toSend = 0;
    switch (FirstWord(Buffer))
    {
    case RUVED4_MSG_ID_SERVICE_INFO:
    case RUVED4_MSG_ID_UNIT_INFO:
        // A Vodoz2 display's announcements stand for the Ruved4 heartbeat
        // that eth_rx_task supervises.
        toSend = m_ToRuved4.SendStoredHeartbeat(&output);
        break;
    case Vodoz2::MSG_ID_GLOBAL_CHANGE:
        toSend = m_ToRuved4.ConvertGlobalChange(Buffer, &output, Forward, Port, Address);
        break;
    case Vodoz2::MSG_ID_XDCR_CHANGE:
        toSend = m_ToRuved4.ConvertXdcrChange(Buffer, &output, Forward, Port, Address);
        break;
    case Vodoz2::MSG_ID_PING_CHANGE:
        toSend = m_ToRuved4.ConvertPingChange(Buffer, &output, Forward, Port, Address);
        break;
    default:
        break;
    }
    if (toSend != 0 && Forward != nullptr)
    {
        Forward->Send(&output, Address, Port);
    }
}

// Mode 2 passes messages by the Ruved4 rule and mode 0 drops them. Any other value converts, so 1
// and 7 act alike.
int CSPC::ProcessSounderMessage(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port, int Mode)
{
    if (Buffer == nullptr || Buffer->size() < FIRST_WORD_SIZE || Mode == PROTOCOL_UNKNOWN)
    {
        return 0;
    }
    if (Mode == PROTOCOL_RUVED4)
    {
        RouteRuved4(Buffer, Socket, Port, m_GroupAddress.c_str());
        return 0;
    }
    return ConvertRuved4ToVodoz2(Buffer, Socket, Port, m_GroupAddress.c_str());
}

int CSPC::ConvertRuved4ToVodoz2(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                                IP_Address_str_T Address)
{
    if (Buffer == nullptr || Buffer->size() < FIRST_WORD_SIZE)
    {
        return 0;
    }
    std::vector<uint8_t> out(Vodoz2::SEND_BUFFER_SIZE);
    Buffer_Bytes_T output(out.data(), out.size());
    int toSend = 0;
    const uint32_t id = FirstWord(Buffer);
    switch (id)
    {
    case RUVED4_MSG_ID_SERVICE_INFO:
        toSend = m_ToVodoz2.ConvertServiceInfo(Buffer, &output);
        break;
    case RUVED4_MSG_ID_UNIT_INFO:
        toSend = m_ToVodoz2.ConvertUnitInfo(Buffer, &output);
        break;
    // Sends its pieces itself, as one message may fill none or several of them, so toSend stays 0
    // and nothing goes out below.
    case RUVED4_MSG_ID_PING_DATA:
        m_ToVodoz2.ConstructVodoz2PingDataMessage(Buffer, Socket, Port, Address);
        break;
    // These four kinds each supply part of the one global configuration, so the identifier goes
    // along to tell the converter which part arrived. Early messages are stored but send nothing
    // until the required set is complete.
    case RUVED4_MSG_ID_PING_PARAMETERS:
    case RUVED4_MSG_ID_ENVIRONMENT_DATA:
    case RUVED4_MSG_ID_SYSTEM_SETTINGS:
    case RUVED4_MSG_ID_TRANSDUCERS_FITTED:
        toSend = m_ToVodoz2.UpdateGlobalConfig(id, Buffer, &output);
        break;
    case RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS:
        m_ToVodoz2.StoreSupportedTransducers(Buffer);
        break;
    // Stored for later use by the converter; nothing is sent for it here.
    case RUVED4_MSG_ID_PING_RESULTS:
        m_ToVodoz2.StorePingResults(Buffer);
        break;
    case Vodoz2::SPC_MSG_ID_GLOBAL_CONFIG_UPDATE:
        toSend = m_ToVodoz2.ApplyGlobalConfigUpdate(Buffer, &output);
        break;
    default:
        break;
    }
    if (toSend != 0 && Socket != nullptr)
    {
        Socket->Send(&output, Address, Port);
    }
    return 0;
}

void CSPC::SendVodoz2PingData(const Buffer_Bytes_T* Buffer, IOSSNetwork* Socket, IP_Port_T Port,
                              IP_Address_str_T Address)
{
    m_ToVodoz2.ConstructVodoz2PingDataMessage(Buffer, Socket, Port, Address);
}

// "StartConverterMessages_2" gives 2. A failed scan gives the same 0 as a written zero, and
// ProcessSounderMessage then drops messages rather than guessing a protocol. A negative number is
// returned as it stands and counts there as Vodoz2.
int CSPC::GetConverterMode(const char* PipeText)
{
    if (PipeText == nullptr)
    {
        return 0;
    }
    const char* underscore = std::strchr(PipeText, '_');
    if (underscore == nullptr)
    {
        return 0;
    }
    // A number past 32 bits is none: atoi's result there differs between
    // targets.
    size_t pos = 0;
    int64_t mode = 0;
    const char* digits = underscore + 1;
    return DecimalText::ScanNumber(digits, std::strlen(digits), pos, DecimalText::INT32_LOW, DecimalText::INT32_HIGH,
                                   mode) == DecimalText::SCAN_NUMBER
               ? static_cast<int>(mode)
               : 0;
}
