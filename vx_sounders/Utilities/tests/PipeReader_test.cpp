/*
 * Runs CPipeReader against a real FIFO that the tests fill with NUL-ended texts. Each Read takes
 * one message, stores it with its NUL and sets the buffer's size to the bytes stored; an empty
 * pipe gives EAGAIN and size 0. Messages that do not fit are consumed to their end, so the next
 * Read starts on a fresh message. The last tests join the reader to PipeSender and to a pipe that
 * could not be opened.
 */
#include "PipeReader.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "OSSLinuxFactory.h"
#include "PipeCommandMap.h"
#include "PipeCommands.h"
#include "PipeSender.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

// A task's command pipe: a real FIFO opened as the tasks open it, and a
// writer that puts raw bytes into it.
class PipeReaderTest : public ::testing::Test
{
protected:
    PipeReaderTest() : m_Fifo(m_Tree.Path("task.fifo"))
    {
        m_Pipe.reset(m_Factory.CreatePipe(m_Fifo.Path().c_str(), PIPE_OPEN_FLAGS));
        // A write-only, non-blocking open fails with ENXIO while nobody has the FIFO open for
        // reading, so the writer is opened last.
        m_WriteFd = ::open(m_Fifo.Path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~PipeReaderTest() override { ::close(m_WriteFd); }

    void SetUp() override
    {
        // Checked here because the ASSERT macros return from the function and cannot be used in a
        // constructor; a failure here skips the test body.
        ASSERT_EQ(0, m_Pipe->GetErrorCode());
        ASSERT_GE(m_WriteFd, 0);
    }

    // Writes Text and its NUL in one write.
    void Put(const std::string& Text)
    {
        ASSERT_EQ(static_cast<ssize_t>(Text.size() + 1), ::write(m_WriteFd, Text.c_str(), Text.size() + 1));
    }

    std::string Message(const Pipe_Buffer_T& Buffer) const
    {
        // Built from the size, not up to the first NUL, so a stored terminator counts: "Shutdown"
        // compares as 9 characters.
        return std::string(reinterpret_cast<const char*>(Buffer.data()), Buffer.size());
    }

    // Declaration order matters: m_Fifo is built from a path in m_Tree, and m_Pipe is destroyed
    // before the factory that made it.
    vxtest::TempTree m_Tree;
    vxtest::FifoReader m_Fifo;
    COSSLinuxFactory m_Factory;
    std::unique_ptr<IOSSFile> m_Pipe;
    int m_WriteFd = -1;
    CPipeReader m_Reader;
};

}

TEST_F(PipeReaderTest, MessagesWrittenBackToBackAreReadOneByOne)
{
    Put("Shutdown");
    Put("Are You Alive?");
    Pipe_Buffer_T buffer;
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(std::string("Shutdown", 9), Message(buffer));
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(std::string("Are You Alive?", 15), Message(buffer));
    EXPECT_EQ(EAGAIN, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    // The size is reset even though the buffer held 15 bytes from the read before.
    EXPECT_EQ(0u, buffer.size());
}

TEST_F(PipeReaderTest, EmptyPipeGives11AndSizeZero)
{
    Pipe_Buffer_T buffer;
    EXPECT_EQ(11, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(0u, buffer.size());
}

TEST_F(PipeReaderTest, LongestMessageIs510CharactersAndLongerOnesAreDroppedWhole)
{
    // With its NUL, a text of 510 characters takes 511 bytes and passes. One of 511 would make
    // exactly 512 bytes and is already refused, with 512 reported as stored.
    const struct
    {
        size_t length;
        KoraEventCode_T result;
        size_t stored;
    } rows[] = {
        {509, 0, 510},
        {510, 0, 511},
        {511, PIPE_MESSAGE_TOO_LONG, 512},
        {512, PIPE_MESSAGE_TOO_LONG, 512},
        {3000, PIPE_MESSAGE_TOO_LONG, 512},
    };
    CPipeCommandMap map;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.length);
        Put(std::string(row.length, 'x'));
        Put("Shutdown");
        Pipe_Buffer_T buffer;
        EXPECT_EQ(row.result, m_Reader.Read(m_Pipe.get(), &buffer, 0));
        EXPECT_EQ(row.stored, buffer.size());
        // The tail of an over-long message is never taken for a command.
        ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
        EXPECT_EQ(std::string("Shutdown", 9), Message(buffer));
        EXPECT_EQ(PIPE_COMMAND_SHUTDOWN, map.GetCommandId(&buffer));
        // Shows the pipe is drained, so the next row starts from an empty one.
        EXPECT_EQ(11, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    }
}

TEST_F(PipeReaderTest, ReadLimitIsTheCapacityNotTheLastSize)
{
    Put("AmbientOK");
    Put("ExtendWatchdogTimeout");
    Pipe_Buffer_T buffer;
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(10u, buffer.size());
    // The size is 10 from the first message, while this one needs 22 bytes; a limit taken from the
    // size would cut it.
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(std::string("ExtendWatchdogTimeout", 22), Message(buffer));
}

TEST_F(PipeReaderTest, SmallBufferRefusesWhatDoesNotFit)
{
    Put("Shutdown");
    Put("BatteryOK");
    uint8_t storage[8] = {0};
    Buffer_Bytes_T small(storage, sizeof(storage));
    // The eight letters fill the storage and leave no room for the NUL.
    EXPECT_EQ(PIPE_MESSAGE_TOO_LONG, m_Reader.Read(m_Pipe.get(), &small, 0));
    EXPECT_EQ(8u, small.size());
    Pipe_Buffer_T buffer;
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(std::string("BatteryOK", 10), Message(buffer));
}

TEST_F(PipeReaderTest, MessageWithoutTerminatorEndsWhenThePipeIsEmpty)
{
    ASSERT_EQ(4, ::write(m_WriteFd, "Shut", 4));
    Pipe_Buffer_T buffer;
    EXPECT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    // Success does not promise a terminator: the size is 4 and no NUL was stored, so such a
    // message has to be handled by its size.
    EXPECT_EQ("Shut", Message(buffer));
}

TEST_F(PipeReaderTest, SenderAndReaderMeetOverARealFifo)
{
    vxtest::EnvGuard env;
    env.Set(IPC_PING_TASK, m_Fifo.Path());
    ASSERT_EQ(0, PipeSender::Send(&m_Factory, IPC_PING_TASK, "LedSetPattern:3"));
    ASSERT_EQ(0, PipeSender::Send(&m_Factory, IPC_PING_TASK, "Shutdown"));
    Pipe_Buffer_T buffer;
    CPipeCommandMap map;
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    // Reading the data as a C string works here because the sender's NUL is stored with the text.
    EXPECT_EQ(PIPE_COMMAND_LED_SET_PATTERN, map.GetCommandId(reinterpret_cast<const char*>(buffer.data())));
    ASSERT_EQ(0, m_Reader.Read(m_Pipe.get(), &buffer, 0));
    EXPECT_EQ(PIPE_COMMAND_SHUTDOWN, map.GetCommandId(reinterpret_cast<const char*>(buffer.data())));
}

TEST(PipeReader, ClosedPipeGivesItsError)
{
    COSSLinuxFactory factory;
    vxtest::TempTree tree;
    std::unique_ptr<IOSSFile> pipe(factory.CreatePipe(tree.Path("missing.fifo").c_str(), PIPE_OPEN_FLAGS));
    Pipe_Buffer_T buffer;
    CPipeReader reader;
    EXPECT_NE(0, reader.Read(pipe.get(), &buffer, 0));
    EXPECT_EQ(0u, buffer.size());
    EXPECT_EQ(EINVAL, reader.Read(nullptr, &buffer, 0));
}
