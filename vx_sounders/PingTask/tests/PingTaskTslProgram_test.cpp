// ping_task run as a real program on the products of the Tsl packet SPI
// link: a VX370 without sonar hardware forces its transducer, serves its
// pipe and reports; the VX570 pair without hardware meets through its two
// pipes, the primary enabling the secondary, which takes over the
// transducer; a unit whose FPGA cannot be opened, or a VX570 element
// without its file extension, is not started. With hardware, the test-only
// ping_task_spi_sim runs them on the simulated Tsl FPGA: the primary
// identifies the two-chip transducer on its chip bus, and a transducer the
// test heats through the control file stops the pinging until it cools.
// "Shutdown" ends each task.

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "DatabaseTransducersFittedMessage.h"
#include "PingTaskTslFixture.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

const std::string NUL(1, '\0');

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
        xdcrtest::BlockBuilder block;
        block.GoodElement(0).GoodElement(1).Power(0, 50).Power(1, 50).Sensors('A', 'B', 0).Name("XDCR", "LIBRARY");
        for (const char* file : {"TransducerId0.bin", "TransducerId1.bin"})
        {
            xdcrtest::WriteLibraryFile(m_Tree, file, block);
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
    // each of Variables, the two-chip transducer on its chip bus (chip 1:
    // element A, 600 W as the sense file reads, its sensor 0 the first
    // temperature; chip 4: element B, its sensor 1 the second), both at
    // 30 degC; pinging allowed for ping index 0.
    void UseSimulatedFpgas(const std::vector<std::string>& Variables)
    {
        m_Env.Set("HARDWARE_PRESENT", "1");
        m_Tree.MakeDir("fpga");
        xdcrtest::BlockBuilder a;
        a.GoodElement(0).Power(0, 30).Sensors('A', 0, 0).Name("XDCR", "TWOCHIP").Byte(0, 233);
        xdcrtest::BlockBuilder b;
        b.GoodElement(1).Sensors(0, 'B', 0).Byte(0, 233);
        const std::string chipA = m_Tree.WriteFile("fpga/chip1.bin", std::string(a.Bytes().begin(), a.Bytes().end()));
        const std::string chipB = m_Tree.WriteFile("fpga/chip4.bin", std::string(b.Bytes().begin(), b.Bytes().end()));
        std::string control;
        for (const std::string& variable : Variables)
        {
            control += "model " + variable + " tsl\n";
            m_Env.Set(variable, m_Tree.Path("fpga/" + variable));
        }
        control += "xid 1 " + chipA + "\nxid 4 " + chipB + "\nxid-sensor 1 0 30\nxid-sensor 4 1 30\n";
        m_Tree.WriteFile("fpga/control", control);
        m_Env.Set("VX_TEST_SPI_CONTROL", m_Tree.Path("fpga/control"));
        m_Env.Unset("VX_TEST_SPI_LOG");
        AllowPinging();
        EnableOnly({0});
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
        EXPECT_EQ(SUCCESS, fitted.readDB());
        EXPECT_EQ(1, fitted.GetTransducerFitted());
        EXPECT_EQ(CDatabaseTransducersFittedMessage::FITTED_STATUS_IDENTIFIED, fitted.GetFittedStatus());
        TransducerDescription_T description = {};
        EXPECT_TRUE(fitted.GetTransducer(description));
        return std::string(description.m_Name, strnlen(description.m_Name, sizeof(description.m_Name)));
    }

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

    // The ping rate the task reports next: what its rate file holds once
    // the next "StartPeriodicMessages" has come (it writes the file first).
    std::string NextReportedRate(const std::string& RateFile)
    {
        const std::string periodic = "StartPeriodicMessages" + NUL;
        m_EthTx->ReadAvailable();
        EXPECT_NE(std::string::npos, m_EthTx->ReadUntil(periodic).find(periodic));
        return m_Tree.ReadFile(RateFile);
    }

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

TEST_F(PingTaskTslProgramTest, AVX370WithoutHardwareForcesItsTransducerAndServesItsPipe)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    vxtest::TaskProgram program(m_Tree.PidDir());
    const pid_t task = Launch(program, {}, "PingTask");
    ASSERT_GT(task, 0);
    const std::string periodic = "StartPeriodicMessages" + NUL;
    EXPECT_NE(std::string::npos, m_EthTx->ReadUntil(periodic).find(periodic));
    ExpectAlive(program, m_OwnPipe, "PingTask");

    // The first pass reports: the rate file and the recording status.
    vxtest::Datagram_T datagram;
    bool status = false;
    for (int wait = 0; wait < 50 && !status; ++wait)
    {
        status = m_Display->Receive(&datagram, 200) &&
                 vxtest::GetU32(std::string(datagram.begin(), datagram.end()), 0) == pingtasktest::RECORDING_STATUS_ID;
    }
    EXPECT_TRUE(status);
    EXPECT_EQ("0\n" + NUL, NonPersisted("PingRate.txt"));
    EXPECT_EQ("255.255" + NUL, NonPersisted("fpga-version.txt"));

    ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, task, "PingTask::Start"));
    EXPECT_FALSE(PidFileOf(program, task));
    const std::string output = program.Output();
    EXPECT_NE(std::string::npos, output.find("in PingTask main() because Launching VX370 / 450 PINGTASK")) << output;
    EXPECT_NE(std::string::npos, output.find("Forcing Selection of Transducer to XDCR")) << output;
    EXPECT_NE(std::string::npos,
              output.find("in PingTask::RunTask because Going into ping loop : Running on incorrect hardware "
                          "simulation only"))
        << output;
    EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
}

TEST_F(PingTaskTslProgramTest, TheVX570PairMeetsThroughItsPipes)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);

    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0");
    ASSERT_GT(secondary, 0);
    // Waiting for the primary, the secondary still answers.
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");

    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1");
    ASSERT_GT(primary, 0);
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("CHANNEL 1: Received transducer info: XDCR"))
        << secondaryProgram.Output();
    ExpectAlive(primaryProgram, m_OwnPipe, "PingTask1");
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");

    EXPECT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::RunTask because Going into ping loop"));
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::RunTask because Going into ping loop"));
    // Each task's first pass reports: its rate file, then its recording
    // status; the primary's first pass waits for commands first.
    vxtest::Datagram_T datagram;
    int statuses = 0;
    for (int wait = 0; wait < 50 && statuses < 2; ++wait)
    {
        statuses += m_Display->Receive(&datagram, 200) &&
                            vxtest::GetU32(std::string(datagram.begin(), datagram.end()), 0) ==
                                pingtasktest::RECORDING_STATUS_ID
                        ? 1
                        : 0;
    }
    EXPECT_EQ(2, statuses);
    EXPECT_EQ("0\n" + NUL, m_Tree.ReadFile("nonpersisted/PingRate.txt" + std::string(pingtasktest::PRIMARY_EXTENSION)));

    ASSERT_NO_FATAL_FAILURE(ShutDown(secondaryProgram, secondaryPipe, secondary, "PingTask0::Start"));
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
    EXPECT_TRUE(primaryProgram.PidFiles().empty());
    EXPECT_NE(std::string::npos,
              primaryProgram.Output().find("in PingTask main() because Launching VX570 PINGTASK for transducer element 1"));
    EXPECT_NE(std::string::npos,
              secondaryProgram.Output().find("in PingTask main() because Launching VX570 PINGTASK for transducer element 0"));
}

// With hardware the VX370 identifies its transducer from the chips; a
// transducer above 60 degC keeps it from pinging however long it stays hot,
// with one "too hot" event, until it is below 50 degC again. Its ping step
// counts each ping it starts, so the reported rate shows whether it pings.
TEST_F(PingTaskTslProgramTest, AVX370IdentifiesItsTransducerAndAHotOneStopsItsPings)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX370"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS"}));
    vxtest::TaskProgram program(m_Tree.PidDir());
    const pid_t task = Launch(program, {}, "PingTask", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(task, 0);
    ASSERT_TRUE(program.ReadOutputUntil("in PingTask::RunTask because Going into ping loop : running on correct hardware"))
        << program.Output();
    EXPECT_EQ("XDCR-TWOCHIP", IdentifiedTransducer());
    // The link reads the major version only.
    EXPECT_EQ("2.00" + NUL, NonPersisted("fpga-version.txt"));
    ExpectAlive(program, m_OwnPipe, "PingTask");

    const std::string hot = "in PingTask::IsTransducerTempOk because Transducer1 is too Hot";
    SetFirstTemperature(61);
    ASSERT_TRUE(program.ReadOutputUntil(hot)) << program.Output();
    EXPECT_NE(std::string::npos, m_Led->ReadUntil("LedSetPattern:5" + NUL).find("LedSetPattern:5" + NUL));
    // Everything else a ping needs is there now, but the transducer is hot.
    program.SendCommand(m_OwnPipe, "EnablePinging");
    ExpectAlive(program, m_OwnPipe, "PingTask");
    EXPECT_EQ("0\n" + NUL, NextReportedRate("nonpersisted/PingRate.txt"));

    SetFirstTemperature(49);
    EXPECT_TRUE(program.ReadOutputUntil("in PingTask::IsTransducerTempOk because Transducer1 is cool again"))
        << program.Output();
    EXPECT_NE(std::string::npos, m_Led->ReadUntil("LedClrPattern:5" + NUL).find("LedClrPattern:5" + NUL));
    const std::string rate = NextReportedRate("nonpersisted/PingRate.txt");
    EXPECT_NE("0\n" + NUL, rate);
    EXPECT_EQ(rate.size() - 2, rate.find('\n')) << rate;

    ASSERT_NO_FATAL_FAILURE(ShutDown(program, m_OwnPipe, task, "PingTask::Start"));
    EXPECT_FALSE(PidFileOf(program, task));
    const std::string output = program.Output();
    EXPECT_EQ(1u, EventLines(output, hot, TRANSDUCER_TOO_HOT)) << output;
    EXPECT_EQ(1u, EventLines(output, "because Transducer1 is cool again", TRANSDUCER_COOLED_DOWN)) << output;
    EXPECT_EQ(0u, EventLines(output, "Transducer2", TRANSDUCER_TOO_HOT)) << output;
    EXPECT_NE(std::string::npos, output.find("because Number Of Xids attached is 2")) << output;
    EXPECT_EQ(std::string::npos, output.find("TransducerId failed")) << output;
    EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
    EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
}

// With hardware each VX570 task runs its own link (the primary channel 0's
// device, the secondary channel 1's): the primary identifies the transducer
// and enables the secondary, which takes it over; the primary reads the
// chips' temperatures into the environment cache and the secondary reads
// the cache, so a hot transducer stops each with one event of its own.
TEST_F(PingTaskTslProgramTest, TheVX570PairWithHardwareSharesTheIdentifiedTransducerAndItsTemperatures)
{
    ASSERT_NO_FATAL_FAILURE(UseProduct("PRODUCT_ID_VX570"));
    ASSERT_NO_FATAL_FAILURE(UseSimulatedFpgas({"FPGA_CHANNEL_0_COMMS", "FPGA_CHANNEL_1_COMMS"}));
    const std::string secondaryPipe = m_Tree.Path("spt.fifo");
    ASSERT_EQ(0, ::mkfifo(secondaryPipe.c_str(), 0600));
    m_Env.Set("IPC_SPT_PING_TASK", secondaryPipe);

    vxtest::TaskProgram secondaryProgram(m_Tree.PidDir());
    const pid_t secondary = Launch(secondaryProgram, {"0"}, "PingTask0", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(secondary, 0);
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");
    vxtest::TaskProgram primaryProgram(m_Tree.PidDir());
    const pid_t primary = Launch(primaryProgram, {"1"}, "PingTask1", PING_TASK_SPI_SIM_PATH);
    ASSERT_GT(primary, 0);

    ASSERT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::RunTask because Going into ping loop : running on "
                                               "correct hardware"))
        << primaryProgram.Output();
    const std::string name = IdentifiedTransducer();
    EXPECT_EQ("XDCR-TWOCHIP", name);
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::RunTask because CHANNEL 1: Received transducer info: " +
                                                 name + " (Release Build)"))
        << secondaryProgram.Output();
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::RunTask because Going into ping loop : running on "
                                                 "correct hardware"))
        << secondaryProgram.Output();
    ExpectAlive(primaryProgram, m_OwnPipe, "PingTask1");
    ExpectAlive(secondaryProgram, secondaryPipe, "PingTask0");
    EXPECT_EQ("2.00" + NUL, NonPersisted("fpga-version-1.txt"));
    EXPECT_EQ("2.00" + NUL, NonPersisted("fpga-version-0.txt"));

    SetFirstTemperature(61);
    EXPECT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::IsTransducerTempOk because Transducer1 is too Hot"))
        << primaryProgram.Output();
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::IsTransducerTempOk because Transducer1 is too Hot"))
        << secondaryProgram.Output();
    SetFirstTemperature(49);
    EXPECT_TRUE(primaryProgram.ReadOutputUntil("in PingTask1::IsTransducerTempOk because Transducer1 is cool again"))
        << primaryProgram.Output();
    EXPECT_TRUE(secondaryProgram.ReadOutputUntil("in PingTask0::IsTransducerTempOk because Transducer1 is cool again"))
        << secondaryProgram.Output();

    ASSERT_NO_FATAL_FAILURE(ShutDown(secondaryProgram, secondaryPipe, secondary, "PingTask0::Start"));
    ASSERT_NO_FATAL_FAILURE(ShutDown(primaryProgram, m_OwnPipe, primary, "PingTask1::Start"));
    EXPECT_TRUE(primaryProgram.PidFiles().empty());
    for (vxtest::TaskProgram* program : {&primaryProgram, &secondaryProgram})
    {
        const std::string output = program->Output();
        EXPECT_EQ(1u, EventLines(output, "because Transducer1 is too Hot", TRANSDUCER_TOO_HOT)) << output;
        EXPECT_EQ(1u, EventLines(output, "because Transducer1 is cool again", TRANSDUCER_COOLED_DOWN)) << output;
        EXPECT_EQ(std::string::npos, output.find("ping_task_spi_sim:")) << output;
        EXPECT_EQ(std::string::npos, output.find("Command decode Unknown")) << output;
    }
    EXPECT_NE(std::string::npos, primaryProgram.Output().find("because Number Of Xids attached is 2"));
    EXPECT_EQ(std::string::npos, primaryProgram.Output().find("TransducerId failed"));
}

TEST_F(PingTaskTslProgramTest, ATaskThatCannotBeBuiltIsNotStarted)
{
    struct Row_T
    {
        const char* m_Name;
        const char* m_Model;
        std::vector<std::string> m_Arguments;
        std::function<void()> m_Prepare;
        std::string m_Reason;
    };
    const Row_T rows[] = {
        {"FPGA device not openable", "PRODUCT_ID_VX370", {},
         [this] {
             m_Env.Set("HARDWARE_PRESENT", "1");
             m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Tree.Path("no-such-device"));
         },
         "in CFPGAIF::CFPGAIF because fetching error code from Tsl SPI"},
        {"no secondary extension", "PRODUCT_ID_VX570", {"0"},
         [this] { m_Env.Unset("SECONDARY_PING_TASK_FILE_EXTENSTION"); },
         "in PingTask0::Construct because SECONDARY_PING_TASK_FILE_EXTENSTION not set"},
    };
    for (const Row_T& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        ASSERT_NO_FATAL_FAILURE(UseProduct(row.m_Model));
        row.m_Prepare();
        vxtest::TaskProgram program(m_Tree.PidDir());
        std::vector<std::string> argv = {PING_TASK_PATH};
        argv.insert(argv.end(), row.m_Arguments.begin(), row.m_Arguments.end());
        program.Launch(argv);
        const std::string output = program.ReadOutputToEnd();
        EXPECT_EQ(1, program.LauncherExitCode()) << output;
        EXPECT_NE(std::string::npos, output.find(row.m_Reason)) << output;
        EXPECT_NE(std::string::npos, output.find("in main() because Failed to create Ping Task")) << output;
        EXPECT_EQ(std::string::npos, output.find("Ping Task starting")) << output;
        EXPECT_TRUE(program.PidFiles().empty());
    }
}

}
