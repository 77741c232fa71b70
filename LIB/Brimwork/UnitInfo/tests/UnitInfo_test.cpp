// The unit-information singleton over one fake unit.

#include "UnitInfo.h"
#include "SerialNumberEncodeDecode.h"
#include "UnitTreeFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Builds one fake unit out of files and environment variables and checks what CUnitInfo makes of
// it. MakeUnit has to run before a CUnitInfo is created, since the object gathers its values from
// that tree. The tests look at it in three ways: through the singleton in this process, through
// plain objects deleted by way of their bases, and through the output of a helper program run on
// the same tree.
class UnitInfoTest : public ::testing::Test
{
protected:
    void MakeUnit()
    {
        // The values end in a newline, as sysfs attributes do, and the expected names below show
        // that it is dropped.
        m_Unit.Device({{"product_id", "Jn7\n"}, {"module_id", "500W Sounder\n"}, {"gps_id", "UBLOX\n"},
                       {"pcb_revision", "4\n"}, {"cpu_revision", "OMAP4460\n"}});
        m_Unit.Interfaces({"eth0", "wlan0"});
        m_Unit.File("tessaline/Config/SerialNumber", "P40166 0510123\n");
        m_Unit.File("VERSION", "OS 4.2.1\n");
        m_Unit.Set("FAKE_VERSIONINFO_XLOADER", "X-Loader 1.5");
        m_Unit.Set("FAKE_VERSIONINFO_KERNEL", "R5.30");
    }
    unittest::UnitTree m_Unit;
};

TEST_F(UnitInfoTest, SingletonHoldsEveryPart)
{
    MakeUnit();
    const boost::shared_ptr<CUnitInfo> unit = CSingleton<CUnitInfo>::instance();
    EXPECT_EQ(unit.get(), CSingleton<CUnitInfo>::instance().get());
    EXPECT_EQ("CUnitInfo", unit->SingletonName());
    EXPECT_TRUE(osstest::LogCapture::Contains("Constructing Singleton CUnitInfo"));
    EXPECT_TRUE(unit->m_Valid);
    EXPECT_EQ("P40166 0510123", unit->m_FormattedSerialNumber);
    EXPECT_EQ(28, unit->m_ModelType);
    EXPECT_EQ("Jn77 WiFi", unit->m_ModelName);
    EXPECT_EQ("P40166", unit->m_ProductId) << "the model's part number is the serial number's";
    EXPECT_EQ(static_cast<int>(CSerialNumberEncodeDecode::GetHalnet1Id(unit->m_SerialNumber)), unit->m_HalnetId);
    EXPECT_EQ("X-Loader 1.5", unit->m_PrimaryBootVersion);
    // The part in brackets is the fixture's fake release, 2.6.35-R5.30, up to its dash.
    EXPECT_EQ("R5.30 (2.6.35)", unit->m_KernelVersion);
    EXPECT_EQ("192.168.0.1", unit->m_WirelessIpAddressText);
    EXPECT_EQ(0xC0A80001u, unit->m_WirelessIpAddress);
    EXPECT_EQ(0xFFFFFF00u, unit->m_WirelessNetMask);
    EXPECT_FALSE(unit->m_InterfaceName.empty());
    const char* qualifier = unit->GetVersionQualifier();
    ASSERT_NE(nullptr, qualifier);
    EXPECT_STREQ("", qualifier);
}

// Deleting through any base destroys the whole object.
TEST_F(UnitInfoTest, DestroyedThroughEachBase)
{
    MakeUnit();
    // Each base needs a virtual destructor for this. The pointers may also differ in address from
    // the object itself, and the virtual call corrects for that.
    CSerialNumberInfo* serial = new CUnitInfo;
    delete serial;
    CModelInfo* model = new CUnitInfo;
    delete model;
    CIpInfo* ip = new CUnitInfo;
    delete ip;
    EXPECT_TRUE(osstest::LogCapture::Contains("Destructing Singleton CUnitInfo"));
}

// Two programs on one unit describe it alike.
TEST_F(UnitInfoTest, TwoProgramsOnOneUnitPrintTheSame)
{
    MakeUnit();
    const std::string root = m_Unit.Tree().Root();
    const vxtest::ProgramResult first = vxtest::RunProgramCaptured({UNIT_INFO_HELPER, root});
    const vxtest::ProgramResult second = vxtest::RunProgramCaptured({UNIT_INFO_HELPER, root});
    ASSERT_EQ(0, first.ExitStatus) << first.Err;
    ASSERT_EQ(0, second.ExitStatus) << second.Err;
    EXPECT_EQ(first.Out, second.Out);
    // The newline in the search text makes it match the whole value and not just its beginning.
    EXPECT_NE(std::string::npos, first.Out.find("ModelName=Jn77 WiFi\n")) << first.Out;
    EXPECT_NE(std::string::npos, first.Out.find("FormattedSerialNumber=P40166 0510123\n"));
    // The fake kernel release is set in this process alone, so the helper's bracketed part may
    // differ and is left out.
    EXPECT_NE(std::string::npos, first.Out.find("KernelVersion=R5.30")) << first.Out;
    EXPECT_NE(std::string::npos, first.Out.find("VersionQualifier=\n"));

    // The option wins over the product_id in the tree, which still says Jn7.
    const vxtest::ProgramResult emulated = vxtest::RunProgramCaptured({UNIT_INFO_HELPER, root, "--model=Tz195"});
    ASSERT_EQ(0, emulated.ExitStatus) << emulated.Err;
    EXPECT_NE(std::string::npos, emulated.Out.find("ModelName=Tz195\n")) << emulated.Out;
}

}
