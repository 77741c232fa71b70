// ping_task run as a real program on the products of the Tsl packet SPI
// link: a VX370 without sonar hardware forces its transducer, serves its
// pipe and reports; the VX570 pair without hardware meets through its two
// pipes, the primary enabling the secondary, which takes over the
// transducer; a unit whose FPGA cannot be opened, or a VX570 element
// without its file extension, is not started. "Shutdown" ends each task.

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "PingTaskTslFixture.h"
#include "TaskProgram.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

    // A program of the run; its task found by TaskName.
    pid_t Launch(vxtest::TaskProgram& Program, const std::vector<std::string>& Arguments, const std::string& TaskName)
    {
        std::vector<std::string> argv = {PING_TASK_PATH};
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
