// Unit files and the configuration partition: the file helpers, making the
// partition writable (and formatting only a new unit's empty one), marker
// files and the serial number check.

#include "FullDisk.h"
#include "SerialNumberEncodeDecode.h"
#include "SimulatedUnit.h"
#include "TestControllerBase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Runs a TestControllerBase against a simulated unit and checks what it leaves behind: files,
// command lines, message text and return value. A fixture owns the unit, a controller built on
// that unit's seams, and a text buffer that receives messages. A test arranges files, a product id
// or a mount failure first, calls the controller next, and then reads the state back through the
// unit. The later fixtures derive from the first and add expected command lines or a captured
// serial number check. Where a call returns a number, 2 stands for success and 1 for failure.
QByteArray Bytes(const std::string& Text)
{
    // The size is passed explicitly because a bare char pointer would end at the first NUL,
    // cutting the five bytes of "AB\0CD" to two.
    return QByteArray(Text.data(), static_cast<int>(Text.size()));
}

class UnitFilesTest : public ::testing::Test
{
protected:
    CSimulatedUnit m_Unit;
    // Built from m_Unit.Seams(), so m_Unit must stay declared above it: members are constructed in
    // declaration order and destroyed in reverse, which keeps the unit alive for as long as the
    // controller.
    TestControllerBase m_Controller{m_Unit.Seams()};
    // Starts empty in every test, since gtest builds a new fixture for each one. Within a test,
    // clear it between calls whose messages are compared separately.
    std::string m_Text;
};

TEST_F(UnitFilesTest, AWrittenValueReadsBackByteForByte)
{
    // The explicit length 5 keeps the bytes after the NUL. The last value is not valid UTF-8, so a
    // detour through Unicode text on the way to the file would change it.
    const std::string values[] = {"10.0.0.5/24", "two\nlines\n", std::string("AB\0CD", 5), std::string(299, 'x'),
                                  "\xE9t\xE9"};
    for (const std::string& value : values)
    {
        m_Text.clear();
        EXPECT_TRUE(m_Controller.WriteToFileAndVerifyWrite(m_Unit.QPath("/f"), Bytes(value), &m_Text));
        EXPECT_EQ(value, m_Unit.ReadFile("/f"));
        EXPECT_EQ("", m_Text);
    }
}

TEST_F(UnitFilesTest, AZeroLengthValueIsWrittenButItsCheckFindsAnEmptyFile)
{
    // The write itself goes through, as the existence check below shows; the false comes from the
    // verification, which reports a file without content as a failure.
    EXPECT_FALSE(m_Controller.WriteToFileAndVerifyWrite(m_Unit.QPath("/f"), QByteArray(), &m_Text));
    EXPECT_TRUE(m_Unit.Exists("/f"));
    EXPECT_EQ("Empty File.\n", m_Text);
    // The numeric variant gives 1 for the same outcome. Both 1 and 2 convert to true, so its
    // result has to be compared with a number and not tested as a bool.
    EXPECT_EQ(1, m_Controller.WriteToFileAndVerifyWriteTestResult(m_Unit.QPath("/f"), QByteArray(), nullptr));
}

TEST_F(UnitFilesTest, BytesAfterANulAreComparedButNotShown)
{
    m_Unit.WriteFile("/f", std::string("AB\0C", 4));
    EXPECT_TRUE(m_Controller.CheckFileContents(m_Unit.QPath("/f"), Bytes(std::string("AB\0C", 4)), &m_Text));
    EXPECT_EQ("", m_Text);
    // Only the fourth byte differs, and it lies behind the NUL. The comparison sees it, but both
    // lines of the message stop at the NUL and so show the same "AB".
    EXPECT_FALSE(m_Controller.CheckFileContents(m_Unit.QPath("/f"), Bytes(std::string("AB\0D", 4)), &m_Text));
    EXPECT_EQ("ERROR: Incorrect File Contents.\nActual Filecontents: AB\nExpected Filecontents: AB\n", m_Text);
    m_Text.clear();
    // Two expected bytes against four in the file: a matching prefix is not enough, the lengths
    // must agree as well.
    EXPECT_FALSE(m_Controller.CheckFileContents(m_Unit.QPath("/f"), "AB", &m_Text));
    m_Text.clear();
    EXPECT_EQ(2, m_Controller.ShowFileContents(m_Unit.QPath("/f"), &m_Text));
    EXPECT_EQ("AB\n", m_Text);
    EXPECT_EQ("AB", m_Controller.ReadFileContents(m_Unit.QPath("/f")).toStdString());
}

TEST_F(UnitFilesTest, AMissingFileIsPrintedAtOnceAndKeptForTheReport)
{
    const std::string path = m_Unit.Path("/missing");
    QByteArray contents = "kept";
    vxtest::StdoutCapture capture;
    // The message goes both to stdout and into the text, without a closing newline, and the
    // caller's byte array keeps its earlier value when the open fails.
    EXPECT_EQ(1, m_Controller.GetFileContents(m_Unit.QPath("/missing"), contents, &m_Text));
    EXPECT_EQ("ERROR: Failed to open file:\n" + path, capture.Stop());
    EXPECT_EQ("ERROR: Failed to open file:\n" + path, m_Text);
    EXPECT_EQ("kept", contents.toStdString());

    m_Text.clear();
    vxtest::StdoutCapture quiet;
    // The check reports the same missing file differently: nothing reaches stdout, and the message
    // leaves out the path.
    EXPECT_FALSE(m_Controller.CheckFileContents(m_Unit.QPath("/missing"), "x", &m_Text));
    EXPECT_EQ("", quiet.Stop());
    EXPECT_EQ("ERROR: Failed to open file:", m_Text);
}

TEST_F(UnitFilesTest, ShowingWithoutATextPrints)
{
    m_Unit.WriteFile("/f", "value");
    m_Unit.WriteFile("/empty", "");
    vxtest::StdoutCapture capture;
    // With a null text the output goes to stdout instead. The capture spans both calls, so the
    // expected string is the shown value followed by the message for the empty file.
    EXPECT_EQ(2, m_Controller.ShowFileContents(m_Unit.QPath("/f"), nullptr));
    EXPECT_EQ(1, m_Controller.ShowFileContents(m_Unit.QPath("/empty"), nullptr));
    EXPECT_EQ("value\nEmpty File.\n", capture.Stop());
}

TEST_F(UnitFilesTest, AFileThatCannotBeOpenedIsNamedInTheMessage)
{
    EXPECT_FALSE(m_Controller.WriteToFile(m_Unit.QPath("/no/such/dir/f"), "x", &m_Text));
    EXPECT_EQ("ERROR: Failed to open file:" + m_Unit.Path("/no/such/dir/f") + "\n", m_Text);
    m_Text.clear();
    // A null path fails like any path that cannot be opened; the message simply has nothing after
    // the colon.
    EXPECT_FALSE(m_Controller.WriteToFile(QString(), "x", &m_Text));
    EXPECT_EQ("ERROR: Failed to open file:\n", m_Text);
    vxtest::StdoutCapture capture;
    // Without a text, a successful write still puts a single newline on stdout.
    EXPECT_TRUE(m_Controller.WriteToFile(m_Unit.QPath("/f"), "x", nullptr));
    EXPECT_EQ("\n", capture.Stop());
}

// The unit's files are replaced whole: a write that cannot be made (the
// serial number under a file size limit, the calibration and a marker on
// a full partition, an address under a limit) leaves each as it was (a
// marker that was not there stays absent), never empty or cut, says so,
// and leaves no temporary beside it.
TEST_F(UnitFilesTest, AWriteThatCannotBeMadeLeavesTheEarlierFile)
{
    struct Row_T
    {
        const char* m_File;
        const char* m_Earlier;  // null: no file before
        const char* m_New;
        bool m_FullDisk;        // else a file size limit (0 bytes)
    };
    const Row_T rows[] = {
        {"SerialNumber", "P40101 1234567", "P40102 7654321", false},
        {"TemperatureOffsets", "\nChannel 1 (CPU) Offset:\t 0.5\n", "\nChannel 1 (CPU) Offset:\t 1.5\n", true},
        {"EthernetIPAddress", "10.0.0.5/24", "10.0.0.9/24", false},
        {"DisableWiFi", nullptr, "1", true},
    };
    // The full-disk rows mount a tmpfs, which needs a mount namespace separate from the host's.
    // Where none can be had, the whole test is skipped instead of failing.
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "no mount namespace of the test's own";
    }
    const std::string dir = m_Unit.Path(CSimulatedUnit::CONFIG_DIR);
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_File);
        // Carries the child's findings back. A gtest expectation that failed inside the child
        // would not be counted in this process, so the child returns a code and a description, and
        // the parent does the asserting.
        std::string report;
        // In a child: the limit and the tmpfs are the child's own.
        const int result = vxtest::RunInNetworkNamespace(
            {},
            [&](std::string& Report) {
                // MountTmpfsOfOwn returns an empty string on success and the reason otherwise, so
                // the assignment stores the report and tests it in one go. The mount has to
                // precede the earlier file, because it hides whatever the directory held.
                if (row.m_FullDisk && !(Report = vxtest::MountTmpfsOfOwn(dir, "size=64k,mode=0755")).empty())
                {
                    return 1;
                }
                if (row.m_Earlier != nullptr)
                {
                    // Written before the disk is filled or the limit set, as either would stop
                    // this write too.
                    m_Unit.WriteConfigFile(row.m_File, row.m_Earlier);
                }
                // The programs ignore SIGXFSZ (the frame does), so the limit gives EFBIG.
                ::signal(SIGXFSZ, SIG_IGN);
                const struct rlimit limit = {0, 0};
                // True when the setup failed. In the second branch the comma operator creates the
                // empty filler first and then yields only the setrlimit comparison.
                if (row.m_FullDisk ? !vxtest::FillToTheLastBlock(dir + "/filler")
                                   : (m_Unit.WriteConfigFile("filler", ""), ::setrlimit(RLIMIT_FSIZE, &limit) != 0))
                {
                    Report = "could not fill the partition or set the limit";
                    return 2;
                }
                // Taken after the filler exists, so a difference later can only come from the
                // write under test, such as a temporary file left beside the target.
                const std::map<std::string, char> before = vxtest::EntryKinds(dir);
                std::string text;
                const bool written = m_Controller.WriteToFile(m_Unit.QPath(CSimulatedUnit::CONFIG_DIR + "/" + row.m_File),
                                                              row.m_New, &text);
                const std::string told = "ERROR: Failed to write to file:" + m_Unit.ConfigPath(row.m_File) + "\n";
                // The placeholder keeps an absent file apart from one that exists but is empty;
                // the DisableWiFi row must end absent.
                const std::string now = m_Unit.HasConfigFile(row.m_File) ? m_Unit.ReadConfigFile(row.m_File) : "<none>";
                Report = "written " + std::to_string(written) + ", told \"" + text + "\", now \"" + now + "\"";
                return !written && text == told && now == (row.m_Earlier != nullptr ? row.m_Earlier : "<none>") &&
                               vxtest::EntryKinds(dir) == before
                           ? 0
                           : 3;
            },
            &report);
        // Separates a namespace that could not be set up from the child's own codes: 1 for the
        // mount, 2 for the fill or limit, 3 for a write that did not behave as expected, 0 for a
        // pass.
        ASSERT_NE(vxtest::NAMESPACE_SETUP_FAILED, result);
        EXPECT_EQ(0, result) << report;
    }
}

// A second name of another file planted at a unit file's path is replaced
// as a name: the other file keeps its content.
TEST_F(UnitFilesTest, AHardLinkAtAUnitFileIsNeverWrittenThrough)
{
    const std::string other = m_Unit.Path("/other");
    m_Unit.WriteFile("/other", "P40101 1234567");
    // Both names now refer to one inode, so truncating and rewriting /f in place would make /other
    // read P40102 as well.
    ASSERT_EQ(0, ::link(other.c_str(), m_Unit.Path("/f").c_str()));
    EXPECT_TRUE(m_Controller.WriteToFileAndVerifyWrite(m_Unit.QPath("/f"), "P40102 7654321", &m_Text));
    EXPECT_EQ("", m_Text);
    EXPECT_EQ("P40102 7654321", m_Unit.ReadFile("/f"));
    EXPECT_EQ("P40101 1234567", m_Unit.ReadFile("/other"));
}

// Builds the expected command lines and messages from the simulated unit's own paths, so that the
// tests compare whole strings, including the order and arguments of the commands.
class ConfigPartitionTest : public UnitFilesTest
{
protected:
    std::string Dir() const { return m_Unit.Path(CSimulatedUnit::CONFIG_DIR); }
    std::string Device() const { return m_Unit.Path(CSimulatedUnit::PARTITION); }
    std::string MountLine() const { return "mount -t ext2 -o rw " + Device() + " " + Dir(); }
    std::string UmountLine() const { return "umount " + Dir(); }
    // The two-line report for a partition that stays unmounted: the first line names the
    // directory, the second the file the caller asked for.
    std::string NotMounted(const std::string& File) const
    {
        return "ERROR: " + Dir() + " could not be mounted.\nERROR: " + Dir() + "/" + File +
               " will NOT be populated.\n";
    }
};

TEST_F(ConfigPartitionTest, ANewUnitIsFormattedMountedAndGivenTheDefaultAddresses)
{
    const QString path = m_Controller.EnableConfigFileSystem("FactoryCode", &m_Text);
    EXPECT_EQ(Dir() + "/FactoryCode", path.toStdString());
    // The blank partition makes the first mount fail, which leads to the format and a second
    // mount. The unmount comes first in either case, as the partition may already be mounted.
    const std::vector<std::string> expected = {UmountLine(), MountLine(), "mke2fs -i 1024 " + Device(), MountLine()};
    EXPECT_EQ(expected, m_Unit.CommandLines());
    EXPECT_TRUE(m_Unit.PartitionFormatted());
    EXPECT_EQ("Probable new unit, attempted to create and mount: " + Dir() + ".\n", m_Text);
    EXPECT_EQ("10.0.0.5/24", m_Unit.ReadConfigFile("EthernetIPAddress"));
    EXPECT_EQ("00:11:11:11:11:11", m_Unit.ReadConfigFile("EthernetMACAddress"));
    EXPECT_NE(std::string::npos, m_Unit.MountTable().find(Device() + " " + Dir() + " ext2 rw"));
}

TEST_F(ConfigPartitionTest, AFormattedUnitIsRemountedWritableAndKeepsItsAddresses)
{
    m_Unit.SetUpFormattedUnit();
    m_Unit.WriteConfigFile("EthernetIPAddress", "192.168.3.4/24");
    m_Unit.WriteConfigFile("EthernetMACAddress", "0a:0b:0c:0d:0e:0f");
    EXPECT_EQ(Dir() + "/SerialNumber", m_Controller.EnableConfigFileSystem("SerialNumber", &m_Text).toStdString());
    // The first mount works here, so the sequence ends after it and mke2fs is never reached.
    EXPECT_EQ((std::vector<std::string>{UmountLine(), MountLine()}), m_Unit.CommandLines());
    EXPECT_EQ("", m_Text);
    EXPECT_EQ("192.168.3.4/24", m_Unit.ReadConfigFile("EthernetIPAddress"));
    EXPECT_EQ("0a:0b:0c:0d:0e:0f", m_Unit.ReadConfigFile("EthernetMACAddress"));
}

TEST_F(ConfigPartitionTest, OnlyTheMissingDefaultIsSeeded)
{
    m_Unit.SetUpFormattedUnit();
    m_Unit.WriteConfigFile("EthernetMACAddress", "0a:0b:0c:0d:0e:0f");
    // The requested name only shapes the returned path; the default addresses are filled in
    // whatever file is asked for. Each is judged separately, so a present MAC address does not
    // keep the IP address from being written.
    m_Controller.EnableConfigFileSystem("x", &m_Text);
    EXPECT_EQ("10.0.0.5/24", m_Unit.ReadConfigFile("EthernetIPAddress"));
    EXPECT_EQ("0a:0b:0c:0d:0e:0f", m_Unit.ReadConfigFile("EthernetMACAddress"));
}

// A partition that holds a file system but does not mount keeps the unit's
// identity and calibration: it is reported, never formatted.
TEST_F(ConfigPartitionTest, AFileSystemThatFailsToMountIsNeverFormatted)
{
    m_Unit.SetUpFormattedUnit();
    m_Unit.WriteConfigFile("SerialNumber", "P40111 1234567");
    // Set after the serial number is in place, so that the unit holds data worth losing when the
    // mount starts to fail.
    m_Unit.SetMountFails(true);
    const std::string partitionBefore = m_Unit.ReadFile(CSimulatedUnit::PARTITION);
    // An empty path is how the caller learns that the partition is not usable.
    EXPECT_TRUE(m_Controller.EnableConfigFileSystem("SerialNumber", &m_Text).isEmpty());
    EXPECT_EQ(0, m_Unit.Runner().CallsOf("mke2fs"));
    EXPECT_EQ(NotMounted("SerialNumber"), m_Text);
    EXPECT_EQ(partitionBefore, m_Unit.ReadFile(CSimulatedUnit::PARTITION));
    EXPECT_EQ("P40111 1234567", m_Unit.ReadConfigFile("SerialNumber"));
    // No default address is written either, since seeding depends on a mounted partition.
    EXPECT_FALSE(m_Unit.HasConfigFile("EthernetIPAddress"));
}

TEST_F(ConfigPartitionTest, APartitionThatCannotBeReadIsNeverFormatted)
{
    // With the device file gone, its content cannot be examined. Being unable to read it must not
    // count as being empty, or a unit with data could be formatted.
    ASSERT_EQ(0, ::unlink(m_Unit.Path(CSimulatedUnit::PARTITION).c_str()));
    EXPECT_TRUE(m_Controller.EnableConfigFileSystem("FactoryCode", &m_Text).isEmpty());
    EXPECT_EQ(0, m_Unit.Runner().CallsOf("mke2fs"));
    EXPECT_EQ(NotMounted("FactoryCode"), m_Text);
}

TEST_F(ConfigPartitionTest, ANewUnitWhosePartitionStillWillNotMountReportsBoth)
{
    // The partition is left blank here, unlike in the tests that call SetUpFormattedUnit, so
    // formatting is allowed. It runs once, the mount after it fails too, and the two messages
    // appear in that order.
    m_Unit.SetMountFails(true);
    EXPECT_TRUE(m_Controller.EnableConfigFileSystem("FactoryCode", &m_Text).isEmpty());
    EXPECT_EQ(1, m_Unit.Runner().CallsOf("mke2fs"));
    EXPECT_EQ("Probable new unit, attempted to create and mount: " + Dir() + ".\n" + NotMounted("FactoryCode"),
              m_Text);
}

TEST_F(ConfigPartitionTest, WithoutATextTheErrorsArePrinted)
{
    m_Unit.SetUpFormattedUnit();
    m_Unit.SetMountFails(true);
    vxtest::StdoutCapture capture;
    m_Controller.EnableConfigFileSystem("x", nullptr);
    EXPECT_EQ(NotMounted("x"), capture.Stop());
}

TEST_F(ConfigPartitionTest, MarkerFilesAreWrittenOnTheirPlatformOrAnUnidentifiedUnit)
{
    struct Case_T
    {
        const char* m_QuarroProductId;  // null: no platform file
        bool m_MarkerBefore;
        int m_Result;
        bool m_Written;
        bool m_Refused;
    };
    // The result follows the marker's presence afterwards, not the write. On a K9 the request is
    // refused both times: without a marker it gives 1, with an earlier one it gives 2 and the
    // content stays "kept".
    const Case_T cases[] = {
        {"Vantra7\n", false, 2, true, false},
        {nullptr, false, 2, true, false},
        {"K9\n", false, 1, false, true},
        {"K9\n", true, 2, false, true},
    };
    for (const Case_T& c : cases)
    {
        // A new unit for each case, because markers, product ids and recorded commands would
        // otherwise carry over into the next one.
        CSimulatedUnit unit;
        unit.SetUpFormattedUnit();
        if (c.m_QuarroProductId != nullptr)
        {
            unit.SetQuarroProductId(c.m_QuarroProductId);
        }
        if (c.m_MarkerBefore)
        {
            unit.WriteConfigFile("DisableWiFi", "kept");
        }
        TestControllerBase controller(unit.Seams());
        std::string text;
        vxtest::StdoutCapture capture;
        EXPECT_EQ(c.m_Result,
                  controller.CreateConfigFile(&text, "DisableWiFi", TestControllerBase::PLATFORM_SERIES_GROUP));
        capture.Stop();
        const std::string expected = c.m_Written ? "1" : (c.m_MarkerBefore ? "kept" : "");
        EXPECT_EQ(expected, unit.HasConfigFile("DisableWiFi") ? unit.ReadConfigFile("DisableWiFi") : "");
        EXPECT_EQ(c.m_Refused ? "Invalid Product ID.\n" : "", text);
        if (c.m_Written)
        {
            // After a write the last command must return the partition to read-only. A refusal
            // comes before any command is run, so the partition is not touched at all.
            EXPECT_EQ(unit.RemountReadOnlyLine(), unit.CommandLines().back());
        }
        else
        {
            EXPECT_TRUE(unit.CommandLines().empty());
        }
    }
}

TEST_F(ConfigPartitionTest, RemovingAMarkerSucceedsWhenItIsGone)
{
    m_Unit.SetUpFormattedUnit();
    m_Unit.WriteConfigFile("DisableBluetooth", "1");
    EXPECT_EQ(2, m_Controller.RemoveConfigFile(&m_Text, "DisableBluetooth"));
    EXPECT_FALSE(m_Unit.HasConfigFile("DisableBluetooth"));
    EXPECT_EQ(m_Unit.RemountReadOnlyLine(), m_Unit.CommandLines().back());
    // The goal is that the marker is absent, so a second removal gives 2 again and adds no
    // message.
    EXPECT_EQ(2, m_Controller.RemoveConfigFile(&m_Text, "DisableBluetooth"));
    EXPECT_EQ("", m_Text);
}

// The maker's part numbers are the shared product table's rows (the table
// the sounder decodes serial numbers with).
TEST(AcceptedProductCodes, EveryAcceptedCodeEncodesWithTheSharedProductTable)
{
    for (const TestControllerBase::AcceptedProductCode_T& row : TestControllerBase::AcceptedProductCodes())
    {
        unsigned number = 0;
        // The encoder takes the part number, a space and seven digits. A code added to the
        // accepted list but not to the shared table fails here.
        EXPECT_TRUE(VxSounder::CSerialNumberEncodeDecode::EncodeSerialNumber(std::string(row.m_PartNumber) + " 1234567", number))
            << row.m_PartNumber;
        EXPECT_TRUE(TestControllerBase::IsAcceptedProductCode(row.m_Platform, row.m_PartNumber)) << row.m_PartNumber;
    }
}

TEST(AcceptedProductCodes, EachPlatformHasItsCount)
{
    typedef TestControllerBase B;
    // Adding or removing an accepted code means changing its platform's number here. The last two
    // entries show that the unknown platform and a bare value cast to the type own no codes.
    const std::vector<std::pair<B::ProductId_T, int>> counts = {
        {B::PLATFORM_K9, 2},      {B::PLATFORM_MV12, 2},       {B::PLATFORM_MV9, 2},    {B::PLATFORM_K12, 2},
        {B::PLATFORM_K16, 1},     {B::PLATFORM_K7, 2},         {B::PLATFORM_JN6, 6},    {B::PLATFORM_JN7, 6},
        {B::PLATFORM_JN9, 3},     {B::PLATFORM_JN12, 3},       {B::PLATFORM_SKELDA, 1}, {B::PLATFORM_SKELDA7, 1},
        {B::PLATFORM_SERIES_GROUP, 7}, {B::PLATFORM_VELMONT_KEYBOARD, 1}, {B::PLATFORM_HX7, 4},
        {B::PLATFORM_HX12, 4},    {B::PLATFORM_UNKNOWN, 0},    {static_cast<B::ProductId_T>(27), 0},
    };
    for (const auto& expected : counts)
    {
        int count = 0;
        for (const B::AcceptedProductCode_T& row : B::AcceptedProductCodes())
        {
            count += row.m_Platform == expected.first ? 1 : 0;
        }
        EXPECT_EQ(expected.second, count) << expected.first;
    }
}

class SerialNumberCheckTest : public UnitFilesTest
{
protected:
    // Captures stdout around the call, so that a test can tell a message placed in the text from
    // one that was printed. It does not clear m_Text; a test that loops over inputs does so itself
    // where it matters.
    int Check(const char* ProductCode, const char* Serial)
    {
        vxtest::StdoutCapture capture;
        const int result = m_Controller.AppropriateValidSerialNumber(&m_Text, ProductCode, Serial);
        m_Printed = capture.Stop();
        return result;
    }
    // Overwritten by each Check, so after a loop it holds the output of the last call.
    std::string m_Printed;
};

TEST_F(SerialNumberCheckTest, TheUnitsOwnCodeWithSevenDigitsIsAccepted)
{
    m_Unit.SetSkeldaProductId("Skelda\n");
    // Leading zeros count as digits: the rule is seven characters, all digits, not a minimum
    // value.
    EXPECT_EQ(2, Check("P40111", "0000123"));
    EXPECT_EQ("", m_Text);
}

TEST_F(SerialNumberCheckTest, AnAcceptedCodeWithAWrongSerialGivesTheFormatMessage)
{
    m_Unit.SetSkeldaProductId("Skelda\n");
    // One digit short, one too many, a letter in seventh place, and a leading space that brings
    // the length to seven without being a digit.
    for (const char* serial : {"123456", "12345678", "123456a", " 123456"})
    {
        m_Text.clear();
        EXPECT_EQ(1, Check("P40111", serial)) << serial;
        EXPECT_EQ(m_Controller.OutputString(OUT_SERIAL_NUMBER_FORMAT), m_Text);
    }
}

TEST_F(SerialNumberCheckTest, ACodeOfAnotherPlatformIsRefusedSilently)
{
    m_Unit.SetSkeldaProductId("Skelda7\n");
    // P40111 belongs to the Skelda platform, as the tests above show, and is refused on a Skelda7.
    // The serial is well formed throughout, so the code alone causes each refusal, and the format
    // message must not appear.
    for (const char* code : {"P40111", "p40112", "P40112x", "", "VXM100"})
    {
        EXPECT_EQ(1, Check(code, "1234567")) << code;
    }
    EXPECT_EQ("", m_Text);
    EXPECT_EQ("", m_Printed);
}

TEST_F(SerialNumberCheckTest, AnUnidentifiedUnitAcceptsNoCode)
{
    // No product id is set on the unit, so even codes taken straight from the accepted table are
    // refused, again without a message.
    for (const TestControllerBase::AcceptedProductCode_T& row : TestControllerBase::AcceptedProductCodes())
    {
        EXPECT_EQ(1, Check(row.m_PartNumber, "1234567")) << row.m_PartNumber;
    }
    EXPECT_EQ("", m_Text);
}

}
