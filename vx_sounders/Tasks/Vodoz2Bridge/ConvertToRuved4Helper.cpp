/*
 * Turns a Vodoz2 display's single-setting changes into complete Ruved4 messages. Each Convert
 * method checks the length, reads a sub-command and a value, and then patches a stored record
 * encoded into Output, fills in a command or relays the change over loopback. A result of 1 means
 * Output holds a finished message; 0 means there is none to take from it, because the change was
 * ignored, relayed or already sent through Forward. The depth unit and automatic frequency are
 * remembered between calls and shape later range and frequency-mode changes, so the order of the
 * changes matters.
 */
#include "ConvertToRuved4Helper.h"

#include "DatabaseCommandMessage.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabasePingResultsMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "RecordLockWait.h"
#include "Ruved4PingParameters.h"
#include "Vodoz2Messages.h"

#include <sys/socket.h>
#include <netinet/in.h>

#include <cstdio>

namespace
{

namespace P = PingParametersLayout;
namespace S = SystemSettingsLayout;

// The P offsets count from the payload, so this is added to reach them in a whole message; the S
// offsets are used from the start of the message.
constexpr size_t PAYLOAD = CDatabasePingParametersMessage::PAYLOAD_OFFSET;

// Sub-command numbers have a meaning only within their own message kind: 9 is a trip reset here,
// speed calibration in XdcrSub_T and manual frequency in PingSub_T.
enum GlobalSub_T : uint8_t
{
    GLOBAL_DEPTH_UNIT = 8,
    GLOBAL_TRIP_RESET = 9,
    GLOBAL_AUTO_FREQUENCY = 11,
    GLOBAL_FREQUENCY_MODE = 12,
    GLOBAL_AUTO_RANGE = 13,
    GLOBAL_RANGE_ROW = 15,
    GLOBAL_PING_RATE = 21,
    GLOBAL_WORD47 = 22,
    GLOBAL_PING_ENABLE = 23,
    GLOBAL_FACTORY_DEFAULTS = 24
};

enum XdcrSub_T : uint8_t
{
    XDCR_DEPTH_TRANSDUCER = 1,
    XDCR_BYTE_68 = 2,
    XDCR_BYTE_69 = 3,
    XDCR_DITHER = 4,
    XDCR_BOOST_MODE = 5,
    XDCR_BOOST_LEVEL = 6,
    XDCR_DEPTH_OFFSET = 7,
    XDCR_TEMPERATURE_OFFSET = 8,
    XDCR_SPEED_CALIBRATION = 9,
    XDCR_SPEED_TRANSDUCER = 16
};

enum PingSub_T : uint8_t
{
    PING_GAIN_MODE = 1,
    PING_GAIN = 3,
    PING_COLOUR_GAIN_MODE = 4,
    PING_COLOUR_GAIN = 5,
    PING_FLAG_76 = 6,
    PING_BYTE_77 = 7,
    PING_MANUAL_FREQUENCY = 9
};

// Codes of the outgoing command message, not sub-commands: sub-command 24 becomes code 1 and
// sub-command 9 becomes code 2.
constexpr uint32_t COMMAND_FACTORY_DEFAULTS = 1;
constexpr uint32_t COMMAND_TRIP_RESET = 2;

// Vodoz2 depth transducer index -> settings code; others give 255.
const struct
{
    uint8_t m_Index;
    uint8_t m_Code;
} DEPTH_TRANSDUCERS[] = {
    {0, 255}, {1, 0},  {2, 13}, {3, 1},  {4, 3},   {5, 12}, {6, 4},   {7, 6},
    {8, 11},  {9, 7},  {10, 5}, {11, 8}, {12, 10}, {13, 9}, {16, 2}, {238, 255},
};

// Vodoz2 speed transducer index -> settings code (index is the position).
const uint8_t SPEED_TRANSDUCERS[] = {255, 253, 3, 0, 1, 2};

// Manual frequency position: percent steps of the element's band.
constexpr uint32_t LOW_BAND_TOP_HZ = 100000;

// Gives the enable byte for one ping index. With automatic frequency off, mode 1 gives 0 for index
// 0 and 1 for index 1, mode 2 gives 1 for both, and a mode of 3 or more gives 0. The table has two
// columns, so Index must stay below 2.
uint8_t Payload39Of(uint32_t Index, int32_t AutoFrequency, uint32_t Mode)
{
    // (index 0, index 1) per frequency mode; automatic frequency pings index 0 only.
    static const uint8_t MODES[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    if (AutoFrequency == 1)
    {
        return Index == 0 ? 1 : 0;
    }
    return Mode < 3 ? MODES[Mode][Index] : 0;
}

}

// Factory must not be null, as the initialiser list already calls it. Until the display sends a
// depth unit, range rows are read in feet, and automatic frequency counts as off; neither is
// loaded from the stored settings.
CConvertToRuved4Helper::CConvertToRuved4Helper(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_DepthUnit(Vodoz2::RangeScale::UNIT_FEET),
      m_RelaySocket(Factory->CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_10)),
      m_AutoFrequency(0)
{
    for (unsigned i = 0; i < PING_INDEX_COUNT; ++i)
    {
        m_PingParameters[i].reset(new CDatabasePingParametersMessage(Factory, static_cast<int>(i)));
    }
}

CConvertToRuved4Helper::~CConvertToRuved4Helper() = default;

// Turns the record's convention round: EncodeMessage gives 0 for success, while the result here is
// 1 when Output holds a message.
int CConvertToRuved4Helper::SendStoredHeartbeat(Buffer_Bytes_T* Output)
{
    CDatabaseHeartbeatMessage heartbeat(m_Factory);
    return heartbeat.EncodeMessage(Output) == 0 ? 1 : 0;
}

// Applies Edit to the stored parameters of each ping index and sends each result at once, because
// the next round encodes over the same Output. That is why the result is 0: whatever is left in
// Output is not a message for the caller.
int CConvertToRuved4Helper::EditPingParameters(Buffer_Bytes_T* Output, IOSSNetwork* Forward, IP_Port_T Port,
                                               IP_Address_str_T Address, const PayloadEdit_T& Edit)
{
    for (unsigned i = 0; i < PING_INDEX_COUNT; ++i)
    {
        // Edit writes at fixed offsets without checking, so a short message must not reach it. A
        // failing index is skipped and the others are still handled.
        if (m_PingParameters[i]->EncodeMessage(Output) != 0 ||
            Output->size() < CDatabasePingParametersMessage::MESSAGE_SIZE)
        {
            continue;
        }
        // Edit returns false to hold back the message of this index. It runs even when Forward is
        // null; then nothing is sent.
        if (Edit(i, Output->data() + PAYLOAD) && Forward != nullptr)
        {
            Forward->Send(Output, Address, Port);
        }
    }
    return 0;
}

// With OnlyWhenChanged the comparison is made for each index: if index 0 already holds Value and
// index 1 does not, only the message for index 1 goes out.
int CConvertToRuved4Helper::EditPingByte(Buffer_Bytes_T* Output, IOSSNetwork* Forward, IP_Port_T Port,
                                         IP_Address_str_T Address, size_t PayloadOffset, uint8_t Value,
                                         bool OnlyWhenChanged)
{
    return EditPingParameters(Output, Forward, Port, Address, [=](unsigned, uint8_t* Payload) {
        if (OnlyWhenChanged && Payload[PayloadOffset] == Value)
        {
            return false;
        }
        Payload[PayloadOffset] = Value;
        return true;
    });
}

// Unlike the ping parameters there is one settings record, so the patched message stays in Output
// and 1 is returned. If the record cannot be encoded in full, Edit is not called and the result is
// 0.
int CConvertToRuved4Helper::EditSettings(Buffer_Bytes_T* Output, const MessageEdit_T& Edit)
{
    CDatabaseSystemSettingsMessage settings(m_Factory);
    if (settings.EncodeMessage(Output) != 0 || Output->size() < CDatabaseSystemSettingsMessage::MESSAGE_SIZE)
    {
        return 0;
    }
    Edit(Output->data());
    return 1;
}

// Encodes the stored command record and replaces only its code, so the other fields keep what the
// record gives them.
int CConvertToRuved4Helper::Command(Buffer_Bytes_T* Output, uint32_t Code)
{
    CDatabaseCommandMessage command(m_Factory);
    if (command.EncodeMessage(Output) != 0 || Output->size() < CDatabaseCommandMessage::MESSAGE_SIZE)
    {
        return 0;
    }
    ByteOrder::PutU32LE(Output->data(), Output->size(), CDatabaseCommandMessage::COMMAND_CODE_OFFSET, Code);
    return 1;
}

// Rebuilds the change as a new message rather than passing on the input; bytes outside the id,
// sub-command and value are zero. Without a relay socket the change is dropped.
void CConvertToRuved4Helper::Relay(uint32_t SubCommand, uint32_t Value)
{
    uint8_t message[Vodoz2::GlobalConfigUpdate::SIZE] = {};
    ByteOrder::Put(message, sizeof(message), Vodoz2::MESSAGE_ID, Vodoz2::SPC_MSG_ID_GLOBAL_CONFIG_UPDATE);
    ByteOrder::Put(message, sizeof(message), Vodoz2::GlobalConfigUpdate::SUB_COMMAND, SubCommand);
    ByteOrder::Put(message, sizeof(message), Vodoz2::GlobalConfigUpdate::VALUE, Value);
    if (m_RelaySocket)
    {
        Buffer_Bytes_T buffer(message, sizeof(message));
        m_RelaySocket->Send(&buffer, Vodoz2::LOOPBACK_ADDRESS, Vodoz2::RELAY_PORT);
    }
}

int CConvertToRuved4Helper::ConvertGlobalChange(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output,
                                                IOSSNetwork* Forward, IP_Port_T Port, IP_Address_str_T Address)
{
    namespace G = Vodoz2::GlobalChange;
    if (!Vodoz2::LongEnough(m_Factory, Input, G::SIZE, "CConvertToRuved4Helper::ConvertGlobalChange"))
    {
        return 0;
    }
    uint8_t sub = 0;
    uint32_t value = 0;
    ByteOrder::Get(Input->data(), Input->size(), G::SUB_COMMAND, sub);
    ByteOrder::Get(Input->data(), Input->size(), G::VALUE, value);

    // Tested before the switch, so a sub-command found in the relayed table never reaches a case
    // below, even if one exists for it.
    if (Vodoz2::GlobalConfig::FindRelayedSetting(sub) != nullptr)
    {
        Relay(sub, value);
        return 0;
    }
    switch (sub)
    {
    case GLOBAL_DEPTH_UNIT:
    {
        // A value beyond a byte stays an unknown unit rather than wrapping to metres.
        m_DepthUnit = static_cast<uint8_t>(value > 255 ? 255 : value);
        static const uint8_t SETTINGS_UNITS[] = {1, 0, 2};  // Vodoz2 metres, feet, fathoms
        // The two sides number the units differently: 0 becomes 1 and 1 becomes 0. A value of 3 or
        // more is stored as 0, the code for feet.
        const uint8_t units = value < 3 ? SETTINGS_UNITS[value] : 0;
        return EditSettings(Output, [units](uint8_t* M) { M[S::DEPTH_UNITS.m_Offset] = units; });
    }
    case GLOBAL_TRIP_RESET:
        return Command(Output, COMMAND_TRIP_RESET);
    case GLOBAL_AUTO_FREQUENCY:
        // Remembered because a later frequency-mode change writes this setting again and uses it
        // to choose which ping index is enabled.
        m_AutoFrequency = static_cast<int32_t>(value);
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_FREQ.m_Offset, static_cast<uint8_t>(value),
                            false);
    case GLOBAL_FREQUENCY_MODE:
    {
        const int32_t autoFrequency = m_AutoFrequency;
        // Writes three dependent bytes together for each index. With automatic frequency
        // remembered as 1, index 0 is enabled and index 1 is not, whatever mode was sent;
        // otherwise the mode decides.
        return EditPingParameters(Output, Forward, Port, Address, [=](unsigned Index, uint8_t* Payload) {
            Payload[P::XDCR_E.m_Offset] = Index == 0 ? 1 : 0;
            Payload[P::AUTO_FREQ.m_Offset] = static_cast<uint8_t>(autoFrequency);
            Payload[P::CONFIG_ENABLED.m_Offset] = Payload39Of(Index, autoFrequency, value);
            return true;
        });
    }
    case GLOBAL_AUTO_RANGE:
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_RANGE.m_Offset, static_cast<uint8_t>(value),
                            false);
    case GLOBAL_RANGE_ROW:
    {
        if (value >= Vodoz2::RangeScale::ROW_COUNT)
        {
            return 0;  // outside the table: ignored like an unknown sub-command
        }
        // The row is converted with the unit held now, so a unit change must arrive before the row
        // it applies to. Changing the unit later does not send the range again.
        const int32_t depth = GetRangeInCm(value);
        return EditPingParameters(Output, Forward, Port, Address, [depth](unsigned, uint8_t* Payload) {
            ByteOrder::Put(Payload, RUVED4_PING_PARAMETERS_SIZE, P::RANGE_DEPTH, depth);
            return true;
        });
    }
    case GLOBAL_PING_RATE:
    {
        // A value of 0 counts as 1 and is stored as 10; 15 is stored as 150.
        const uint16_t rate = static_cast<uint16_t>((value == 0 ? 1u : value) * 10u);  // 0.1 pings per second
        return EditSettings(Output, [rate](uint8_t* M) {
            ByteOrder::Put(M, CDatabaseSystemSettingsMessage::MESSAGE_SIZE, S::PING_RATE, rate);
        });
    }
    case GLOBAL_WORD47:
        return EditPingParameters(Output, Forward, Port, Address, [value](unsigned, uint8_t* Payload) {
            ByteOrder::PutU32LE(Payload, RUVED4_PING_PARAMETERS_SIZE, P::WORD47.m_Offset, value);
            return true;
        });
    case GLOBAL_PING_ENABLE:
        return EditSettings(Output, [value](uint8_t* M) { M[S::PING_ENABLE.m_Offset] = static_cast<uint8_t>(value); });
    case GLOBAL_FACTORY_DEFAULTS:
        return Command(Output, COMMAND_FACTORY_DEFAULTS);
    default:
        return 0;  // 7, 10, 14 and above 24
    }
}

int CConvertToRuved4Helper::ConvertXdcrChange(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output,
                                              IOSSNetwork* Forward, IP_Port_T Port, IP_Address_str_T Address)
{
    namespace X = Vodoz2::XdcrChange;
    if (!Vodoz2::LongEnough(m_Factory, Input, X::SIZE, "CConvertToRuved4Helper::ConvertXdcrChange"))
    {
        return 0;
    }
    uint8_t sub = 0;
    uint32_t value = 0;
    ByteOrder::Get(Input->data(), Input->size(), X::SUB_COMMAND, sub);
    ByteOrder::Get(Input->data(), Input->size(), X::VALUE, value);
    // The cases read the value at different widths: 0xFFF6 is 0xF6 as a low byte, -10 as a signed
    // 16-bit offset and 65526 as an unsigned calibration.
    const uint8_t low = static_cast<uint8_t>(value);
    const int16_t signed16 = ByteOrder::Detail::ToSigned16(value);
    const size_t size = CDatabaseSystemSettingsMessage::MESSAGE_SIZE;

    switch (sub)
    {
    case XDCR_DEPTH_TRANSDUCER:
    {
        const uint8_t code = MapDepthTransducer(low);
        return EditSettings(Output, [code](uint8_t* M) { M[S::DEPTH_TRANSDUCER_SELECTION.m_Offset] = code; });
    }
    case XDCR_BYTE_68:
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_INTERFERENCE.m_Offset, low, false);
    case XDCR_BYTE_69:
        return EditPingByte(Output, Forward, Port, Address, P::MANUAL_INTERFERENCE.m_Offset, low, false);
    case XDCR_DITHER:
        return EditSettings(Output, [low](uint8_t* M) { M[S::PING_INTERVAL_DITHER.m_Offset] = low; });
    case XDCR_BOOST_MODE:
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_BOOST.m_Offset, low, false);
    case XDCR_BOOST_LEVEL:
        // Sent only for an index whose stored level differs, unlike the boost mode above, which is
        // sent every time.
        return EditPingByte(Output, Forward, Port, Address, P::MANUAL_BOOST.m_Offset, low, true);
    case XDCR_DEPTH_OFFSET:
    {
        // 0.1 ft -> cm; |value| <= 32768 keeps the product well inside int32.
        const int32_t offset = static_cast<int32_t>(signed16 * 3.048);
        return EditSettings(Output, [=](uint8_t* M) { ByteOrder::Put(M, size, S::DEPTH_OFFSET, offset); });
    }
    case XDCR_TEMPERATURE_OFFSET:
    {
        const int16_t offset = ScaleTemperatureOffset(signed16);
        return EditSettings(Output,
                            [=](uint8_t* M) { ByteOrder::Put(M, size, S::WATER_TEMPERATURE_OFFSET, offset); });
    }
    case XDCR_SPEED_CALIBRATION:
    {
        const uint16_t calibration = static_cast<uint16_t>(value);
        return EditSettings(Output,
                            [=](uint8_t* M) { ByteOrder::Put(M, size, S::SPEED_CALIBRATION, calibration); });
    }
    case XDCR_SPEED_TRANSDUCER:
    {
        const uint8_t code = MapSpeedTransducer(low);
        return EditSettings(Output, [code](uint8_t* M) { M[S::SPEED_TRANSDUCER_SELECTION.m_Offset] = code; });
    }
    default:
        return 0;
    }
}

// Gain, colour gain and clutter changes go to all ping indexes; the index in the message is used
// only for the manual frequency. A non-zero must-be-zero byte makes the whole message ignored.
int CConvertToRuved4Helper::ConvertPingChange(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output,
                                              IOSSNetwork* Forward, IP_Port_T Port, IP_Address_str_T Address)
{
    namespace C = Vodoz2::PingChange;
    if (!Vodoz2::LongEnough(m_Factory, Input, C::SIZE, "CConvertToRuved4Helper::ConvertPingChange"))
    {
        return 0;
    }
    uint8_t sub = 0;
    uint8_t mustBeZero = 0;
    uint8_t pingIndex = 0;
    uint32_t value = 0;
    ByteOrder::Get(Input->data(), Input->size(), C::SUB_COMMAND, sub);
    ByteOrder::Get(Input->data(), Input->size(), C::MUST_BE_ZERO, mustBeZero);
    ByteOrder::Get(Input->data(), Input->size(), C::PING_INDEX, pingIndex);
    ByteOrder::Get(Input->data(), Input->size(), C::VALUE, value);
    if (mustBeZero != 0)
    {
        return 0;
    }
    const uint8_t low = static_cast<uint8_t>(value);
    switch (sub)
    {
    case PING_GAIN_MODE:
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_GAIN.m_Offset, low, false);
    case PING_GAIN:
    case PING_COLOUR_GAIN:
        if (value > 255)
        {
            return 0;  // no byte holds 255 - value: ignored like an unknown sub-command
        }
        // The scale is reversed: a display value of 200 is stored as 55 and 0 as 255. An index
        // that already holds the result gets no message.
        return EditPingByte(Output, Forward, Port, Address,
                            sub == PING_GAIN ? P::MANUAL_GAIN.m_Offset : P::MANUAL_COLOUR_GAIN.m_Offset,
                            static_cast<uint8_t>(255 - value), true);
    case PING_COLOUR_GAIN_MODE:
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_COLOUR_GAIN.m_Offset, low, false);
    case PING_FLAG_76:
        // Tests the whole 32-bit value, so 256 gives 1 although its low byte is 0.
        return EditPingByte(Output, Forward, Port, Address, P::AUTO_CLUTTER.m_Offset, value != 0 ? 1 : 0, false);
    case PING_BYTE_77:
        return EditPingByte(Output, Forward, Port, Address, P::MANUAL_CLUTTER.m_Offset, low, true);
    case PING_MANUAL_FREQUENCY:
        // The only case whose result is a settings message left in Output, so Forward, Port and
        // Address are not used.
        return CreateManualFreqRuved4Message(pingIndex, value, Output);
    default:
        return 0;
    }
}

// Converts a frequency to a position in its band, finds the transducer element that the ping index
// uses, and stores the position in the settings field of that element.
int CConvertToRuved4Helper::CreateManualFreqRuved4Message(unsigned PingIndex, uint32_t Frequency_Hz,
                                                          Buffer_Bytes_T* Output)
{
    if (PingIndex >= PING_INDEX_COUNT)
    {
        return 0;
    }
    const double f = static_cast<double>(Frequency_Hz);
    // Both bands put their reference frequency at position 25: 50000 Hz gives 25 + 2500 x 0.01 =
    // 50, and 200000 Hz gives 25 + 10000 x 0.0025 = 50.
    const double position = Frequency_Hz <= LOW_BAND_TOP_HZ ? 25.0 + (f - 47500.0) * 0.01
                                                            : 25.0 + (f - 190000.0) * 0.0025;
    // Checked as a double, so the casts below stay in range. Positions between -1 and 0 are cut to
    // 0. 83000 Hz gives 380 and is ignored, as is 150000 Hz at -75.
    if (!(position > -1.0 && position < 256.0))
    {
        return 0;  // no band position for this frequency: ignored
    }
    const uint8_t p = static_cast<uint8_t>(static_cast<int>(position));

    CDatabasePingParametersMessage& record = *m_PingParameters[PingIndex];
    // A failed read keeps the parameters last read.
    CRecordLockWait::Moment([&record]() { return record.readDB(); });
    uint8_t element = record.Get(ByteOrder::Field_T<uint8_t>{PAYLOAD + P::XDCR_E.m_Offset});
    // With automatic frequency the element in the parameters is not used; the one in the latest
    // ping results replaces it.
    if (record.Get(ByteOrder::Field_T<uint8_t>{PAYLOAD + P::AUTO_FREQ.m_Offset}) == 1)
    {
        CDatabasePingResultsMessage results(
            m_Factory, static_cast<int>(PingIndex),
            m_Factory->GetEnv(CDatabasePingResultsMessage::PRIMARY_EXTENSION_VARIABLE));
        const KoraEventCode_T result = CRecordLockWait::Moment([&results]() { return results.readDB(); });
        // Read at each such message: a failure is said once a spell of each index.
        static const char* const FUNCTION_MANUAL = "CConvertToRuved4Helper::CreateManualFreqRuved4Message";
        static const char* const UNREAD = "failed to read current AutoFrequency from results";
        // The key includes the ping index, so a failing index does not hide the other. The outcome
        // is passed on success too, which lets a spell end.
        NoteOutcome(m_Factory, std::string(FUNCTION_MANUAL) + " " + UNREAD + " " + std::to_string(PingIndex),
                    EVENT_LEVEL_WARNING, result, FUNCTION_MANUAL, UNREAD);
        if (result != 0)
        {
            // Fails the range check below, so without readable results no position is stored.
            element = 255;
        }
        else
        {
            element = results.Get(CDatabasePingResultsMessage::TRANSDUCER_ELEMENT);
        }
    }
    // Only elements 0 and 1 have a position field in the settings.
    if (element > 1)
    {
        return 0;
    }
    const size_t offset = element == 0 ? S::FREQUENCY_POSITION_A.m_Offset : S::FREQUENCY_POSITION_B.m_Offset;
    return EditSettings(Output, [=](uint8_t* M) { M[offset] = p; });
}

// The same row gives another depth after a unit change. ConvertGlobalChange checks Row against
// ROW_COUNT before calling.
int32_t CConvertToRuved4Helper::GetRangeInCm(uint32_t Row) const
{
    return Vodoz2::RangeScale::RowInCm(Row, m_DepthUnit);
}

uint8_t CConvertToRuved4Helper::MapDepthTransducer(uint8_t Vodoz2Index)
{
    // Searched by m_Index because the indexes have gaps: 2 gives 13, while 14 has no entry and is
    // printed as unhandled. Indexes 0 and 238 are listed with 255, so they give that code without
    // the message.
    for (const auto& entry : DEPTH_TRANSDUCERS)
    {
        if (entry.m_Index == Vodoz2Index)
        {
            return entry.m_Code;
        }
    }
    std::printf("Unhandled Vodoz2 depth transducer Index %d\n", static_cast<int>(Vodoz2Index));
    return DEPTH_TRANSDUCER_NONE;
}

uint8_t CConvertToRuved4Helper::MapSpeedTransducer(uint8_t Vodoz2Index)
{
    // The entries are single bytes, so sizeof is also their number: index 5 gives 2, and 6 is the
    // first one unhandled.
    if (Vodoz2Index < sizeof(SPEED_TRANSDUCERS))
    {
        return SPEED_TRANSDUCERS[Vodoz2Index];
    }
    std::printf("Unhandled Vodoz2 speed transducer Index %d\n", static_cast<int>(Vodoz2Index));
    return SPEED_TRANSDUCER_NONE;
}

int16_t CConvertToRuved4Helper::ScaleTemperatureOffset(int16_t Value)
{
    // At most 32768 x 5.56 < 2^31: the truncation is defined; the 16-bit
    // store keeps the low half as the display's firmware did.
    const int32_t scaled = static_cast<int32_t>(Value * 5.555555555555556);
    return ByteOrder::Detail::ToSigned16(static_cast<uint32_t>(scaled));
}
