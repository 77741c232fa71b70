/*
 * Checks how a serial number object takes the first line of a file, keeps that text and offers it
 * both as text and as an encoded number. Most cases write a file into a temporary tree, build the
 * object on its path and compare the answers with what the encoder gives for the same text. Text
 * and number fail separately: a line that does not encode is still returned as text, while a file
 * that cannot be read gives "Unknown". The last cases cover how SERIAL_NUMBER_FILE picks the path.
 */
#include "SerialNumberInfo.h"

#include "SerialNumberEncodeDecode.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace
{

TEST(SerialNumberInfoTest, ReadsTheFirstLineOfTheFile)
{
    // The encoder supplies the expected number, so the rows do not depend on the product code that
    // the table holds for TDX100.
    unsigned expected = 0;
    ASSERT_TRUE(VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber("TDX100 0715678", expected));
    struct Row_T
    {
        const char* m_Content;
        bool m_Valid;
        // Checked for failing rows too, because a line that does not encode is still kept as text.
        const char* m_Text;
    };
    // 0715678 splits into 07, 1 and 5678; the first two digits must be 01 to 12, so 1315678 fails
    // on 13. Only the newline ends the line, so a carriage return stays in the text and makes it
    // one character too long to encode. An empty file gives empty text, not "Unknown".
    const Row_T rows[] = {
        {"TDX100 0715678\n", true, "TDX100 0715678"},
        {"TDX100 0715678", true, "TDX100 0715678"},              // no line end
        {"tdx100 0715678\nsecond line\n", true, "tdx100 0715678"},  // text kept as written
        {"TDX100 0715678\r\n", false, "TDX100 0715678\r"},
        {"TDX100 1315678\n", false, "TDX100 1315678"},
        {"NOTINTABLE 0715678\n", false, "NOTINTABLE 0715678"},
        {"\nTDX100 0715678\n", false, ""},
        {"", false, ""},
    };
    for (const Row_T& row : rows)
    {
        vxtest::TempTree tree;
        const std::string path = tree.WriteFile("SerialNumber", row.m_Content);
        VxSounder::CSerialNumberInfo info(path.c_str());
        // The marker shows that a failed call leaves the caller's number alone; a start value of 0
        // could not be told from a number cleared on failure.
        unsigned number = 0xDEADBEEFu;
        EXPECT_EQ(row.m_Valid, info.GetSerialNumber(&number)) << row.m_Content;
        EXPECT_EQ(row.m_Valid ? expected : 0xDEADBEEFu, number) << row.m_Content;
        EXPECT_EQ(row.m_Text, info.GetFormattedSerialNumber()) << row.m_Content;
    }
}

TEST(SerialNumberInfoTest, MissingFileLeavesUnknown)
{
    vxtest::TempTree tree;
    VxSounder::CSerialNumberInfo info(tree.Path("no/such/SerialNumber").c_str());
    unsigned number = 0xDEADBEEFu;
    EXPECT_FALSE(info.GetSerialNumber(&number));
    EXPECT_EQ(0xDEADBEEFu, number);
    EXPECT_EQ("Unknown", info.GetFormattedSerialNumber());
}

// Only a regular file holds the serial number: a link (even to a good
// file), a FIFO (never waited on) or a directory leaves it unknown.
TEST(SerialNumberInfoTest, ALinkFifoOrDirectoryLeavesUnknown)
{
    vxtest::TempTree tree;
    const std::string good = tree.WriteFile("Good", "TDX100 0715678\n");
    // Reading the target directly first proves its content good, so "Unknown" for the link can
    // only come from its being a link.
    ASSERT_EQ("TDX100 0715678", VxSounder::CSerialNumberInfo(good.c_str()).GetFormattedSerialNumber());
    const std::string link = tree.Path("Link");
    const std::string fifo = tree.Path("Fifo");
    const std::string directory = tree.Path("Directory");
    ASSERT_EQ(0, ::symlink(good.c_str(), link.c_str()));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(directory.c_str(), 0700));
    for (const std::string& path : {link, fifo, directory})
    {
        SCOPED_TRACE(path);
        VxSounder::CSerialNumberInfo info(path.c_str());
        EXPECT_EQ("Unknown", info.GetFormattedSerialNumber());
    }
}

TEST(SerialNumberInfoTest, AnOverlongLineIsCutAndDoesNotEncode)
{
    vxtest::TempTree tree;
    // Of the 5000 characters 255 are kept, and the rest of the line is dropped.
    const std::string path = tree.WriteFile("SerialNumber", std::string(5000, 'A') + "\n");
    VxSounder::CSerialNumberInfo info(path.c_str());
    EXPECT_FALSE(info.GetSerialNumber(nullptr));
    EXPECT_EQ(std::string(255, 'A'), info.GetFormattedSerialNumber());
}

TEST(SerialNumberInfoTest, TheFileIsReadOnceAtConstruction)
{
    vxtest::TempTree tree;
    const std::string path = tree.WriteFile("SerialNumber", "TDX100 0715678\n");
    VxSounder::CSerialNumberInfo info(path.c_str());
    tree.WriteFile("SerialNumber", "garbage\n");
    // The null pointer is passed on the success path here, so the call must test it before storing
    // the number.
    EXPECT_TRUE(info.GetSerialNumber(nullptr));
    EXPECT_EQ("TDX100 0715678", info.GetFormattedSerialNumber());
}

TEST(SerialNumberInfoTest, FormatsAGivenNumber)
{
    vxtest::TempTree tree;
    // A missing file is enough, as formatting a given number does not use the object's own serial
    // number.
    VxSounder::CSerialNumberInfo info(tree.Path("missing").c_str());
    std::string text;
    // Bit 31 of this number is clear, so it is refused and the text falls back to its eight
    // hexadecimal digits.
    EXPECT_FALSE(info.GetFormattedSerialNumber(0x12345678u, text));
    EXPECT_EQ("12345678", text);
    unsigned number = 0;
    ASSERT_TRUE(VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber("QRO100 1200001", number));
    EXPECT_TRUE(info.GetFormattedSerialNumber(number, text));
    EXPECT_EQ("QRO100 1200001", text);
}

TEST(SerialNumberInfoTest, DefaultPathIsTheUnitConfigurationFile)
{
    EXPECT_STREQ("/tessaline/Config/SerialNumber", VxSounder::CSerialNumberInfo::DEFAULT_SERIAL_NUMBER_FILE);
    vxtest::EnvGuard env;
    // The shell that runs the tests may have set the variable, so it is removed before the default
    // is checked.
    env.Unset("SERIAL_NUMBER_FILE");
    EXPECT_STREQ("/tessaline/Config/SerialNumber", VxSounder::CSerialNumberInfo::ConfiguredFilePath());
    env.Set("SERIAL_NUMBER_FILE", "");  // empty: as if unset
    EXPECT_STREQ("/tessaline/Config/SerialNumber", VxSounder::CSerialNumberInfo::ConfiguredFilePath());
}

TEST(SerialNumberInfoTest, DefaultConstructorReadsTheFileNamedByTheEnvironment)
{
    unsigned expected = 0;
    ASSERT_TRUE(VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber("QRO100 1200001", expected));
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    const std::string path = tree.WriteFile("SerialNumber", "QRO100 1200001\n");
    env.Set("SERIAL_NUMBER_FILE", path);
    EXPECT_EQ(path, VxSounder::CSerialNumberInfo::ConfiguredFilePath());
    {
        VxSounder::CSerialNumberInfo info;
        unsigned number = 0;
        EXPECT_TRUE(info.GetSerialNumber(&number));
        EXPECT_EQ(expected, number);
        EXPECT_EQ("QRO100 1200001", info.GetFormattedSerialNumber());
    }
    // Named but missing: unknown, never the unit's own file.
    env.Set("SERIAL_NUMBER_FILE", tree.Path("missing"));
    // The second object sees the changed variable, so the path is looked up at each construction
    // and not kept from the first one.
    VxSounder::CSerialNumberInfo missing;
    EXPECT_FALSE(missing.GetSerialNumber(nullptr));
    EXPECT_EQ("Unknown", missing.GetFormattedSerialNumber());
}

}
