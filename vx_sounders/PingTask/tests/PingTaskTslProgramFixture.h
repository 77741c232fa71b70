#ifndef PING_TASK_TSL_PROGRAM_FIXTURE_H
#define PING_TASK_TSL_PROGRAM_FIXTURE_H

// ping_task run as a real program on the Tsl packet SPI link: the families
// as the tests start them, the fixture that launches a task without or with
// the simulated Tsl FPGA (ping_task_spi_sim), steers its scene through the
// control file and reads back what the task programmed from the FPGA's
// transaction log.

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "DatabaseTransducersFittedMessage.h"
#include "FPGAIFTslSpi.h"
#include "HeatBeside.h"
#include "NetworkNamespacePair.h"
#include "PingTaskMessageReader.h"
#include "PingTaskTslFixture.h"
#include "ProgressDeadline.h"
#include "PingTaskVX570.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "TslPacket.h"
#include "TslSpiDevice.h"
#include "UnitDataLink.h"


#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace pingtasktest
{


using vxtest::NUL;


// The begin request of a ping data transfer, once per ping, as the
// simulated FPGA logs it.
const char* const PING_TRANSFER = "request 80047205 0";
const uint8_t AUTO_RANGE = 1;
// The transducer element that pinged (payload byte 79) in the results
// record's image.
const size_t RESULTS_ELEMENT = 16 + 79;

// The families of the Tsl front end as the tests start them: the VX370, the
// VX470 and a VX570 by its primary.
struct TslFamily_T
{
    const char* m_Product;
    std::vector<std::string> m_Arguments;
    const char* m_Task;
    uint8_t m_Element;   // of ping index 0
    bool m_LocalBottom;  // publishes its local bottom (else the master bottom record)
    const char* m_BottomFile;
};
const TslFamily_T TSL_FAMILIES[] = {
    {"PRODUCT_ID_VX370", {}, "PingTask", 0, false, "nonpersisted/MasterBottomRecord.bin"},
    {"PRODUCT_ID_VX470", {}, "PingTask", 0, false, "nonpersisted/MasterBottomRecord.bin"},
    {"PRODUCT_ID_VX570", {"1"}, "PingTask1", PingTaskVX570::PRIMARY_ELEMENT, true,
     "nonpersisted/LocalBottomState_p.txt"},
};

// A family as a failed case names it.
void PrintTo(const TslFamily_T& Family, std::ostream* Out)
{
    *Out << Family.m_Product;
}

class PingTaskTslProgramTest : public pingtasktest::PingTaskTslFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskTslFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        m_Env.Unset("HARDWARE_PRESENT");
        UseRecorderDirectories();
        m_Env.Set("SUPPORTED_TRANSDUCER_DIR", m_Tree.MakeDir("library"));
        m_Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
        // The transducers forced without hardware fit the power the task
        // simulates: entry 0 (a VX370's) 600 W, entry 1 (the other
        // models') 1000 W; a power that does not fit would clear the
        // record before the first ping.
        const struct
        {
            const char* m_File;
            uint8_t m_Power;  // units of 20 W
        } library[] = {{"TransducerId0.bin", 30}, {"TransducerId1.bin", 50}};
        for (const auto& entry : library)
        {
            xdcrtest::BlockBuilder block;
            block.GoodElement(0).GoodElement(1).Power(0, entry.m_Power).Power(1, entry.m_Power).Sensors('A', 'B', 0);
            xdcrtest::WriteLibraryFile(m_Tree, entry.m_File, block.Name("XDCR", "LIBRARY"));
        }
    }

    // A program of the run (Path: ping_task or the test-only program); its
    // task found by TaskName.
    pid_t Launch(vxtest::TaskProgram& Program, const std::vector<std::string>& Arguments, const std::string& TaskName,
                 const char* Path = PING_TASK_PATH)
    {
        std::vector<std::string> argv = {Path};
        argv.insert(argv.end(), Arguments.begin(), Arguments.end());
        Program.Launch(argv);
        EXPECT_EQ(0, Program.LauncherExitCode()) << Program.ReadOutputToEnd();
        return Program.TaskPid(TaskName);
    }

    // "Are You Alive?" into Fifo and the answer the error handler gets.
    void ExpectAlive(vxtest::TaskProgram& Program, const std::string& Fifo, const std::string& TaskName)
    {
        Program.SendCommand(Fifo, "Are You Alive?");
        const std::string ack = TaskName + ":ACK_" + TaskName + NUL;
        EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack)) << TaskName;
    }

    // "Shutdown" into Fifo ends the task with -135 and takes its PID file.
    void ShutDown(vxtest::TaskProgram& Program, const std::string& Fifo, pid_t Task, const std::string& Function)
    {
        Program.SendCommand(Fifo, "Shutdown");
        int status = 0;
        ASSERT_TRUE(Program.WaitForExit(Task, &status));
        const std::string output = Program.ReadOutputToEnd();
        EXPECT_NE(std::string::npos, output.find("(-135) @ ")) << output;
        EXPECT_NE(std::string::npos, output.find("in " + Function + " because Ping Task ending")) << output;
    }

    // Sonar hardware: the test-only program's simulated Tsl FPGA behind
    // each of Variables, the bottom of its scene at DepthCm, the two-chip
    // transducer on its chip bus (chip 1: element A, 40-60 kHz at 600 W as
    // the sense file reads, its sensor 0 the first temperature; chip 4, whose
    // element becomes element B: 190-210 kHz at 60 W, which reaches about
    // 55 m, its sensor 1 the second), both at 30 degC; pinging allowed for
    // ping index 0 at the speed of sound the scene assumes.
    // MoreLines: scene lines of the control file ("second-echo on\n").
    void UseSimulatedFpgas(const std::vector<std::string>& Variables, int32_t DepthCm = 1000,
                           const std::string& MoreLines = std::string())
    {
        m_Env.Set("HARDWARE_PRESENT", "1");
        m_Tree.MakeDir("fpga");
        xdcrtest::BlockBuilder a;
        a.GoodElement(0).Power(0, 30).Sensors('A', 0, 0).Name("XDCR", "TWOCHIP").Byte(0, 233);
        const uint8_t POWER_60W = 3;  // units of 20 W
        xdcrtest::BlockBuilder b;
        b.Nominal(0, 200).Power(0, POWER_60W).Beams(0, 10, 12).Sensors(0, 'B', 0).Byte(0, 233);
        for (int column = 0; column < 4; ++column)
        {
            b.Graph(0, column, {{190, 10}, {194, 12}, {198, 14}, {202, 16}, {206, 18}, {210, 20}});
        }
        const std::string chipA = m_Tree.WriteFile("fpga/chip1.bin", std::string(a.Bytes().begin(), a.Bytes().end()));
        const std::string chipB = m_Tree.WriteFile("fpga/chip4.bin", std::string(b.Bytes().begin(), b.Bytes().end()));
        std::string control;
        for (const std::string& variable : Variables)
        {
            control += "model " + variable + " tsl\n";
            m_Env.Set(variable, m_Tree.Path("fpga/" + variable));
        }
        control += "xid 1 " + chipA + "\nxid 4 " + chipB + "\nxid-sensor 1 0 30\nxid-sensor 4 1 30\n";
        control += "depth " + std::to_string(DepthCm) + "\n" + MoreLines;
        m_Tree.WriteFile("fpga/control", control);
        m_Env.Set("VX_TEST_SPI_CONTROL", m_Tree.Path("fpga/control"));
        m_Env.Unset("VX_TEST_SPI_LOG");
        AllowPinging();
        ChangeSettings([](CDatabaseSystemSettingsMessage& settings) {
            settings.Set(SystemSettingsLayout::SPEED_OF_SOUND,
                         static_cast<uint16_t>(CTslSpiDevice::SPEED_OF_SOUND_M_S * 10));
        });
        EnableOnly({0});
    }

    // The scene's bottom moves to DepthCm (in every program's FPGA).
    void MoveBottom(int32_t DepthCm) { m_Tree.WriteFile("fpga/control", "depth " + std::to_string(DepthCm) + "\n"); }

    // The FPGA transaction log of the programs launched from now on.
    std::string LogFpgaTo(const std::string& Name)
    {
        m_Env.Set("VX_TEST_SPI_LOG", m_Tree.Path("fpga/" + Name));
        return "fpga/" + Name;
    }

    // Lines of the tree's log file Relative that are exactly Line.
    size_t LoggedLines(const std::string& Relative, const std::string& Line) const
    {
        size_t count = 0;
        for (const std::string& line : vxtest::Lines(m_Tree.Exists(Relative) ? m_Tree.ReadFile(Relative) : ""))
        {
            count += line == Line ? 1 : 0;
        }
        return count;
    }

    // The last value the log's packet writes left in the FPGA register at
    // Address (0 when none wrote it), from the lines written whole. The log
    // grows by kilobytes a ping: each register follows it from where it
    // last stopped (LogTail) instead of reading all of it again at every
    // message, which put the test minutes behind the task.
    uint8_t ProgrammedRegister(const std::string& Relative, TslFPGAAddress_T Address)
    {
        auto found = m_Registers.find({Relative, Address});
        if (found == m_Registers.end())
        {
            const ProgrammedRegister_T none = {vxtest::LogTail(m_Tree.Path(Relative)), 0};
            found = m_Registers.emplace(std::make_pair(Relative, Address), none).first;
        }
        uint8_t& value = found->second.m_Value;
        for (const std::string& line : found->second.m_Tail.NewLines())
        {
            std::istringstream words(line);
            std::string word;
            // "write" and the batch in hex ("write failed ..." holds none).
            std::vector<uint8_t> bytes;
            const bool write = words >> word && word == "write";
            while (write && words >> word && word.size() == 2 && std::isxdigit(word[0]) != 0 &&
                   std::isxdigit(word[1]) != 0)
            {
                bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
            }
            for (const Packet_T& packet : PacketsOf(bytes))
            {
                const size_t offset = static_cast<size_t>(Address - packet.m_Header.m_Address);
                if ((packet.m_Header.m_Flags & TslPacket::FLAG_READ) == 0 && Address >= packet.m_Header.m_Address &&
                    offset < packet.m_Payload.size())
                {
                    value = packet.m_Payload[offset];
                }
            }
        }
        return value;
    }

    // Centimetres between two samples as the log's FPGA was programmed
    // last: the scene's speed of sound x 0.5 x the filter's decimation x
    // (the sub-sample rate + 1) / its input rate.
    double SampleCm(const std::string& Relative)
    {
        const unsigned decimation = ProgrammedRegister(Relative, TslRegister::FILTER_SUB_SAMPLE);
        const unsigned factor = ProgrammedRegister(Relative, TslRegister::SUB_SAMPLE_RATE) + 1u;
        return CTslSpiDevice::SPEED_OF_SOUND_M_S * 0.5 * (decimation != 0 ? decimation : 1) * factor /
               CTslSpiDevice::INPUT_SAMPLE_RATE_HZ * 100.0;
    }

    // The results record of ping index 0 of the VX570 task with file
    // extension Extension.
    std::string Results(const char* Extension) const
    {
        return m_Tree.ReadRecordFile("nonpersisted/PingResults0" + std::string(Extension) + ".bin");
    }

    // The local bottom record of the VX570 task with file extension
    // Extension: depth (cm) and state.
    std::pair<int32_t, int> LocalBottom(const char* Extension) const
    {
        std::istringstream lines(m_Tree.ReadRecordFile("nonpersisted/LocalBottomState" + std::string(Extension) + ".txt"));
        int64_t depth = 0;
        int state = -1;
        lines >> depth >> state;
        return {static_cast<int32_t>(depth), state};
    }

    // Waits until the local bottom of the VX570 task with file extension
    // Extension is Wanted; false when the wait gave up.
    bool AwaitLocalBottom(const char* Extension, const std::pair<int32_t, int>& Wanted) const
    {
        vxtest::ProgressDeadline deadline;
        return deadline.Await([&]() { return LocalBottom(Extension) == Wanted; });
    }

    // The first temperature sensor of the transducer (chip 1, sensor 0)
    // reads Degrees from the running program's next chip access on.
    void SetFirstTemperature(unsigned Degrees)
    {
        m_Tree.WriteFile("fpga/control", "xid-sensor 1 0 " + std::to_string(Degrees) + "\n");
    }

    // The transducers-fitted record shows the transducer identified from
    // its chips (status byte 2); its name.
    std::string IdentifiedTransducer()
    {
        vxtest::RecordingFactory factory;
        CDatabaseTransducersFittedMessage fitted(&factory);
        EXPECT_EQ(SUCCESS, vxtest::RetryWhileLocked([&fitted] { return fitted.readDB(); }));
        EXPECT_EQ(1, fitted.GetTransducerFitted());
        EXPECT_EQ(CDatabaseTransducersFittedMessage::FITTED_STATUS_IDENTIFIED, fitted.GetFittedStatus());
        TransducerDescription_T description = {};
        EXPECT_TRUE(fitted.GetTransducer(description));
        return std::string(description.m_Name, strnlen(description.m_Name, sizeof(description.m_Name)));
    }

    // Lines of Output holding Text.
    static size_t EventCount(const std::string& Output, const std::string& Text)
    {
        size_t count = 0;
        for (const std::string& line : vxtest::Lines(Output))
        {
            count += line.find(Text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Ping transfers the FPGA of a log made ("transfer N of M"): those cut
    // short (N below M) and the whole ones, followed from where the last
    // look stopped.
    class PingTransfers
    {
    public:
        explicit PingTransfers(const std::string& Path) : m_Tail(Path) {}
        size_t Short()
        {
            Follow();
            return m_Short;
        }
        size_t Whole()
        {
            Follow();
            return m_Whole;
        }

    private:
        void Follow()
        {
            for (const std::string& line : m_Tail.NewLines())
            {
                std::istringstream words(line);
                std::string transfer, of;
                long delivered = 0, size = 0;
                if (words >> transfer >> delivered >> of >> size && transfer == "transfer" && of == "of")
                {
                    ++(delivered < size ? m_Short : m_Whole);
                }
            }
        }
        vxtest::LogTail m_Tail;
        size_t m_Short = 0;
        size_t m_Whole = 0;
    };

    // Lines of Output holding Text; each must be the event Code.
    static size_t EventLines(const std::string& Output, const std::string& Text, int Code)
    {
        size_t count = 0;
        for (const std::string& line : vxtest::Lines(Output))
        {
            if (line.find(Text) != std::string::npos)
            {
                ++count;
                EXPECT_NE(std::string::npos, line.find("(" + std::to_string(Code) + ") @ ")) << line;
            }
        }
        return count;
    }

    // Receives at the display until Count recording statuses have come
    // (true) or the wait's deadline passed; each of them is progress, the
    // other datagrams are not.
    bool AwaitRecordingStatuses(int Count, std::string* Seen)
    {
        vxtest::ProgressDeadline deadline;
        vxtest::Datagram_T datagram;
        int statuses = 0;
        while (statuses < Count && !deadline.Passed())
        {
            if (m_Display->Receive(&datagram, deadline.RemainingMs(200)) &&
                vxtest::GetU32(std::string(datagram.begin(), datagram.end()), 0) == pingtasktest::RECORDING_STATUS_ID)
            {
                deadline.Progress("recording status " + std::to_string(++statuses));
            }
        }
        *Seen = std::to_string(statuses) + " recording statuses; " + deadline.Describe();
        return statuses == Count;
    }

    // The ping rate the task reports next: what its rate file holds once
    // the next "StartPeriodicMessages" has come (it writes the file first).
    std::string NextReportedRate(const std::string& RateFile)
    {
        const std::string periodic = "StartPeriodicMessages" + NUL;
        m_EthTx->ReadAvailable();
        EXPECT_NE(std::string::npos, m_EthTx->ReadUntil(periodic).find(periodic));
        return m_Tree.ReadFile(RateFile);
    }

    // A VX370 with hardware on the simulated FPGA, the scene's bottom at
    // DepthCm (and its further lines MoreLines), started in the bridge's
    // namespace on the automatic range and told to ping: its process id in
    // *Task, and the log of its FPGA transactions returned.
    std::string StartPingingVX370(vxtest::TaskProgram& Program, pid_t* Task, int32_t DepthCm,
                                  const std::string& MoreLines = std::string())
    {
        UseProduct("PRODUCT_ID_VX370");
        UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, DepthCm, MoreLines);
        WritePingParameters(0, 1, 0, 0, 0, 0, AUTO_RANGE);
        const std::string log = LogFpgaTo("transactions.log");
        InBridgeNamespace([&]() { *Task = Launch(Program, {}, "PingTask", PING_TASK_SPI_SIM_PATH); });
        if (*Task > 0)
        {
            Program.SendCommand(m_OwnPipe, "EnablePinging");
        }
        return log;
    }

    // The primary's local bottom as each ping's results of index 0 go out
    // (in *Depth); false for any other message.
    bool LocalBottomOfResults(const Message_T& Message, int32_t* Depth) const
    {
        if (!IsResultsOfIndex0(Message))
        {
            return false;
        }
        const std::pair<int32_t, int> local = LocalBottom(pingtasktest::PRIMARY_EXTENSION);
        *Depth = local.second == 2 ? local.first : NO_DEPTH;
        return true;
    }

    // Family's ping task started (in the bridge's namespace where ToBridge)
    // and told to ping, its process id in Task: a reader of what it sends,
    // which shows a primary's own bottom as its results go out; null where
    // it did not start.
    std::unique_ptr<pingtasktest::MessageReader> StartFamily(const TslFamily_T& Family, bool ToBridge,
                                                             vxtest::TaskProgram& Program, pid_t& Task)
    {
        const auto launch = [&]() {
            Task = Launch(Program, Family.m_Arguments, Family.m_Task, PING_TASK_SPI_SIM_PATH);
        };
        if (ToBridge)
        {
            InBridgeNamespace(launch);
        }
        else
        {
            launch();
        }
        if (Task <= 0)
        {
            return nullptr;
        }
        Program.SendCommand(m_OwnPipe, "EnablePinging");
        std::unique_ptr<pingtasktest::MessageReader> reader(
            new pingtasktest::MessageReader(ToBridge ? *m_Bridge : *m_Display));
        if (Family.m_LocalBottom)
        {
            reader->ShowBottomsBy(
                [this](const Message_T& Message, int32_t* Depth) { return LocalBottomOfResults(Message, Depth); });
        }
        return reader;
    }

    // Runs Work (a launch) in the network namespace of the test's where a
    // VX370 with hardware runs: its data go to the Vodoz2 bridge's port on
    // the unit's own loopback, where m_Bridge listens.
    void InBridgeNamespace(const std::function<void()>& Work)
    {
        if (m_Net == nullptr)
        {
            m_Net.reset(new vxtest::NetworkNamespacePair());
            m_Net->InSounder(
                [this]() { m_Bridge.reset(new vxtest::DisplayPeer("127.0.0.1", PingTaskTsl::BRIDGE_PORT)); });
        }
        m_Net->InSounder(Work);
    }

    // Whether Message is a master bottom within 2 samples (SampleCm) and
    // 1 % of DepthCm.
    // Why the master bottom task cannot run here; null when it can.
    static const char* MasterBottomUnavailable()
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            return "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): the master "
                   "bottom task sends to the data group from a 10.x address";
        }
        return vxtest::EmulationRefusesMulticastInterface() ? vxtest::NO_MULTICAST_INTERFACE : nullptr;
    }

    // A VX570 primary (ping_task_spi_sim, its FPGA log fpga/primary.log)
    // pinging ping index 0 with the scene's bottom at BottomCm, and the
    // master bottom task (its pipe masterbottom.fifo) merging its bottom in
    // the sounder's namespace of m_Net, both started.
    void StartPrimaryAndMasterBottom(int32_t BottomCm, vxtest::TaskProgram& Primary, vxtest::TaskProgram& Master,
                                     pid_t* PrimaryPid, pid_t* MasterPid)
    {
        ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
        ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}, BottomCm));
        WritePingParameters(0, 1, PingTaskVX570::PRIMARY_ELEMENT, 0, 0, 0, AUTO_RANGE);
        m_Env.Set("MAX_ALLOWED_DEPTH_IN_CM", "10000");
        const std::string masterPipe = m_Tree.Path("masterbottom.fifo");
        ASSERT_EQ(0, ::mkfifo(masterPipe.c_str(), 0600));
        m_Env.Set("IPC_MASTER_BOTTOM_TASK", masterPipe);
        LogFpgaTo("primary.log");
        *PrimaryPid = Launch(Primary, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
        ASSERT_GT(*PrimaryPid, 0);
        Primary.SendCommand(m_OwnPipe, "EnablePinging");
        m_Net.reset(new vxtest::NetworkNamespacePair());
        m_Net->InSounder([&Master]() { Master.Launch({MASTER_BOTTOM_TASK_PATH}); });
        ASSERT_EQ(0, Master.LauncherExitCode()) << Master.ReadOutputToEnd();
        *MasterPid = Master.TaskPid("MasterBottomTask");
        ASSERT_GT(*MasterPid, 0);
    }

    static bool BottomNear(const Message_T& Message, int32_t DepthCm, double SampleCm)
    {
        return Message.m_Id == pingtasktest::MASTER_BOTTOM_ID &&
               Near(pingtasktest::MasterBottomDepth(Message), DepthCm, SampleCm);
    }

    static bool Near(int32_t Reported, int32_t DepthCm, double SampleCm)
    {
        return Reported != NO_DEPTH && std::abs(Reported - DepthCm) <= 2 * SampleCm + DepthCm * 0.01;
    }

    static bool IsResultsOfIndex0(const Message_T& Message)
    {
        return Message.m_Id == PING_RESULTS_ID && pingtasktest::ResultsIndex(Message) == 0;
    }

    // Moves the bottom down the range steps, to 90 % of each range the
    // results of index 0 ask for, until Done holds for a message.
    bool WalkDown(pingtasktest::MessageReader& Display, int32_t& Bottom_cm,
                  const std::function<bool(const Message_T&)>& Done, std::string* Seen)
    {
        return Display.ReceiveUntil(
            [&](const Message_T& m) {
                if (Done(m))
                {
                    return true;
                }
                if (IsResultsOfIndex0(m))
                {
                    const int32_t range_cm = pingtasktest::ResultsRequestedDepth(m);
                    if (range_cm / 10 * 9 > Bottom_cm)
                    {
                        Bottom_cm = range_cm / 10 * 9;
                        MoveBottom(Bottom_cm);
                    }
                }
                return false;
            },
            Seen);
    }

    // A register of a log file, followed by ProgrammedRegister.
    struct ProgrammedRegister_T
    {
        vxtest::LogTail m_Tail;
        uint8_t m_Value;
    };
    std::map<std::pair<std::string, TslFPGAAddress_T>, ProgrammedRegister_T> m_Registers;
    std::unique_ptr<vxtest::NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::DisplayPeer> m_Bridge;

    bool PidFileOf(vxtest::TaskProgram& Program, pid_t Task) const
    {
        for (const std::string& name : Program.PidFiles())
        {
            if (name.find(std::to_string(Task)) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }
};

}

#endif
