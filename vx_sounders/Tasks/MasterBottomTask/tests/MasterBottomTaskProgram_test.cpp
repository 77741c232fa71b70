// master_bottom_task run as a real program: the product decides whether it
// runs; on a VX570 (in a sounder network namespace of the test's own) it
// sends the merge of the local bottom files the test keeps rewriting, as
// two live ping tasks would, to a display in the display's namespace, and
// ends on "Shutdown". A local bottom no longer rewritten goes to none after
// the bound, whatever dates its writes carry. A FIFO, a directory or
// nothing at a local bottom's path is read around: never written or
// created, never waited on, reported once while it lasts.

#include "DisplayPeer.h"
#include "FifoReader.h"
#include "NetworkNamespacePair.h"
#include "ProgressDeadline.h"
#include "SteppedWallClock.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "WriterGaps.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>

namespace
{

using vxtest::NetworkNamespacePair;

const unsigned int DATA_PORT = 3201;
const uint32_t MASTER_BOTTOM_ID = 0x270108;
const char* const SECONDARY_FILE = "nonpersisted/LocalBottomState_0.txt";
const char* const PRIMARY_FILE = "nonpersisted/LocalBottomState_1.txt";
// How often the test's stand-in ping tasks rewrite their local bottoms.
const std::chrono::milliseconds REWRITE_PERIOD(100);

class MasterBottomTaskProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetProduct("PRODUCT_ID_VX570");
        m_Env.SetSerialNumberOverride("1000");
        m_Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "_1");
        m_Env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", "_0");
        m_OwnPipe = m_Tree.Path("masterbottom.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_MASTER_BOTTOM_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Led.reset(new vxtest::FifoReader(m_Tree.Path("led.fifo")));
        m_Env.Set("IPC_LED_TASK", m_Led->Path());
        m_Program.reset(new vxtest::TaskProgram(m_Tree.PidDir()));
    }

    void TearDown() override { m_Program.reset(); }

    // What the two ping tasks publish from now on: each file is rewritten
    // with its text every REWRITE_PERIOD while the test waits (KeepWriting);
    // an empty text leaves that path alone, as a ping task that stopped.
    void WriteLocalBottoms(const std::string& Secondary, const std::string& Primary)
    {
        m_Texts[0] = Secondary;
        m_Texts[1] = Primary;
        m_LastWrite = std::chrono::steady_clock::time_point();
        KeepWriting();
    }

    // Each write a whole new file put in place at once, so that a reader
    // never finds half of one; m_WriteDate (when not 0) dates it, as the
    // clock of a writer that differs from the reader's would. The primary's
    // writes are timed: the test is held back between its waits as a ping
    // task is on a loaded machine.
    void KeepWriting()
    {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now - m_LastWrite < REWRITE_PERIOD)
        {
            return;
        }
        m_LastWrite = now;
        const char* const files[2] = {SECONDARY_FILE, PRIMARY_FILE};
        for (int i = 0; i < 2; ++i)
        {
            if (m_Texts[i].empty())
            {
                continue;
            }
            const std::chrono::steady_clock::time_point before = std::chrono::steady_clock::now();
            m_Tree.ReplaceFile(files[i], m_Texts[i], m_WriteDate);
            if (i == 1)
            {
                m_PrimaryWrites.Wrote(before, std::chrono::steady_clock::now());
            }
        }
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::FifoReader> m_Led;
    std::unique_ptr<vxtest::TaskProgram> m_Program;
    std::string m_Texts[2];  // secondary, primary
    time_t m_WriteDate = 0;  // 0: the file system's own
    std::chrono::steady_clock::time_point m_LastWrite;
    vxtest::WriterGaps m_PrimaryWrites;
};

TEST_F(MasterBottomTaskProgramTest, OtherProductsDoNotRunIt)
{
    for (const char* product : {"PRODUCT_ID_VX100", "PRODUCT_ID_VX370", "PRODUCT_ID_VX470"})
    {
        SCOPED_TRACE(product);
        m_Env.SetProduct(product);
        vxtest::TaskProgram program(m_Tree.PidDir());
        program.Launch({MASTER_BOTTOM_TASK_PATH});
        const std::string output = program.ReadOutputToEnd();
        EXPECT_EQ(0, program.LauncherExitCode()) << output;
        EXPECT_NE(std::string::npos,
                  output.find("in MasterBottomTask main() because NO NEED TO LAUNCH MASTERBOTTOM TASK ON THIS SOUNDER "))
            << output;
        EXPECT_TRUE(program.PidFiles().empty());
        EXPECT_TRUE(program.Processes().empty());
    }
}

TEST_F(MasterBottomTaskProgramTest, WithoutItsPipeItRefusesToStartBeforeMakingASocket)
{
    m_Env.Set("IPC_MASTER_BOTTOM_TASK", m_Tree.Path("missing.fifo"));
    // Construction stops at the pipe: its error is the one reported.
    m_Program->Launch({MASTER_BOTTOM_TASK_PATH});
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(1, m_Program->LauncherExitCode()) << output;
    EXPECT_TRUE(m_Program->PidFiles().empty());
    EXPECT_NE(std::string::npos, output.find("3::MasterBottomTask:" + std::string(std::strerror(ENOENT)) + " (2) @ "))
        << output;
    EXPECT_NE(std::string::npos, output.find("in main() because Failed to create MasterBottomTask Task")) << output;
    EXPECT_EQ(std::string::npos, output.find("MasterBottomTask starting")) << output;
}

class MasterBottomTaskNetworkTest : public MasterBottomTaskProgramTest
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
                            "the task sends to the data group from a 10.x address";
        }
        if (vxtest::EmulationRefusesMulticastInterface())
        {
            GTEST_SKIP() << vxtest::NO_MULTICAST_INTERFACE;
        }
        ASSERT_NO_FATAL_FAILURE(MasterBottomTaskProgramTest::SetUp());
        m_Net.reset(new NetworkNamespacePair());
        m_Display.reset(new vxtest::DisplayPeer(*m_Net, "0.0.0.0", DATA_PORT, false));
    }

    void TearDown() override
    {
        MasterBottomTaskProgramTest::TearDown();
        m_Display.reset();
        m_Net.reset();
    }

    // Waits for a MasterBottomRecord message with Depth and Sign; false when
    // none came before the wait's deadline (what arrives unlike all before
    // it is progress: a task that keeps sending the same wrong bottom, or
    // the same wrong bottoms in turn, is stuck).
    bool AwaitBottom(int32_t Depth, uint8_t Sign, std::string* Seen)
    {
        vxtest::ProgressDeadline giveUp;
        std::set<std::string> heard;
        vxtest::Datagram_T datagram;
        while (!giveUp.Passed())
        {
            KeepWriting();
            if (!m_Display->Receive(&datagram, giveUp.RemainingMs(100)))
            {
                continue;
            }
            const std::string bytes(datagram.begin(), datagram.end());
            if (bytes.size() != 22 || vxtest::GetU32(bytes, 0) != MASTER_BOTTOM_ID)
            {
                *Seen = "other datagram of " + std::to_string(bytes.size()) + " bytes";
                if (heard.insert(*Seen).second)
                {
                    giveUp.Progress(*Seen);
                }
                continue;
            }
            *Seen = std::to_string(vxtest::GetI32(bytes, 17)) + "/" + std::to_string(static_cast<uint8_t>(bytes[21]));
            if (heard.insert("bottom " + *Seen).second)
            {
                giveUp.Progress("bottom " + *Seen);
            }
            if (vxtest::GetI32(bytes, 17) == Depth && static_cast<uint8_t>(bytes[21]) == Sign)
            {
                return true;
            }
        }
        return false;
    }

    // Receives until Count master bottom messages have come (true) or the
    // wait's deadline passed: the task's passes, each one a message.
    bool AwaitPasses(int Count, std::string* Seen)
    {
        vxtest::ProgressDeadline giveUp;
        vxtest::Datagram_T datagram;
        int passes = 0;
        while (passes < Count && !giveUp.Passed())
        {
            KeepWriting();
            if (m_Display->Receive(&datagram, giveUp.RemainingMs(1000)) && datagram.size() == 22 &&
                vxtest::GetU32(std::string(datagram.begin(), datagram.end()), 0) == MASTER_BOTTOM_ID)
            {
                ++passes;
                giveUp.Progress("master bottom " + std::to_string(passes));
            }
            // A task that reports on every pass must not block on its output.
            m_Program->ReadAvailableOutput();
        }
        *Seen = std::to_string(passes) + " passes; " + giveUp.Describe();
        return passes == Count;
    }

    // The program started in the sounder's namespace; its task's pid.
    void LaunchInSounder(pid_t* Task)
    {
        m_Net->InSounder([this]() { m_Program->Launch({MASTER_BOTTOM_TASK_PATH}); });
        ASSERT_EQ(0, m_Program->LauncherExitCode()) << m_Program->ReadOutputToEnd();
        *Task = m_Program->TaskPid();
        ASSERT_GT(*Task, 0);
    }

    // The task answers "Are You Alive?".
    void ExpectAlive()
    {
        const std::string ack = std::string("MasterBottomTask:ACK_MasterBottomTask") + '\0';
        m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
        EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(ack).find(ack));
    }

    // Lines of the task's output so far that say Text, not counting the
    // count lines of its spells (Text followed by ": failed N times"): a
    // failure that changes within a spell says the old one's count too.
    size_t OutputLines(const std::string& Text)
    {
        m_Program->ReadAvailableOutput();
        size_t count = 0;
        for (const std::string& line : vxtest::Lines(m_Program->Output()))
        {
            count += line.find(Text) != std::string::npos && line.find(Text + ": failed ") == std::string::npos ? 1 : 0;
        }
        return count;
    }

    // Empty when each of the task's reports so far of a local bottom not
    // rewritten (its lines saying Text, then the bound) came from a stretch
    // of its own that the primary's writer left without a write, longer
    // than the bound it names: none while the test writes at its pace.
    std::string UnexplainedStaleReports(const std::string& Text)
    {
        m_Program->ReadAvailableOutput();
        return m_PrimaryWrites.Unexplained(vxtest::BoundsSaid(m_Program->Output(), Text));
    }

    std::unique_ptr<NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::DisplayPeer> m_Display;
};

TEST_F(MasterBottomTaskNetworkTest, SendsTheMergedBottomAsTheLocalBottomsChangeAndEndsOnShutdown)
{
    WriteLocalBottoms("1500\n2\n", "1200\n2\n");
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(LaunchInSounder(&task));

    // Depth offset 0 (the default settings).
    std::string seen;
    EXPECT_TRUE(AwaitBottom(1200, 0, &seen)) << seen;
    WriteLocalBottoms("900\n2\n", "700\n1\n");
    EXPECT_TRUE(AwaitBottom(INT32_MIN, 0, &seen)) << seen;
    WriteLocalBottoms("0\n0\n", "700\n2\n");
    EXPECT_TRUE(AwaitBottom(700, 0, &seen)) << seen;
    EXPECT_EQ(700, vxtest::GetI32(m_Tree.ReadFile("nonpersisted/MasterBottomRecord.bin"), 17));

    // A reader of the master bottom record holding its lock costs passes,
    // never a report.
    {
        // Taken between two of the task's writes.
        const std::unique_ptr<vxtest::LockHolder> reader =
            vxtest::HoldOnceFree(m_Tree.Path("nonpersisted/MasterBottomRecord.bin"), vxtest::LockHolder::READ_LOCK);
        ASSERT_TRUE(reader->Held());
        WriteLocalBottoms("0\n0\n", "650\n2\n");
        m_Program->SendCommand(m_OwnPipe, "Are You Alive?");
        EXPECT_NE(std::string::npos, m_ErrorHandler->ReadUntil(std::string("MasterBottomTask:ACK_MasterBottomTask") + '\0')
                                         .find("MasterBottomTask:ACK_MasterBottomTask"));
    }
    EXPECT_TRUE(AwaitBottom(650, 0, &seen)) << seen;

    m_Program->SendCommand(m_OwnPipe, "DisablePinging");
    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    EXPECT_TRUE(m_Program->PidFiles().empty());
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_NE(std::string::npos, output.find("Launching VX570 MasterBottomTask")) << output;
    EXPECT_NE(std::string::npos, output.find("in MasterBottomTask::Start because MasterBottomTask starting")) << output;
    EXPECT_NE(std::string::npos, output.find("in MasterBottomTask::Start because Command decode Unknown")) << output;
    EXPECT_NE(std::string::npos, output.find("in MasterBottomTask::Start because MasterBottomTask Task ending")) << output;
    EXPECT_EQ(std::string::npos, output.find("Failed to write MasterBottomRecord")) << output;
}

// The primary's local bottom path holds, in turn, a FIFO (with a reader
// of the test's, which would take any byte written), a directory, and
// nothing, each for a hundred passes and more, with the primary's file
// back in between. The task goes on merging and answering; it writes and
// creates nothing there; each episode gives one report, where it used to
// give one or more every 20 ms; the file back is merged again. Each change
// of what stands at the path is one exchange of names: a pass of the task
// between an unlink and a create would find nothing there, an episode of
// its own that the count of the next one could not tell apart.
TEST_F(MasterBottomTaskNetworkTest, ALocalBottomPathThatIsNoFileIsReportedOnceAndNeverWrittenNorWaitedOn)
{
    const std::string primary = m_Tree.Path("nonpersisted/LocalBottomState_1.txt");
    const std::string REFUSED = "in CDatabaseLocalBottomRecord::readDB() because Record file is a link or not a "
                                "regular file, refused";
    const std::string UNREAD = "because Failed to Read PPT Local Bottom but so what";
    const int PASSES = 150;
    const std::string beside = primary + ".back";
    const auto Exchange = [&]() {
        return ::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, primary.c_str(), RENAME_EXCHANGE) == 0;
    };
    WriteLocalBottoms("0\n0\n", "700\n2\n");
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(LaunchInSounder(&task));
    std::string seen;
    ASSERT_TRUE(AwaitBottom(700, 0, &seen)) << seen;

    const struct
    {
        const char* m_Name;
        mode_t m_Type;  // 0: nothing there
        const char* m_Report;
        int32_t m_Back_cm;
    } rows[] = {
        {"FIFO", S_IFIFO, REFUSED.c_str(), 650},
        {"directory", S_IFDIR, REFUSED.c_str(), 600},
        {"nothing", 0, UNREAD.c_str(), 550},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        const size_t reportsBefore = OutputLines(row.m_Report);
        // The primary's writer stops; what is put at its path is the test's.
        m_Texts[1].clear();
        int fifo = -1;
        if (row.m_Type == S_IFIFO)
        {
            ASSERT_EQ(0, ::mkfifo(beside.c_str(), 0600));
            fifo = ::open(beside.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_LE(0, fifo);
        }
        else if (row.m_Type == S_IFDIR)
        {
            ASSERT_EQ(0, ::mkdir(beside.c_str(), 0700));
        }
        if (row.m_Type != 0)
        {
            ASSERT_TRUE(Exchange()) << std::strerror(errno);
        }
        ASSERT_EQ(0, ::unlink(row.m_Type != 0 ? beside.c_str() : primary.c_str()));

        EXPECT_TRUE(AwaitPasses(PASSES, &seen)) << seen;
        ExpectAlive();
        EXPECT_EQ(1u, OutputLines(row.m_Report) - reportsBefore) << m_Program->Output();
        struct stat info;
        if (row.m_Type == 0)
        {
            EXPECT_NE(0, ::lstat(primary.c_str(), &info)) << "created";
        }
        else
        {
            ASSERT_EQ(0, ::lstat(primary.c_str(), &info));
            EXPECT_EQ(row.m_Type, info.st_mode & S_IFMT);
        }
        if (fifo >= 0)
        {
            char byte = 0;
            EXPECT_GE(0, ::read(fifo, &byte, 1)) << "written";
            ::close(fifo);
        }
        const std::string back = std::to_string(row.m_Back_cm) + "\n2\n";
        if (row.m_Type != 0)
        {
            m_Tree.WriteFile(std::string(PRIMARY_FILE) + ".back", back);
            ASSERT_TRUE(Exchange()) << std::strerror(errno);
            ASSERT_EQ(0, row.m_Type == S_IFDIR ? ::rmdir(beside.c_str()) : ::unlink(beside.c_str()));
        }
        WriteLocalBottoms("0\n0\n", back);
        EXPECT_TRUE(AwaitBottom(row.m_Back_cm, 0, &seen)) << seen;
    }

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    const std::string output = m_Program->ReadOutputToEnd();
    EXPECT_EQ(2u, OutputLines(REFUSED)) << output;
    EXPECT_EQ(std::string::npos, output.find("failed to write to DB")) << output;
    EXPECT_EQ(std::string::npos, output.find("Failed to write MasterBottomRecord")) << output;
}

// The writes a reader finds are live whatever dates they carry: the last
// writes before the wall clock is set forward are an hour (or years) behind
// the reader's clock, those after it is set back are ahead. Dated by the
// file system again, each stays live until the bound; a writer that stops
// is taken as gone once the bound passes, with one report, and its next
// write is live again. Only a stretch the writer left without a write past
// the bound gives a report: the one it stopped for, and any the machine
// held the test (the writer) back for.
TEST_F(MasterBottomTaskNetworkTest, WritesAreLiveWhateverTheirDatesAndAStoppedWriterIsNot)
{
    // Whatever bound it names (5 s, or more where a loaded machine held
    // the test's writes back).
    const std::string STALE = "in MasterBottomTask::SetMasterBottomRecord because PPT Local Bottom not rewritten for "
                              "more than ";
    const time_t now = std::time(nullptr);
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(LaunchInSounder(&task));

    const struct
    {
        const char* m_Name;
        time_t m_Date;  // 0: the file system's own
        int32_t m_Depth_cm;
    } rows[] = {
        {"an hour behind the reader's clock", now - 3600, 1621},
        {"ten years behind", now - 10 * 365 * 24 * 3600, 1622},
        {"dated 1970", 1, 1623},
        {"an hour ahead", now + 3600, 1624},
        {"dated by the file system", 0, 1625},
    };
    std::string seen;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        m_WriteDate = row.m_Date;
        WriteLocalBottoms("0\n0\n", std::to_string(row.m_Depth_cm) + "\n2\n");
        EXPECT_TRUE(AwaitBottom(row.m_Depth_cm, 0, &seen)) << seen;
    }
    EXPECT_EQ("", UnexplainedStaleReports(STALE)) << m_Program->Output();

    m_Texts[1].clear();
    m_PrimaryWrites.Stopped();
    EXPECT_TRUE(AwaitBottom(INT32_MIN, 0, &seen)) << seen;
    // Its report may have come before the stop, where the test was held
    // back past the bound just before it: the same stretch.
    EXPECT_LE(1u, OutputLines(STALE)) << m_Program->Output();
    EXPECT_EQ("", UnexplainedStaleReports(STALE)) << m_Program->Output();
    WriteLocalBottoms("0\n0\n", "1700\n2\n");
    EXPECT_TRUE(AwaitBottom(1700, 0, &seen)) << seen;

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    m_Program->ReadOutputToEnd();
    EXPECT_EQ("", UnexplainedStaleReports(STALE)) << m_Program->Output();
}

// The task's wall clock set forward by an hour, back by two and forward by
// ten years while the ping tasks go on writing: each new bottom shows at
// once, and none is reported as not rewritten but across a stretch the
// test was held back for past the bound, as the ages of the local bottoms
// are the task's own monotonic time, not its wall clock against the files'
// dates.
TEST_F(MasterBottomTaskNetworkTest, AStepOfTheWallClockLeavesALiveBottomLive)
{
    const std::string STALE = "Local Bottom not rewritten for more than";
    vxtest::SteppedWallClock clock(m_Tree, m_Env);
    pid_t task = -1;
    ASSERT_NO_FATAL_FAILURE(LaunchInSounder(&task));
    std::string seen;
    WriteLocalBottoms("0\n0\n", "1620\n2\n");
    ASSERT_TRUE(AwaitBottom(1620, 0, &seen)) << seen;

    const struct
    {
        int64_t m_Step_s;
        int32_t m_Depth_cm;
    } steps[] = {
        {vxtest::SteppedWallClock::HOUR_S, 1621},
        {-2 * vxtest::SteppedWallClock::HOUR_S, 1622},
        {vxtest::SteppedWallClock::TEN_YEARS_S, 1623},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.m_Step_s);
        clock.Step(step.m_Step_s);
        WriteLocalBottoms("0\n0\n", std::to_string(step.m_Depth_cm) + "\n2\n");
        EXPECT_TRUE(AwaitBottom(step.m_Depth_cm, 0, &seen)) << seen;
    }

    m_Program->SendCommand(m_OwnPipe, "Shutdown");
    int status = 0;
    ASSERT_TRUE(m_Program->WaitForExit(task, &status));
    m_Program->ReadOutputToEnd();
    EXPECT_EQ("", UnexplainedStaleReports(STALE)) << m_Program->Output();
}

}
