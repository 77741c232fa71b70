#ifndef ECHOTRIAL_TEST_SUPPORT_H
#define ECHOTRIAL_TEST_SUPPORT_H

// Echotrial on a simulated unit: its platform files, sonar power file,
// firmware directory and FPGA device node under a temporary root, the TR
// front end behind pseudo-terminals that the channel variables name, the
// Tsl FPGA behind the test factory's device files, and a sleep that only
// counts. Run executes the whole program as the factory runs it and
// returns what it printed; the environment it set is put back afterwards.

#include "EchotrialProgram.h"
#include "QuietOSSFactory.h"
#include "SimulatedDeviceFactory.h"
#include "SimulatedUnit.h"
#include "TRFrontEndSimulator.h"
#include "TestProgramOutput.h"
#include "TestSupport.h"
#include "TslSpiDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace echotrialtest
{

using namespace testprogramtest;

const std::string PROGRAM = "/usr/bin/Echotrial";
const std::string SKELDA_POWER = "/sys/devices/platform/skelda/sonar_power";
const std::string QUARRO_POWER = "/sys/devices/platform/quarro/sonar_power";
const std::string FIRMWARE_DIR = "/tessaline/Application/FPGAFirmware";
const std::string FPGA_DEVICE = "/dev/TRfpga0";
const std::string FPGA_DEVICE_1 = "/dev/TRfpga1";
const std::string KILL_SCRIPT = "/tessaline/Application/KillVXSounder";
const std::string ADC_DIR = "/sys/devices/platform/omap/ti_tscadc/tiadc/iio:device0/";
const std::string HINT =
    "If unit segfaults below (CFPGAIF constructor), check CSonarTestController constructor defines all the product "
    "ids (eg: PRODUCT_ID_Skelda) required by VXSounderType_T  SounderInfo::GetSounderType GetSounderType()\n";

// The text between the two markers of the first sample block; "<none>"
// when there is none.
inline std::string SampleBlock(const std::string& Out)
{
    const std::string open = "\n<SonarFPGAData>";
    const std::string close = "<EndSonarFPGAData>\n";
    const size_t start = Out.find(open);
    const size_t end = start == std::string::npos ? start : Out.find(close, start);
    return end == std::string::npos ? "<none>" : Out.substr(start + open.size(), end - start - open.size());
}

class EchotrialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.SnapshotWholeEnvironment();
        m_Unit.MakeDir("/tmp");
        m_Unit.MakeDir("/dev");
    }

    void TearDown() override
    {
        if (m_TRFrontEnd)
        {
            m_TRFrontEnd->Stop();
        }
    }

    // A unit of the Skelda platform device (product_id Text, "VX100\n"),
    // with its sonar power file (switched off) unless Powered is false.
    void OnSkelda(const std::string& Text, bool Powered = true)
    {
        m_Unit.SetSkeldaProductId(Text);
        if (Powered)
        {
            m_Unit.WriteFile(SKELDA_POWER, "0");
        }
    }

    // A display of the Quarro platform device (product_id Text, "HX7\n").
    void OnQuarro(const std::string& Text, bool Powered = true)
    {
        m_Unit.SetQuarroProductId(Text);
        if (Powered)
        {
            m_Unit.WriteFile(QUARRO_POWER, "0");
        }
    }

    // A ZI345 sonar board whose identifier (ADC channel 1) names a VX370,
    // VX470 or VX570.
    void OnSonarBoard(const std::string& BoardId)
    {
        OnSkelda("ZI345\n");
        m_Unit.SetSonarBoardId(BoardId);
    }

    // Image files in the firmware directory, and the FPGA device node (a
    // plain file here) that receives them.
    void InstallFirmware(const std::vector<std::pair<std::string, std::string>>& Files)
    {
        m_Unit.MakeDir(FIRMWARE_DIR);
        for (const auto& file : Files)
        {
            m_Unit.WriteFile(FIRMWARE_DIR + "/" + file.first, file.second);
        }
        if (!m_Unit.Exists(FPGA_DEVICE))
        {
            m_Unit.WriteFile(FPGA_DEVICE, "");
        }
    }

    // The two-channel TR front end on pseudo-terminals, named by the
    // channel variables as the unit's start-up environment names its UARTs.
    CTRFrontEndSimulator& UseTRFrontEnd(const TRSceneSettings_T& Scene = TRSceneSettings_T())
    {
        m_TRFrontEnd.reset(new CTRFrontEndSimulator(Scene));
        std::string error;
        EXPECT_TRUE(m_TRFrontEnd->Open(&error)) << error;
        EXPECT_TRUE(m_TRFrontEnd->PublishLinks(m_Unit.Path("/dev"), &error)) << error;
        m_TRFrontEnd->Start();
        for (unsigned channel = 0; channel < CTRFrontEndSimulator::CHANNELS; ++channel)
        {
            m_Env.Set("FPGA_CHANNEL_" + std::to_string(channel) + "_COMMS",
                      m_Unit.Path("/dev/" + CTRFrontEndSimulator::LinkName(channel)));
        }
        return *m_TRFrontEnd;
    }

    // A simulated SPI front end behind the device that FPGA_CHANNEL_0_COMMS
    // (Variable 0) or FPGA_CHANNEL_1_COMMS names; every factory Echotrial
    // makes hands it out.
    void UseSpiFrontEnd(const std::shared_ptr<CSpiDeviceModel>& FrontEnd, unsigned Variable = 0)
    {
        m_CreateFactory = [FrontEnd, Variable]() {
            CQuietOSSFactory<vxtest::SimulatedDeviceFactory>* factory =
                new CQuietOSSFactory<vxtest::SimulatedDeviceFactory>();
            factory->UseSpiDevice(Variable, FrontEnd);
            return std::unique_ptr<IOSSFactory>(factory);
        };
    }

    // The Tsl FPGA there.
    CTslSpiDevice& UseTslFpga(const TRSceneSettings_T& Scene = TRSceneSettings_T(), unsigned Variable = 0)
    {
        std::shared_ptr<CTslSpiDevice> fpga = std::make_shared<CTslSpiDevice>(Scene);
        m_TslFpga = fpga;
        UseSpiFrontEnd(fpga, Variable);
        return *fpga;
    }

    SonarTestSeams_T Seams()
    {
        SonarTestSeams_T seams;
        seams.m_Unit = m_Unit.Seams();
        seams.m_CreateFactory = m_CreateFactory;
        seams.m_CreateFpga = m_CreateFpga;
        seams.m_Sleep = [this](unsigned Seconds) {
            m_Sleeps.push_back(Seconds);
            if (m_OnSleep)
            {
                m_OnSleep();
            }
        };
        return seams;
    }

    // Runs Echotrial with Arguments after the program path, from the
    // controller's construction to the report; returns what it printed.
    std::string Run(const std::vector<std::string>& Arguments)
    {
        std::vector<const char*> argv = ArgumentVector(PROGRAM, Arguments);
        vxtest::EnvGuard environment;
        environment.SnapshotWholeEnvironment();
        m_Unit.Runner().ClearCalls();
        vxtest::StdoutCapture capture;
        try
        {
            CSonarTestController controller(Seams());
            m_Status = RunEchotrial(controller, static_cast<int>(argv.size()), argv.data());
        }
        catch (...)
        {
            // A seam that ends an endless command: what was printed so far.
            m_Printed = capture.Stop();
            throw;
        }
        m_Printed = capture.Stop();
        return m_Printed;
    }

    // The report's body between the header and the result line (the
    // printed lines of the command come before the header).
    static std::string Body(const std::string& Out, const std::vector<std::string>& Arguments)
    {
        return ReportBody(Out, PROGRAM, Arguments);
    }

    CSimulatedUnit m_Unit;
    vxtest::EnvGuard m_Env;
    std::unique_ptr<CTRFrontEndSimulator> m_TRFrontEnd;
    std::shared_ptr<CTslSpiDevice> m_TslFpga;
    std::function<std::unique_ptr<IOSSFactory>()> m_CreateFactory;
    std::function<std::unique_ptr<CFPGAIF>(IOSSFactory*, unsigned char)> m_CreateFpga;
    std::function<void()> m_OnSleep;
    std::vector<unsigned> m_Sleeps;
    int m_Status = -1;
    std::string m_Printed;  // by the last Run
};

}

#endif
