/*
 * Converts Ruved4 datagrams into Vodoz2 ones and keeps the state this needs. Settings, ping
 * parameters, environment and fitted-transducer messages are folded into one global configuration
 * image, m_Image, which is stored and encoded again after each accepted message but reported as
 * ready to send only once the required kinds have arrived. Ping data takes a second path: its
 * samples are repacked into Vodoz2 pieces, the first led by a header made from that image, the
 * master bottom record and the stored ping results. Those results are read when a ping's first
 * message arrives, so StorePingResults has to run before it.
 */
#include "ConvertToVodoz2Helper.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "RecordFile.h"
#include "RecordLockWait.h"
#include "Ruved4MessageHeader.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

namespace G = Vodoz2::GlobalConfig;
namespace B = Vodoz2::GlobalConfig::Block;
namespace P = PingParametersLayout;
namespace D = Vodoz2::PingData;

// Offset of the payload inside a Ruved4 message, whatever the name suggests: ExtractPingParameters
// adds it to the message start to reach the ping-parameter fields.
constexpr size_t VODOZ2_PAYLOAD = RUVED4_HEADER_SIZE;
// Tenths of a foot in one centimetre: 3048 cm gives 1000, which is 100.0 ft.
constexpr double CM_TO_TENTH_FT = 0.32808398950131235;
constexpr double METRES_TO_NM = 0.05399568034557235;
// Keeps the step of one tenth on both sides: 50 (5.0 m/s) gives 97, or 9.7 knots.
constexpr double MS_TO_KNOTS = 1.9438444924406046;
// Close to half a degree in radians, so a beam byte counts half degrees.
constexpr double BEAM_BYTE_TO_RAD = 0.008722222222222223;
// Bottom depth value that means no depth was found; FillPingHeader tests for it before any
// arithmetic.
constexpr int32_t NO_DEPTH = INT32_MIN;
constexpr int16_t NO_TEMPERATURE = INT16_MIN;  // Ruved4 environment: no reading
constexpr uint16_t NO_SPEED = 0xFFFF;          // Ruved4 environment: no reading
// The Vodoz2 layout has no "no reading" of its own for the temperature and
// the speed: they go out as the top of the field, which no reading reaches
// (a temperature at most 6218, 621.8 degF), never as a plausible number.
constexpr uint16_t VODOZ2_NO_READING_U16 = 0xFFFF;
// Row shown when no row of the range scale reaches the manual range depth.
constexpr uint16_t RANGE_ROW_NONE_FOUND = 3;
constexpr uint16_t RANGE_INDEX_FALLBACK = 4;  // a working-depth index outside the table

// Last field used of each Ruved4 message, so the length check is one line.
constexpr size_t SETTINGS_NEEDED = 80;
constexpr size_t PING_PARAMETERS_NEEDED = VODOZ2_PAYLOAD + RUVED4_PING_PARAMETERS_SIZE;
// Offset plus width of the last field read: the 16-bit word at 52 ends at 54. Reading a later
// field means raising the matching constant, since the length check is made once, before the
// fields are read.
constexpr size_t ENVIRONMENT_NEEDED = 54;
constexpr size_t TRANSDUCERS_FITTED_NEEDED = 53;
constexpr size_t PING_RESULTS_NEEDED = 112;

// These readers check no bounds. Each message has to pass LongEnough before its bytes come here.
uint8_t U8(const uint8_t* M, size_t Offset) { return M[Offset]; }
uint16_t U16(const uint8_t* M, size_t Offset) { return static_cast<uint16_t>(M[Offset] | (M[Offset + 1] << 8)); }
uint32_t U32(const uint8_t* M, size_t Offset) { return ByteOrder::Detail::LoadLE(M + Offset, 4); }

// Clamped before conversion: the same result on every target.
uint32_t ToU32(double Value)
{
    return Value <= 0.0 ? 0u : Value >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(Value);
}
uint16_t ToU16(double Value) { return Value <= 0.0 ? 0u : Value >= 65535.0 ? 65535u : static_cast<uint16_t>(Value); }
uint8_t ToU8(uint32_t Value) { return Value >= 255u ? 255u : static_cast<uint8_t>(Value); }
uint32_t ToU32(uint64_t Value) { return Value >= 4294967295u ? 4294967295u : static_cast<uint32_t>(Value); }
// The cast cuts toward zero, so callers that want a positive figure rounded add 0.5 first: 100 cm
// is 32.8 tenths of a foot, becomes 33.3 and is stored as 33.
int32_t ToI32(double Value)
{
    return Value <= -2147483648.0 ? INT32_MIN : Value >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(Value);
}
int16_t ToI16(double Value)
{
    return Value <= -32768.0 ? -32768 : Value >= 32767.0 ? 32767 : static_cast<int16_t>(Value);
}

// 100 / tan of a quarter of the angle sum; a sum of 0 has no tangent and
// gives the largest figure.
uint16_t BeamFigure(uint8_t A, uint8_t B)
{
    const unsigned sum = static_cast<unsigned>(A) + B;
    if (sum == 0)
    {
        return 65535;
    }
    // The largest sum, 510, gives an angle of about 1.11 rad, below a quarter turn, so the tangent
    // stays positive. Two bytes of 20 give a sum of 40, an angle of 0.0872 rad and a figure of
    // 1143.
    return ToU16(100.0 / std::tan(sum * BEAM_BYTE_TO_RAD * 0.25));
}

// Settings speed transducer code -> Vodoz2 index.
uint8_t SpeedIndexOf(uint8_t Code)
{
    switch (Code)
    {
    case 0: return 3;
    case 1: return 4;
    case 2: return 5;
    case 3: return 2;
    case 253: return 1;
    default: return 0;
    }
}

// Settings depth transducer code -> Vodoz2 index (the converse of the
// display-side table); unknown codes give 0 (none).
uint8_t DepthIndexOf(uint8_t Code)
{
    static const uint8_t INDEX_OF_CODE[] = {1, 3, 16, 4, 6, 10, 7, 9, 11, 13, 12, 8, 5, 2};
    // The position in the table is the settings code, so the order of the entries matters: code 2
    // gives 16, and code 14 or above lies past the end and gives 0.
    return Code < sizeof(INDEX_OF_CODE) ? INDEX_OF_CODE[Code] : 0;
}

}

CConvertToVodoz2Helper::CConvertToVodoz2Helper(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_GlobalConfig(Factory),
      m_Image(),
      m_Piece(),
      m_ElementFrequency(),
      m_DepthOffset_cm(0),
      m_ResultsPingParameters(),
      m_ResultsByte16(0),
      m_ResultsElement(0),
      m_ResultsRange_cm(0),
      m_ResultsByte103(0),
      m_SerialNumber(0),
      m_PingCounter(0),
      m_SupportedTransducers(),
      m_MasterBottom(Factory),
      m_PingIndexMaskBits(0),
      m_EnvironmentWord52(0),
      m_Payload39(),
      m_ServiceInfoSeen(false),
      m_SettingsSeen(false),
      m_EnvironmentSeen(false),
      m_PingIndexSeen(),
      m_TransducersSeen(false),
      m_SupportedTransducersSeen(false)
{
    // The working image starts as a copy of the record's, so fields that no message has set yet
    // keep the record's values when the image is written back.
    std::memcpy(m_Image, m_GlobalConfig.GetMessageImage(), G::SIZE);
    for (unsigned i = 0; i < PING_INDEX_COUNT; ++i)
    {
        m_RangeIndex[i].reset(new CDatabaseLocalRangeIndexRecord(Factory, static_cast<int>(i)));
    }
}

// Copies the message and then overwrites the fields in which Vodoz2 differs. It also has to come
// first in the whole exchange: UpdateGlobalConfig ignores everything until m_ServiceInfoSeen is
// set here.
int CConvertToVodoz2Helper::ConvertServiceInfo(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output)
{
    namespace S = Vodoz2::ServiceInfo;
    if (!Vodoz2::LongEnough(m_Factory, Input, S::SIZE, "CConvertToVodoz2Helper::ConvertServiceInfo") ||
        Output->capacity() < S::SIZE)
    {
        return 0;
    }
    uint8_t* out = Output->data();
    std::memcpy(out, Input->data(), S::SIZE);
    m_SerialNumber = U32(out, S::SERIAL_NUMBER.m_Offset);
    ByteOrder::Put(out, S::SIZE, S::WORD_8, S::WORD_8_VALUE);
    ByteOrder::Put(out, S::SIZE, S::HALF_14, S::HALF_14_VALUE);
    ByteOrder::Put(out, S::SIZE, S::HALF_18, S::HALF_18_VALUE);
    // Both addresses arrive with the low byte first and leave with the high byte first: bytes 1,
    // 2, 3, 4 become 4, 3, 2, 1. The value is read in full before the same four bytes are
    // overwritten.
    ByteOrder::PutU32BE(out, S::SIZE, S::GROUP_ADDRESS.m_Offset, U32(out, S::GROUP_ADDRESS.m_Offset));
    ByteOrder::PutU32BE(out, S::SIZE, S::UNIT_ADDRESS.m_Offset, U32(out, S::UNIT_ADDRESS.m_Offset));
    Output->size(S::SIZE);
    ByteOrder::Put(m_Image, G::SIZE, G::SERIAL_NUMBER, m_SerialNumber);
    m_ServiceInfoSeen = true;
    return 1;
}

// Passes the message on at its full length, with only the product field replaced. The input may be
// longer than that field's end, so the output needs room for the input's actual size.
int CConvertToVodoz2Helper::ConvertUnitInfo(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output)
{
    namespace U = Vodoz2::UnitInfo;
    if (!Vodoz2::LongEnough(m_Factory, Input, U::PRODUCT.End(), "CConvertToVodoz2Helper::ConvertUnitInfo") ||
        Output->capacity() < Input->size())
    {
        return 0;
    }
    std::memcpy(Output->data(), Input->data(), Input->size());
    Output->size(Input->size());
    ByteOrder::Put(Output->data(), Output->size(), U::PRODUCT, U::PRODUCT_VALUE);
    return 1;
}

// Applies one Ruved4 message to the image and rebuilds the configuration. The return value is 1
// only when the output is complete enough to send; a 0 can still mean that the image and the
// record were updated.
int CConvertToVodoz2Helper::UpdateGlobalConfig(uint32_t Identifier, const Buffer_Bytes_T* Input,
                                               Buffer_Bytes_T* Output)
{
    // A message that comes before the service info is dropped, not kept for later, so its kind has
    // to arrive again before it counts.
    if (!m_ServiceInfoSeen)
    {
        return 0;
    }
    const char* const function = "CConvertToVodoz2Helper::UpdateGlobalConfig";
    switch (Identifier)
    {
    case RUVED4_MSG_ID_SYSTEM_SETTINGS:
        if (!Vodoz2::LongEnough(m_Factory, Input, SETTINGS_NEEDED, function))
        {
            return 0;
        }
        ApplySettings(Input->data());
        break;
    case RUVED4_MSG_ID_PING_PARAMETERS:
        if (!Vodoz2::LongEnough(m_Factory, Input, PING_PARAMETERS_NEEDED, function))
        {
            return 0;
        }
        // Extraction needs the element frequencies from the fitted transducers and the depth unit
        // from the settings. Without them the bands would be worked out from 0 and the range row
        // looked up in the wrong unit, so earlier ping parameters are passed over.
        if (m_SettingsSeen && m_TransducersSeen)
        {
            ExtractPingParameters(Input->data());
        }
        break;
    case RUVED4_MSG_ID_ENVIRONMENT_DATA:
        if (!Vodoz2::LongEnough(m_Factory, Input, ENVIRONMENT_NEEDED, function))
        {
            return 0;
        }
        ApplyEnvironment(Input->data());
        break;
    case RUVED4_MSG_ID_TRANSDUCERS_FITTED:
        if (!Vodoz2::LongEnough(m_Factory, Input, TRANSDUCERS_FITTED_NEEDED, function))
        {
            return 0;
        }
        ApplyTransducersFitted(Input->data());
        break;
    default:
        return 0;
    }
    const int built = BuildGlobalConfig(Output);
    // The record is written before this test, so it follows even a partial image. Ping index 1 is
    // not required: a sounder that reports only index 0 still gets its configuration sent.
    const bool ready = m_ServiceInfoSeen && m_TransducersSeen && m_EnvironmentSeen && m_PingIndexSeen[0] &&
                       m_SettingsSeen;
    return ready ? built : 0;
}

// Moves the image into the record object, stores it and encodes it, in that order, so the stored
// and the sent configuration agree. With a null Output the record is still written and the result
// is 0.
int CConvertToVodoz2Helper::BuildGlobalConfig(Buffer_Bytes_T* Output)
{
    m_GlobalConfig.SetImage(m_Image);
    m_GlobalConfig.writeDB();
    return Output != nullptr && m_GlobalConfig.EncodeMessage(Output) == 0 ? 1 : 0;
}

void CConvertToVodoz2Helper::ApplySettings(const uint8_t* M)
{
    const uint32_t mask = U32(M, 71);
    m_PingIndexMaskBits = static_cast<uint8_t>(mask & 3u);
    m_Image[G::DEPTH_TRANSDUCER.m_Offset] = DepthIndexOf(U8(M, 52));
    m_Image[G::SPEED_TRANSDUCER.m_Offset] = SpeedIndexOf(U8(M, 53));
    // Divided by ten and held at 255: 1500 gives 150, while 3000 would give 300 and is sent as
    // 255.
    m_Image[G::PING_RATE.m_Offset] = ToU8(U16(M, 54) / 10u);
    m_Image[G::SETTINGS_BYTE_56.m_Offset] = U8(M, 56);
    const uint8_t units = U8(M, 79);
    // Unit codes are renumbered: 1 becomes 0, 2 stays 2 and any other code becomes 1. The range
    // row lookup in ExtractPingParameters uses this value, and a change of unit does not recompute
    // the row until the next ping parameters arrive.
    m_Image[G::DEPTH_UNIT.m_Offset] = units == 1 ? 0 : units == 2 ? 2 : 1;
    // The offset is also kept in whole centimetres, because FillPingHeader subtracts it from the
    // bottom depth before converting; the image holds only the rounded figure in tenths of a foot.
    m_DepthOffset_cm = ByteOrder::Detail::ToSigned32(U32(M, 60));
    ByteOrder::Put(m_Image, G::SIZE, G::DEPTH_OFFSET, ToI16(0.5 + m_DepthOffset_cm * CM_TO_TENTH_FT));
    m_Image[G::SETTINGS_BYTE_57.m_Offset] = U8(M, 57);
    ByteOrder::Put(m_Image, G::SIZE, G::SPEED_CALIBRATION, U16(M, 58));
    // Hundredths of a degree Celsius become tenths of a degree Fahrenheit. This is a difference
    // and not a reading, so no 32 is added: 150 (1.5 degC) gives 27 (2.7 degF).
    ByteOrder::Put(m_Image, G::SIZE, G::TEMPERATURE_OFFSET, ToI16(ByteOrder::Detail::ToSigned16(U16(M, 64)) * 0.18));
    m_SettingsSeen = true;
}

void CConvertToVodoz2Helper::ApplyEnvironment(const uint8_t* M)
{
    ByteOrder::Put(m_Image, G::SIZE, G::DISTANCE_26, ToU32(U32(M, 20) * METRES_TO_NM));
    const uint32_t distance = ToU32(U32(M, 24) * METRES_TO_NM);
    ByteOrder::Put(m_Image, G::SIZE, G::DISTANCE_30, distance);
    // The distance from offset 24 fills two Vodoz2 fields, while the one from offset 20 fills only
    // the first field above.
    ByteOrder::Put(m_Image, G::SIZE, G::DISTANCE_34, distance);
    const uint16_t speed = U16(M, 18);  // 0.1 m/s
    ByteOrder::Put(m_Image, G::SIZE, G::SPEED,
                   speed == NO_SPEED ? VODOZ2_NO_READING_U16 : ToU16(speed * MS_TO_KNOTS));
    // Hundredths of a degree Celsius: 2000 gives 32 + 36 = 68 degF, stored as 680. The no-reading
    // value has to be tested before the conversion, which would otherwise turn it into 0, a
    // plausible temperature.
    const int16_t celsius100 = ByteOrder::Detail::ToSigned16(U16(M, 28));
    // A reading below 0 degF lies under the field: held at 0.
    ByteOrder::Put(m_Image, G::SIZE, G::WATER_TEMPERATURE,
                   celsius100 == NO_TEMPERATURE ? VODOZ2_NO_READING_U16
                                                : ToU16((32.0 + celsius100 * 0.018) * 10.0));
    m_EnvironmentWord52 = U16(M, 52);
    m_EnvironmentSeen = true;
}

void CConvertToVodoz2Helper::ApplyTransducersFitted(const uint8_t* M)
{
    const uint16_t word51 = U16(M, 51);
    for (size_t block : {G::BLOCK_0_OFFSET, G::BLOCK_1_OFFSET})
    {
        ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::TRANSDUCER_WORD_7), word51);
        ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::TRANSDUCER_WORD_11), word51);
    }
    m_ElementFrequency[0] = U16(M, 43);
    m_ElementFrequency[1] = U16(M, 45);
    // Elements and blocks are crossed: bytes 47 and 48 go to block 1, bytes 49 and 50 to block 0.
    // ExtractPingParameters crosses the frequencies in the same way, so the two have to change
    // together.
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(G::BLOCK_1_OFFSET, B::BEAM_FIGURE), BeamFigure(M[47], M[48]));
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(G::BLOCK_0_OFFSET, B::BEAM_FIGURE), BeamFigure(M[49], M[50]));
    // One byte less than the field is copied and the last is set to 0, so the text is terminated
    // even when the source fills its whole width.
    std::memcpy(m_Image + G::TRANSDUCER_TEXT_OFFSET, M + 17, G::TRANSDUCER_TEXT_SIZE - 1);
    m_Image[G::TRANSDUCER_TEXT_OFFSET + G::TRANSDUCER_TEXT_SIZE - 1] = 0;
    m_TransducersSeen = true;
}

// Fills the block of one ping index, and for index 0 the general part too. The dual-frequency
// state depends on what the other index last reported, so the result builds up over successive
// messages and not from one alone.
void CConvertToVodoz2Helper::ExtractPingParameters(const uint8_t* Message)
{
    const uint8_t* p = Message + VODOZ2_PAYLOAD;
    const uint8_t index = p[P::PCI.m_Offset];
    if (index > 1)
    {
        return;
    }
    const size_t block = index == 0 ? G::BLOCK_0_OFFSET : G::BLOCK_1_OFFSET;
    // 1. Band of the block's element (block 0 uses element 1's frequency).
    const uint32_t f = m_ElementFrequency[index == 0 ? 1 : 0] / 10u;
    // Element frequencies count tenths of a kilohertz. A value of 2000 gives f = 200, a centre of
    // 200000 Hz and a half width of 10000, so the limits are 190000 and 210000. The manual
    // position is a percentage of that band: 0 gives the lower limit, 50 the centre and 100 the
    // upper limit.
    const uint32_t centre = f * 1000u;
    const uint32_t half = static_cast<uint32_t>(centre * 0.05);
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::UPPER_LIMIT), centre + half);
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::LOWER_LIMIT), centre - half);
    const uint32_t working =
        centre - half + static_cast<uint32_t>(p[P::MANUAL_FREQ.m_Offset] * 0.01 * 2.0 * half);
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::WORKING_FREQUENCY), working);
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::FREQUENCY), static_cast<uint16_t>(f));
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::FREQUENCY_27), f);
    // 2. Frequency of the element selected.
    const uint8_t element = p[P::AUTO_FREQ.m_Offset] == 1 ? m_ResultsElement : p[P::XDCR_E.m_Offset];
    // With automatic frequency the element comes from the last ping results, otherwise from the
    // parameters. An element other than 0 and 1 gives 0, which the tests below count as a low
    // frequency.
    const uint32_t selected = element < 2 ? m_ElementFrequency[element] : 0;
    // 3. Dual-frequency state.
    const uint8_t enabled = p[P::CONFIG_ENABLED.m_Offset];
    // The state is 0 for a single frequency of 100 kHz or more (1000 tenths), 1 for a single lower
    // one and 2 when both ping indexes are enabled. A low frequency on index 0 alone is shown in
    // block 1: with 500 selected, block 0 is marked off, and the next index 1 message with enabled
    // 0 turns block 1 on.
    uint8_t& dual = m_Image[G::DUAL_FREQUENCY.m_Offset];
    m_Image[block + B::ENABLED.m_Offset] = enabled;
    if (index == 0)
    {
        if (enabled == 1)
        {
            dual = selected < 1000 ? 1 : 0;
            if (dual == 1)
            {
                m_Image[block + B::ENABLED.m_Offset] = 0;
            }
        }
    }
    else if (enabled == 1)
    {
        dual = m_Payload39[0] == 1 ? 2 : selected < 1000 ? 1 : 0;
    }
    else if (dual == 1)
    {
        m_Image[block + B::ENABLED.m_Offset] = 1;
    }
    // Keeps the value as received, not the enabled byte that may have been altered above. Index 1
    // reads it to recognise dual operation, and FillPingHeader to decide whether index 1's range
    // counts.
    m_Payload39[index] = enabled;
    // 4. Both blocks alike.
    static const uint8_t FREQUENCY_MODES[2][2] = {{2, 3}, {0, 1}};
    m_Image[block + B::COLOUR_GAIN_MODE.m_Offset] = p[P::AUTO_COLOUR_GAIN.m_Offset];
    // Gain runs the other way in Vodoz2: a Ruved4 value of 200 is stored as 55. The plain gain
    // below is turned round alike.
    m_Image[block + B::COLOUR_GAIN.m_Offset] = static_cast<uint8_t>(255 - p[P::MANUAL_COLOUR_GAIN.m_Offset]);
    m_Image[block + B::GAIN_MODE.m_Offset] = p[P::AUTO_GAIN.m_Offset];
    m_Image[block + B::GAIN.m_Offset] = static_cast<uint8_t>(255 - p[P::MANUAL_GAIN.m_Offset]);
    m_Image[block + B::FLAG_76.m_Offset] = p[P::AUTO_CLUTTER.m_Offset];
    m_Image[block + B::BYTE_77.m_Offset] = p[P::MANUAL_CLUTTER.m_Offset];
    m_Image[block + B::BURST_MODE.m_Offset] = p[P::AUTO_BURST.m_Offset];
    ByteOrder::Put(m_Image, G::SIZE, G::InBlock(block, B::BURST), p[P::MANUAL_BURST.m_Offset]);
    const uint8_t autoFrequency = p[P::AUTO_FREQ.m_Offset];
    // The mode combines the enabled flag as received with the automatic flag: enabled gives 0 or
    // 1, disabled gives 2 or 3. The test keeps the table index in range, and other values give 2.
    m_Image[block + B::FREQUENCY_MODE.m_Offset] =
        enabled < 2 && autoFrequency < 2 ? FREQUENCY_MODES[enabled][autoFrequency] : 2;
    // 5. General part from ping index 0.
    if (index == 0)
    {
        m_Image[G::AUTO_FREQUENCY.m_Offset] = autoFrequency;
        m_Image[G::AUTO_RANGE.m_Offset] = p[P::AUTO_RANGE.m_Offset];
        ByteOrder::Put(m_Image, G::SIZE, G::WORD47_LOW, static_cast<uint16_t>(U32(p, P::WORD47.m_Offset)));
        m_Image[G::PING_BYTE_68.m_Offset] = p[P::AUTO_INTERFERENCE.m_Offset];
        m_Image[G::PING_BYTE_69.m_Offset] = p[P::MANUAL_INTERFERENCE.m_Offset];
        m_Image[G::BOOST_MODE.m_Offset] = p[P::AUTO_BOOST.m_Offset];
        ByteOrder::Put(m_Image, G::SIZE, G::BOOST_LEVEL, p[P::MANUAL_BOOST.m_Offset]);
        // Only a manual range sets the row here. In automatic mode FillPingHeader sets it from the
        // working range index, and writing it here as well would overwrite that choice.
        if (p[P::AUTO_RANGE.m_Offset] == 0)
        {
            const int32_t depth = ByteOrder::Detail::ToSigned32(U32(p, P::RANGE_DEPTH.m_Offset));
            ByteOrder::Put(m_Image, G::SIZE, G::RANGE_ROW,
                           Vodoz2::RangeScale::FirstRowAtLeast(depth, m_Image[G::DEPTH_UNIT.m_Offset],
                                                               RANGE_ROW_NONE_FOUND));
        }
    }
    m_PingIndexSeen[index] = true;
}

// Sets one relayed setting in the image by its sub-command. The change is made in m_Image and not
// just in the output, so later rebuilds from Ruved4 messages keep it. Unlike UpdateGlobalConfig,
// this does not wait for the other message kinds.
int CConvertToVodoz2Helper::ApplyGlobalConfigUpdate(const Buffer_Bytes_T* Input, Buffer_Bytes_T* Output)
{
    namespace U = Vodoz2::GlobalConfigUpdate;
    if (!Vodoz2::LongEnough(m_Factory, Input, U::SIZE, "CConvertToVodoz2Helper::ApplyGlobalConfigUpdate"))
    {
        return 0;
    }
    const uint32_t sub = U32(Input->data(), U::SUB_COMMAND.m_Offset);
    const uint32_t value = U32(Input->data(), U::VALUE.m_Offset);
    const G::RelayedSetting_T* setting = G::FindRelayedSetting(sub);
    if (setting == nullptr)
    {
        return 0;
    }
    if (setting->m_Width == 1)
    {
        // The setting's width decides how much of the 32-bit value is kept: a width of 1 takes the
        // low byte, so 258 would be stored as 2, and any other width takes the low 16 bits.
        ByteOrder::PutU8(m_Image, G::SIZE, setting->m_Offset, static_cast<uint8_t>(value));
    }
    else
    {
        ByteOrder::PutU16LE(m_Image, G::SIZE, setting->m_Offset, static_cast<uint16_t>(value));
    }
    return BuildGlobalConfig(Output);
}

void CConvertToVodoz2Helper::StoreSupportedTransducers(const Buffer_Bytes_T* Input)
{
    if (!Vodoz2::LongEnough(m_Factory, Input, SUPPORTED_TRANSDUCERS_OFFSET + SUPPORTED_TRANSDUCERS_SIZE,
                    "CConvertToVodoz2Helper::StoreSupportedTransducers"))
    {
        return;
    }
    std::memcpy(m_SupportedTransducers, Input->data() + SUPPORTED_TRANSDUCERS_OFFSET, SUPPORTED_TRANSDUCERS_SIZE);
    m_SupportedTransducersSeen = true;
}

// Keeps the parts of the results that the next ping header needs. The embedded ping parameters
// have the usual layout but no message header in front, so P offsets apply to the copy directly.
void CConvertToVodoz2Helper::StorePingResults(const Buffer_Bytes_T* Input)
{
    if (!Vodoz2::LongEnough(m_Factory, Input, PING_RESULTS_NEEDED, "CConvertToVodoz2Helper::StorePingResults"))
    {
        return;
    }
    const uint8_t* M = Input->data();
    m_ResultsByte16 = M[16];
    std::memcpy(m_ResultsPingParameters, M + 17, RUVED4_PING_PARAMETERS_SIZE);
    m_ResultsElement = M[95];
    m_ResultsByte103 = M[103];
    m_ResultsRange_cm = U32(M, 108);
}

uint16_t CConvertToVodoz2Helper::WorkingRangeIndex(uint8_t PingIndex, const char* FailureText)
{
    // The remainder keeps the array access in range, as the ping index comes from a received byte.
    CDatabaseLocalRangeIndexRecord& record = *m_RangeIndex[PingIndex % PING_INDEX_COUNT];
    const KoraEventCode_T result = CRecordLockWait::Moment([&record]() { return record.readDB(); });
    // Read at every ping: a failure is said once a spell of each index.
    static const char* const FUNCTION_EXTRACT = "CConvertToVodoz2Helper::ExtractPingParamsIntoGlobalConfig";
    NoteOutcome(m_Factory, std::string(FUNCTION_EXTRACT) + " " + FailureText + " " + std::to_string(PingIndex),
                EVENT_LEVEL_INFORMATION, result, FUNCTION_EXTRACT, FailureText);
    // After a failed read this is whatever index the record object still holds, which is why the
    // range test follows the failure path too.
    const uint16_t index = record.GetRangeIndex();
    return index >= Vodoz2::RangeScale::ROW_COUNT ? RANGE_INDEX_FALLBACK : index;
}

bool CConvertToVodoz2Helper::StartPing(const uint8_t* M, size_t Size)
{
    (void)Size;
    const uint32_t samples = U32(M, 24);
    // Rounds up, with the ping header counted as if it were samples, because it takes up the start
    // of the first piece's data area. The 64-bit sum cannot wrap for a sample count near the
    // 32-bit limit.
    const uint64_t pieces = (static_cast<uint64_t>(samples) + D::PING_HEADER_SIZE + D::DATA_AREA_SIZE - 1) /
                            D::DATA_AREA_SIZE;
    // The same settings at every ping: a refusal is said once a spell.
    static const char* const FUNCTION_CONSTRUCT = "CConvertToVodoz2Helper::ConstructVodoz2PingDataMessage";
    if (pieces > D::MAX_PIECES)
    {
        char reason[96];
        std::snprintf(reason, sizeof(reason), "Ping of %lu samples needs more than %u pieces, refused",
                      static_cast<unsigned long>(samples), D::MAX_PIECES);
        NoteFailure(m_Factory, std::string(FUNCTION_CONSTRUCT) + " pieces", EVENT_LEVEL_WARNING,
                    RECORD_MESSAGE_REFUSED, FUNCTION_CONSTRUCT, reason);
        // Leaves no active ping, so the remaining messages of the refused one are dropped by
        // ConstructVodoz2PingDataMessage.
        m_Ping = PingState_T();
        return false;
    }
    NoteSuccess(m_Factory, FUNCTION_CONSTRUCT, "pieces");
    // Counts accepted pings only; a refused one leaves no gap in the numbers sent.
    ++m_PingCounter;
    // Starting again discards an earlier ping that never finished; its collected samples are not
    // sent.
    m_Ping = PingState_T();
    m_Ping.m_Active = true;
    m_Ping.m_Samples = samples;
    m_Ping.m_PieceCount = static_cast<unsigned>(pieces);
    m_Ping.m_WritePosition = D::PING_HEADER_SIZE;
    m_Ping.m_Byte33 = M[33];
    // Cleared before the header is filled, so header bytes that FillPingHeader does not set go out
    // as 0.
    std::memset(m_Piece, 0, sizeof(m_Piece));
    FillPingHeader(m_Piece + D::PIECE_HEADER_SIZE, samples);
    return true;
}

// Works out the figures that tie samples to depth. A range of 3048 cm is 100 ft; with 2000 samples
// that makes 20000 samples per 1000 ft. A bottom at 1524 cm with no offset is 500 tenths of a
// foot, so its sample is 500 x 20000 / 10000 = 1000, halfway through the ping.
void CConvertToVodoz2Helper::FillPingHeader(uint8_t* H, uint32_t Samples)
{
    namespace PH = D::Header;
    const size_t size = D::PING_HEADER_SIZE;
    const int32_t r10 = ToI32(0.5 + m_ResultsRange_cm * CM_TO_TENTH_FT);
    const int32_t rangeFt = static_cast<int32_t>(r10 * 0.1);
    // The quotient in floating point, cut to a whole number at the end: a
    // whole-number quotient is 0 whenever the range in feet exceeds the
    // samples. Under one foot of range there is no sample density to give.
    const uint32_t perThousandFt = rangeFt > 0 ? ToU32(static_cast<double>(Samples) / rangeFt * 1000.0) : 0u;

    // Read at every ping, while the ping task rewrites it: a lock met for a
    // moment is waited out rather than the last ping's bottom sent again; a
    // failure is said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_INFORMATION,
                CRecordLockWait::Moment([this]() { return m_MasterBottom.readDB(); }),
                "CConvertToVodoz2Helper::ConstructVodoz2PingDataMessage",
                "Failed to read Master Bottom record, ignoring & continuing with previous MBR.");
    const uint8_t state = m_MasterBottom.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE);
    const int32_t depth = m_MasterBottom.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH);
    uint32_t depth10 = 0;
    // Without a depth the bottom is placed at the ping's last sample and the depth is sent as 0.
    uint32_t bottomSample = Samples > 0 ? Samples - 1 : 0;
    if (depth != NO_DEPTH)
    {
        const int32_t d10 = ToI32(0.5 + (static_cast<double>(depth) - m_DepthOffset_cm) * CM_TO_TENTH_FT);
        depth10 = d10 > 0 ? static_cast<uint32_t>(d10) : 0u;
        // The divisor 10000 joins the two scales, tenths of a foot and samples per 1000 ft. The
        // product is formed in 64 bits, as it can exceed 32.
        bottomSample = ToU32(static_cast<uint64_t>(depth10) * perThousandFt / 10000u);
        const uint8_t pingIndex = m_ResultsPingParameters[P::PCI.m_Offset];
        // The row follows the working range only when the pinged parameters and the present
        // configuration are both automatic, so a ping made before a switch to manual cannot
        // overwrite the row chosen by hand.
        if (m_ResultsPingParameters[P::AUTO_RANGE.m_Offset] == 1 && m_Image[G::AUTO_RANGE.m_Offset] == 1)
        {
            uint16_t row = WorkingRangeIndex(
                pingIndex, "Failed to read local Range Index, ignoring & continuing with previous Range Index.");
            if (pingIndex == 0 && m_Payload39[1] != 0)
            {
                const uint16_t other = WorkingRangeIndex(
                    1, "Failed to read local Range Index for ping-1, ignoring & continuing with previous Range Index.");
                // One row serves both ping indexes, so the larger wins: rows 5 and 8 give 8. It
                // changes the image only and goes out with the next configuration built.
                row = other > row ? other : row;
            }
            ByteOrder::Put(m_Image, G::SIZE, G::RANGE_ROW, row);
        }
    }
    const uint8_t* rp = m_ResultsPingParameters;
    const uint8_t element = rp[P::AUTO_FREQ.m_Offset] == 1 ? m_ResultsElement : rp[P::XDCR_E.m_Offset];
    const uint16_t frequency = element < 2 ? static_cast<uint16_t>(m_ElementFrequency[element] / 10u) : 0;
    const int32_t word47 = ByteOrder::Detail::ToSigned32(U32(rp, P::WORD47.m_Offset));
    const int32_t w10 = ToI32(0.5 + word47 * CM_TO_TENTH_FT);
    const uint32_t word47Sample = w10 > 0 ? ToU32(static_cast<uint64_t>(w10) * perThousandFt / 10000u) : 0u;

    ByteOrder::Put(H, size, PH::FREQUENCY, frequency);
    ByteOrder::Put(H, size, PH::BOTTOM_STATE, D::BottomState(state));
    ByteOrder::Put(H, size, PH::BOTTOM_DEPTH, depth10);
    ByteOrder::Put(H, size, PH::RANGE_FT, ToU16(rangeFt));
    ByteOrder::Put(H, size, PH::WATER_TEMPERATURE, U16(m_Image, G::WATER_TEMPERATURE.m_Offset));
    ByteOrder::Put(H, size, PH::SAMPLES_PER_1000_FT, perThousandFt);
    ByteOrder::Put(H, size, PH::SAMPLE_COUNT, Samples);
    ByteOrder::Put(H, size, PH::PING_COUNTER, m_PingCounter);
    ByteOrder::Put(H, size, PH::SERIAL_NUMBER, m_SerialNumber);
    ByteOrder::Put(H, size, PH::BOTTOM_DEPTH_2, depth10);
    ByteOrder::Put(H, size, PH::RESULTS_BYTE_103, static_cast<uint32_t>(m_ResultsByte103));
    ByteOrder::Put(H, size, PH::RESULTS_DEPTH_SAMPLE, word47Sample);
    ByteOrder::Put(H, size, PH::BOTTOM_SAMPLE, bottomSample);
}

// Completes the piece header, sends the datagram and moves the counters on to the next piece.
// PingEnded closes a ping that delivered fewer samples than announced, so LAST can be set before
// NUMBER reaches COUNT.
void CConvertToVodoz2Helper::SendPiece(IOSSNetwork* Socket, IP_Port_T Port, IP_Address_str_T Address,
                                       bool PingEnded)
{
    namespace PC = D::Piece;
    const size_t size = D::DATAGRAM_SIZE;
    const bool last = PingEnded || m_Ping.m_PieceNumber + 1 >= m_Ping.m_PieceCount;
    ByteOrder::Put(m_Piece, size, Vodoz2::MESSAGE_ID, Vodoz2::MSG_ID_PING_DATA);
    ByteOrder::Put(m_Piece, size, PC::ZERO_4, 0);
    ByteOrder::Put(m_Piece, size, PC::RUVED4_BYTE_33, m_Ping.m_Byte33);
    ByteOrder::Put(m_Piece, size, PC::NUMBER, static_cast<uint8_t>(m_Ping.m_PieceNumber));
    ByteOrder::Put(m_Piece, size, PC::COUNT, static_cast<uint8_t>(m_Ping.m_PieceCount));
    // Datagrams have a fixed size, so this length tells how much of the data area is in use. In
    // the first piece it includes the ping header.
    ByteOrder::Put(m_Piece, size, PC::DATA_LENGTH, static_cast<uint16_t>(m_Ping.m_WritePosition));
    ByteOrder::Put(m_Piece, size, PC::ZERO_10, 0);
    ByteOrder::Put(m_Piece, size, PC::LAST, last ? 1 : 0);
    ByteOrder::Put(m_Piece, size, PC::SAMPLES_BEFORE, m_Ping.m_SamplesBefore);
    // Without a socket nothing is sent, but the counters below still advance, so the ping runs to
    // its end.
    if (Socket != nullptr)
    {
        Buffer_Bytes_T buffer(m_Piece, size);
        Socket->Send(&buffer, Address, Port);
    }
    // SAMPLES_BEFORE counts samples alone, so the header's share of the first piece is taken off.
    // The sum is updated after the field was written, as it has to describe the pieces before this
    // one.
    const size_t samplesInPiece =
        m_Ping.m_WritePosition - (m_Ping.m_PieceNumber == 0 ? D::PING_HEADER_SIZE : 0);
    m_Ping.m_SamplesBefore += static_cast<uint32_t>(samplesInPiece);
    ++m_Ping.m_PieceNumber;
    m_Ping.m_WritePosition = 0;
    if (last)
    {
        m_Ping.m_Active = false;
    }
}

// Adds one Ruved4 message to the current ping and sends each piece as it fills. Message and piece
// boundaries are independent: a message may fill several pieces, and a piece may gather several
// messages.
void CConvertToVodoz2Helper::ConstructVodoz2PingDataMessage(const Buffer_Bytes_T* Input, IOSSNetwork* Socket,
                                                            IP_Port_T Port, IP_Address_str_T Address)
{
    if (!Vodoz2::LongEnough(m_Factory, Input, PING_DATA_SAMPLES_OFFSET,
                            "CConvertToVodoz2Helper::ConstructVodoz2PingDataMessage"))
    {
        return;
    }
    const uint8_t* M = Input->data();
    const uint8_t messageIndex = M[34];
    const uint8_t messageCount = M[35];
    if (messageIndex == 0 && !StartPing(M, Input->size()))
    {
        return;
    }
    if (!m_Ping.m_Active)
    {
        return;  // the rest of a ping whose start was refused or missed
    }
    // Only bytes this datagram holds, never more than a Ruved4 message
    // carries or than the ping has left.
    size_t available = Input->size() - PING_DATA_SAMPLES_OFFSET;
    if (available > PING_DATA_MAX_SAMPLES)
    {
        available = PING_DATA_MAX_SAMPLES;
    }
    // Never wraps, because each copy is limited to what is left and the copied count therefore
    // cannot pass the ping's total.
    const uint32_t left = m_Ping.m_Samples - m_Ping.m_SamplesCopied;
    if (available > left)
    {
        available = left;
    }
    const uint8_t* samples = M + PING_DATA_SAMPLES_OFFSET;
    // SendPiece clears the active flag after the last piece, which also ends this loop.
    while (available > 0 && m_Ping.m_Active)
    {
        size_t room = D::DATA_AREA_SIZE - m_Ping.m_WritePosition;
        const size_t n = available < room ? available : room;
        std::memcpy(m_Piece + D::PIECE_HEADER_SIZE + m_Ping.m_WritePosition, samples, n);
        m_Ping.m_WritePosition += n;
        m_Ping.m_SamplesCopied += static_cast<uint32_t>(n);
        samples += n;
        available -= n;
        if (m_Ping.m_WritePosition == D::DATA_AREA_SIZE)
        {
            SendPiece(Socket, Port, Address, false);
        }
    }
    // A ping ends when all its samples are in, or with its last message even if samples are
    // lacking. A message count of 0 is taken as a ping of one message.
    const bool pingComplete =
        m_Ping.m_SamplesCopied >= m_Ping.m_Samples || messageCount == 0 || messageIndex + 1 >= messageCount;
    // A ping that exactly filled its last piece was already closed in the loop, so no empty piece
    // follows. A ping of no samples still gets here with its header waiting, and sends that alone.
    if (m_Ping.m_Active && pingComplete && m_Ping.m_WritePosition > 0)
    {
        // The last piece: what it holds is all the ping has.
        SendPiece(Socket, Port, Address, true);
    }
    if (pingComplete)
    {
        m_Ping.m_Active = false;
    }
}
