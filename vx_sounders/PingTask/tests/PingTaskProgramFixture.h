#ifndef PING_TASK_PROGRAM_FIXTURE_H
#define PING_TASK_PROGRAM_FIXTURE_H

// ping_task run as a real program on a VX100 (the TR front end:
// tr_frontend_sim on pseudo-terminals, or the test-only ping_task_spi_sim
// on a simulated SPI front end) or a Lumeko unit (its simulated FPGA):
// the fixture that starts the simulators, launches the task and reads back
// what it programmed from the front end's transaction log.

#include "PingTaskFixture.h"
#include "PingTaskMessageReader.h"
#include "UnitDataLink.h"
#include "SimulatorProcess.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pingtasktest
{

// Metres per sample per unit of the TR front end's decimation (the
// simulated scene's spacing of samples), and per step of a Lumeko
// channel's sub-sample rate (its register + 1).
const double METRES_PER_DECIMATION_STEP = 0.0003746618;
const double METRES_PER_SUB_SAMPLE_STEP = 0.004542084507042253;

class PingTaskProgramTest : public pingtasktest::PingTaskFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        m_Env.Unset("HARDWARE_PRESENT");
        m_Env.Set("XDCR_SENSE_ADC_FILE", m_Tree.Path("adc/xdcr_sense"));
        m_Tree.MakeDir("adc");
        UseRecorderDirectories();
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX100"));
        WriteSenseCounts("adc/xdcr_sense", 10.4);
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        m_Reader.reset(new pingtasktest::MessageReader(*m_Display));
    }

    void TearDown() override
    {
        m_Program.reset();
        m_Simulator.reset();
        PingTaskFixture::TearDown();
    }

    // A two-element 200 W transducer (what the sense resistor shows) as
    // library entry 0, chosen by the user in the system settings.
    void FitTransducer() { pingtasktest::FitTransducer(m_Tree, m_Env); }

    // SecondEcho: the scene's second echo on (a weaker echo at twice the depth).
    void StartSimulator(int DepthCm, bool SecondEcho = false)
    {
        ASSERT_NO_FATAL_FAILURE(FitTransducer());
        m_Tree.MakeDir("fpga");
        std::vector<std::string> arguments = {"--links", m_Tree.Path("fpga"), "--depth-cm", std::to_string(DepthCm),
                                              "--control", m_Tree.Path("fpga/control"), "--log",
                                              m_Tree.Path("fpga/transactions.log")};
        if (SecondEcho)
        {
            arguments.push_back("--second-echo");
        }
        m_Simulator.reset(new vxtest::SimulatorProcess(TR_FRONTEND_SIM_PATH, arguments));
        ASSERT_GT(m_Simulator->Pid(), 0);
        ASSERT_FALSE(m_Simulator->WaitForReady().empty());
        m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path("fpga/fpga_channel_0"));
        m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Tree.Path("fpga/fpga_channel_1"));
        m_Env.Set("HARDWARE_PRESENT", "1");
    }

    // The simulator's transaction log.
    std::vector<std::string> TransactionLines() const
    {
        return vxtest::Lines(m_Tree.ReadFile("fpga/transactions.log"));
    }

    // The decimation of channel 0's last sampling word (register 33, the
    // decimation in its upper 16 bits): "ch0 frame F5 00 21 v3 v2 v1 v0 sum".
    unsigned ProgrammedDecimation()
    {
        const auto twoBytes = [](const std::string& Rest, unsigned long* Value) {
            if (Rest.size() < 5)
            {
                return false;
            }
            *Value = std::stoul(Rest.substr(0, 2), nullptr, 16) << 8 | std::stoul(Rest.substr(3, 2), nullptr, 16);
            return true;
        };
        return static_cast<unsigned>(LastLogged("ch0 frame F5 00 21 ", twoBytes));
    }

    // Centimetres a sample spans as the front end was programmed last: the
    // VX100's decimation, or (Lumeko) the coarser of the two channels'
    // sub-sample rates (channel 0's block at 0x4000, channel 1's at 0x8000).
    double ProgrammedSampleCm(bool Lumeko)
    {
        if (Lumeko)
        {
            const unsigned long rate = std::max(LastLoggedValue("packet 4042 "), LastLoggedValue("packet 8042 "));
            return (rate + 1) * METRES_PER_SUB_SAMPLE_STEP * 100.0;
        }
        return ProgrammedDecimation() * METRES_PER_DECIMATION_STEP * 100.0;
    }

    // Pings the simulated front end has answered on channel 0.
    size_t SimulatedPings() { return LoggedCount("ch0 reply ping"); }
    // Pings it was told to fire: its command register (1) written with the
    // ping command (1) on channel 0's line, "ch0 frame F5 00 01 00 00 00 01
    // sum". It logs the answer to a ping after sending it.
    size_t PingCommands() { return LoggedCount("ch0 frame F5 00 01 00 00 00 01 "); }

    // Lines of the transaction log that start with Prefix.
    size_t LoggedCount(const std::string& Prefix)
    {
        size_t& count = m_LoggedCounts[Prefix];
        for (const std::string& line : NewLogLines("count " + Prefix))
        {
            count += line.compare(0, Prefix.size(), Prefix) == 0 ? 1 : 0;
        }
        return count;
    }

    // The lines the transaction log has completed since the last look
    // under Key. Each key reads the log on from where its last look
    // stopped, so the tests that look at every message they receive pay
    // for what the log grew by, not for the whole log again (it grows by
    // tens of kilobytes a ping).
    std::vector<std::string> NewLogLines(const std::string& Key)
    {
        auto found = m_LogTails.find(Key);
        if (found == m_LogTails.end())
        {
            found = m_LogTails.emplace(Key, vxtest::LogTail(m_Tree.Path("fpga/transactions.log"))).first;
        }
        return found->second.NewLines();
    }

    // The test-only program's channel 0 device path opens a simulated SPI
    // front end of Model ("lumeko", "tr-spi") with its bottom at DepthCm;
    // MoreLines go into its control file too.
    void UseSpiFrontEnd(const std::string& Model, int32_t DepthCm, const std::string& MoreLines = std::string())
    {
        ASSERT_NO_FATAL_FAILURE(FitTransducer());
        m_Tree.MakeDir("fpga");
        m_Tree.WriteFile("fpga/control", "model FPGA_CHANNEL_0_COMMS " + Model + "\ndepth " + std::to_string(DepthCm) +
                                             "\n" + MoreLines);
        m_Env.Set("VX_TEST_SPI_CONTROL", m_Tree.Path("fpga/control"));
        m_Env.Set("VX_TEST_SPI_LOG", m_Tree.Path("fpga/transactions.log"));
        m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path("fpga/fpga_spi0"));
        m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Tree.Path("fpga/fpga_spi1"));
        m_Env.Set("HARDWARE_PRESENT", "1");
    }

    // The hexadecimal value after Prefix on the last log line that starts
    // with it ("packet 4042 03", "register 33 00140001"); 0 when none does.
    unsigned long LastLoggedValue(const std::string& Prefix)
    {
        return LastLogged(Prefix, [](const std::string& Rest, unsigned long* Value) {
            if (Rest.empty())
            {
                return false;
            }
            *Value = std::stoul(Rest, nullptr, 16);
            return true;
        });
    }

    // What Parse made of the text after Prefix on the last line of the
    // transaction log that starts with it and parses (false: passed over);
    // 0 while none has.
    unsigned long LastLogged(const std::string& Prefix, bool (*Parse)(const std::string& Rest, unsigned long* Value))
    {
        unsigned long& logged = m_LoggedValues[Prefix];
        for (const std::string& line : NewLogLines("value " + Prefix))
        {
            unsigned long value = 0;
            if (line.compare(0, Prefix.size(), Prefix) == 0 && Parse(line.substr(Prefix.size()), &value))
            {
                logged = value;
            }
        }
        return logged;
    }

    // Lines of the log that are exactly Line.
    size_t LoggedLines(const std::string& Line) const
    {
        size_t count = 0;
        for (const std::string& line : TransactionLines())
        {
            count += line == Line ? 1 : 0;
        }
        return count;
    }

    // The ping parameters of index 0 as a display changes them: AutoRange
    // (payload byte 46) off, RangeDepth (payload bytes 51..54) Range_cm.
    // The task has written them.
    void SetManualRange(int32_t Range_cm)
    {
        const std::string parameters = "persisted/ping/PingParameters0.bin";
        std::string image = m_Tree.ReadFile(parameters);
        ASSERT_GT(image.size(), 16u + 55u);
        image[16 + 46] = 0;
        for (size_t i = 0; i < 4; ++i)
        {
            image[16 + 51 + i] = static_cast<char>((static_cast<uint32_t>(Range_cm) >> (8 * i)) & 0xFF);
        }
        m_Tree.ReplaceFile(parameters, image);
    }

    // The ping parameters of index 0 as a display changes them back to the
    // automatic range (payload byte 46). The task has written them.
    void SetAutomaticRange()
    {
        const std::string parameters = "persisted/ping/PingParameters0.bin";
        std::string image = m_Tree.ReadFile(parameters);
        ASSERT_GT(image.size(), 16u + 55u);
        image[16 + 46] = 1;
        m_Tree.ReplaceFile(parameters, image);
    }

    // The scene's bottom (TR front end, SPI front end) moves to DepthCm.
    void MoveBottom(int32_t DepthCm) { m_Tree.WriteFile("fpga/control", "depth " + std::to_string(DepthCm) + "\n"); }

    // ping_task launched in the sounder's namespace of Unit; Task: its pid.
    void LaunchInSounder(pingtasktest::UnitDataLink& Unit, pid_t* Task)
    {
        Unit.InSounder([this]() { m_Program->Launch({PING_TASK_PATH}); });
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        *Task = m_Program->TaskPid("PingTask");
        ASSERT_GT(*Task, 0);
    }

    // Unit's transmit task started, then ping_task beside it, pinging
    // until Unit sends a bottom found; Task: the ping task's pid.
    void StartPingingBeside(pingtasktest::UnitDataLink& Unit, pid_t* Task)
    {
        ASSERT_NO_FATAL_FAILURE(Unit.StartEthTx());
        ASSERT_NO_FATAL_FAILURE(LaunchInSounder(Unit, Task));
        Send("EnablePinging");
        std::string seen;
        ASSERT_TRUE(Unit.AwaitBottom([](int32_t Depth, uint8_t State) { return State == 2 && Depth != NO_DEPTH; },
                                     &seen))
            << seen;
    }

    // The unit's task Program then plays, without hardware, the recording at
    // Relative, with the display's ping parameters as the tree holds them;
    // its pid.
    pid_t PlayWithoutHardware(const std::string& Relative, const char* Program)
    {
        // No front end is left behind any device path. Both channels are
        // active, so the task plays the file that the two-channel variable
        // names; the single-channel ones stay unset.
        m_Env.Unset("HARDWARE_PRESENT");
        m_Env.Unset("VX_TEST_SPI_CONTROL");
        m_Env.Set("VX100_RECORDED_DATA_PLAYBACK_FILE_DUAL", m_Tree.Path(Relative));
        m_Env.Unset("VX100_RECORDED_DATA_PLAYBACK_FILE_SOUNDER");
        m_Env.Unset("VX100_RECORDED_DATA_PLAYBACK_FILE_DOWNSCAN");
        // The bottom a run before left is no proof of playback.
        ::unlink(m_Tree.Path("nonpersisted/MasterBottomRecord.bin").c_str());
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
        m_Reader->DropQueued();
        m_Reader->ForgetCounts();
        const pid_t task = LaunchTask(Program);
        Send("EnablePinging");
        return task;
    }

    // Launches Program and waits for its task's PID file.
    pid_t LaunchTask(const char* Program = PING_TASK_PATH)
    {
        m_Program->Launch({Program});
        EXPECT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        return m_Program->TaskPid();
    }

    void ShutDown(pid_t Task)
    {
        Send("Shutdown");
        int status = 0;
        ASSERT_TRUE(m_Program->WaitForExit(Task, &status));
        EXPECT_TRUE(m_Program->PidFiles().empty());
    }

    // "Are You Alive?" is answered and "Shutdown" ends the task; the run's
    // output, which holds the loop's end and no unknown command.
    std::string AnswerThenShutDown(pid_t Task)
    {
        Send("Are You Alive?");
        const std::string ack = std::string("PingTask:ACK_PingTask") + '\0';
        EXPECT_EQ(ack, m_ErrorHandler->ReadUntil(ack));
        ShutDown(Task);
        const std::string output = m_Program->ReadOutputToEnd();
        EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
        EXPECT_NE(std::string::npos, output.find("in PingTask::Start because Ping Task ending")) << output;
        return output;
    }

    std::unique_ptr<vxtest::SimulatorProcess> m_Simulator;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    std::unique_ptr<pingtasktest::MessageReader> m_Reader;

private:
    std::map<std::string, vxtest::LogTail> m_LogTails;     // NewLogLines' looks, by key
    std::map<std::string, unsigned long> m_LoggedValues;  // LastLogged's, by prefix
    std::map<std::string, size_t> m_LoggedCounts;         // LoggedCount's, by prefix
};

}

#endif
