#include "PipeSender.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "OSSLinuxFactory.h"
#include "PipeCommands.h"
#include "RecordLockWait.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace
{

class PipeSenderTest : public ::testing::Test
{
protected:
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    COSSLinuxFactory m_Factory;
};

}

TEST_F(PipeSenderTest, TextGoesOutWithItsNulInOneMessage)
{
    vxtest::FifoReader fifo(m_Tree.Path("db.fifo"));
    m_Env.Set(IPC_DATABASE_TASK, fifo.Path());
    EXPECT_EQ(0, PipeSender::Send(&m_Factory, IPC_DATABASE_TASK, "SyncDatabase"));
    EXPECT_EQ(0, PipeSender::Send(&m_Factory, IPC_DATABASE_TASK, ""));
    EXPECT_EQ(std::string("SyncDatabase\0\0", 14), fifo.ReadAvailable());
}

TEST_F(PipeSenderTest, FailuresAreReturned)
{
    vxtest::FifoReader full(m_Tree.Path("full.fifo"));
    ASSERT_GT(full.Fill(), 0u);

    m_Env.Set("IPC_MISSING", m_Tree.Path("no.fifo"));
    m_Env.Set("IPC_FULL", full.Path());
    m_Env.Unset("IPC_UNSET");
    const struct
    {
        const char* variable;
        KoraEventCode_T result;
    } rows[] = {
        {"IPC_MISSING", 2},
        {"IPC_FULL", 11},
        {"IPC_UNSET", NO_ENVIRONMENT_VARIABLE_FOUND},
    };
    for (const auto& row : rows)
    {
        vxtest::StdoutCapture capture;
        EXPECT_EQ(row.result, PipeSender::Send(&m_Factory, row.variable, "Shutdown")) << row.variable;
        const std::string out = capture.Stop();
        if (row.result == NO_ENVIRONMENT_VARIABLE_FOUND)
        {
            EXPECT_EQ("PipeSender::Send() PipePath is 'IPC_UNSET'; Not the name of a valid Environment Variable "
                      "or it is not set\n",
                      out);
        }
        else
        {
            EXPECT_EQ("", out);
        }
    }
    EXPECT_EQ(0u, m_Tree.Exists("no.fifo") ? 1u : 0u);
}

// A send that must reach a reader fails while nobody reads the pipe; the
// task pipes' own read-write open "succeeds" there and the text is lost
// with the pipe.
TEST_F(PipeSenderTest, ASendToAReaderFailsWithoutOne)
{
    const std::string lonely = m_Tree.Path("lonely.fifo");
    ASSERT_EQ(0, ::mkfifo(lonely.c_str(), 0600));
    m_Env.Set("IPC_LONELY", lonely);
    EXPECT_EQ(ENXIO, PipeSender::Send(&m_Factory, "IPC_LONELY", "AutoFreqToken_5", PIPE_TO_READER_FLAGS));
    EXPECT_EQ(0, PipeSender::Send(&m_Factory, "IPC_LONELY", "AutoFreqToken_5"));

    vxtest::FifoReader fifo(m_Tree.Path("read.fifo"));
    m_Env.Set("IPC_READ", fifo.Path());
    EXPECT_EQ(0, PipeSender::Send(&m_Factory, "IPC_READ", "AutoFreqToken_5,1500", PIPE_TO_READER_FLAGS));
    EXPECT_EQ(std::string("AutoFreqToken_5,1500\0", 21), fifo.ReadAvailable());
    ASSERT_GT(fifo.Fill(), 0u);
    EXPECT_EQ(EAGAIN, PipeSender::Send(&m_Factory, "IPC_READ", "AutoFreqToken_5", PIPE_TO_READER_FLAGS));
}

// A pipe path that names anything but a FIFO takes nothing, whoever sends
// and with whichever flags; a link is never followed, even to a FIFO.
TEST_F(PipeSenderTest, APathThatIsNotAFifoIsRefusedAndNothingIsWritten)
{
    vxtest::FifoReader fifo(m_Tree.Path("real.fifo"));
    const std::string target = m_Tree.WriteFile("target.txt", "kept");
    ASSERT_EQ(0, ::symlink(target.c_str(), m_Tree.Path("file.link").c_str()));
    ASSERT_EQ(0, ::symlink(fifo.Path().c_str(), m_Tree.Path("fifo.link").c_str()));
    ASSERT_EQ(0, ::mkdir(m_Tree.Path("dir").c_str(), 0700));
    struct Row
    {
        const char* m_Name;
        KoraEventCode_T m_Code;
    };
    const Row rows[] = {
        {"target.txt", EINVAL},
        {"file.link", ELOOP},
        {"fifo.link", ELOOP},
        {"dir", EISDIR},
    };
    for (int flags : {PIPE_OPEN_FLAGS, PIPE_TO_READER_FLAGS})
    {
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::string(row.m_Name) + " flags " + std::to_string(flags));
            vxtest::RecordingFactory factory;
            const std::string path = m_Tree.Path(row.m_Name);
            m_Env.Set("IPC_PLANTED", path);
            EXPECT_EQ(row.m_Code, PipeSender::Send(&factory, "IPC_PLANTED", "Are You Alive?", flags));
            const std::vector<vxtest::RecordedEvent> events = factory.Events();
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(3, events[0].Level);
            EXPECT_EQ(row.m_Code, events[0].Code);
            EXPECT_EQ("Pipe is a link or not a FIFO, refused " + path, events[0].Text);
        }
    }
    EXPECT_EQ("kept", m_Tree.ReadFile("target.txt"));
    EXPECT_EQ("", fifo.ReadAvailable());
}

// A write-only sender holds the pipe's write lock while its command goes
// in, and every other open meets it: a lock of a moment is waited out, by
// either kind of sender, and only one held past the wait is -140 (the pipe
// as it was). The holder is another process; the wait's pauses let it go.
TEST_F(PipeSenderTest, AnotherSendersLockIsWaitedOutForAMoment)
{
    vxtest::FifoReader fifo(m_Tree.Path("shared.fifo"));
    m_Env.Set("IPC_SHARED", fifo.Path());
    struct Row
    {
        const char* m_Name;
        int m_Flags;
        unsigned int m_ReleaseAfterUs;  // of the wait's pauses; 0: held throughout
        KoraEventCode_T m_Result;
    };
    const unsigned int momentUs = CRecordLockWait::MOMENT_MS * 1000u;
    const Row rows[] = {
        {"read-write, a moment", PIPE_OPEN_FLAGS, CRecordLockWait::FIRST_PAUSE_US, SUCCESS},
        {"write-only, a moment", PIPE_TO_READER_FLAGS, CRecordLockWait::FIRST_PAUSE_US, SUCCESS},
        {"read-write, nearly the whole wait", PIPE_OPEN_FLAGS, momentUs - CRecordLockWait::LONGEST_PAUSE_US, SUCCESS},
        {"read-write, past the wait", PIPE_OPEN_FLAGS, 0, FILE_ACCESS_DENIED},
        {"write-only, past the wait", PIPE_TO_READER_FLAGS, 0, FILE_ACCESS_DENIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        vxtest::LockHolder holder(fifo.Path(), vxtest::LockHolder::WRITE_LOCK);
        ASSERT_TRUE(holder.Held());
        unsigned int pausedUs = 0;
        CRecordLockWait::SetPauseForTests([&](unsigned int Us) {
            pausedUs += Us;
            if (row.m_ReleaseAfterUs != 0 && pausedUs >= row.m_ReleaseAfterUs && holder.Held())
            {
                holder.Release();
            }
        });
        vxtest::StdoutCapture capture;
        const KoraEventCode_T result = PipeSender::Send(&m_Factory, "IPC_SHARED", "AmbientOK", row.m_Flags);
        const std::string out = capture.Stop();
        CRecordLockWait::SetPauseForTests(nullptr);
        EXPECT_EQ(row.m_Result, result);
        EXPECT_EQ(row.m_Result == SUCCESS ? std::string("AmbientOK") + vxtest::NUL : std::string(),
                  fifo.ReadAvailable());
        // The lock met is said once, not at every look again.
        EXPECT_EQ(1u, vxtest::Lines(out).size()) << out;
        EXPECT_NE(std::string::npos, out.find("locked by")) << out;
        if (row.m_Result != SUCCESS)
        {
            EXPECT_GE(pausedUs, momentUs);
        }
    }
}
