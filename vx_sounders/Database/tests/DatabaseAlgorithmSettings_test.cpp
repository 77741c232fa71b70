// The algorithm settings text file: creation with defaults, values as
// edited by hand, replacements, damaged files and a busy file.

#include "DatabaseAlgorithmSettings.h"
#include "EventCodes.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The file used by a record built with the extension "Primary", relative to the root of the
// temporary tree.
const char* const ALGORITHM_SETTINGS_FILE = "nonpersisted/AlgorithmSettingsPrimary.txt";
// This and the next text are compared exactly with logged events, so rewording the log lines in
// the record breaks these tests.
const char* const READ_FUNCTION = "CDatabaseAlgorithmSettings::readDB()";
const char* const REPLACED = "Invalid data Values being replaced";

// The 60 default lines as the file holds them, one value a line.
const std::vector<std::string> DEFAULT_LINES = {
    "0", "3", "16", "0", "50", "0", "0", "0", "10", "1",           //  1-10
    "1", "-10", "-10", "60", "0", "0", "5", "26", "0", "2",       // 11-20
    "15", "10", "255", "15", "3", "3", "110", "170", "0", "50",   // 21-30
    "100", "162", "1", "0", "0", "50", "10000", "40", "20", "3",  // 31-40
    "25", "30", "25", "40", "55", "70", "55", "40", "1", "26",    // 41-50
    "4", "6", "50000", "10", "50", "50", "70", "40", "9", "6",    // 51-60
};

// Ends every line with a newline, the last one included. Comparisons with the file are byte for
// byte, so the record must write that final newline too.
std::string Join(const std::vector<std::string>& Lines)
{
    std::string text;
    for (const std::string& line : Lines)
    {
        text += line + "\n";
    }
    return text;
}

// The defaults with 1-based line Line replaced by Value.
std::vector<std::string> Edited(std::vector<std::string> Lines, size_t Line, const std::string& Value)
{
    Lines.at(Line - 1) = Value;
    return Lines;
}

// Gives each test its own directory tree, environment and event recorder. Tests construct the
// record themselves, since what the constructor finds on disk is often the point.
class AlgorithmSettingsTest : public ::testing::Test
{
protected:
    // Must run before a record is constructed, because the constructor already looks for its file.
    void SetUp() override { m_Env.UseTree(m_Tree); }

    std::string FileText() const { return m_Tree.ReadFile(ALGORITHM_SETTINGS_FILE); }
    void WriteFileText(const std::string& Text) const { m_Tree.WriteFile(ALGORITHM_SETTINGS_FILE, Text); }

    // Declared first and so destroyed last, after the environment guard and the factory.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(AlgorithmSettingsTest, MissingFileIsCreatedWithTheSixtyDefaults)
{
    // The constructor finds no file, so it writes one with the defaults. That counts as normal: no
    // error code and no logged event.
    CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");

    EXPECT_EQ(0, settings.GetErrorCode());
    EXPECT_EQ(m_Tree.Path(ALGORITHM_SETTINGS_FILE), settings.GetDBFilePath());
    EXPECT_EQ(216u, settings.MessageSize_Bytes());
    EXPECT_EQ(Join(DEFAULT_LINES), FileText());
    EXPECT_TRUE(m_Factory.Events().empty());

    const AlgorithmSettings_T& s = settings.Settings();
    EXPECT_FALSE(s.m_RecordPingData);
    EXPECT_EQ(3u, s.m_MinimumBottomLength);
    EXPECT_EQ(16, s.m_BottomCandidateLevel);
    EXPECT_EQ(50u, s.m_BottomSearchValue2);
    EXPECT_EQ(-10, s.m_VX200GainValue2);
    EXPECT_EQ(15u, s.m_StepMinimumPings);
    EXPECT_EQ(50000, s.m_StatisticsWindowScale);
    EXPECT_EQ(6, s.m_StatisticsWindowSpan3);
}

TEST_F(AlgorithmSettingsTest, FileNameFollowsTheExtension)
{
    struct Row_T
    {
        const char* Extension;
        const char* File;
    };
    // The name is the stem, the extension and ".txt". A null extension differs from an empty one:
    // null drops the ".txt" as well.
    const Row_T rows[] = {
        {"Primary", "AlgorithmSettingsPrimary.txt"},
        {"_2", "AlgorithmSettings_2.txt"},
        {"", "AlgorithmSettings.txt"},
        {nullptr, "AlgorithmSettings"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.File);
        CDatabaseAlgorithmSettings settings(&m_Factory, row.Extension);
        EXPECT_EQ(0, settings.GetErrorCode());
        EXPECT_EQ(m_Tree.NonPersisted() + "/" + row.File, settings.GetDBFilePath());
        EXPECT_EQ(Join(DEFAULT_LINES), m_Tree.ReadFile(std::string("nonpersisted/") + row.File));
    }
}

TEST_F(AlgorithmSettingsTest, EditedValuesAreReadAsTheirKindAndOutOfRangeOnesReplaced)
{
    // Returns 64 bits so that flags, negative values and unsigned values such as 4000000000 fit
    // one column without changing.
    typedef std::function<int64_t(const AlgorithmSettings_T&)> Field_T;
    struct Row_T
    {
        size_t Line;
        const char* Text;
        Field_T Field;
        int64_t Expected;
        bool Replaced;          // level-6 line and file rewritten
        const char* Rewritten;  // line in the file after a writeDB
    };
    const Row_T rows[] = {
        {4, "150", [](const AlgorithmSettings_T& s) { return s.m_BottomSearchStartPercent; }, 100, true, "100"},
        {4, "100", [](const AlgorithmSettings_T& s) { return s.m_BottomSearchStartPercent; }, 100, false, "100"},
        {3, "300", [](const AlgorithmSettings_T& s) { return s.m_BottomCandidateLevel; }, 44, false, "44"},
        {1, "7", [](const AlgorithmSettings_T& s) { return s.m_RecordPingData; }, 1, false, "1"},
        {53, "0", [](const AlgorithmSettings_T& s) { return s.m_StatisticsWindowScale; }, 50000, true, "50000"},
        {53, "-5", [](const AlgorithmSettings_T& s) { return s.m_StatisticsWindowScale; }, 50000, true, "50000"},
        {53, "1", [](const AlgorithmSettings_T& s) { return s.m_StatisticsWindowScale; }, 1, false, "1"},
        {12, "-3", [](const AlgorithmSettings_T& s) { return s.m_VX200GainValue2; }, -3, false, "-3"},
        {21, "4000000000", [](const AlgorithmSettings_T& s) { return s.m_StepMinimumPings; }, 4000000000LL, false,
         "4000000000"},
        {17, "4000000000", [](const AlgorithmSettings_T& s) { return s.m_MinimumBottomLengthVX370; }, 4000000000LL,
         false, "-294967296"},
        {60, "12", [](const AlgorithmSettings_T& s) { return s.m_StatisticsWindowSpan3; }, 12, false, "12"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.Line) + ": " + row.Text);
        // Constructed before the edited text is written, so the edit is met by the explicit readDB
        // below and not by the constructor. Clearing the events then leaves just those of that
        // read.
        CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");
        const std::string edited = Join(Edited(DEFAULT_LINES, row.Line, row.Text));
        WriteFileText(edited);
        m_Factory.ClearEvents();

        ASSERT_EQ(0, settings.readDB());
        EXPECT_EQ(row.Expected, row.Field(settings.Settings()));

        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        // A replacement makes readDB itself log once and rewrite the file. Without one, the text
        // stays as typed, even where the value held differs from it, until writeDB stores the
        // value in its own form.
        if (row.Replaced)
        {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(6, events[0].Level);
            EXPECT_EQ(0, events[0].Code);
            EXPECT_EQ(READ_FUNCTION, events[0].Function);
            EXPECT_EQ(REPLACED, events[0].Text);
            EXPECT_EQ(Join(Edited(DEFAULT_LINES, row.Line, row.Rewritten)), FileText());
        }
        else
        {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(edited, FileText());  // not rewritten
            ASSERT_EQ(0, settings.writeDB());
            EXPECT_EQ(Join(Edited(DEFAULT_LINES, row.Line, row.Rewritten)), FileText());
        }
        // Removes this row's file, so that the next row's constructor starts from the defaults and
        // not from this row's value.
        unlink(settings.GetDBFilePath());
    }
}

TEST_F(AlgorithmSettingsTest, WriteReplacesOutOfRangeValuesWithItsOwnLogLine)
{
    CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");
    m_Factory.ClearEvents();
    // Settings() gives direct access, so out-of-range values can be stored and stay unnoticed
    // until writeDB checks them.
    settings.Settings().m_BottomSearchStartPercent = 200;
    settings.Settings().m_StatisticsWindowScale = 0;

    ASSERT_EQ(0, settings.writeDB());

    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    // Two values are replaced but one event is logged: the report is per write, not per value.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(6, events[0].Level);
    EXPECT_EQ("CDatabaseAlgorithmSettings::writeDB()", events[0].Function);
    EXPECT_EQ(REPLACED, events[0].Text);
    EXPECT_EQ(Join(Edited(DEFAULT_LINES, 4, "100")), FileText());
    EXPECT_EQ(1, settings.ValidateValues());
}

// A damaged file changes nothing: neither the values in use nor the file.
TEST_F(AlgorithmSettingsTest, DamagedFileKeepsThePreviousValues)
{
    std::vector<std::string> tooFew = DEFAULT_LINES;
    tooFew.pop_back();
    struct Row_T
    {
        const char* Name;
        std::string Text;
        // The code expected in the logged event. It tells the kinds of damage apart, while readDB
        // returns the same error for all of them.
        int FileError;
    };
    const Row_T rows[] = {
        {"non-numeric token on line 20", Join(Edited(DEFAULT_LINES, 20, "abc")), EINVAL},
        {"non-numeric token on line 1", Join(Edited(DEFAULT_LINES, 1, "x")), EINVAL},
        {"non-numeric last line", Join(Edited(DEFAULT_LINES, 60, "--")), EINVAL},
        {"59 lines", Join(tooFew), ENODATA},
        {"one line", "5\n", ENODATA},
        {"empty", "", ENODATA},
    };

    // Values in use that differ from the defaults on lines before and
    // after every damage.
    std::vector<std::string> good = Edited(DEFAULT_LINES, 2, "9");
    good = Edited(good, 36, "77");
    good = Edited(good, 59, "11");

    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.Name);
        // The good file has to be loaded first and damaged afterwards. Otherwise the record would
        // hold defaults, and kept values could not be told from reset ones.
        WriteFileText(Join(good));
        CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");
        ASSERT_EQ(0, settings.GetErrorCode());
        ASSERT_EQ(77, settings.Settings().m_GainLevel);
        WriteFileText(row.Text);
        m_Factory.ClearEvents();

        EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, settings.readDB());

        const AlgorithmSettings_T& s = settings.Settings();
        EXPECT_EQ(9u, s.m_MinimumBottomLength);
        EXPECT_EQ(77, s.m_GainLevel);
        EXPECT_EQ(11, s.m_StatisticsWindowSpan2);
        EXPECT_EQ(3, s.m_SubSampleMode);
        // The damaged text is left on disk, not overwritten with the values in use.
        EXPECT_EQ(row.Text, FileText());
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(3, events[0].Level);
        EXPECT_EQ(row.FileError, events[0].Code);
        EXPECT_EQ(READ_FUNCTION, events[0].Function);
        EXPECT_EQ("failed to read contents", events[0].Text);
    }
}

TEST_F(AlgorithmSettingsTest, DamagedFileAtConstructionLeavesDefaultsAndTheError)
{
    WriteFileText(Join(Edited(Edited(DEFAULT_LINES, 2, "9"), 30, "abc")));

    CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");

    EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, settings.GetErrorCode());
    EXPECT_EQ(3u, settings.Settings().m_MinimumBottomLength);
    EXPECT_EQ(50, settings.Settings().m_GainLevel);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    // The failure is logged twice, first by the read with its cause and then by the constructor
    // with the code that GetErrorCode returns.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("failed to read contents", events[0].Text);
    EXPECT_EQ(3, events[1].Level);
    EXPECT_EQ(FAILED_TO_READ_FILE_CONTENTS, events[1].Code);
    EXPECT_EQ("CDatabaseAlgorithmSettings constructor", events[1].Function);
    EXPECT_EQ("failed to read DB", events[1].Text);
}

TEST_F(AlgorithmSettingsTest, DeletingTheFileRestoresTheDefaultsOnTheNextPass)
{
    WriteFileText(Join(Edited(DEFAULT_LINES, 36, "77")));
    CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");
    ASSERT_EQ(77, settings.Settings().m_GainLevel);

    ASSERT_EQ(0, unlink(m_Tree.Path(ALGORITHM_SETTINGS_FILE).c_str()));
    // A missing file is not an error for readDB: it resets the values in memory, here 77 to 50,
    // and writes the file anew without logging.
    EXPECT_EQ(0, settings.readDB());

    EXPECT_EQ(50, settings.Settings().m_GainLevel);
    EXPECT_EQ(Join(DEFAULT_LINES), FileText());
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(AlgorithmSettingsTest, FileBeingWrittenByAnotherProcessIsRetriedLater)
{
    WriteFileText(Join(Edited(DEFAULT_LINES, 36, "77")));
    CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");
    // The file now says 88 while the record still holds 77, so the values below show which reads
    // took effect.
    WriteFileText(Join(Edited(DEFAULT_LINES, 36, "88")));

    {
        // Lives until the end of this block, so the lock is gone before the second readDB. While
        // it is held, the read is refused and the old value stays in use.
        vxtest::LockHolder writer(m_Tree.Path(ALGORITHM_SETTINGS_FILE), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(writer.Held());
        vxtest::StdoutCapture quiet;
        EXPECT_EQ(FILE_ACCESS_DENIED, settings.readDB());
        EXPECT_EQ(77, settings.Settings().m_GainLevel);
    }
    EXPECT_EQ(0, settings.readDB());
    EXPECT_EQ(88, settings.Settings().m_GainLevel);
}

TEST_F(AlgorithmSettingsTest, MissingDirectoryIsReportedAtConstruction)
{
    // Set before construction and pointing at a directory that was not created, so the default
    // file cannot be written.
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("absent"));

    CDatabaseAlgorithmSettings settings(&m_Factory, "Primary");

    EXPECT_EQ(ENOENT, settings.GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_FALSE(events.empty());
    // Looks at the last event because lower layers may log their own first. The constructor's line
    // closes the sequence, and the defaults remain usable in memory.
    const vxtest::RecordedEvent& last = events.back();
    EXPECT_EQ("CDatabaseAlgorithmSettings constructor", last.Function);
    EXPECT_EQ("failed to write to DB", last.Text);
    EXPECT_EQ(50, settings.Settings().m_GainLevel);
}

TEST_F(AlgorithmSettingsTest, ExtensionThatLeavesTheDirectoryIsRefused)
{
    // Appended to the stem, this would resolve to escape.txt in the root of the tree, one level
    // above nonpersisted, which is where the check below looks.
    CDatabaseAlgorithmSettings settings(&m_Factory, "/../../escape");

    EXPECT_EQ(EINVAL, settings.GetErrorCode());
    EXPECT_FALSE(m_Tree.Exists("escape.txt"));
    // The refusal lasts beyond construction: a later readDB returns the same error.
    EXPECT_EQ(EINVAL, settings.readDB());
}

}
