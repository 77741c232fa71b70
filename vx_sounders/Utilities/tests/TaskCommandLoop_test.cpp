/*
 * Sends commands through a real FIFO to CTaskCommandLoop and checks what it returns, what it
 * passes to the task, what it reports and what it answers. The fixture writes into one end of the
 * FIFO and the loop reads the other through m_Pipe. A scripted handler stands in for the task and
 * keeps the calls it gets, m_Factory records the reported events, and a second FIFO collects the
 * answers meant for the error handler. Most tests queue their messages first and then call
 * PollOnce, Run or ServeFor, so the outcome does not depend on a second thread. Derived fixtures
 * and pipe classes add further poll sources, scripted poll errors and kept descriptors.
 */
#include "TaskCommandLoop.h"

#include "EventCodes.h"
#include "FifoReader.h"
#include "KeptDescriptors.h"
#include "OSSLinuxFile.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char* const FUNCTION = "PingTask::Start";
// An answer as it appears in the error handler's FIFO: sender, colon, ACK text and the closing
// NUL. The NUL is part of the comparison, so several answers read in one go are simply this string
// repeated.
const std::string PING_TASK_ACK = std::string("PingTask:ACK_PingTask") + '\0';

// The text is copied into a string, so the record stays valid whatever happens to the buffer the
// handler was called with.
struct HandledCommand_T
{
    int m_Id;
    std::string m_Text;
};

// Plays the task behind the loop. Tests set the results and hooks beforehand and read the recorded
// calls afterwards. Nothing is reset between calls, so a test that goes through several rows
// clears the records itself.
class RecordingHandler : public ITaskCommandHandler
{
public:
    KoraEventCode_T HandleCommand(int CommandId, const char* Text) override
    {
        m_Handled.push_back({CommandId, Text});
        // An id without a scripted result succeeds, so a test lists just the commands it wants
        // refused or turned into a shutdown.
        auto found = m_Results.find(CommandId);
        return found == m_Results.end() ? SUCCESS : found->second;
    }
    KoraEventCode_T DoPeriodicWork() override
    {
        // The hook runs before the count is raised, so during the first call it still sees
        // m_PeriodicCalls as 0.
        if (m_DuringPeriodicWork)
        {
            m_DuringPeriodicWork();
        }
        ++m_PeriodicCalls;
        // The comparison is for equality, so the end must be set above the current count: with 3
        // calls already made, an end of 3 would not be met again.
        return m_PeriodicCalls == m_EndAtPeriodicCall ? SHUTDOWN_TASK_REQUEST : SUCCESS;
    }

    KoraEventCode_T HandleSourceReady(size_t Source) override
    {
        // Recorded before the read, so a call for a source that turns out to have nothing to read
        // still shows up in the list.
        m_Sources.push_back(Source);
        char byte = 0;
        // Taking a single byte leaves a source that holds two bytes readable, which makes the loop
        // call again for it on a later pass. The descriptors are non-blocking, so an empty source
        // gives EIO here instead of hanging the test.
        if (Source < m_SourceFds.size() && ::read(m_SourceFds[Source], &byte, 1) != 1)
        {
            return EIO;
        }
        return m_SourceResult;
    }

    std::map<int, KoraEventCode_T> m_Results;
    std::function<void()> m_DuringPeriodicWork;
    std::vector<int> m_SourceFds;  // drained one byte per call
    std::vector<size_t> m_Sources;
    KoraEventCode_T m_SourceResult = SUCCESS;
    std::vector<HandledCommand_T> m_Handled;
    int m_PeriodicCalls = 0;
    // The count starts at 0 and rises, so -1 is not reached and the periodic work does not end the
    // loop.
    int m_EndAtPeriodicCall = -1;
};

// Owns both ends of the task's FIFO and the FIFO that the answers go to. The environment names the
// answer FIFO, so a test can redirect the answers by setting IPC_ERROR_HANDLER_TASK again.
class TaskCommandLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Env.UseTree(m_Tree);
        m_Factory.SetTaskName("PingTask");
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        // The fixture creates no FIFO at this path, so nothing listens there.
        m_Env.Set("IPC_LED_TASK", m_Tree.Path("no-led-task.fifo"));
        const std::string fifo = m_Tree.Path("task.fifo");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        m_Pipe.reset(m_Factory.CreatePipe(fifo.c_str(), 2050));
        ASSERT_EQ(0, m_Pipe->GetErrorCode());
        // On Linux, opening a FIFO read-write does not wait for a peer. Keeping this descriptor
        // open also means the FIFO always has a writer, so an empty pipe looks idle to the loop
        // and not hung up.
        m_WriteFd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_WriteFd, 0);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, when the descriptor may
        // still be -1.
        if (m_WriteFd >= 0)
        {
            ::close(m_WriteFd);
        }
    }

    // Bytes exactly as given: a command needs its own NUL.
    void Write(const std::string& Bytes)
    {
        // The message goes out in one write, and a short count fails the test, so a half-written
        // command cannot pass for a decoding result.
        ASSERT_EQ(static_cast<ssize_t>(Bytes.size()), ::write(m_WriteFd, Bytes.data(), Bytes.size()));
    }

    // The NUL ends the message. Without it, two commands sent in a row would run together in the
    // FIFO.
    void Send(const std::string& Command) { Write(Command + '\0'); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<IOSSFile> m_Pipe;
    int m_WriteFd = -1;
    RecordingHandler m_Handler;
};

// One message per row, checked on four sides: the result, the call to the handler, the reported
// event and the answer. A check that something did not happen matters as much here as one that it
// did.
TEST_F(TaskCommandLoopTest, EachCommandIsAnsweredHandledOrReported)
{
    struct Row_T
    {
        std::string m_Message;
        KoraEventCode_T m_HandlerResult; // what the task's handler returns
        KoraEventCode_T m_Result;
        int m_HandledId;                 // 0: the task's handler is not called
        KoraEventCode_T m_ReportedCode;  // 0: nothing reported
        bool m_Ack;
    };
    // Commands are matched by their beginning and with regard to case: "ShutdownNow" still shuts
    // down, while "Shut" and "are you alive?" are unknown. The handler gets the whole text, so
    // "UpdatePingParameters2" arrives as id 1 with its digit. A result such as 5 from the handler
    // is both returned and reported, but SHUTDOWN_TASK_REQUEST is returned without a report, being
    // a request and not an error.
    const Row_T rows[] = {
        {"Are You Alive?", 0, 0, 0, 0, true},
        {"Are You Alive?xyz", 0, 0, 0, 0, true},
        {"Shutdown", 0, SHUTDOWN_TASK_REQUEST, 0, 0, false},
        {"ShutdownNow", 0, SHUTDOWN_TASK_REQUEST, 0, 0, false},
        {"Shut", 0, PIPE_COMMAND_UNKNOWN, 0, PIPE_COMMAND_UNKNOWN, false},
        {"", 0, PIPE_COMMAND_UNKNOWN, 0, PIPE_COMMAND_UNKNOWN, false},
        {"are you alive?", 0, PIPE_COMMAND_UNKNOWN, 0, PIPE_COMMAND_UNKNOWN, false},
        {"UpdatePingParameters2", 0, 0, 1, 0, false},
        {"DisablePinging", PIPE_COMMAND_UNKNOWN, PIPE_COMMAND_UNKNOWN, 13, PIPE_COMMAND_UNKNOWN, false},
        {"SyncDatabase", 5, 5, 7, 5, false},
        {"SyncAndShutdown", SHUTDOWN_TASK_REQUEST, SHUTDOWN_TASK_REQUEST, 31, 0, false},
        {"ACK_ErrorHandler", 0, 0, 10, 0, false},
    };
    for (const Row_T& row : rows)
    {
        // The factory and the handler are shared by the rows, so what the previous row left would
        // otherwise be counted again.
        m_Factory.ClearEvents();
        m_Handler.m_Handled.clear();
        m_Handler.m_Results.clear();
        if (row.m_HandledId != 0)
        {
            m_Handler.m_Results[row.m_HandledId] = row.m_HandlerResult;
        }
        CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
        Send(row.m_Message);
        // The message is already in the FIFO, so the 1000 ms is an upper limit and not a delay.
        EXPECT_EQ(row.m_Result, loop.PollOnce(m_Pipe.get(), 1000)) << row.m_Message;

        if (row.m_HandledId != 0)
        {
            ASSERT_EQ(1u, m_Handler.m_Handled.size()) << row.m_Message;
            EXPECT_EQ(row.m_HandledId, m_Handler.m_Handled[0].m_Id);
            EXPECT_EQ(row.m_Message, m_Handler.m_Handled[0].m_Text);
        }
        else
        {
            EXPECT_TRUE(m_Handler.m_Handled.empty()) << row.m_Message;
        }

        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        if (row.m_ReportedCode != 0)
        {
            ASSERT_EQ(1u, events.size()) << row.m_Message;
            EXPECT_EQ(3, events[0].Level);
            EXPECT_EQ(row.m_ReportedCode, events[0].Code);
            EXPECT_EQ(FUNCTION, events[0].Function);
            EXPECT_EQ("Command decode Unknown", events[0].Text);
        }
        else
        {
            EXPECT_TRUE(events.empty()) << row.m_Message;
        }
        // Reading also empties the FIFO for the next row. For rows without an answer the empty
        // string shows that nothing was sent.
        EXPECT_EQ(row.m_Ack ? PING_TASK_ACK : std::string(), m_ErrorHandler->ReadAvailable()) << row.m_Message;
    }
}

TEST_F(TaskCommandLoopTest, NothingWaitingIsNoCommand)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    // With a timeout of 0 an empty pipe gives 0, the same result as a command that was handled
    // well. Callers cannot tell the two apart from the result.
    EXPECT_EQ(0, loop.PollOnce(m_Pipe.get(), 0));
    EXPECT_TRUE(m_Handler.m_Handled.empty());
    EXPECT_TRUE(m_Factory.Events().empty());
    // A missing pipe is an error code and not a crash.
    EXPECT_EQ(FILE_HANDLE_UNINITIALISED, loop.PollOnce(nullptr, 0));
}

TEST_F(TaskCommandLoopTest, AnOverlongMessageIsAReadFailureAndTheNextOneStillCounts)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    // 600 characters and the NUL make 601 bytes, more than the loop takes as one message.
    Send(std::string(600, 'A'));
    Send("Are You Alive?");
    EXPECT_EQ(PIPE_MESSAGE_TOO_LONG, loop.PollOnce(m_Pipe.get(), 1000));
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(PIPE_MESSAGE_TOO_LONG, events[0].Code);
    EXPECT_EQ("failed to read from command pipe", events[0].Text);

    // The very next poll must find the second message. If the tail of the long one were still in
    // the pipe, this poll would give PIPE_COMMAND_UNKNOWN and no answer would be sent.
    EXPECT_EQ(0, loop.PollOnce(m_Pipe.get(), 1000));
    EXPECT_EQ(PING_TASK_ACK, m_ErrorHandler->ReadAvailable());
}

// Calls DispatchMessage directly, because through Send each message would carry its NUL. The
// buffer holds more bytes than are declared received, and decoding must stop at the received
// count.
TEST_F(TaskCommandLoopTest, MessagesWithoutTheirNulAreReadOnlyAsFarAsReceived)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    struct Row_T
    {
        std::string m_Bytes;
        size_t m_Size;
        KoraEventCode_T m_Result;
        std::string m_HandledText;
    };
    // The same twelve bytes are a shutdown when 8 of them count and unknown when 7 do, since
    // "Shutdow" is not a command. In the third row 21 bytes end just after the digit 7, so
    // "garbage" must not reach the handler. The last row fills its buffer completely, leaving no
    // spare byte where a NUL could be found.
    const Row_T rows[] = {
        {"ShutdownXXXX", 8, SHUTDOWN_TASK_REQUEST, ""},
        {"ShutdownXXXX", 7, PIPE_COMMAND_UNKNOWN, ""},
        {"UpdatePingParameters7garbage", 21, 0, "UpdatePingParameters7"},
        {std::string(512, 'U'), 512, PIPE_COMMAND_UNKNOWN, ""},
    };
    for (const Row_T& row : rows)
    {
        m_Handler.m_Handled.clear();
        std::vector<uint8_t> bytes(row.m_Bytes.begin(), row.m_Bytes.end());
        Buffer_Bytes_T message(bytes.data(), bytes.size());
        // Sets how many bytes count as received, separately from the capacity given to the
        // constructor.
        message.size(row.m_Size);
        EXPECT_EQ(row.m_Result, loop.DispatchMessage(&message)) << row.m_Size;
        if (!row.m_HandledText.empty())
        {
            ASSERT_EQ(1u, m_Handler.m_Handled.size());
            EXPECT_EQ(row.m_HandledText, m_Handler.m_Handled[0].m_Text);
        }
    }
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, loop.DispatchMessage(nullptr));
}

TEST_F(TaskCommandLoopTest, AFailedAnswerIsReported)
{
    // No FIFO is made under this name, so opening it to answer fails with ENOENT.
    m_Env.Set("IPC_ERROR_HANDLER_TASK", m_Tree.Path("missing.fifo"));
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    Send("Are You Alive?");
    // The failed answer is reported but does not become the result, so a task is not stopped
    // because the error handler cannot be reached.
    EXPECT_EQ(0, loop.PollOnce(m_Pipe.get(), 1000));
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(ENOENT, events[0].Code);
    EXPECT_EQ("failed to answer Are You Alive?", events[0].Text);
}

TEST_F(TaskCommandLoopTest, RunHandlesCommandsInOrderUntilShutdown)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    Send("Bogus");
    Send("EnablePinging");
    Send("Are You Alive?");
    Send("Shutdown");
    Send("Are You Alive?");
    // "Bogus" is refused with an error code, yet Run goes on: of these messages "Shutdown" alone
    // ends it.
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), 1000));

    ASSERT_EQ(1u, m_Handler.m_Handled.size());
    EXPECT_EQ(14, m_Handler.m_Handled[0].m_Id);
    EXPECT_EQ(PING_TASK_ACK, m_ErrorHandler->ReadAvailable());
    // The periodic work follows each of the three messages before "Shutdown", the refused one
    // included, and is not done once the shutdown has been read.
    EXPECT_EQ(3, m_Handler.m_PeriodicCalls);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, events[0].Code);

    // The message after "Shutdown" is left for whoever reads the pipe next.
    EXPECT_EQ(0, loop.PollOnce(m_Pipe.get(), 0));
    EXPECT_EQ(PING_TASK_ACK, m_ErrorHandler->ReadAvailable());
}

// Long work in the handler (a backup on a slow flash) answers the error
// handler between its steps; the other commands wait until it is done,
// then come in the order they were sent, before what the pipe still holds.
TEST_F(TaskCommandLoopTest, BetweenTheStepsOfLongWorkOnlyTheErrorHandlerIsAnswered)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    std::string answeredInside;
    // Starts at 1 so that the 0 expected below can come only from the hook having run.
    size_t handledInside = 1;
    m_Handler.m_DuringPeriodicWork = [&]() {
        // Acts during the first call alone; a second round would send "DisablePinging" again.
        if (m_Handler.m_PeriodicCalls == 0)
        {
            // Run has already answered the first "Are You Alive?" by now. This call reads the four
            // messages left, answers two of them and holds back "EnablePinging" and "Bogus", which
            // makes three answers in total.
            loop.AnswerBetweenSteps(m_Pipe.get());
            answeredInside = m_ErrorHandler->ReadAvailable();
            handledInside = m_Handler.m_Handled.size();
            // Sent after the others were taken out of the pipe, so it shows whether held-back
            // commands come before newer ones.
            Send("DisablePinging");
        }
    };
    for (const char* command : {"Are You Alive?", "EnablePinging", "Are You Alive?", "Bogus", "Are You Alive?"})
    {
        Send(command);
    }
    // Leaves one more pass after the long work, so both held-back commands and the one still in
    // the pipe must be dealt with by then.
    m_Handler.m_EndAtPeriodicCall = 2;
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), 0));

    EXPECT_EQ(PING_TASK_ACK + PING_TASK_ACK + PING_TASK_ACK, answeredInside);
    EXPECT_EQ(0u, handledInside);
    std::vector<std::string> handled;
    for (const HandledCommand_T& command : m_Handler.m_Handled)
    {
        handled.push_back(command.m_Text);
    }
    EXPECT_EQ((std::vector<std::string>{"EnablePinging", "DisablePinging"}), handled);
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    // "Bogus" was held back, not dropped, and is refused once when its turn comes.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, events[0].Code);
}

TEST_F(TaskCommandLoopTest, RunEndsWhenThePeriodicWorkAsks)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    m_Handler.m_EndAtPeriodicCall = 3;
    // Passes that find no message still do the periodic work, which is how a task without traffic
    // can end itself.
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), 0));
    EXPECT_EQ(3, m_Handler.m_PeriodicCalls);
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TaskCommandLoopTest, ServeForHandlesEveryCommandAndStillWaitsTheWholeTime)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    const int TOTAL_MS = 300;
    Send("EnablePinging");
    Send("Bogus");
    Send("AmbientOK");
    const auto start = std::chrono::steady_clock::now();
    // The refusal of "Bogus" is reported but not returned: SUCCESS says that the time was served,
    // not that each command was accepted.
    EXPECT_EQ(SUCCESS, loop.ServeFor(m_Pipe.get(), TOTAL_MS));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Never less than the time asked for (rounded to the millisecond).
    EXPECT_GE(waited, TOTAL_MS - 1);
    ASSERT_EQ(2u, m_Handler.m_Handled.size());
    EXPECT_EQ(14, m_Handler.m_Handled[0].m_Id);
    EXPECT_EQ(25, m_Handler.m_Handled[1].m_Id);
    // ServeFor leaves the periodic work alone, unlike Run, so a wait made from inside that work
    // would not start it again.
    EXPECT_EQ(0, m_Handler.m_PeriodicCalls);
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, m_Factory.Events()[0].Code);
}

TEST_F(TaskCommandLoopTest, ServeForNoTimePollsOnceWithoutBlocking)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    EXPECT_EQ(SUCCESS, loop.ServeFor(m_Pipe.get(), 0));
    Send("EnablePinging");
    Send("DisablePinging");
    // Messages that wait are all served, even with no time to wait.
    EXPECT_EQ(SUCCESS, loop.ServeFor(m_Pipe.get(), 0));
    EXPECT_EQ(2u, m_Handler.m_Handled.size());
}

// The task's FIFO whose polls fail with the errors given, one per poll,
// before they reach the FIFO.
class FailingPollPipe : public COSSLinuxFile
{
public:
    // Opens the fixture's FIFO a second time. Both readers draw on the same bytes, so a test that
    // serves this pipe leaves m_Pipe unread.
    FailingPollPipe(const std::string& Path, std::vector<int> Errors)
        : COSSLinuxFile(Path.c_str(), 2050, 0), m_Errors(std::move(Errors))
    {
    }
    int Poll(short Events, int TimeoutMs) override
    {
        ++m_Polls;
        m_Timeouts.push_back(TimeoutMs);
        // The count is raised first, so poll n takes error n - 1: with {EINTR, EINTR} polls 1 and
        // 2 fail and poll 3 is the first to reach the FIFO.
        if (m_Polls <= m_Errors.size())
        {
            m_Error = m_Errors[m_Polls - 1];
            return -1;
        }
        // Without this the last scripted error would hide the real state of the file from
        // GetErrorCode.
        m_Error = 0;
        return COSSLinuxFile::Poll(Events, TimeoutMs);
    }
    // A scripted error goes before the file's own, because the base class knows nothing of a poll
    // that was not passed on to it.
    int GetErrorCode() const override { return m_Error != 0 ? m_Error : COSSLinuxFile::GetErrorCode(); }

    size_t m_Polls = 0;
    std::vector<int> m_Timeouts;

private:
    std::vector<int> m_Errors;
    int m_Error = 0;
};

// "Shutdown" ends ServeFor at once: a poll for each message up to it (the
// pipe is looked at again after each), none after it that would wait out
// the rest of the time asked for.
TEST_F(TaskCommandLoopTest, ServeForEndsAtOnceOnShutdown)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    // No scripted errors: here the class serves just to count the polls.
    FailingPollPipe pipe(m_Tree.Path("task.fifo"), {});
    Send("Are You Alive?");
    Send("Shutdown");
    Send("EnablePinging");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.ServeFor(&pipe, 60000));
    // One poll for "Are You Alive?" and one for "Shutdown". A third would find "EnablePinging"
    // waiting and hand it on, which the empty handler list below rules out as well.
    EXPECT_EQ(2u, pipe.m_Polls);
    EXPECT_EQ(PING_TASK_ACK, m_ErrorHandler->ReadAvailable());
    EXPECT_TRUE(m_Handler.m_Handled.empty());
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TaskCommandLoopTest, ServeForWaitsOutAFailedPollAndMakesAnInterruptedOneAgain)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    const int TOTAL_MS = 200;
    {
        // A failure: the rest of the time is waited, so a caller that goes
        // on does not spin.
        FailingPollPipe pipe(m_Tree.Path("task.fifo"), {EBADF});
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(EBADF, loop.ServeFor(&pipe, TOTAL_MS));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TOTAL_MS - 1));
        // One poll shows that the rest of the time is not spent polling a pipe that has just
        // failed.
        EXPECT_EQ(1u, pipe.m_Polls);
    }
    {
        // An interrupted poll is made again, and a command still reaches
        // the task.
        FailingPollPipe pipe(m_Tree.Path("task.fifo"), {EINTR, EINTR});
        Send("EnablePinging");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SUCCESS, loop.ServeFor(&pipe, TOTAL_MS));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TOTAL_MS - 1));
        // Two interrupted polls and at least one that gets through. The exact number is left open,
        // as the remaining time may take further polls.
        ASSERT_GE(pipe.m_Polls, 3u);
        ASSERT_EQ(1u, m_Handler.m_Handled.size());
        EXPECT_EQ(14, m_Handler.m_Handled[0].m_Id);
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TaskCommandLoopTest, ARefusalNamesTheCommandWhereTheTaskAsks)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    Send("Bogus");
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, loop.PollOnce(m_Pipe.get(), 1000));
    // Off until asked for. The first refusal was recorded before this line, so its text keeps the
    // short form.
    loop.SetRefusalNamesCommand(true);
    Send("UpdatePingParameters");
    // Id 1 is known to the loop and refused by the handler, so the longer text covers refusals
    // that come from the task itself.
    m_Handler.m_Results[1] = PIPE_COMMAND_UNKNOWN;
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, loop.PollOnce(m_Pipe.get(), 1000));
    ASSERT_EQ(2u, m_Factory.Events().size());
    EXPECT_EQ("Command decode Unknown", m_Factory.Events()[0].Text);
    EXPECT_EQ("Command decode Unknown UpdatePingParameters", m_Factory.Events()[1].Text);
    EXPECT_EQ(PIPE_COMMAND_UNKNOWN, m_Factory.Events()[1].Code);
    EXPECT_EQ(FUNCTION, m_Factory.Events()[1].Function);
}

// Two more FIFOs, read-write and non-blocking, as the sources a task waits
// on beside its pipe.
class TaskCommandLoopSourcesTest : public TaskCommandLoopTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone. The macro makes this
        // one return too, instead of going on without a pipe.
        ASSERT_NO_FATAL_FAILURE(TaskCommandLoopTest::SetUp());
        for (const char* name : {"source0.fifo", "source1.fifo"})
        {
            const std::string path = m_Tree.Path(name);
            ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
            // Read-write again, so one descriptor serves both Ready, which writes the byte, and
            // the handler, which reads it back.
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // Both lists grow together, so the index the loop passes to HandleSourceReady also
            // picks the right descriptor in the handler.
            m_Handler.m_SourceFds.push_back(fd);
            m_Sources.push_back({fd, POLLIN});
        }
    }
    void TearDown() override
    {
        for (int fd : m_Handler.m_SourceFds)
        {
            ::close(fd);
        }
        TaskCommandLoopTest::TearDown();
    }
    // Each byte stands for one turn of the source: two calls make it ready for two passes.
    void Ready(size_t Source)
    {
        ASSERT_EQ(1, ::write(m_Handler.m_SourceFds[Source], "x", 1));
    }

    // What the loop is asked to wait on. The handler's member of the same name is something else,
    // the record of the sources served.
    PollMembers_T m_Sources;
};

TEST_F(TaskCommandLoopSourcesTest, ThePipeIsServedBeforeReadySources)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    Ready(0);
    Ready(1);
    Send("EnablePinging");
    Send("Shutdown");
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), m_Sources, 1000, "failed to multipoll"));
    ASSERT_EQ(1u, m_Handler.m_Handled.size());
    // Both sources were ready before the first pass, yet neither had a turn while commands were
    // waiting.
    EXPECT_TRUE(m_Handler.m_Sources.empty());
    EXPECT_EQ(1, m_Handler.m_PeriodicCalls);
}

TEST_F(TaskCommandLoopSourcesTest, SourcesAreServedOnePerPassInListOrder)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    Ready(1);
    Ready(0);
    Ready(1);
    m_Handler.m_EndAtPeriodicCall = 3;
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), m_Sources, 1000, "failed to multipoll"));
    // Source 1 was made ready first and holds two bytes, but the list order decides: 0, then 1,
    // then 1 again for its second byte. Three passes for three bytes means one source per pass.
    EXPECT_EQ((std::vector<size_t>{0, 1, 1}), m_Handler.m_Sources);

    // A source's handler may end the loop too.
    m_Handler.m_EndAtPeriodicCall = -1;
    m_Handler.m_SourceResult = SHUTDOWN_TASK_REQUEST;
    Ready(1);
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), m_Sources, 1000, "failed to multipoll"));
    // Still 3 from the first run: a shutdown from a source ends Run before the periodic work of
    // that pass.
    EXPECT_EQ(3, m_Handler.m_PeriodicCalls);
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(TaskCommandLoopSourcesTest, AFailedPollIsReportedWithTheGivenText)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    m_Handler.m_EndAtPeriodicCall = 2;
    // The system's poll() skips negative descriptors, so the EINVAL expected below shows that the
    // list itself is refused.
    const PollMembers_T closed = {{-1, POLLIN}};
    EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), closed, 0, "failed to multipoll command pipe and sockets"));
    // Failed at both passes, said once.
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ(EINVAL, events[0].Code);
    EXPECT_EQ(FUNCTION, events[0].Function);
    EXPECT_EQ("failed to multipoll command pipe and sockets", events[0].Text);
}

TEST(TaskCommandLoopAckTest, AckTextIsAckAndTheTaskName)
{
    // The bare text, without the sender and the NUL that surround it in the FIFO.
    EXPECT_EQ("ACK_EthRxTask", CTaskCommandLoop::AckText("EthRxTask"));
}

}

// A task that stopped writing its records keeps none of their descriptors
// (each would hold a replaced record's room) past their time: each way of
// serving the pipe lets them go, with no record opened meanwhile.
TEST_F(TaskCommandLoopTest, AnIdleLoopLetsTheRecordsKeptDescriptorsGo)
{
    CTaskCommandLoop loop(&m_Factory, &m_Handler, FUNCTION);
    const std::function<void()> serves[] = {
        [&]() { EXPECT_EQ(0, loop.PollOnce(m_Pipe.get(), 0)); },
        [&]() { EXPECT_EQ(SUCCESS, loop.ServeFor(m_Pipe.get(), 0)); },
        [&]() {
            // The count carries over from one call to the next, so the end is set relative to it
            // and each Run makes a single pass.
            m_Handler.m_EndAtPeriodicCall = m_Handler.m_PeriodicCalls + 1;
            EXPECT_EQ(SHUTDOWN_TASK_REQUEST, loop.Run(m_Pipe.get(), 0));
        },
    };
    const std::string record = m_Tree.WriteFile("record.bin", "first");
    for (const auto& serve : serves)
    {
        {
            // The writer is destroyed at the end of this block. OSS_KEEP_OPEN then leaves its
            // descriptor with KeptDescriptors, which is the one counted below.
            COSSLinuxFile writer(record.c_str(), O_WRONLY | O_NONBLOCK | OSS_REGULAR_FILE_ONLY | OSS_KEEP_OPEN, 0);
            ASSERT_EQ(0, writer.GetErrorCode());
        }
        serve();
        EXPECT_EQ(1u, KeptDescriptors::Count()) << "let go before its time";
        // The margin of 100 ms puts the second call clearly past the keeping time.
        std::this_thread::sleep_for(std::chrono::milliseconds(KeptDescriptors::KEEP_MS + 100));
        serve();
        // Back at 0, so the 1 expected in the next round can come only from that round's writer.
        EXPECT_EQ(0u, KeptDescriptors::Count());
    }
}
