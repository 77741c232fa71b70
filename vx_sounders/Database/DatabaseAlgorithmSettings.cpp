/*
 * Loads, checks and saves tuning values held in a text file, one decimal number to a line. The
 * LINES table ties each file position to a struct member, its type, default and print format;
 * setting defaults, reading and writing all walk that table, so they share one order. Construction
 * sets the defaults, then reads or creates the file. Later readDB calls compare the file's version
 * with the held one and reuse the held values while it is unchanged. A new read goes into a local
 * copy that replaces the live values only after all lines convert, and writeDB drops the held
 * version before it writes.
 */
#include "DatabaseAlgorithmSettings.h"

#include "EventCodes.h"

#include <memory>
#include <string>

namespace
{

// The kind decides which member pointer of a table line is followed, and so which type is read,
// stored and written.
enum AlgorithmValueKind_T
{
    VALUE_BOOL,    // decimal integer, non-zero stored as 1
    VALUE_UINT8,   // unsigned decimal, low 8 bits stored
    VALUE_UINT32,
    VALUE_INT32
};

// One line of the file: how it is read and written and its default.
struct AlgorithmSettingLine_T
{
    AlgorithmValueKind_T m_Kind;
    bool m_WrittenUnsigned;  // "%u" instead of "%d"
    // 64 bits hold the full range of both uint32_t and int32_t, so one column serves signed and
    // unsigned defaults; SetDefault narrows it to the member's type.
    int64_t m_Default;
    // Exactly one of the four pointers is set, the one that matches m_Kind. The other three are
    // null and must not be followed, so a new kind needs its own pointer and a case in each switch
    // below.
    bool AlgorithmSettings_T::*m_Bool;
    uint8_t AlgorithmSettings_T::*m_Uint8;
    uint32_t AlgorithmSettings_T::*m_Uint32;
    int32_t AlgorithmSettings_T::*m_Int32;
};

// These helpers set the kind and its pointer together, so a table entry cannot pair a kind with
// the wrong member type.
constexpr AlgorithmSettingLine_T Bool(bool AlgorithmSettings_T::*Field, int64_t Default)
{
    return {VALUE_BOOL, false, Default, Field, nullptr, nullptr, nullptr};
}
// Unsigned changes only the text written, not how the line is read. For a uint8_t both formats
// print the same digits, since 0 to 255 fits in an int.
constexpr AlgorithmSettingLine_T Uint8(uint8_t AlgorithmSettings_T::*Field, int64_t Default, bool Unsigned = false)
{
    return {VALUE_UINT8, Unsigned, Default, nullptr, Field, nullptr, nullptr};
}
constexpr AlgorithmSettingLine_T Uint32(uint32_t AlgorithmSettings_T::*Field, int64_t Default, bool Unsigned = false)
{
    return {VALUE_UINT32, Unsigned, Default, nullptr, nullptr, Field, nullptr};
}
constexpr AlgorithmSettingLine_T Int32(int32_t AlgorithmSettings_T::*Field, int64_t Default)
{
    return {VALUE_INT32, false, Default, nullptr, nullptr, nullptr, Field};
}

const bool WRITTEN_UNSIGNED = true;

typedef AlgorithmSettings_T S;

// The file's lines in order.
const AlgorithmSettingLine_T LINES[] = {
    Bool(&S::m_RecordPingData, 0),                                    //  1
    Uint32(&S::m_MinimumBottomLength, 3, WRITTEN_UNSIGNED),           //  2
    Uint8(&S::m_BottomCandidateLevel, 16, WRITTEN_UNSIGNED),          //  3
    Uint8(&S::m_BottomSearchStartPercent, 0, WRITTEN_UNSIGNED),       //  4
    Uint32(&S::m_BottomSearchValue2, 50, WRITTEN_UNSIGNED),           //  5
    Bool(&S::m_DiagnosticDisplay, 0),                                 //  6
    Bool(&S::m_RawDataDisplay, 0),                                    //  7
    Int32(&S::m_VX200GainValue1, 0),                                  //  8
    Int32(&S::m_VX200FilterFactor, 10),                               //  9
    Bool(&S::m_VX200FrequencySplit, 1),                               // 10
    Bool(&S::m_VX200DepthLimitedBandwidth, 1),                        // 11
    Int32(&S::m_VX200GainValue2, -10),                                // 12
    Int32(&S::m_VX200NearGainValue, -10),                             // 13
    Int32(&S::m_VX200NearRange_m, 60),                                // 14
    Int32(&S::m_SpareValue1, 0),                                      // 15
    Int32(&S::m_SpareValue2, 0),                                      // 16
    Uint32(&S::m_MinimumBottomLengthVX370, 5),                        // 17
    Uint8(&S::m_BottomCandidateLevelVX370, 26),                       // 18
    Uint8(&S::m_BottomSearchStart, 0),                                // 19
    Int32(&S::m_SearchStepSeconds, 2),                                // 20
    Uint32(&S::m_StepMinimumPings, 15, WRITTEN_UNSIGNED),             // 21
    Int32(&S::m_LostBottomStepSeconds, 10),                           // 22
    Int32(&S::m_AlternativeGainValue1, 255),                          // 23
    Uint8(&S::m_AlternativeGainValue3, 15),                           // 24
    Int32(&S::m_StatisticsWindowBase1, 3),                            // 25
    Int32(&S::m_StatisticsWindowBase2, 3),                            // 26
    Uint8(&S::m_AlternativeGainStatisticPercent, 110),                // 27
    Int32(&S::m_AlternativeGainValue2, 170),                          // 28
    Int32(&S::m_GainAlgorithm, 0),                                    // 29
    Int32(&S::m_BurstLengthFactor, 50),                               // 30
    Int32(&S::m_BandwidthPercent, 100),                               // 31
    Int32(&S::m_SpareValue3, 162),                                    // 32
    Bool(&S::m_GainLevelMode, 1),                                     // 33
    Int32(&S::m_SpareValue4, 0),                                      // 34
    Int32(&S::m_SpareValue5, 0),                                      // 35
    Int32(&S::m_GainLevel, 50),                                       // 36
    Int32(&S::m_AutoTVGDepthThreshold_cm, 10000),                     // 37
    Uint8(&S::m_AutoTVGShallowLevelPercent, 40),                      // 38
    Uint8(&S::m_AutoTVGDeepLevelPercent, 20),                         // 39
    Int32(&S::m_SubSampleMode, 3),                                    // 40
    Int32(&S::m_BottomSearchSet1First, 25),                           // 41
    Int32(&S::m_BottomSearchSet1Second, 30),                          // 42
    Int32(&S::m_BottomSearchSet2First, 25),                           // 43
    Int32(&S::m_BottomSearchSet2Second, 40),                          // 44
    Int32(&S::m_BottomSearchSet3First, 55),                           // 45
    Int32(&S::m_BottomSearchSet3Second, 70),                          // 46
    Int32(&S::m_BottomSearchSet4First, 55),                           // 47
    Int32(&S::m_BottomSearchSet4Second, 40),                          // 48
    Bool(&S::m_StatisticsExtraPass, 1),                               // 49
    Uint8(&S::m_BottomCandidateLevelNoAutoRange, 26),                 // 50
    Int32(&S::m_BottomSearchMarginPercent, 4),                        // 51
    Int32(&S::m_StatisticsWindowSpan1, 6),                            // 52
    Int32(&S::m_StatisticsWindowScale, 50000),                        // 53
    Int32(&S::m_BottomCandidateLevelOffset, 10),                      // 54
    Int32(&S::m_BottomSearchSet1Third, 50),                           // 55
    Int32(&S::m_BottomSearchSet2Third, 50),                           // 56
    Int32(&S::m_BottomSearchSet3Third, 70),                           // 57
    Int32(&S::m_BottomSearchSet4Third, 40),                           // 58
    Int32(&S::m_StatisticsWindowSpan2, 9),                            // 59
    Int32(&S::m_StatisticsWindowSpan3, 6),                            // 60
};

// Catches a missing or extra entry at compile time, but not two entries that changed places.
// Existing files carry no names, so a swap would silently give their numbers to the wrong members.
static_assert(sizeof(LINES) / sizeof(LINES[0]) == CDatabaseAlgorithmSettings::LINE_COUNT, "one entry per line");

const uint8_t MAXIMUM_SEARCH_START_PERCENT = 100;
const int32_t DEFAULT_STATISTICS_WINDOW_SCALE = 50000;

void SetDefault(AlgorithmSettings_T& Settings, const AlgorithmSettingLine_T& Line)
{
    switch (Line.m_Kind)
    {
    case VALUE_BOOL:
        Settings.*Line.m_Bool = Line.m_Default != 0;
        break;
    case VALUE_UINT8:
        Settings.*Line.m_Uint8 = static_cast<uint8_t>(Line.m_Default);
        break;
    case VALUE_UINT32:
        Settings.*Line.m_Uint32 = static_cast<uint32_t>(Line.m_Default);
        break;
    case VALUE_INT32:
        Settings.*Line.m_Int32 = static_cast<int32_t>(Line.m_Default);
        break;
    }
}

// One value from the stream with the reading operation of its kind.
bool ReadLine(IOSSFile& File, AlgorithmSettings_T& Settings, const AlgorithmSettingLine_T& Line)
{
    // The type of the member pointer picks the ReadStream overload, so each value is converted and
    // stored as its own type.
    switch (Line.m_Kind)
    {
    case VALUE_BOOL:
        return File.ReadStream(&(Settings.*Line.m_Bool));
    case VALUE_UINT8:
        return File.ReadStream(&(Settings.*Line.m_Uint8));
    case VALUE_UINT32:
        return File.ReadStream(&(Settings.*Line.m_Uint32));
    case VALUE_INT32:
        return File.ReadStream(&(Settings.*Line.m_Int32));
    }
    // Reached only when m_Kind holds none of the four kinds; readDB then treats the line as
    // unreadable and drops the whole read.
    return false;
}

void WriteLine(CTextRecordWriter& Writer, const AlgorithmSettings_T& Settings, const AlgorithmSettingLine_T& Line)
{
    // Every kind passes through one 32-bit pattern, so the choice of format below is separate from
    // the member's type. A signed -10 is carried as 4294967286 and turns back into -10 in the
    // int32_t cast before "%d" prints it.
    uint32_t bits = 0;
    switch (Line.m_Kind)
    {
    case VALUE_BOOL:
        bits = Settings.*Line.m_Bool ? 1u : 0u;
        break;
    case VALUE_UINT8:
        bits = Settings.*Line.m_Uint8;
        break;
    case VALUE_UINT32:
        bits = Settings.*Line.m_Uint32;
        break;
    case VALUE_INT32:
        bits = static_cast<uint32_t>(Settings.*Line.m_Int32);
        break;
    }
    if (Line.m_WrittenUnsigned)
    {
        Writer.Append("%u\n", static_cast<unsigned int>(bits));
    }
    else
    {
        Writer.Append("%d\n", static_cast<int>(static_cast<int32_t>(bits)));
    }
}

}

const char* const CDatabaseAlgorithmSettings::CLASS_NAME = "CDatabaseAlgorithmSettings";

// The factory is kept as a plain pointer and is not deleted here, so it must outlive this object's
// use of it.
CDatabaseAlgorithmSettings::CDatabaseAlgorithmSettings(IOSSFactory* Factory, const char* FileExtension)
    : m_Factory(Factory), m_Settings(), m_File(Factory, CLASS_NAME, CTextRecordFile::FileName("AlgorithmSettings", FileExtension)), m_ErrorCode(0)
{
    // Defaults until the file has been read whole.
    SetDefaultValues();
    // Both callbacks use m_HeldVersion, which is declared last. It is already built when the
    // constructor body runs, so this call belongs here and not in the initialiser list.
    const KoraEventCode_T result = m_File.ReadOrCreate([this]() { return readDB(); }, [this]() { return writeDB(); });
    // Only a failure is stored, so a success does not clear a code that CheckForFile recorded
    // during the same call.
    if (result != 0)
    {
        m_ErrorCode = result;
    }
}

CDatabaseAlgorithmSettings::~CDatabaseAlgorithmSettings()
{
    m_Factory = nullptr;
}

// Changes memory only: the file, m_Held and the held version stay as they are. If the file is
// still of the held version, the next readDB puts m_Held back over these defaults.
void CDatabaseAlgorithmSettings::SetDefaultValues()
{
    for (const AlgorithmSettingLine_T& line : LINES)
    {
        SetDefault(m_Settings, line);
    }
}

// Repairs the values in place and returns 0 if it changed something, so a second call straight
// after returns 1. Only these two of the 60 values are checked.
int CDatabaseAlgorithmSettings::ValidateValues()
{
    int valid = 1;
    // The member is unsigned, so only the upper bound needs a test: 120 becomes 100.
    if (m_Settings.m_BottomSearchStartPercent > MAXIMUM_SEARCH_START_PERCENT)
    {
        m_Settings.m_BottomSearchStartPercent = MAXIMUM_SEARCH_START_PERCENT;
        valid = 0;
    }
    // Divides a measured value: never zero or negative.
    if (m_Settings.m_StatisticsWindowScale <= 0)
    {
        // A bad divisor goes back to its default rather than to the nearest legal value: 0 or -5
        // becomes 50000, not 1.
        m_Settings.m_StatisticsWindowScale = DEFAULT_STATISTICS_WINDOW_SCALE;
        valid = 0;
    }
    return valid;
}

// When the file is missing, the values in memory are reset too, so any unsaved changes are lost
// along with it. A success leaves an earlier m_ErrorCode in place.
KoraEventCode_T CDatabaseAlgorithmSettings::CheckForFile()
{
    if (m_File.Exists())
    {
        return SUCCESS;
    }
    SetDefaultValues();
    KoraEventCode_T result = writeDB();
    if (result != 0)
    {
        m_File.Log(EVENT_LEVEL_ERROR, result, " CheckForFile", "Failed to write to DB");
        m_ErrorCode = result;
    }
    return result;
}

KoraEventCode_T CDatabaseAlgorithmSettings::readDB()
{
    // An unchanged file is neither opened nor parsed. Copying m_Held also discards changes made
    // through the writable Settings() that were not saved with writeDB.
    if (m_HeldVersion.StillAt(m_File.GetPath()))
    {
        m_Settings = m_Held;
        return SUCCESS;
    }
    KoraEventCode_T result = CheckForFile();
    if (result != 0)
    {
        return result;
    }

    // OpenForReading reports its failure through result, which is returned when there is no file.
    // The unique_ptr releases the file on every way out.
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result));
    if (!file)
    {
        return result;
    }
    struct stat info;
    // The status is taken from the open file before its lines are read. If the file is edited
    // during the read, the version held is the earlier one, so the newer file can still be told
    // apart from it.
    const bool identified = file->Status(info);

    // The whole file or nothing: an edit cut short or a mistyped value
    // leaves the values in use as they were.
    AlgorithmSettings_T read = m_Settings;
    for (const AlgorithmSettingLine_T& line : LINES)
    {
        if (!ReadLine(*file, read, line))
        {
            m_File.Log(EVENT_LEVEL_ERROR, file->GetErrorCode(), "::readDB()", "failed to read contents");
            return FAILED_TO_READ_FILE_CONTENTS;
        }
    }
    // Closed before the checks because writeDB may rewrite this same file.
    file.reset();

    m_Settings = read;
    if (ValidateValues() == 0)
    {
        m_File.Log(EVENT_LEVEL_INFORMATION, 0, "::readDB()", "Invalid data Values being replaced");
        return writeDB();
    }
    // Held only after the checks pass, so the short path at the top cannot bring back a value that
    // needed replacing.
    m_Held = m_Settings;
    // When Status fails, info has no usable content, so no version is recorded from it.
    if (identified)
    {
        m_HeldVersion.Took(info);
    }
    return SUCCESS;
}

// The version is forgotten before the write starts, so it is gone even if the write fails part way
// and the file no longer matches m_Held.
KoraEventCode_T CDatabaseAlgorithmSettings::writeDB()
{
    m_HeldVersion.Forget();
    return m_File.Write([this](CTextRecordWriter& Writer) {
        // Runs before the first line is appended, so the file gets the repaired values and memory
        // keeps them too.
        if (ValidateValues() == 0)
        {
            m_File.Log(EVENT_LEVEL_INFORMATION, 0, "::writeDB()", "Invalid data Values being replaced");
        }
        for (const AlgorithmSettingLine_T& line : LINES)
        {
            WriteLine(Writer, m_Settings, line);
        }
    });
}
