/*
 * Holds one raw transducer ID block and answers from it: frequency, power, beam angles, channels,
 * impedance and validity. The block comes from the record file, a numbered library file, or the
 * data of one or two chips. The load, select, clear and set methods replace it and then call
 * UpdateGraphs, which decodes the impedance bytes into two static graphs shared by every instance.
 * Impedance, range and broadband answers use those graphs, while the simpler ones read the block's
 * bytes directly. Library selections also write the record; clearing it or setting chip data
 * changes memory alone.
 */
#include "DatabaseTransducerIdMessage.h"

#include "DatabaseSupportedTransducersMessage.h"
#include "EventCodes.h"
#include "FileRefusal.h"
#include "IOSSFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>

using namespace TransducerIdLayout;

namespace
{

constexpr const char* SUPPORTED_TRANSDUCER_DIR_VARIABLE = "SUPPORTED_TRANSDUCER_DIR";
constexpr const char* DEPTH_PREFIX_VARIABLE = "TRANSDUCER_ID_FILE_PREFIX";
constexpr const char* SPEED_PREFIX_VARIABLE = "SPEED_TRANSDUCER_ID_FILE_PREFIX";

constexpr const char* SELECT_FUNCTION = "CDatabaseTransducerIdMessage::SelectTransducerFile";
constexpr const char* COPY_FUNCTION =
    "CDatabaseTransducerIdMessage::SelectTransducerFile Copying Legacy TransducerID (Users selection)";
constexpr const char* BUILD_GRAPHS_FUNCTION = "CDatabaseTransducerIdMessage::BuildGraphs()";
constexpr const char* IS_VALID_FUNCTION = "CDatabaseTransducerIdMessage::IsValid()";
constexpr const char* SET_DATA_FUNCTION = "CDatabaseTransducerIdMessage::SetTransducerIdData";

// GetPower applies this cap: a power byte of 50 (50 * 20 = 1000 W) is the largest that passes
// unchanged on the VX370.
constexpr uint32_t VX370_POWER_LIMIT_W = 1000;
constexpr unsigned SPEED_LIBRARY_FILE_LIMIT = 253;  // speed selections 253 and up have no library file

// Record variants up to this value describe single-channel transducers.
constexpr uint16_t SINGLE_CHANNEL_RECORD_VARIANT_MAX = 6;
// Marks a block merged from two chips. It lies above SINGLE_CHANNEL_RECORD_VARIANT_MAX, so the
// variant alone does not make GetElementChannel treat the merged block as single-channel.
constexpr uint16_t COMBINED_RECORD_VARIANT = 32;

bool ValidElement(int Element)
{
    return Element == 0 || Element == 1;
}

// A space ends a name as well as NUL does, so a name with a space inside is cut there.
bool IsNameEnd(uint8_t Byte)
{
    return Byte == '\0' || Byte == ' ';
}

// A library file name must stay a plain name inside the library directory.
bool PlainFileName(const std::string& Name)
{
    // The prefix can come from the environment, so the finished name is tested: "../x5.bin" is
    // refused, while "5.bin" from an empty prefix passes.
    return !Name.empty() && Name.find('/') == std::string::npos && Name.find("..") == std::string::npos;
}

}

const char* const CDatabaseTransducerIdMessage::CLASS_NAME = "CDatabaseTransducerIdMessage";
const char* const CDatabaseTransducerIdMessage::FILE_NAME = "TransducerId.bin";
const char* const CDatabaseTransducerIdMessage::TEST_TRANSDUCER_FILE_PREFIX = "TestTransducerId";

// Raw block: no header to check; a missing file is written from the block
// as it stands.
const RecordDescription_T CDatabaseTransducerIdMessage::DESCRIPTION = {
    CLASS_NAME,
    0,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_HAS_NO_HEADER,
    RECORD_MISSING_WRITE_IMAGE,
    true,
};

// One pair of graphs serves the whole process. An instance's impedance answers therefore describe
// the block of whichever instance last ran UpdateGraphs, which need not be its own.
ImpedanceGraph_T CDatabaseTransducerIdMessage::s_ImpedanceGraphA = {};
ImpedanceGraph_T CDatabaseTransducerIdMessage::s_ImpedanceGraphB = {};

// The order of steps matters: the block is read first, then the product type picks the frequency
// multiplier, and the graphs are decoded last because they need both. Without a factory the type
// stays unknown, the multiplier 10 and both prefixes empty.
CDatabaseTransducerIdMessage::CDatabaseTransducerIdMessage(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { std::memset(m_Record.Image(), 0, MESSAGE_SIZE); }),
      m_TemperatureA(DEFAULT_TEMPERATURE),
      m_TemperatureB(DEFAULT_TEMPERATURE),
      m_Selection(TRANSDUCER_SELECTION_NONE),
      m_ProductType(PRODUCT_TYPE_UNKNOWN),
      m_FrequencyMultiplier(10),
      m_DepthFilePrefix(),
      m_SpeedFilePrefix()
{
    m_Record.ReadOrCreate();

    if (m_Factory != nullptr)
    {
        m_ProductType = SounderInfo::GetSounderType(m_Factory);
        const char* depth = m_Factory->GetEnv(DEPTH_PREFIX_VARIABLE);
        const char* speed = m_Factory->GetEnv(SPEED_PREFIX_VARIABLE);
        m_DepthFilePrefix = depth != nullptr ? depth : "";
        m_SpeedFilePrefix = speed != nullptr ? speed : "";
    }
    // Frequency bytes are in 2 kHz steps on the older products, 1 kHz otherwise.
    if (m_ProductType >= PRODUCT_TYPE_LUMEKO && m_ProductType <= PRODUCT_TYPE_VX200)
    {
        // Results are in 0.1 kHz: a byte of 100 becomes 2000 (200 kHz) here and 1000 (100 kHz)
        // with the multiplier of 10. The range test relies on the enum order from
        // PRODUCT_TYPE_LUMEKO to PRODUCT_TYPE_VX200.
        m_FrequencyMultiplier = 20;
    }
    UpdateGraphs();
}

void CDatabaseTransducerIdMessage::Log(int Level, int Code, const char* Function, const char* Reason)
{
    if (m_Factory != nullptr)
    {
        m_Factory->SendEvent(Level, Code, Function, Reason);
    }
}

// ---- library ----

KoraEventCode_T CDatabaseTransducerIdMessage::ReadLibraryFile(const char* Prefix, int Number,
                                                              std::vector<uint8_t>& Block)
{
    // A missing directory setting, or a name CheckForFile does not find, returns OSS_FILE_FAILURE
    // without an event from this method. Block is filled only on success, so callers can pass the
    // result on with their image untouched.
    const char* directory = m_Factory != nullptr ? m_Factory->GetEnv(SUPPORTED_TRANSDUCER_DIR_VARIABLE) : nullptr;
    if (directory == nullptr)
    {
        return OSS_FILE_FAILURE;
    }
    // Prefix "P" and number 12 give "P12.bin"; the number is not padded.
    const std::string name = std::string(Prefix != nullptr ? Prefix : "") + std::to_string(Number) + ".bin";
    if (!PlainFileName(name))
    {
        char reason[160];
        // The name is cut at 100 characters so that the message fits the 160-byte buffer.
        std::snprintf(reason, sizeof(reason), "refusing library file name %.100s", name.c_str());
        Log(EVENT_LEVEL_ERROR, OSS_FILE_FAILURE, SELECT_FUNCTION, reason);
        return OSS_FILE_FAILURE;
    }
    const std::string directoryText = std::string(directory) + "/";
    if (!m_Factory->CheckForFile(directoryText.c_str(), name.c_str()))
    {
        return OSS_FILE_FAILURE;
    }
    const std::string source = directoryText + name;

    // Only the library's regular files are transducer blocks: what took a
    // name since the listing looked is refused, never followed or waited on.
    std::unique_ptr<IOSSFile> file(
        m_Factory->CreateFile(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY, 0));
    // Two kinds of failure meet here: no file object at all, which gets a code of its own, and an
    // object that carries the error from opening.
    if (!file || file->GetErrorCode() != 0)
    {
        const KoraEventCode_T code = file ? file->GetErrorCode() : FAILED_TO_CREATE_FILE_POINTER;
        // The plain information event is sent only when ReportFileRefusal returns false, so a
        // refusal it has dealt with is not logged twice.
        if (!ReportFileRefusal(*m_Factory, SELECT_FUNCTION, "", "Library file", FileIO::KIND_REGULAR, code,
                               source.c_str()))
        {
            Log(EVENT_LEVEL_INFORMATION, code, COPY_FUNCTION, source.c_str());
        }
        return code;
    }

    // One byte more than a block, so that a longer file is seen as well.
    uint8_t data[MESSAGE_SIZE + 1];
    size_t total = 0;
    // A read may deliver less than was asked for, so each pass offers the room that is left and
    // adds what arrived. A read of zero bytes marks the end of the file.
    while (total < sizeof(data))
    {
        Buffer_Bytes_T buffer(data + total, sizeof(data) - total);
        if (!file->Read(&buffer))
        {
            Log(EVENT_LEVEL_INFORMATION, file->GetErrorCode(), COPY_FUNCTION, source.c_str());
            return FAILED_TO_READ_FILE_CONTENTS;
        }
        if (buffer.size() == 0)
        {
            break;
        }
        total += buffer.size();
    }
    // Both directions fail: a short file ends early, and a longer one fills the extra byte, making
    // total MESSAGE_SIZE + 1.
    if (total != MESSAGE_SIZE)
    {
        Log(EVENT_LEVEL_INFORMATION, FAILED_TO_READ_FILE_CONTENTS, SELECT_FUNCTION, "Reading Legacy TransducerID (Users selection");
        return FAILED_TO_READ_FILE_CONTENTS;
    }
    Block.assign(data, data + MESSAGE_SIZE);
    return 0;
}

// Changes memory only: neither the record file nor m_Selection follows. SelectTransducerFile is
// the variant that also writes the record.
KoraEventCode_T CDatabaseTransducerIdMessage::LoadTransducerFile(const char* Prefix, int Number)
{
    std::vector<uint8_t> block;
    KoraEventCode_T result = ReadLibraryFile(Prefix, Number, block);
    if (result != 0)
    {
        return result;
    }
    std::memcpy(m_Record.Image(), block.data(), MESSAGE_SIZE);
    UpdateGraphs();
    return 0;
}

// Either the image, the record file and the graphs all take the new block, or the image goes back
// to the old one. m_Selection is left to the callers, since the same number means different things
// for depth, test and speed files.
KoraEventCode_T CDatabaseTransducerIdMessage::SelectTransducerFile(const char* Prefix, int Number)
{
    std::vector<uint8_t> block;
    KoraEventCode_T result = ReadLibraryFile(Prefix, Number, block);
    if (result != 0)
    {
        return result;
    }
    // Taken before the overwrite because writeDB works from the image, which must already hold the
    // new block when it is called.
    const std::vector<uint8_t> previous(m_Record.Image(), m_Record.Image() + MESSAGE_SIZE);
    std::memcpy(m_Record.Image(), block.data(), MESSAGE_SIZE);
    result = m_Record.writeDB();
    if (result != 0)
    {
        std::memcpy(m_Record.Image(), previous.data(), MESSAGE_SIZE);
        Log(EVENT_LEVEL_ERROR, result, SELECT_FUNCTION, "failed to write to DB");
        return result;
    }
    // Rebuilt only after a successful write. On the failure path above the graphs were never
    // touched, so they need no restoring.
    UpdateGraphs();
    return 0;
}

// Zeroes the image and, through UpdateGraphs, both graphs. The file keeps its old block until
// someone writes the record.
void CDatabaseTransducerIdMessage::ClearRecord()
{
    std::memset(m_Record.Image(), 0, MESSAGE_SIZE);
    UpdateGraphs();
}

// Auto keeps the current block and only notes the selection, none clears the block, and any other
// number loads a depth library file. After a failed load the selection reads none, although the
// block is still the previous one.
KoraEventCode_T CDatabaseTransducerIdMessage::SelectLegacyTransducer(int Selection)
{
    if (Selection == TRANSDUCER_SELECTION_AUTO)
    {
        m_Selection = TRANSDUCER_SELECTION_AUTO;
        return 0;
    }
    if (Selection == TRANSDUCER_SELECTION_NONE)
    {
        ClearRecord();
        m_Selection = TRANSDUCER_SELECTION_NONE;
        return 0;
    }
    const KoraEventCode_T result = SelectTransducerFile(m_DepthFilePrefix.c_str(), Selection);
    m_Selection = result == 0 ? static_cast<uint8_t>(Selection & 0xFF) : TRANSDUCER_SELECTION_NONE;
    return result;
}

// Auto and none mean the same as for depth transducers and are passed on. Other numbers use the
// test prefix, and a failure sets the selection to none.
KoraEventCode_T CDatabaseTransducerIdMessage::SelectTestTransducer(int Number)
{
    if (Number == TRANSDUCER_SELECTION_AUTO || Number == TRANSDUCER_SELECTION_NONE)
    {
        return SelectLegacyTransducer(Number);
    }
    const KoraEventCode_T result = SelectTransducerFile(TEST_TRANSDUCER_FILE_PREFIX, Number);
    if (result != 0)
    {
        m_Selection = TRANSDUCER_SELECTION_NONE;
        return result;
    }
    // Test selections follow the depth selections: index among the
    // transducers that have a transmit power.
    m_Selection = static_cast<uint8_t>(
        (static_cast<unsigned>(Number) + CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers()) & 0xFF);
    return 0;
}

KoraEventCode_T CDatabaseTransducerIdMessage::SelectSpeedTransducer(unsigned Number)
{
    if (Number >= SPEED_LIBRARY_FILE_LIMIT)
    {
        // Reports success without touching the block. Number 252 is the last one that is looked up
        // in the library.
        return 0;
    }
    return SelectTransducerFile(m_SpeedFilePrefix.c_str(), static_cast<int>(Number));
}

// The block is not read again. Rebuilding the graphs matters because another instance may have
// filled the shared pair from its own block since.
void CDatabaseTransducerIdMessage::UseFittedTransducer()
{
    UpdateGraphs();
    m_Selection = TRANSDUCER_SELECTION_AUTO;
}

// ---- block ----

KoraEventCode_T CDatabaseTransducerIdMessage::SetTransducerIdData(const std::vector<uint8_t>& Data)
{
    // Longer data is accepted and the excess ignored; shorter data leaves block, graphs and
    // selection as they were.
    if (Data.size() < MESSAGE_SIZE)
    {
        Log(EVENT_LEVEL_ERROR, NO_TRANSDUCER_ID_DATA, SET_DATA_FUNCTION, "TransducerId data too short");
        return NO_TRANSDUCER_ID_DATA;
    }
    std::memcpy(m_Record.Image(), Data.data(), MESSAGE_SIZE);
    UpdateGraphs();
    m_Selection = TRANSDUCER_SELECTION_AUTO;
    return 0;
}

KoraEventCode_T CDatabaseTransducerIdMessage::SetTransducerIdData(const std::vector<uint8_t>& First,
                                                                  const std::vector<uint8_t>& Second)
{
    // A second block of any other size, an empty one included, counts as no second chip, and First
    // is used alone.
    if (Second.size() != MESSAGE_SIZE)
    {
        return SetTransducerIdData(First);
    }
    const KoraEventCode_T result = CombineTransducerIds(First, Second);
    if (result != 0)
    {
        return result;
    }
    UpdateGraphs();
    m_Selection = TRANSDUCER_SELECTION_AUTO;
    return 0;
}

// Merges in the image only; the caller rebuilds the graphs and sets the selection. Both sizes are
// checked before the first copy, so a failure changes nothing.
KoraEventCode_T CDatabaseTransducerIdMessage::CombineTransducerIds(const std::vector<uint8_t>& First,
                                                                   const std::vector<uint8_t>& Second)
{
    if (First.size() < MESSAGE_SIZE || Second.size() < MESSAGE_SIZE)
    {
        Log(EVENT_LEVEL_ERROR, NO_TRANSDUCER_ID_DATA, SET_DATA_FUNCTION, "TransducerId data too short");
        return NO_TRANSDUCER_ID_DATA;
    }
    uint8_t* image = m_Record.Image();
    std::memcpy(image, First.data(), MESSAGE_SIZE);
    // The second chip's element A becomes element B, with its graphs.
    std::memcpy(image + ELEMENT_B, Second.data() + ELEMENT_A, ELEMENT_BLOCK_SIZE);
    // GRAPH_20C is an offset from the element's start, whereas the graph data at GRAPH_A_0C has an
    // area of its own and needs this second copy. The length is the distance between the two
    // areas, so B's must directly follow A's and share its layout.
    std::memcpy(image + GRAPH_B_0C, Second.data() + GRAPH_A_0C, GRAPH_B_0C - GRAPH_A_0C);
    // The first byte of each entry is the letter TemperatureChannel looks for: element 0 finds 'A'
    // in channel 0 and element 1 finds 'B' in channel 1. Neither element matches 'W'.
    static const uint8_t SENSORS[TEMPERATURE_SENSOR_COUNT * TEMPERATURE_SENSOR_SIZE] = {'A', 1, 0, 'B', 1, 0,
                                                                                         'W', 1, 0};
    std::memcpy(image + TEMPERATURE_SENSORS, SENSORS, sizeof(SENSORS));
    // Must come after the copy of First, which would otherwise put that chip's own variant back.
    m_Record.Set(RECORD_VARIANT, COMBINED_RECORD_VARIANT);
    return 0;
}

std::vector<uint8_t> CDatabaseTransducerIdMessage::GetTransducerIdData() const
{
    return std::vector<uint8_t>(m_Record.Image(), m_Record.Image() + MESSAGE_SIZE);
}

// ---- per-element answers ----

uint8_t CDatabaseTransducerIdMessage::ElementByte(int Element, size_t Offset) const
{
    // Has no range check; callers must pass element 0 or 1.
    return Byte(ElementBlock(static_cast<unsigned>(Element)) + Offset);
}

// A nominal byte of 0 means the element has no frequency, and gives NO_FREQUENCY rather than 0.
// Otherwise a byte of 50 gives 500 or 1000, depending on the product's multiplier.
uint16_t CDatabaseTransducerIdMessage::GetFrequency(int Element) const
{
    if (!ValidElement(Element))
    {
        return NO_FREQUENCY;
    }
    const uint8_t nominal = ElementByte(Element, NOMINAL_FREQUENCY);
    if (nominal == 0)
    {
        return NO_FREQUENCY;
    }
    return static_cast<uint16_t>(nominal * m_FrequencyMultiplier);
}

// The byte counts steps of 20 W: 60 gives 1200 W, reduced to 1000 W on the VX370. An invalid
// element has power 0.
uint32_t CDatabaseTransducerIdMessage::GetPower(int Element) const
{
    if (!ValidElement(Element))
    {
        return 0;
    }
    const uint32_t power = ElementByte(Element, TRANSMIT_POWER) * 20u;
    if (m_ProductType == PRODUCT_TYPE_VX370 && power > VX370_POWER_LIMIT_W)
    {
        return VX370_POWER_LIMIT_W;
    }
    return power;
}

uint8_t CDatabaseTransducerIdMessage::GetBeamAngle1(int Element) const
{
    // The block stores half the angle, so a byte of 12 gives 24.
    return ValidElement(Element) ? static_cast<uint8_t>(ElementByte(Element, BEAM_ANGLE_1) * 2u) : 0;
}

uint8_t CDatabaseTransducerIdMessage::GetBeamAngle2(int Element) const
{
    return ValidElement(Element) ? static_cast<uint8_t>(ElementByte(Element, BEAM_ANGLE_2) * 2u) : 0;
}

int CDatabaseTransducerIdMessage::GetTicksPerNM() const
{
    // Stored in hundreds: 200 stands for 20000 ticks.
    return static_cast<int>(m_Record.Get(TICKS_PER_NM_HUNDREDS)) * 100;
}

// Normally element 0 is channel 0, element 1 is channel 1 and anything else 255. A single-channel
// transducer, known by its type or by a record variant up to 6, answers 1 for whatever element is
// asked, provided element A has a nominal frequency.
uint8_t CDatabaseTransducerIdMessage::GetElementChannel(unsigned Element) const
{
    const uint8_t base = Element == 0 ? 0 : Element == 1 ? 1 : 255;
    const uint8_t type = m_Record.Get(TRANSDUCER_TYPE);
    const bool singleChannel = type == 2 || type == 3 || type == 5 ||
                               m_Record.Get(RECORD_VARIANT) <= SINGLE_CHANNEL_RECORD_VARIANT_MAX;
    if (singleChannel && Byte(ELEMENT_A + NOMINAL_FREQUENCY) != 0)
    {
        return 1;
    }
    return base;
}

// Searches from the last sensor entry down, so if a letter appears twice the higher channel wins.
// The result is -1 when no entry carries the element's letter.
int CDatabaseTransducerIdMessage::TemperatureChannel(int Element) const
{
    const uint8_t letter = static_cast<uint8_t>('A' + Element);
    for (int channel = static_cast<int>(TEMPERATURE_SENSOR_COUNT) - 1; channel >= 0; --channel)
    {
        if (Byte(TEMPERATURE_SENSORS + static_cast<size_t>(channel) * TEMPERATURE_SENSOR_SIZE) == letter)
        {
            return channel;
        }
    }
    return -1;
}

// NO_TEMPERATURE keeps the last value of that element, so a dropped reading does not disturb the
// impedance lookup. Each element is handled on its own, starting from DEFAULT_TEMPERATURE.
void CDatabaseTransducerIdMessage::SetTemperatures(int16_t TemperatureA, int16_t TemperatureB)
{
    if (TemperatureA != NO_TEMPERATURE)
    {
        m_TemperatureA = TemperatureA;
    }
    if (TemperatureB != NO_TEMPERATURE)
    {
        m_TemperatureB = TemperatureB;
    }
}

// ---- impedance graphs ----

void CDatabaseTransducerIdMessage::UpdateGraphs()
{
    // Each column is a run of byte pairs, frequency then impedance: point p sits at source + 2p
    // and source + 2p + 1. With a multiplier of 10, the pair 50, 25 becomes frequency 500 and
    // impedance 250. Frequencies thus share the unit of GetFrequency.
    ImpedanceGraph_T* graphs[2] = {&s_ImpedanceGraphA, &s_ImpedanceGraphB};
    for (unsigned element = 0; element < 2; ++element)
    {
        for (unsigned c = 0; c < IMPEDANCE_GRAPH_COLUMNS; ++c)
        {
            const size_t source = GraphSource(element, c);
            for (unsigned p = 0; p < IMPEDANCE_GRAPH_POINTS; ++p)
            {
                ImpedancePoint_T& point = graphs[element]->At(p, c);
                point.m_Frequency = static_cast<uint16_t>(Byte(source + 2 * p) * m_FrequencyMultiplier);
                point.m_Impedance = static_cast<uint16_t>(Byte(source + 2 * p + 1) * 10u);
            }
        }
    }
    // Runs after both graphs are fully decoded, since it copies each column's last point into gaps
    // before it.
    BuildGraphs();
}

// Fills gaps at inner points only. The first and last points of a column stay as decoded, so that
// ValidateElement can still report a zero there. A table whose lower 20 degree byte is 0 is left
// alone, which keeps the graphs of an absent element at zero.
void CDatabaseTransducerIdMessage::BuildGraphs()
{
    struct Table_T
    {
        ImpedanceGraph_T* m_Graph;
        size_t m_LowerByte;  // 20 degree lower -3 dB frequency byte
        const char* m_Name;
    };
    const Table_T tables[2] = {{&s_ImpedanceGraphA, ELEMENT_A + GRAPH_20C, "s_ImpedanceGraphA"},
                               {&s_ImpedanceGraphB, ELEMENT_B + GRAPH_20C, "s_ImpedanceGraphB"}};
    for (unsigned c = 0; c < IMPEDANCE_GRAPH_COLUMNS; ++c)
    {
        for (unsigned p = 1; p + 1 < IMPEDANCE_GRAPH_POINTS; ++p)
        {
            for (const Table_T& table : tables)
            {
                // A missing inner point takes the upper -3 dB point.
                if (table.m_Graph->At(p, c).m_Frequency == 0 && Byte(table.m_LowerByte) != 0)
                {
                    // Takes the whole point, impedance as well as frequency. Frequencies 450, 0,
                    // 550 become 450, 550, 550, which still counts as rising order in IsValid
                    // because equal neighbours are allowed.
                    table.m_Graph->At(p, c) = table.m_Graph->At(IMPEDANCE_GRAPH_POINTS - 1, c);
                    char reason[128];
                    std::snprintf(reason, sizeof(reason),
                                  "%s frequency of 0 found at freq[%u] temp[%u]setting to upper 3db point",
                                  table.m_Name, p, c);
                    Log(EVENT_LEVEL_INFORMATION, 0, BUILD_GRAPHS_FUNCTION, reason);
                }
            }
        }
    }
}

uint16_t CDatabaseTransducerIdMessage::InterpolateImpedance(const ImpedanceGraph_T& Graph, unsigned Frequency,
                                                            int Temperature) const
{
    return ImpedanceGraph::Interpolate(Graph, Frequency, Temperature);
}

// Each element is looked up at its own last known temperature; an unknown element gives 0.
uint16_t CDatabaseTransducerIdMessage::GetImpedance(int Element, unsigned Frequency) const
{
    if (Element == 0)
    {
        return InterpolateImpedance(s_ImpedanceGraphA, Frequency, m_TemperatureA);
    }
    if (Element == 1)
    {
        return InterpolateImpedance(s_ImpedanceGraphB, Frequency, m_TemperatureB);
    }
    return 0;
}

// Samples the band in steps of a tenth of its width, both ends included when the width divides
// evenly. From 1000 to 1105 the step is 10 and the last of 11 samples is 1100; from 500 to 505 the
// step would be 0, so 1 is used and six samples are taken.
uint16_t CDatabaseTransducerIdMessage::GetAverageImpedance(unsigned Element, uint16_t StartFrequency,
                                                           uint16_t EndFrequency) const
{
    if (Element > 1)
    {
        return 0;
    }
    // A reversed band is taken as the same band the right way round.
    uint32_t start = StartFrequency;
    uint32_t end = EndFrequency;
    if (end < start)
    {
        start = EndFrequency;
        end = StartFrequency;
    }
    uint32_t step = (end - start) / 10;
    if (step == 0)
    {
        step = 1;
    }
    // 32-bit sample and sum: the last sample may be 65535 without wrapping.
    uint32_t sum = 0;
    uint32_t samples = 0;
    for (uint32_t frequency = start; frequency <= end; frequency += step)
    {
        sum += GetImpedance(static_cast<int>(Element), frequency);
        ++samples;
    }
    // After the swap start is at most end, so the loop runs at least once and samples cannot be 0.
    return static_cast<uint16_t>(sum / samples);
}

void CDatabaseTransducerIdMessage::GetFrequencyRange(int Element, uint16_t& Low, uint16_t& High) const
{
    if (!ValidElement(Element))
    {
        Low = NO_FREQUENCY;
        High = NO_FREQUENCY;
        return;
    }
    ImpedanceGraph::FrequencyRange(Element == 0 ? s_ImpedanceGraphA : s_ImpedanceGraphB, Low, High);
}

// Judged by element A's graph alone; element B has no influence.
int CDatabaseTransducerIdMessage::IsBroadband()
{
    uint16_t low = 0;
    uint16_t high = 0;
    ImpedanceGraph::FrequencyRange(s_ImpedanceGraphA, low, high);
    return ImpedanceGraph::IsBroadbandRange(low, high) ? 1 : 0;
}

// Gives the block's figures as stored: an absent element shows frequency 0 instead of
// NO_FREQUENCY, and the VX370 power cap of GetPower is not applied. The broadband flag comes from
// the shared graph rather than from the block.
void CDatabaseTransducerIdMessage::GetTransducerInfo(TransducerDescription_T& Description) const
{
    ClearTransducerDescription(Description);
    // Main part "ABC" and suffix "12" give "ABC-12"; an empty suffix leaves out the hyphen too.
    // m_Name must have room for both parts at full size plus the hyphen and the closing NUL.
    size_t length = 0;
    for (size_t i = 0; i < NAME_MAIN_SIZE && !IsNameEnd(Byte(NAME_MAIN + i)); ++i)
    {
        Description.m_Name[length++] = static_cast<char>(Byte(NAME_MAIN + i));
    }
    if (!IsNameEnd(Byte(NAME_SUFFIX)))
    {
        Description.m_Name[length++] = '-';
        for (size_t i = 0; i < NAME_SUFFIX_SIZE && !IsNameEnd(Byte(NAME_SUFFIX + i)); ++i)
        {
            Description.m_Name[length++] = static_cast<char>(Byte(NAME_SUFFIX + i));
        }
    }
    Description.m_Name[length] = '\0';

    Description.m_SpeedSensor = m_Record.Get(TICKS_PER_NM_HUNDREDS) != 0 ? 1 : 0;
    Description.m_FrequencyA = static_cast<uint16_t>(ElementByte(0, NOMINAL_FREQUENCY) * m_FrequencyMultiplier);
    Description.m_FrequencyB = static_cast<uint16_t>(ElementByte(1, NOMINAL_FREQUENCY) * m_FrequencyMultiplier);
    Description.m_BeamAngle2A = static_cast<uint8_t>(ElementByte(0, BEAM_ANGLE_2) * 2u);
    Description.m_BeamAngle1A = static_cast<uint8_t>(ElementByte(0, BEAM_ANGLE_1) * 2u);
    Description.m_BeamAngle2B = static_cast<uint8_t>(ElementByte(1, BEAM_ANGLE_2) * 2u);
    Description.m_BeamAngle1B = static_cast<uint8_t>(ElementByte(1, BEAM_ANGLE_1) * 2u);
    Description.m_PowerA = static_cast<uint16_t>(ElementByte(0, TRANSMIT_POWER) * 20u);
    Description.m_PowerB = static_cast<uint16_t>(ElementByte(1, TRANSMIT_POWER) * 20u);
    Description.m_Broadband = static_cast<uint8_t>(IsBroadband());
}

// ---- validity ----

bool CDatabaseTransducerIdMessage::ElementPresent(int Element) const
{
    // One non-zero value out of nominal, lower and upper frequency is enough. A partly filled
    // element therefore counts as present and gets validated instead of being passed over.
    return ElementByte(Element, NOMINAL_FREQUENCY) != 0 || ElementByte(Element, GRAPH_20C) != 0 ||
           ElementByte(Element, GRAPH_20C + 2 * (GRAPH_POINTS - 1)) != 0;
}

// Can only turn Valid to false, so checking goes on after a fault and a single call logs every one
// it finds.
void CDatabaseTransducerIdMessage::ReportInvalid(const char* Message, bool& Valid)
{
    Log(EVENT_LEVEL_ERROR, NO_TRANSDUCER_ID_DATA, IS_VALID_FUNCTION, Message);
    Valid = false;
}

void CDatabaseTransducerIdMessage::ValidateElement(int Element, int CheckTemperatureChannels, bool& Valid)
{
    const bool a = Element == 0;
    const uint8_t lower = ElementByte(Element, GRAPH_20C);
    const uint8_t nominal = ElementByte(Element, NOMINAL_FREQUENCY);
    const uint8_t upper = ElementByte(Element, GRAPH_20C + 2 * (GRAPH_POINTS - 1));
    // Raw bytes can be compared because all three share one scale. Lower 45, nominal 50, upper 55
    // passes; lower 50 with nominal 45 does not.
    if (lower == 0 || nominal == 0 || upper == 0 || lower > nominal || nominal > upper)
    {
        ReportInvalid(a ? "Frequency A data invalid in TransducerId data" : "Frequency B data invalid in TransducerId data",
                      Valid);
    }
    if (ElementByte(Element, TRANSMIT_POWER) == 0)
    {
        ReportInvalid(a ? "Power A invalid in TransducerId data" : "Power B data invalid in TransducerId data", Valid);
    }
    if (ElementByte(Element, BEAM_ANGLE_1) == 0 || ElementByte(Element, BEAM_ANGLE_2) == 0)
    {
        ReportInvalid(a ? "Beam angle A data invalid in TransducerId data"
                        : "Beam angle B data invalid in TransducerId data",
                      Valid);
    }
    char message[96];
    if (CheckTemperatureChannels != 0)
    {
        const int channel = TemperatureChannel(Element);
        if (channel < 0 || channel > 2)
        {
            // The cast shows a missing channel, -1, as 4294967295.
            std::snprintf(message, sizeof(message), "TemperatureChannel(%d) = %u", Element,
                          static_cast<unsigned>(static_cast<uint32_t>(channel)));
            ReportInvalid(message, Valid);
        }
    }
    const ImpedanceGraph_T& graph = a ? s_ImpedanceGraphA : s_ImpedanceGraphB;
    for (unsigned c = 0; c < IMPEDANCE_GRAPH_COLUMNS; ++c)
    {
        // Looks at the two end points alone, as BuildGraphs has already filled zero inner points
        // from the upper one.
        for (unsigned p : {0u, IMPEDANCE_GRAPH_POINTS - 1})
        {
            if (graph.At(p, c).m_Frequency == 0)
            {
                std::snprintf(message, sizeof(message),
                              "Element %c Impedance Graph zero -3dB frequency at freq[%u] temp[%u]", a ? 'A' : 'B', p,
                              c);
                ReportInvalid(message, Valid);
            }
        }
    }
}

// Returns 1 when at least one element is present and nothing was reported. An all-zero block fails
// through present alone, without any element being validated. The graph checks read the shared
// graphs, so these must have been built from this instance's block.
int CDatabaseTransducerIdMessage::IsValid(int CheckTemperatureChannels)
{
    bool valid = true;
    bool present = false;
    for (int element = 0; element < 2; ++element)
    {
        if (ElementPresent(element))
        {
            present = true;
            ValidateElement(element, CheckTemperatureChannels, valid);
        }
    }
    char message[96];
    for (unsigned c = 0; c < IMPEDANCE_GRAPH_COLUMNS; ++c)
    {
        for (unsigned p = 0; p + 1 < IMPEDANCE_GRAPH_POINTS; ++p)
        {
            const ImpedanceGraph_T* graphs[2] = {&s_ImpedanceGraphA, &s_ImpedanceGraphB};
            for (unsigned g = 0; g < 2; ++g)
            {
                // Frequencies may stay equal but must not fall: 450, 500, 480 is reported at point
                // 1. Both graphs are checked, even that of an absent element.
                if (graphs[g]->At(p, c).m_Frequency > graphs[g]->At(p + 1, c).m_Frequency)
                {
                    std::snprintf(message, sizeof(message),
                                  "Element %c Impedance Graph invalid frequency at freq[%u] temp[%u]",
                                  g == 0 ? 'A' : 'B', p, c);
                    ReportInvalid(message, valid);
                }
            }
        }
    }
    return valid && present ? 1 : 0;
}
