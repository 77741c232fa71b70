// Reading of FPGA capture files: scalar entries, table sizes and values,
// and the three tables loaded from a file on disk.

#include "EchotrialTestSupport.h"
#include "FpgaCaptureFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace
{

using namespace echotrialtest;

// These keys are spelled out here, so the expected text does not follow a change in
// FpgaCaptureFile. A value's end key is the start of the entry behind it, which makes the order of
// the entries in a capture matter. SAMPLES_END also spans a line end, so it matches only text
// whose lines end in a bare LF.
const char* const CHIRP_START = "FpgaInterface->SetChirpTable Details : size ";
const char* const CHIRP_END = "FpgaInterface->SetTVGTable: details size: ";
const char* const SAMPLES_START = "FpgaInterface->SetNumberOfSamplesToReceive(";
const char* const SAMPLES_END = ");\nFpgaInterface->SetSubSampleRate";

// A capture file as a sounder writes it, with three tables whose values
// are set by the caller.
std::string CaptureText(const std::string& Chirp, const std::string& Tvg, const std::string& Correlation)
{
    // Each argument is a table's size line and its values, closed by its own line end, because the
    // next key is appended directly behind it. An empty argument leaves a start key with no size
    // at all.
    return "-------------------CONFIGURE FPGA VALUES  START ----------------\n"
           "FpgaInterface->SetChannelFilterRegister( 245);\n"
           "FpgaInterface->SetADCFrequencyRegister( 2);\n"
           "FpgaInterface->SetNumberOfSamplesToReceive( 64);\n"
           "FpgaInterface->SetSubSampleRate( 1);\n"
           "FpgaInterface->SetSubSampleMode( 2);\n"
           "FpgaInterface->SetSubSampleThreshold( 100);\n"
           "FpgaInterface->SetBoostLevel( 40);\n"
           "FpgaInterface->SetChirpTable Details : size " +
           Chirp +
           "FpgaInterface->SetTVGTable: details size: " + Tvg +
           "FpgaInterface->GetBBFilterSubSampleDivisor( 4);\n"
           "FpgaInterface->SetBaseBandFilterSelection( 1);\n"
           "FpgaInterface->SetBaseBandFilterScalingReg( 2);\n"
           "FpgaInterface->SetBaseBandFilterCentreFreq( 2000);\n"
           "FpgaInterface->SetCorrelationFilter Details size " +
           Correlation +
           "FpgaInterface->SetCorralationDownShift( 16);\n"
           "FpgaInterface->SetCorralationScaling:\n"
           "  FpgaInterface->SetCorralationScaling( 243);\n"
           "-------------------CONFIGURE FPGA VALUES  END ----------------\n";
}

// The first number counts pairs, not values: 2 stands before four values. Chirp values are read as
// hexadecimal, the other two tables as decimal, so these load as {0x10, 0x20}, {0x30, 0} and {1,
// 10}, {20, 3}.
const std::string CHIRP = "2\n0x0010, 0x0020,\n0x0030, 0x0000,\n";
const std::string TVG = "2\n1, 10,\n20, 3,\n";
const std::string CORRELATION = "3\n0, 100,\n0, -200,\n0, 100,\n";

QString Q(const std::string& Text)
{
    // Goes through c_str, so the text ends at its first NUL byte; Latin-1 turns each byte before
    // it into one character.
    return QString::fromLatin1(Text.c_str());
}

std::vector<std::string> Strings(const QStringList& List)
{
    // Plain strings compare directly with the expected vectors of the cases.
    std::vector<std::string> strings;
    for (const QString& item : List)
    {
        strings.push_back(item.toStdString());
    }
    return strings;
}

class FpgaCaptureFileTest : public EchotrialTest
{
protected:
    // The capture file at /capture.txt of the unit.
    QString WriteCapture(const std::string& Text)
    {
        m_Unit.WriteFile("/capture.txt", Text);
        return m_Unit.QPath("/capture.txt");
    }
};

// Value drops exactly one character behind the start key, whatever it is, then removes blanks
// anywhere in the rest. So " 1 000" becomes "1 000" and then 1000, while "123" loses its 1 and
// gives 23.
TEST_F(FpgaCaptureFileTest, ScalarValuesSkipTheCharacterAfterTheKeyAndLoseTheirBlanks)
{
    struct Case_T
    {
        const char* m_Name;
        std::string m_Text;
        int m_Value;
    };
    // Same text as SAMPLES_END, but a std::string, so that rows can join it with the character
    // arrays by +.
    const std::string end = ");\nFpgaInterface->SetSubSampleRate";
    // A missing key, text that is not wholly a number and a number beyond int all give -1. Other
    // negative numbers are values, as -5 shows. With the end key only in front of the start key,
    // both keys count as found and the value runs to the end of the content.
    const std::vector<Case_T> cases = {
        {"as written", std::string(SAMPLES_START) + " 64" + end, 64},
        {"blanks inside", std::string(SAMPLES_START) + " 1 000" + end, 1000},
        {"no blank after the key", std::string(SAMPLES_START) + "123" + end, 23},
        {"not a number", std::string(SAMPLES_START) + " many" + end, -1},
        {"number and more", std::string(SAMPLES_START) + " 64x" + end, -1},
        {"negative", std::string(SAMPLES_START) + " -5" + end, -5},
        {"beyond int", std::string(SAMPLES_START) + " 99999999999" + end, -1},
        {"start key missing", std::string("FpgaInterface->SetNumberOfSamples( 64") + end, -1},
        {"end key missing", std::string(SAMPLES_START) + " 64);\nFpgaInterface->SetSubSampleMode", -1},
        {"end key before the start: read to the end", end + SAMPLES_START + " 77", 77},
        {"CR-LF lines", std::string(SAMPLES_START) + " 64);\r\nFpgaInterface->SetSubSampleRate", 64},
    };
    for (const Case_T& row : cases)
    {
        // Text has to come before Value: the CR-LF row holds ");\r\n", and the end key with its
        // bare LF is found only once the CR is gone.
        const QString content = FpgaCaptureFile::Text(Q(row.m_Text));
        EXPECT_EQ(row.m_Value, FpgaCaptureFile::Value(content, SAMPLES_START, SAMPLES_END)) << row.m_Name;
    }
}

TEST_F(FpgaCaptureFileTest, GetValueReadsTheFileAnewOnEveryCall)
{
    // Declared outside the block so that the controller outlives the capture, which only has to
    // swallow what construction prints.
    std::unique_ptr<CSonarTestController> controller;
    {
        vxtest::StdoutCapture quiet;
        controller.reset(new CSonarTestController(Seams()));
    }
    const QString path = WriteCapture(CaptureText(CHIRP, TVG, CORRELATION));
    EXPECT_EQ(64, controller->GetValue(path, SAMPLES_START, SAMPLES_END));
    // The scaling's name stands twice in the capture, first on a heading line without a number;
    // the key has to lead to the 243 on the second line.
    EXPECT_EQ(243, controller->GetValue(path, FpgaCaptureFile::CORRELATION_SCALING.m_Start,
                                        FpgaCaptureFile::CORRELATION_SCALING.m_End));
    // Same path, new content: a value or text kept from the first read would still give 64 here.
    WriteCapture(std::string(SAMPLES_START) + " 1024" + SAMPLES_END);
    EXPECT_EQ(1024, controller->GetValue(path, SAMPLES_START, SAMPLES_END));
    // A file that is not there gives the same -1 as a key that is not found.
    EXPECT_EQ(-1, controller->GetValue(m_Unit.QPath("/missing.txt"), SAMPLES_START, SAMPLES_END));
}

TEST_F(FpgaCaptureFileTest, EveryScalarKeyOfAWrittenCaptureIsFound)
{
    const QString content = FpgaCaptureFile::Text(Q(CaptureText(CHIRP, TVG, CORRELATION)));
    // In the order of ScalarKeys, which is also the order in the capture. The ADC frequency
    // register and the sub-sample mode are written there, both as 2, but have no place in this
    // list. A new scalar key needs its value at the matching position.
    const std::vector<int> expected = {245, 64, 1, 100, 40, 4, 1, 2, 2000, 16, 243};
    // Stops the test on a different count, since the loop indexes both lists with the same i.
    ASSERT_EQ(expected.size(), FpgaCaptureFile::ScalarKeys().size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const FpgaCaptureFile::ScalarKey_T& key = FpgaCaptureFile::ScalarKeys()[i];
        EXPECT_EQ(expected[i], FpgaCaptureFile::Value(content, key.m_Start, key.m_End)) << key.m_Start;
    }
}

// Pairs returns the values flat, and only if there are exactly twice as many as the size says;
// otherwise it prints both numbers and returns nothing. It also takes off the 0x prefix, and the
// comma and line end behind the last value add no empty one.
TEST_F(FpgaCaptureFileTest, TableValuesAreSplitAtCommasBlanksAndLineEnds)
{
    struct Case_T
    {
        const char* m_Name;
        std::string m_Table;  // the size line's number and the values
        std::vector<std::string> m_Values;
        std::string m_Printed;
    };
    // Size 2 asks for four values. Five commas in a row leave 10, 20, an empty value, 30 and 40,
    // which makes five, so the table is refused. Size 0 fails too, because a table without lines
    // still counts as one value. Twice the largest size is beyond a 32-bit int, and that row must
    // end in the same mismatch message.
    const std::vector<Case_T> cases = {
        {"one prefixed pair a line", "2\n0x10, 0x20,\n0x30, 0x40,\n", {"10", "20", "30", "40"}, ""},
        {"a run of four commas is one", "2\n10,20,,,,30,40\n", {"10", "20", "30", "40"}, ""},
        {"a run of five leaves an empty value", "2\n10,20,,,,,30,40\n", {},
         "ERROR: Expected size (2) does not match actual size (5)\n"},
        {"size 4 over 7 values", "4\n1,2,3,4,5,6,7\n", {},
         "ERROR: Expected size (4) does not match actual size (7)\n"},
        {"blanks around the size", "  1 \n5, 6\n", {"5", "6"}, ""},
        {"no table lines", "0\n", {}, "ERROR: Expected size (0) does not match actual size (1)\n"},
        {"largest size", "2147483647\n1,2\n", {},
         "ERROR: Expected size (2147483647) does not match actual size (2)\n"},
    };
    for (const Case_T& row : cases)
    {
        // A second table follows the end key, so reading past that key would change the number of
        // values.
        const QString content = Q(std::string(CHIRP_START) + row.m_Table + CHIRP_END + "1\n1,1\n");
        vxtest::StdoutCapture capture;
        const QStringList values = FpgaCaptureFile::Pairs(content, CHIRP_START, CHIRP_END);
        // Stop comes first, as an argument of the check, so that stdout is restored before a
        // failure is reported.
        EXPECT_EQ(row.m_Printed, capture.Stop()) << row.m_Name;
        EXPECT_EQ(row.m_Values, Strings(values)) << row.m_Name;
    }
}

TEST_F(FpgaCaptureFileTest, MissingKeysAndLinesArePrintedAndGiveNoValues)
{
    struct Case_T
    {
        const char* m_Name;
        std::string m_Content;
        std::string m_Printed;
    };
    // Both keys are printed even when only one of them is missing.
    const std::string delimiters = std::string("ERROR: Start/End Delimiter not found.\n") + "Start Delimiter: \"" +
                                   CHIRP_START + "\"\n" + "End Delimiter: \"" + CHIRP_END + "\"\n";
    // In the last row the end key stands before the start key. That satisfies the search for both,
    // so the row gets past the delimiter check and fails on the absent line behind the size.
    const std::vector<Case_T> cases = {
        {"no start key", std::string("FpgaInterface->SetChirpTable size 1\n1,2\n") + CHIRP_END, delimiters},
        {"no end key", std::string(CHIRP_START) + "1\n1,2\n", delimiters},
        {"no line after the size", std::string(CHIRP_END) + CHIRP_START + "1", "ERROR: Data not found.\n"},
    };
    for (const Case_T& row : cases)
    {
        vxtest::StdoutCapture capture;
        EXPECT_TRUE(FpgaCaptureFile::Pairs(Q(row.m_Content), CHIRP_START, CHIRP_END).isEmpty()) << row.m_Name;
        EXPECT_EQ(row.m_Printed, capture.Stop()) << row.m_Name;
    }
    vxtest::StdoutCapture capture;
    // The key is present and a 5 follows it, but the content ends there without a line end: Size
    // gives 0 and prints the key it was asked for.
    EXPECT_EQ(0, FpgaCaptureFile::Size(Q(std::string(CHIRP_START) + "5"), CHIRP_START));
    EXPECT_EQ(std::string("ERROR: Size Delimiter not found.\nSize Delimiter: \"") + CHIRP_START + "\"\n",
              capture.Stop());
}

TEST_F(FpgaCaptureFileTest, EntriesTakeTheirBaseAndAreCutToTheirFields)
{
    // Hexadecimal, in either case, without a prefix. 0x12345 keeps its low 16 bits, 0x2345; "zz"
    // is no number and becomes 0; the fifth value has no partner and is dropped.
    const std::vector<ChirpTableEntry_T> chirp = FpgaCaptureFile::ChirpEntries({"10", "fFfF", "12345", "zz", "7"});
    ASSERT_EQ(2u, chirp.size());
    EXPECT_EQ(16, chirp[0].m_PulseWord);
    EXPECT_EQ(0xFFFF, chirp[0].m_GapWord);
    EXPECT_EQ(0x2345, chirp[1].m_PulseWord);
    EXPECT_EQ(0, chirp[1].m_GapWord);

    // Decimal, cut to 8 unsigned bits: 300 - 256 = 44, and -1 becomes 255. "0x10" is no decimal
    // number, so it becomes 0, not 16.
    const std::vector<TVGTableEntry_T> tvg = FpgaCaptureFile::TVGEntries({"10", "300", "-1", "0x10"});
    ASSERT_EQ(2u, tvg.size());
    EXPECT_EQ(10, tvg[0].m_Count);
    EXPECT_EQ(44, tvg[0].m_Value);
    EXPECT_EQ(255, tvg[1].m_Count);
    EXPECT_EQ(0, tvg[1].m_Value);

    // Decimal, cut to 16 signed bits: 32767 just fits, and 65537 - 65536 = 1.
    const std::vector<CorrelationFilterCoefficientSet_T> correlation =
        FpgaCaptureFile::CorrelationEntries({"-200", "32767", "65537", "10"});
    ASSERT_EQ(2u, correlation.size());
    EXPECT_EQ(-200, correlation[0].m_I);
    EXPECT_EQ(32767, correlation[0].m_Q);
    EXPECT_EQ(1, correlation[1].m_I);
    EXPECT_EQ(10, correlation[1].m_Q);
}

TEST_F(FpgaCaptureFileTest, LoadTablesReadsAllThreeTablesOfAnLfOrCrLfFile)
{
    // The same capture with CR-LF line ends; both forms must load to identical tables.
    std::string crlf;
    for (char c : CaptureText(CHIRP, TVG, CORRELATION))
    {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    for (const std::string& text : {CaptureText(CHIRP, TVG, CORRELATION), crlf})
    {
        std::unique_ptr<CSonarTestController> controller;
        {
            vxtest::StdoutCapture quiet;
            controller.reset(new CSonarTestController(Seams()));
        }
        // One entry is put in beforehand, so a load that cleared or overwrote the vector would
        // show.
        std::vector<ChirpTableEntry_T> chirp(1, ChirpTableEntry_T{7, 7});
        std::vector<TVGTableEntry_T> tvg;
        std::vector<CorrelationFilterCoefficientSet_T> correlation;
        std::string out;
        vxtest::StdoutCapture capture;
        // LoadTables returns 2 when all three tables are read and 1 when it fails. Its messages go
        // to the string behind out, so on success both that string and stdout stay empty.
        EXPECT_EQ(2, controller->LoadTables(chirp, tvg, correlation, &out, WriteCapture(text)));
        EXPECT_EQ("", capture.Stop());
        EXPECT_EQ("", out);
        // Entries are appended to what the vectors held.
        EXPECT_EQ((std::vector<ChirpTableEntry_T>{{7, 7}, {0x10, 0x20}, {0x30, 0}}), chirp);
        EXPECT_EQ((std::vector<TVGTableEntry_T>{{1, 10}, {20, 3}}), tvg);
        ASSERT_EQ(3u, correlation.size());
        EXPECT_EQ(-200, correlation[1].m_Q);
    }
}

// The file itself is checked first, then the chirp, TVG and correlation tables in that order. A
// row that aims at a later table therefore needs valid ones before it, or the message would name
// the earlier table.
TEST_F(FpgaCaptureFileTest, LoadTablesNamesTheFirstTableItCannotRead)
{
    struct Case_T
    {
        const char* m_Name;
        std::string m_File;  // empty: no file at all
        std::string m_Message;
        // Rows that leave out the last members take these defaults.
        off_t m_Size = 0;  // not 0: the file made this long (sparse) after its text
        bool m_Empty = false;          // a file of no bytes
        const char* m_Path = nullptr;  // not null: read this file instead
    };
    // The messages quote the path on the host, under the unit's temporary root, so the expected
    // texts are built from it.
    const std::string path = m_Unit.Path("/capture.txt");
    // 300 * 1024 * 1024 = 314572800, the number the message has to show.
    const off_t huge = 300 * 1024 * 1024;
    // Exactly 1048576 bytes, the most a capture may hold: the size check lets it through, and it
    // fails for its content instead.
    const std::string nuls(1024 * 1024, '\0');
    const std::vector<Case_T> cases = {
        {"no file", "", "ERROR: Ensure file exists: " + path + " \n"},
        {"empty file", "", "ERROR: Capture file is empty: " + path + " \n", 0, true},
        // Bytes that are no text are not an empty file.
        {"line ends only", "\r\r",
         "ERROR: Capture file holds no text: " + path + " gave 2 bytes, none but CR before its end.\n"},
        {"a mebibyte of NUL bytes", nuls,
         "ERROR: Capture file holds no text: " + path + " gave 1048576 bytes, none but CR before its first NUL "
         "byte.\n"},
        // The kernel's file tells a size of 0 and gives its text: read,
        // it holds no tables.
        {"a file of /proc", "", "ERROR: Failed to read Chirp Table .\n", 0, false, "/proc/self/status"},
        {"chirp size wrong", CaptureText("3\n1,2\n", TVG, CORRELATION), "ERROR: Failed to read Chirp Table .\n"},
        {"TVG without its size line", CaptureText(CHIRP, "", CORRELATION), "ERROR: Failed to read TVG Table .\n"},
        {"correlation size wrong", CaptureText(CHIRP, TVG, "1\n0, 100,\n0, 200,\n"),
         "ERROR: Failed to read Correlation Filter.\n"},
        // Refused as it is, before anything is read.
        {"larger than any capture", CaptureText(CHIRP, TVG, CORRELATION),
         "ERROR: Capture file too large: " + path + " holds 314572800 bytes; a capture holds at most 1048576.\n", huge},
    };
    for (const Case_T& row : cases)
    {
        std::unique_ptr<CSonarTestController> controller;
        {
            vxtest::StdoutCapture quiet;
            controller.reset(new CSonarTestController(Seams()));
        }
        ::unlink(path.c_str());
        // A row with no text and no m_Empty writes nothing, and as the previous row's file has
        // just been removed, the path then names no file.
        if (!row.m_File.empty() || row.m_Empty)
        {
            WriteCapture(row.m_File);
        }
        // Comes after the write because it lengthens the file that is there; the added part is a
        // hole that takes up next to no disk space.
        if (row.m_Size != 0)
        {
            ASSERT_EQ(0, ::truncate(path.c_str(), row.m_Size));
        }
        std::vector<ChirpTableEntry_T> chirp;
        std::vector<TVGTableEntry_T> tvg;
        std::vector<CorrelationFilterCoefficientSet_T> correlation;
        std::string out;
        vxtest::StdoutCapture capture;
        EXPECT_EQ(1, controller->LoadTables(chirp, tvg, correlation, &out,
                                            QString::fromStdString(row.m_Path == nullptr ? path : row.m_Path)))
            << row.m_Name;
        // The captured text is dropped on purpose: Pairs prints its own errors, such as a size
        // mismatch, to stdout, and only the message in out is compared here.
        capture.Stop();
        EXPECT_EQ(row.m_Message, out) << row.m_Name;
    }
}

}
