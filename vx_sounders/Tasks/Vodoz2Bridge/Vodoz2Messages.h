#ifndef VODOZ2_MESSAGES_H
#define VODOZ2_MESSAGES_H

// The bytes of the older Vodoz2 display protocol as the bridge tasks read
// and write them, and of the one message the two bridge tasks exchange.
// Little-endian and packed: 32-bit fields start at odd offsets. Every
// layout is a list of (offset, width, field); a reader checks a datagram's
// length against the last field it uses before it reads anything.

#include "ByteBuffer.h"
#include "ByteOrder.h"
#include "IOSSFactory.h"

#include <cstddef>
#include <cstdint>

namespace Vodoz2
{

// Display to sounder.
constexpr uint32_t MSG_ID_GLOBAL_CHANGE = 0x180000;
constexpr uint32_t MSG_ID_XDCR_CHANGE = 0x180001;
constexpr uint32_t MSG_ID_PING_CHANGE = 0x180002;
// Sounder to display.
constexpr uint32_t MSG_ID_GLOBAL_CONFIG = 0x180100;
constexpr uint32_t MSG_ID_PING_DATA = 0x180101;
// Bridge receive task to bridge transmit task.
constexpr uint32_t SPC_MSG_ID_GLOBAL_CONFIG_UPDATE = 0x88888888;

constexpr size_t RECEIVE_DATAGRAM_MAX = 1500;
constexpr size_t SEND_BUFFER_SIZE = 2000;
constexpr uint16_t RELAY_PORT = 3004;
constexpr const char* LOOPBACK_ADDRESS = "127.0.0.1";

constexpr ByteOrder::Field_T<uint32_t> MESSAGE_ID{0};

// True when Input holds at least Needed bytes; otherwise a warning under
// Function ("message of N bytes refused, M needed") and false, so the
// caller changes nothing.
bool LongEnough(IOSSFactory* Factory, const Buffer_Bytes_T* Input, size_t Needed, const char* Function);

namespace GlobalChange
{
constexpr ByteOrder::Field_T<uint8_t> SUB_COMMAND{4};
constexpr ByteOrder::Field_T<uint32_t> VALUE{5};
constexpr size_t SIZE = VALUE.End();  // 9
}

namespace XdcrChange
{
constexpr ByteOrder::Field_T<uint8_t> SUB_COMMAND{4};
// byte 5 is not read
constexpr ByteOrder::Field_T<uint32_t> VALUE{6};
constexpr size_t SIZE = VALUE.End();  // 10
}

namespace PingChange
{
constexpr ByteOrder::Field_T<uint8_t> SUB_COMMAND{4};
constexpr ByteOrder::Field_T<uint8_t> MUST_BE_ZERO{5};  // anything else: the message is ignored
constexpr ByteOrder::Field_T<uint8_t> PING_INDEX{6};    // 0 or 1; sub-command 9 only
constexpr ByteOrder::Field_T<uint32_t> VALUE{7};
constexpr size_t SIZE = VALUE.End();  // 11
}

namespace GlobalConfigUpdate
{
constexpr ByteOrder::Field_T<uint32_t> SUB_COMMAND{4};  // 0..6, 16..20 of a global change
constexpr ByteOrder::Field_T<uint32_t> VALUE{8};
constexpr size_t SIZE = VALUE.End();  // 12
}

// The first 36 bytes of the Ruved4 service information, changed.
namespace ServiceInfo
{
constexpr ByteOrder::Field_T<uint32_t> SERIAL_NUMBER{4};
constexpr ByteOrder::Field_T<uint32_t> WORD_8{8};       // := 24
constexpr ByteOrder::Field_T<uint16_t> HALF_14{14};     // := 50
constexpr ByteOrder::Field_T<uint16_t> HALF_18{18};     // := 16
constexpr ByteOrder::Field_T<uint32_t> GROUP_ADDRESS{20};  // bytes reversed
constexpr ByteOrder::Field_T<uint32_t> UNIT_ADDRESS{28};   // bytes reversed
constexpr size_t SIZE = 36;
constexpr size_t RUVED4_SIZE = 550;
constexpr uint32_t WORD_8_VALUE = 24;
constexpr uint16_t HALF_14_VALUE = 50;
constexpr uint16_t HALF_18_VALUE = 16;
}

namespace UnitInfo
{
constexpr ByteOrder::Field_T<uint32_t> PRODUCT{4};  // := 2
constexpr uint32_t PRODUCT_VALUE = 2;
}

// VODOZ2_MSG_ID_GLOBAL_CONFIG: general part, then one channel block per ping index.
namespace GlobalConfig
{
constexpr size_t SIZE = 340;
constexpr ByteOrder::Field_T<uint8_t> SETTING_0{4};
constexpr ByteOrder::Field_T<uint16_t> SETTING_1{5};
constexpr ByteOrder::Field_T<uint8_t> SETTING_2{7};
constexpr ByteOrder::Field_T<uint16_t> SETTING_3{8};
constexpr ByteOrder::Field_T<uint8_t> AUTO_FREQUENCY{10};
constexpr ByteOrder::Field_T<uint8_t> SETTING_4{13};
constexpr ByteOrder::Field_T<uint16_t> SETTING_5{14};
constexpr ByteOrder::Field_T<uint16_t> SETTING_6{16};
constexpr ByteOrder::Field_T<uint8_t> DEPTH_UNIT{19};          // 0 metres, 1 feet, 2 fathoms
constexpr ByteOrder::Field_T<uint16_t> WATER_TEMPERATURE{20};  // 0.1 degF
constexpr ByteOrder::Field_T<uint16_t> SPEED{22};
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_24{24};         // 1
constexpr ByteOrder::Field_T<uint8_t> DUAL_FREQUENCY{25};      // 0, 1, 2
constexpr ByteOrder::Field_T<uint32_t> DISTANCE_26{26};
constexpr ByteOrder::Field_T<uint32_t> DISTANCE_30{30};
constexpr ByteOrder::Field_T<uint32_t> DISTANCE_34{34};        // same value as 30
constexpr ByteOrder::Field_T<uint8_t> AUTO_RANGE{40};
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_41{41};         // 30
constexpr ByteOrder::Field_T<uint16_t> RANGE_ROW{43};          // row of the range scale table
constexpr ByteOrder::Field_T<uint8_t> SETTING_16{49};
constexpr ByteOrder::Field_T<uint8_t> SETTING_17{50};
constexpr ByteOrder::Field_T<uint8_t> SETTING_18{51};
constexpr ByteOrder::Field_T<uint16_t> SETTING_19{52};
constexpr ByteOrder::Field_T<uint16_t> SETTING_20{54};
constexpr ByteOrder::Field_T<uint8_t> PING_RATE{56};           // pings per second
constexpr ByteOrder::Field_T<uint16_t> WORD47_LOW{57};
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_60{60};         // 1
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_61{61};         // 32
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_62{62};         // 1
constexpr ByteOrder::Field_T<uint8_t> SETTINGS_BYTE_56{63};
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_64{64};         // 1
constexpr ByteOrder::Field_T<uint8_t> CONSTANT_65{65};         // 2
constexpr ByteOrder::Field_T<uint8_t> DEPTH_TRANSDUCER{66};
constexpr ByteOrder::Field_T<uint8_t> SPEED_TRANSDUCER{67};
constexpr ByteOrder::Field_T<uint8_t> PING_BYTE_68{68};
constexpr ByteOrder::Field_T<uint8_t> PING_BYTE_69{69};
constexpr ByteOrder::Field_T<uint8_t> SETTINGS_BYTE_57{70};
constexpr ByteOrder::Field_T<uint8_t> BOOST_MODE{71};
constexpr ByteOrder::Field_T<uint16_t> BOOST_LEVEL{72};
constexpr size_t TRANSDUCER_TEXT_OFFSET = 78;  // 15 bytes and a terminating 0
constexpr size_t TRANSDUCER_TEXT_SIZE = 16;
constexpr ByteOrder::Field_T<int16_t> DEPTH_OFFSET{94};         // 0.1 ft
constexpr ByteOrder::Field_T<int16_t> TEMPERATURE_OFFSET{96};   // settings field 64 x 0.18
constexpr ByteOrder::Field_T<uint16_t> SPEED_CALIBRATION{98};
constexpr ByteOrder::Field_T<uint32_t> SERIAL_NUMBER{106};
constexpr size_t BLOCK_0_OFFSET = 110;
constexpr size_t BLOCK_1_OFFSET = 225;
constexpr size_t BLOCK_SIZE = 115;
static_assert(BLOCK_1_OFFSET + BLOCK_SIZE == SIZE, "the blocks end the message");
static_assert(SERIAL_NUMBER.End() <= BLOCK_0_OFFSET, "general part ends at the first block");

// Offsets within a channel block.
namespace Block
{
constexpr ByteOrder::Field_T<uint16_t> FREQUENCY{0};          // transducer frequency / 10
constexpr ByteOrder::Field_T<uint16_t> BEAM_FIGURE{2};        // 100 / tan(quarter of the angle sum)
constexpr ByteOrder::Field_T<uint8_t> ENABLED{4};             // payload 39, adjusted
constexpr ByteOrder::Field_T<uint32_t> TRANSDUCER_WORD_7{7};
constexpr ByteOrder::Field_T<uint32_t> TRANSDUCER_WORD_11{11};
constexpr ByteOrder::Field_T<uint8_t> COLOUR_GAIN_MODE{15};
constexpr ByteOrder::Field_T<uint8_t> COLOUR_GAIN{16};        // 255 - colour gain
constexpr ByteOrder::Field_T<uint8_t> GAIN_MODE{18};
constexpr ByteOrder::Field_T<uint8_t> GAIN{21};               // 255 - gain
constexpr ByteOrder::Field_T<uint8_t> FLAG_76{22};
constexpr ByteOrder::Field_T<uint8_t> BYTE_77{24};
constexpr ByteOrder::Field_T<uint8_t> FREQUENCY_MODE{25};
constexpr ByteOrder::Field_T<uint8_t> BURST_MODE{26};
constexpr ByteOrder::Field_T<uint32_t> FREQUENCY_27{27};
constexpr ByteOrder::Field_T<uint32_t> WORKING_FREQUENCY{31};
constexpr ByteOrder::Field_T<uint32_t> BURST{39};
constexpr ByteOrder::Field_T<uint32_t> UPPER_LIMIT{99};
constexpr ByteOrder::Field_T<uint32_t> LOWER_LIMIT{103};
static_assert(LOWER_LIMIT.End() <= BLOCK_SIZE, "block fields lie inside the block");
}

// A block field at its place in the message.
template <typename T>
constexpr ByteOrder::Field_T<T> InBlock(size_t BlockOffset, ByteOrder::Field_T<T> Field)
{
    return ByteOrder::Field_T<T>{BlockOffset + Field.m_Offset};
}

// One of the relayed global settings (update sub-commands 0..6, 16..20).
struct RelayedSetting_T
{
    uint32_t m_SubCommand;
    size_t m_Offset;
    size_t m_Width;  // 1 or 2: the low byte or low half of the value
};
constexpr RelayedSetting_T RELAYED_SETTINGS[] = {
    {0, SETTING_0.m_Offset, 1},   {1, SETTING_1.m_Offset, 2},   {2, SETTING_2.m_Offset, 1},
    {3, SETTING_3.m_Offset, 2},   {4, SETTING_4.m_Offset, 1},   {5, SETTING_5.m_Offset, 2},
    {6, SETTING_6.m_Offset, 2},   {16, SETTING_16.m_Offset, 1}, {17, SETTING_17.m_Offset, 1},
    {18, SETTING_18.m_Offset, 1}, {19, SETTING_19.m_Offset, 2}, {20, SETTING_20.m_Offset, 2},
};
// The entry of SubCommand, or null when it is no relayed setting.
const RelayedSetting_T* FindRelayedSetting(uint32_t SubCommand);
}

// VODOZ2_MSG_ID_PING_DATA: every piece is one 496-byte datagram.
namespace PingData
{
constexpr size_t DATAGRAM_SIZE = 496;
constexpr size_t PIECE_HEADER_SIZE = 16;
constexpr size_t DATA_AREA_SIZE = 480;
constexpr size_t PING_HEADER_SIZE = 92;
constexpr unsigned MAX_PIECES = 255;  // the piece count is one byte
static_assert(PIECE_HEADER_SIZE + DATA_AREA_SIZE == DATAGRAM_SIZE, "piece layout");

namespace Piece
{
constexpr ByteOrder::Field_T<uint8_t> ZERO_4{4};
constexpr ByteOrder::Field_T<uint8_t> RUVED4_BYTE_33{5};
constexpr ByteOrder::Field_T<uint8_t> NUMBER{6};         // from 0
constexpr ByteOrder::Field_T<uint8_t> COUNT{7};
constexpr ByteOrder::Field_T<uint16_t> DATA_LENGTH{8};   // valid data bytes, ping header included
constexpr ByteOrder::Field_T<uint8_t> ZERO_10{10};
constexpr ByteOrder::Field_T<uint8_t> LAST{11};          // 1 in the last piece
constexpr ByteOrder::Field_T<uint32_t> SAMPLES_BEFORE{12};
static_assert(SAMPLES_BEFORE.End() == PIECE_HEADER_SIZE, "piece header layout");
}

// Offsets within the data area of piece 0.
namespace Header
{
constexpr ByteOrder::Field_T<uint16_t> FREQUENCY{0};        // element frequency / 10
constexpr ByteOrder::Field_T<uint8_t> BOTTOM_STATE{2};
constexpr ByteOrder::Field_T<uint32_t> BOTTOM_DEPTH{4};     // 0.1 ft; 0 no bottom
constexpr ByteOrder::Field_T<uint16_t> RANGE_FT{8};
constexpr ByteOrder::Field_T<uint16_t> WATER_TEMPERATURE{10};  // 0.1 degF
constexpr ByteOrder::Field_T<uint32_t> SAMPLES_PER_1000_FT{12};
constexpr ByteOrder::Field_T<uint32_t> SAMPLE_COUNT{16};
constexpr ByteOrder::Field_T<uint32_t> PING_COUNTER{20};
constexpr ByteOrder::Field_T<uint32_t> SERIAL_NUMBER{32};
constexpr ByteOrder::Field_T<uint32_t> BOTTOM_DEPTH_2{36};
constexpr ByteOrder::Field_T<uint32_t> RESULTS_BYTE_103{40};
constexpr ByteOrder::Field_T<uint32_t> RESULTS_DEPTH_SAMPLE{44};
constexpr ByteOrder::Field_T<uint32_t> BOTTOM_SAMPLE{48};
static_assert(BOTTOM_SAMPLE.End() + 40 == PING_HEADER_SIZE, "ping header layout");
}

// Master bottom state 0..3 in the Vodoz2 coding; anything else 3.
uint8_t BottomState(uint8_t MasterBottomState);
}

// Range scale table: 31 rows in metres, feet and fathoms.
namespace RangeScale
{
constexpr unsigned ROW_COUNT = 31;
constexpr uint8_t UNIT_METRES = 0;
constexpr uint8_t UNIT_FEET = 1;
constexpr uint8_t UNIT_FATHOMS = 2;
constexpr int32_t NO_DEPTH = INT32_MIN;  // 0x80000000: unknown unit or row
// The row's depth in cm in that unit (truncated); NO_DEPTH for a unit other
// than 0..2 or a row above 30.
int32_t RowInCm(unsigned Row, uint8_t Unit);
// The first row whose depth in cm is at least Depth_cm; Fallback when none.
uint16_t FirstRowAtLeast(int32_t Depth_cm, uint8_t Unit, uint16_t Fallback);
}

}

#endif
