// The simulated SPI front ends of a test-only program from its control
// file: the model behind each device path, scene and fault lines, a changed
// file taken at the next driver request, the log file and its limit, and
// lines refused, each reported as it is refused.

#include "SpiFrontEndControl.h"

#include "EventCodes.h"
#include "FPGAIFLumekoSPI.h"
#include "FPGAIFTRSPI.h"
#include "LumekoSpiDevice.h"
#include "TRSpiDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace
{

class SpiFrontEndControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.Set("FPGA_CHANNEL_0_COMMS", "/dev/fpga_spi0");
        m_Env.Set("FPGA_CHANNEL_1_COMMS", "/dev/fpga_spi1");
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::SimulatedDeviceFactory m_Factory;
};

TEST_F(SpiFrontEndControlTest, ModelsSceneAndFaultsFromTheControlFile)
{
    const std::string control = m_Tree.WriteFile(
        "control", "model FPGA_CHANNEL_0_COMMS lumeko\nmodel FPGA_CHANNEL_1_COMMS tr-spi\ndepth 900\nloudness 11\n");
    std::vector<std::string> reported;
    vxtest::SpiFrontEndControl frontEnds(m_Factory, control, m_Tree.Path("transactions.log"),
                                         [&reported](const std::string& Error) { reported.push_back(Error); });
    ASSERT_EQ(2u, frontEnds.FrontEnds().size());
    auto lumeko = std::dynamic_pointer_cast<CLumekoSpiDevice>(frontEnds.FrontEnds()[0]);
    auto trSpi = std::dynamic_pointer_cast<CTRSpiDevice>(frontEnds.FrontEnds()[1]);
    ASSERT_NE(nullptr, lumeko);
    ASSERT_NE(nullptr, trSpi);
    EXPECT_EQ(900, lumeko->Scene().Settings().m_DepthCm);
    EXPECT_EQ(900, trSpi->Scene().Settings().m_DepthCm);
    // The line no front end took, once for each.
    ASSERT_EQ(2u, frontEnds.Errors().size());
    EXPECT_EQ("command not understood: \"loudness 11\"", frontEnds.Errors()[0]);
    EXPECT_EQ(frontEnds.Errors(), reported);

    // The links find their front ends behind the paths.
    CFPGAIFLumekoSPI lumekoLink("/dev/fpga_spi0", &m_Factory);
    ASSERT_EQ(SUCCESS, lumekoLink.GetErrorCode());
    ASSERT_EQ(SUCCESS, lumekoLink.SetSubSampleRate(2, 1));
    ASSERT_EQ(SUCCESS, lumekoLink.UpdateFPGA());
    CFPGAIFTRSPI trLink("/dev/fpga_spi1", &m_Factory);
    ASSERT_EQ(SUCCESS, trLink.GetErrorCode());
    EXPECT_DOUBLE_EQ(3 * CLumekoSpiDevice::METRES_PER_SUB_SAMPLE_STEP, lumeko->MetresPerSample(1));

    // A changed file counts from the next driver request on, and a line
    // refused then is reported then (chip lines: only the Tsl FPGA's).
    m_Tree.WriteFile("control", "depth 2000\nfault no-reply\nxid-sensor 1 0 61\n");
    EXPECT_EQ(900, lumeko->Scene().Settings().m_DepthCm);
    EXPECT_EQ(2u, reported.size());
    EXPECT_EQ(0, trLink.WaitForData());
    ASSERT_EQ(4u, reported.size());
    EXPECT_EQ("command not understood: \"xid-sensor 1 0 61\"", reported[3]);
    EXPECT_EQ(frontEnds.Errors(), reported);
    EXPECT_EQ(2000, lumeko->Scene().Settings().m_DepthCm);
    EXPECT_EQ(2000, trSpi->Scene().Settings().m_DepthCm);
    EXPECT_TRUE(lumeko->Faults().m_NoReply);
    SWVersion_T version{1, 1};
    EXPECT_EQ(UART_POLL_TIMED_OUT, trLink.GetVersion(&version));

    // Both front ends write their lines into the one log.
    const std::string log = m_Tree.ReadFile("transactions.log");
    EXPECT_NE(std::string::npos, log.find("request 80047202 0\n")) << log;
    EXPECT_NE(std::string::npos, log.find("packet 8042 02\n")) << log;
    EXPECT_NE(std::string::npos, log.find("request 80047203 -110\n")) << log;
    EXPECT_NE(std::string::npos, log.find("write 03 00 00 FF FF\n")) << log;
}

// "log-limit" at the start moves the log aside at that size (a limit that
// is no number is refused); one added later is refused as no front end's.
TEST_F(SpiFrontEndControlTest, TheLogIsMovedAsideAtTheLimitItsControlFileSets)
{
    const std::string control =
        m_Tree.WriteFile("control", "model FPGA_CHANNEL_0_COMMS tr-spi\nlog-limit 300\nlog-limit lots\n");
    vxtest::SpiFrontEndControl frontEnds(m_Factory, control, m_Tree.Path("transactions.log"));
    EXPECT_EQ(std::vector<std::string>{"log limit not understood: \"log-limit lots\""}, frontEnds.Errors());
    CFPGAIFTRSPI link("/dev/fpga_spi0", &m_Factory);
    ASSERT_EQ(SUCCESS, link.GetErrorCode());
    for (int request = 0; request < 10; ++request)
    {
        SWVersion_T version{0, 0};
        ASSERT_EQ(SUCCESS, link.GetVersion(&version));
    }
    EXPECT_LE(m_Tree.ReadFile("transactions.log").size(), 300u);
    EXPECT_FALSE(m_Tree.ReadFile("transactions.log.1").empty());
    EXPECT_LE(m_Tree.ReadFile("transactions.log.1").size(), 300u);

    // Taken at the next driver request.
    m_Tree.WriteFile("control", "log-limit 1000\n");
    link.WaitForData();
    ASSERT_EQ(2u, frontEnds.Errors().size());
    EXPECT_EQ("command not understood: \"log-limit 1000\"", frontEnds.Errors()[1]);
}

TEST_F(SpiFrontEndControlTest, AModelLineNotUnderstoodIsReported)
{
    const std::string control = m_Tree.WriteFile("control", "model FPGA_CHANNEL_0_COMMS vx900\nmodel X\n");
    vxtest::SpiFrontEndControl frontEnds(m_Factory, control, std::string());
    EXPECT_TRUE(frontEnds.FrontEnds().empty());
    ASSERT_EQ(2u, frontEnds.Errors().size());
    EXPECT_EQ("model not understood: \"model FPGA_CHANNEL_0_COMMS vx900\"", frontEnds.Errors()[0]);
    // The path stays a file path, which is not there.
    CFPGAIFLumekoSPI link("/dev/fpga_spi0", &m_Factory);
    EXPECT_EQ(ENOENT, link.GetErrorCode());
}

}
