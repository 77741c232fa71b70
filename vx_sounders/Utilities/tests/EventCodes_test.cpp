/*
 * Checks what one reported event sets off: SendEvent builds a line from task name, code text,
 * time, function and reason, writes it to stdout and syslog, and for a condition code also sends a
 * command to the LED pipe and changes a bit of the error-status word. The tables of texts and
 * conditions are tested on their own. The fixture points the LED variable at a pipe it reads and
 * routes syslog into the shared g_Syslog. The last tests cover the acknowledgement to the error
 * handler, where pipe failures do come back to the caller.
 */
#include "EventCodes.h"

#include "FifoReader.h"
#include "PipeCommands.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{

using ::testing::HasSubstr;

// Error-status word kept in memory.
class FakeErrorStatus : public IDatabaseErrorStatusMessage
{
public:
    explicit FakeErrorStatus(uint32_t Word) : m_Word(Word) {}
    // Counting the calls as well as keeping the word lets a test tell a write of the same value
    // from no write at all. UpdateErrorStatus is not overridden here, so the interface's own
    // version ends in this call.
    KoraEventCode_T SetErrorStatus(uint32_t Status) override
    {
        m_Word = Status;
        ++m_Sets;
        return 0;
    }
    uint32_t GetErrorStatus() override { return m_Word; }

    uint32_t m_Word;
    int m_Sets = 0;
};

std::vector<std::pair<int, std::string>> g_Syslog;

void RecordSyslog(int Level, const char* Line)
{
    g_Syslog.emplace_back(Level, Line);
}

// Routes syslog lines into g_Syslog for the test's lifetime.
class SyslogSeam
{
public:
    // The comma runs the clear first, so lines left by an earlier test are gone before the new
    // sink takes over.
    SyslogSeam() { g_Syslog.clear(), m_Previous = CEventCodes::SetSyslogSink(&RecordSyslog); }
    ~SyslogSeam() { CEventCodes::SetSyslogSink(m_Previous); }

private:
    CEventCodes::SyslogSink_T m_Previous = nullptr;
};

// ctime form: "Thu Jan  1 00:00:00 1970".
const char* const TIME_PATTERN = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}";

// Splits "<head> @ <time> in <tail>" and checks the time's form.
void ExpectLine(const std::string& Line, const std::string& Head, const std::string& Tail)
{
    // The dot does not match a newline, so a line with a break inside fails. The ASSERT below ends
    // only this helper, and the calling test goes on after a failed match.
    const std::regex form(std::string("^(.*) @ (") + TIME_PATTERN + ") in (.*)$");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(Line, parts, form)) << Line;
    EXPECT_EQ(Head, parts[1].str());
    EXPECT_EQ(Tail, parts[3].str());
}

class EventReportTest : public ::testing::Test
{
protected:
    EventReportTest() : m_Led(m_Tree.Path("led.fifo"))
    {
        m_Env.Set(IPC_LED_TASK, m_Led.Path());
        m_Factory.SetTaskName("PingTask");
    }

    // Order matters: m_Led takes its path from m_Tree and so must follow it. Destruction runs
    // backwards, so the syslog sink is restored first and the directory goes last.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::FifoReader m_Led;
    vxtest::RecordingFactory m_Factory;
    SyslogSeam m_Seam;
};

}

TEST(EventTable, HoldsEveryCodeOnceWithItsText)
{
    // The 78 codes from -101 to -178 are checked one by one below, which leaves 14 entries for
    // others such as SUCCESS, -1, -12 and -99. Adding a code means changing this count.
    ASSERT_EQ(92u, EVENT_TABLE_SIZE);
    std::set<KoraEventCode_T> codes;
    for (size_t i = 0; i < EVENT_TABLE_SIZE; ++i)
    {
        EXPECT_TRUE(codes.insert(EVENT_TABLE[i].m_Code).second) << EVENT_TABLE[i].m_Code;
        EXPECT_LE(EVENT_TABLE[i].m_Code, 0);
    }
    for (KoraEventCode_T code = -101; code >= -178; --code)
    {
        EXPECT_EQ(1u, codes.count(code)) << code;
    }

    // Texts are compared to the last character, so the trailing space of
    // PING_PARAM_FAILED_TO_OPEN_FILE and odd spellings must stay. The rows also probe the gaps:
    // -13, -100 and -179 lie just beside listed codes and get the fallback text. Positive codes
    // are errno values with the text of strerror.
    const struct
    {
        KoraEventCode_T code;
        const char* text;
    } rows[] = {
        {SUCCESS, "SUCCESS"},
        {-1, "libUSB Input/output error"},
        {-12, "libUSB Operation not supported or unimplemented on this platform"},
        {-99, "libUSB Other error"},
        {OSS_FILE_FAILURE, "OSS_FILE_FAILURE"},
        {RUVED4_ERROR_RECIEVE_FAILURE_SYSTEM_PORT, "RUVED4_ERROR_RECIEVE_FAILURE_SYSTEM_PORT"},
        {PING_PARAM_FAILED_TO_OPEN_FILE, "PING_PARAM_FAILED_TO_OPEN_FILE "},
        {NETWORK_TRAFFIC_FOUND, "NETWORK_TRAFFIC_FOUND"},
        {SHUTDOWN_TASK_REQUEST, "Shutdown task request"},
        {FILE_ACCESS_DENIED, "File Access Denied"},
        {USB_SYNCHRONISE_FAILURE, "Failure to sychronise the USB"},
        {POSSIBLE_DATABASE_CORRUPTION, "Possible File corruption found in database"},
        {BATTERY_VOLTAGE_NOT_HIGH, "Battery Voltage OK"},
        {BATTERY_VOLTAGE_NOT_LOW, "Battery Voltage OK"},
        {THREAD_CREATION_FAILED, "Thread Creation Failed"},
        {NO_FPGA_DATA_OVER_SPI, "No Fpga Data received Over SPI"},
        {-13, "Event Not Listed in CEventCodes"},
        {-100, "Event Not Listed in CEventCodes"},
        {-179, "Event Not Listed in CEventCodes"},
        {-1000, "Event Not Listed in CEventCodes"},
        {2, std::strerror(2)},
        {11, std::strerror(11)},
    };
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.text, GetEventText(row.code)) << row.code;
    }
}

TEST(EventTable, ConditionsPairPatternsAndBits)
{
    // Pattern n owns bit 1 << (n - 1), so pattern 9 gives 1 << 8 = 256. A pattern has one code
    // that sets it and one that clears it, except pattern 4, which has only the setting code -158.
    const struct
    {
        KoraEventCode_T code;
        unsigned int pattern;
        bool set;
        uint32_t bit;
    } rows[] = {
        {-126, 1, true, 1},    {-134, 1, false, 1},   {-156, 2, true, 2},   {-175, 2, false, 2},
        {-159, 3, true, 4},    {-176, 3, false, 4},   {-158, 4, true, 8},   {-160, 5, true, 16},
        {-162, 5, false, 16},  {-161, 6, true, 32},   {-163, 6, false, 32}, {-164, 7, true, 64},
        {-165, 7, false, 64},  {-167, 8, true, 128},  {-169, 8, false, 128}, {-168, 9, true, 256},
        {-170, 9, false, 256},
    };
    // Equal sizes, with 17 different codes found below, mean the table holds no condition that the
    // rows leave out.
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), EVENT_CONDITION_TABLE_SIZE);
    for (const auto& row : rows)
    {
        const EventCondition_T* condition = FindEventCondition(row.code);
        ASSERT_NE(nullptr, condition) << row.code;
        EXPECT_EQ(row.pattern, condition->m_Pattern) << row.code;
        EXPECT_EQ(row.set, condition->m_Set) << row.code;
        EXPECT_EQ(row.bit, ErrorStatusBitOfPattern(condition->m_Pattern)) << row.code;
    }
    EXPECT_EQ(nullptr, FindEventCondition(0));
    EXPECT_EQ(nullptr, FindEventCondition(-125));
    EXPECT_EQ(nullptr, FindEventCondition(126));
}

TEST_F(EventReportTest, LinesHaveTheExactFormatOnStdoutAndSyslog)
{
    const struct
    {
        int level;
        int code;
        const char* function;
        const char* reason;
        const char* head;  // up to the time
        const char* tail;  // after the time
    } rows[] = {
        {6, 0, "PingTask::Start", "Ping Task starting", "PingTask:SUCCESS (0)",
         "PingTask::Start because Ping Task starting (Release Build)"},
        {3, -1000, "A::B", "r", "PingTask:Event Not Listed in CEventCodes (-1000)", "A::B because r (Release Build)"},
        {4, -123, "C::D", "x", "PingTask:PING_PARAM_FAILED_TO_OPEN_FILE  (-123)", "C::D because x (Release Build)"},
        {3, -169, "E::F", "v", "PingTask:Battery Voltage OK (-169)", "E::F because v (Release Build)"},
        {3, -170, "E::F", "v", "PingTask:Battery Voltage OK (-170)", "E::F because v (Release Build)"},
        {6, 2, "G::H", "/no/such", "PingTask:No such file or directory (2)", "G::H because /no/such (Release Build)"},
        // Outside text is never a format: '%s' and '%n' stay as written.
        {6, -127, "I::J", "got %s%n%d", "PingTask:PIPE_COMMAND_UNKNOWN (-127)",
         "I::J because got %s%n%d (Release Build)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code);
        // The rows share one fixture, so without this the count of one syslog line would fail from
        // the second row on. The factory's recorded events do pile up, which is why the last one
        // is read further down.
        g_Syslog.clear();
        vxtest::StdoutCapture capture;
        // The result tells how the report itself went, not which code was reported: -1000 also
        // returns 0.
        EXPECT_EQ(0, m_Factory.SendEvent(row.level, row.code, row.function, row.reason));
        const std::string out = capture.Stop();

        const std::string prefix = std::to_string(row.level) + "::";
        ASSERT_EQ(0u, out.rfind(prefix, 0)) << out;
        ASSERT_EQ('\n', out.back());
        // Stdout carries the level as a prefix and a closing newline, while syslog gets the level
        // as its own argument and the bare line. For level 6, dropping "6::" and the newline takes
        // off four characters.
        const std::string line = out.substr(prefix.size(), out.size() - prefix.size() - 1);
        ExpectLine(line, row.head, row.tail);

        ASSERT_EQ(1u, g_Syslog.size());
        EXPECT_EQ(row.level, g_Syslog[0].first);
        EXPECT_EQ(line, g_Syslog[0].second);

        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(row.level, events.back().Level);
        EXPECT_EQ(row.code, events.back().Code);
        EXPECT_EQ(row.function, events.back().Function);
        EXPECT_EQ(row.reason, events.back().Text);
    }
}

TEST_F(EventReportTest, UnnamedTaskReportsAsNoName)
{
    vxtest::RecordingFactory fresh;
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, fresh.SendEvent(6, 0, "M::N", "r"));
    EXPECT_EQ(0u, capture.Stop().rfind("6::NoName:SUCCESS (0) @ ", 0));
}

TEST_F(EventReportTest, OverlongLineIsCutTo511AndStillSwitchesItsCondition)
{
    FakeErrorStatus status(0);
    m_Factory.SetDBErrorStatusMessageInterface(&status);
    const std::string reason(600, 'r');

    vxtest::StdoutCapture capture;
    EXPECT_EQ(ERROR_REPORT_TOO_LARGE, m_Factory.SendEvent(3, LOSS_OF_NETWORK_TRAFFIC, "PingTask::Run", reason.c_str()));
    const std::string out = capture.Stop();

    ASSERT_EQ(1u, g_Syslog.size());
    const std::string& logged = g_Syslog[0].second;
    EXPECT_EQ(511u, logged.size());
    EXPECT_EQ(0u, logged.rfind("PingTask:LOSS_OF_NETWORK_TRAFFIC (-126) @ ", 0));
    // The cut falls at the end: the closing build note and part of the 600 letters are lost, so
    // the last ten characters are all r.
    EXPECT_EQ(std::string(10, 'r'), logged.substr(501));
    EXPECT_EQ("3::" + logged + "\n", out);

    // The length 16 takes in the 15 characters and the closing zero byte, which travels through
    // the pipe as part of the message.
    EXPECT_EQ(std::string("LedSetPattern:1", 16), m_Led.ReadAvailable());
    EXPECT_EQ(1u, status.m_Word);
}

TEST_F(EventReportTest, LineOf511CharactersFitsAnd512DoesNot)
{
    // Line without reason: "T:SUCCESS (0) @ <24> in F because  (Release Build)".
    m_Factory.SetTaskName("T");
    // The fixed parts come to 16 + 24 + 14 + 16 = 70 characters, 24 being the time in ctime form
    // without its newline. So 441 letters make a line of 511, and 442 make one of 512, which is
    // logged cut to 511.
    const size_t fixed = std::strlen("T:SUCCESS (0) @ ") + 24 + std::strlen(" in F because ") + std::strlen(" (Release Build)");
    const std::string fits(511 - fixed, 'a');
    const std::string tooLong(512 - fixed, 'a');
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, m_Factory.SendEvent(6, 0, "F", fits.c_str()));
    EXPECT_EQ(ERROR_REPORT_TOO_LARGE, m_Factory.SendEvent(6, 0, "F", tooLong.c_str()));
    capture.Stop();
    ASSERT_EQ(2u, g_Syslog.size());
    EXPECT_EQ(511u, g_Syslog[0].second.size());
    EXPECT_EQ(511u, g_Syslog[1].second.size());
    EXPECT_EQ(" (Release Build)", g_Syslog[0].second.substr(511 - 16));
}

TEST_F(EventReportTest, ConditionCodesSwitchLedPatternAndErrorStatusBit)
{
    // The words before and after differ in the condition's own bit at most: clearing pattern 6
    // turns 0xFFFFFFFF into 0xFFFFFFDF. Where the bit already stands as wanted, as with 0x10 for
    // TRANSDUCER_TOO_HOT, the word is still written once and the LED command still sent.
    const struct
    {
        KoraEventCode_T code;
        uint32_t before;
        uint32_t after;
        const char* command;
    } rows[] = {
        {LOSS_OF_NETWORK_TRAFFIC, 0x0, 0x1, "LedSetPattern:1"},
        {NETWORK_TRAFFIC_FOUND, 0x1FF, 0x1FE, "LedClrPattern:1"},
        {DEPTH_TRANSDUCER_UNPLUGGED, 0x1, 0x3, "LedSetPattern:2"},
        {TRANSDUCER_RECONNECTED, 0x2, 0x0, "LedClrPattern:2"},
        {FPGA_BOOST_TIMEOUT, 0x0, 0x4, "LedSetPattern:3"},
        {FPGA_PINGING_AGAIN, 0x4, 0x0, "LedClrPattern:3"},
        {POSSIBLE_DATABASE_CORRUPTION, 0x0, 0x8, "LedSetPattern:4"},
        {TRANSDUCER_TOO_HOT, 0x10, 0x10, "LedSetPattern:5"},
        {TRANSDUCER_COOLED_DOWN, 0x0, 0x0, "LedClrPattern:5"},
        {POWER_AMP_TOO_HOT, 0x0, 0x20, "LedSetPattern:6"},
        {POWER_AMP_COOLED_DOWN, 0xFFFFFFFF, 0xFFFFFFDF, "LedClrPattern:6"},
        {AMBIENT_TOO_HOT, 0x0, 0x40, "LedSetPattern:7"},
        {AMBIENT_COOLED_DOWN, 0x40, 0x0, "LedClrPattern:7"},
        {BATTERY_VOLTAGE_TOO_HIGH, 0x0, 0x80, "LedSetPattern:8"},
        {BATTERY_VOLTAGE_NOT_HIGH, 0x180, 0x100, "LedClrPattern:8"},
        {BATTERY_VOLTAGE_TOO_LOW, 0x0, 0x100, "LedSetPattern:9"},
        {BATTERY_VOLTAGE_NOT_LOW, 0x180, 0x080, "LedClrPattern:9"},
    };
    vxtest::StdoutCapture capture;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code);
        FakeErrorStatus status(row.before);
        m_Factory.SetDBErrorStatusMessageInterface(&status);
        EXPECT_EQ(0, m_Factory.SendEvent(3, row.code, "T::F", "r"));
        EXPECT_EQ(row.after, status.m_Word);
        EXPECT_EQ(1, status.m_Sets);
        const std::string command(row.command);
        EXPECT_EQ(std::string(command.c_str(), command.size() + 1), m_Led.ReadAvailable());
    }
    // The last status object ended with its pass of the loop, so the factory must not go on
    // holding its address.
    m_Factory.SetDBErrorStatusMessageInterface(nullptr);
    capture.Stop();
}

// A record that changes the word in one locked step.
class AtomicErrorStatus : public FakeErrorStatus
{
public:
    AtomicErrorStatus() : FakeErrorStatus(0) {}
    KoraEventCode_T UpdateErrorStatus(uint32_t SetBits, uint32_t ClearBits) override
    {
        // Only the request is kept and m_Word stays as it is. With m_Sets still at 0, the test
        // knows the word was not read and written in two steps, where a change by another task in
        // between would be lost.
        m_Updates.emplace_back(SetBits, ClearBits);
        return 0;
    }
    std::vector<std::pair<uint32_t, uint32_t>> m_Updates;
};

TEST_F(EventReportTest, ErrorStatusBitsChangeInOneUpdate)
{
    AtomicErrorStatus status;
    m_Factory.SetDBErrorStatusMessageInterface(&status);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, m_Factory.SendEvent(3, BATTERY_VOLTAGE_TOO_LOW, "T::F", "r"));
    EXPECT_EQ(0, m_Factory.SendEvent(6, BATTERY_VOLTAGE_NOT_HIGH, "T::F", "r"));
    capture.Stop();
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{256u, 0u}, {0u, 128u}};
    EXPECT_EQ(expected, status.m_Updates);
    EXPECT_EQ(0, status.m_Sets);
    m_Led.ReadAvailable();
}

TEST_F(EventReportTest, OtherCodesLeaveLedAndErrorStatusAlone)
{
    FakeErrorStatus status(0x55);
    m_Factory.SetDBErrorStatusMessageInterface(&status);
    vxtest::StdoutCapture capture;
    // 126 and 134 are the condition codes -126 and -134 without their sign, and -125 and -127 are
    // the neighbours of -126, so a lookup that ignored the sign or took a range would show up
    // here.
    for (int code : {0, 2, 126, 134, -125, -127, -1000})
    {
        EXPECT_EQ(0, m_Factory.SendEvent(6, code, "T::F", "r"));
    }
    capture.Stop();
    EXPECT_EQ(0, status.m_Sets);
    EXPECT_EQ(0x55u, status.m_Word);
    EXPECT_EQ("", m_Led.ReadAvailable());
}

TEST_F(EventReportTest, WithoutErrorStatusOnlyTheLedChanges)
{
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, m_Factory.SendEvent(3, POSSIBLE_DATABASE_CORRUPTION, "T::F", "r"));
    capture.Stop();
    EXPECT_EQ(std::string("LedSetPattern:4", 16), m_Led.ReadAvailable());
}

TEST_F(EventReportTest, UnreachableLedTaskDoesNotChangeTheResult)
{
    FakeErrorStatus status(0);
    m_Factory.SetDBErrorStatusMessageInterface(&status);
    // The LED command can fail on the variable or on the pipe it names. In both cases SendEvent
    // returns 0 and the status bit still changes: 0x40 is set with the variable unset, then
    // cleared with the pipe missing.
    m_Env.Unset(IPC_LED_TASK);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(0, m_Factory.SendEvent(3, AMBIENT_TOO_HOT, "T::F", "r"));
    EXPECT_THAT(capture.Stop(), HasSubstr("PipeSender::Send() PipePath is 'IPC_LED_TASK'; Not the name of a valid "
                                          "Environment Variable or it is not set\n"));
    EXPECT_EQ(0x40u, status.m_Word);

    m_Env.Set(IPC_LED_TASK, m_Tree.Path("missing.fifo"));
    vxtest::StdoutCapture again;
    EXPECT_EQ(0, m_Factory.SendEvent(3, AMBIENT_COOLED_DOWN, "T::F", "r"));
    again.Stop();
    EXPECT_EQ(0u, status.m_Word);
}

TEST_F(EventReportTest, DefaultSinkIsRestoredByNull)
{
    // SetSyslogSink hands back the sink it replaces, so the first call returns the test's own and
    // the second the standard one that null had put in.
    CEventCodes::SyslogSink_T mine = CEventCodes::SetSyslogSink(nullptr);
    EXPECT_EQ(&RecordSyslog, mine);
    CEventCodes::SyslogSink_T standard = CEventCodes::SetSyslogSink(&RecordSyslog);
    EXPECT_NE(nullptr, standard);
    EXPECT_NE(&RecordSyslog, standard);
}

TEST(ErrorHandlerAck, LivenessAnswerReachesTheErrorHandlerPipe)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::FifoReader handler(tree.Path("error_handler.fifo"));
    env.Set(IPC_ERROR_HANDLER_TASK, handler.Path());
    vxtest::RecordingFactory factory;
    factory.SetTaskName("PingTask");

    EXPECT_EQ(0, factory.SendAckToErrorHandler((std::string(PIPE_WORD_ACK) + "PingTask").c_str()));
    EXPECT_EQ(std::string("PingTask:ACK_PingTask", 22), handler.ReadAvailable());

    // "PingTask:" plus 502 characters is 511 and fits; one more does not.
    EXPECT_EQ(0, factory.SendAckToErrorHandler(std::string(502, 'a').c_str()));
    EXPECT_EQ(512u, handler.ReadAvailable().size());
    // Unlike an event line, an answer that is too long is refused whole and nothing reaches the
    // pipe. The 512 bytes read for the longest one that fits are 511 characters and the closing
    // zero byte.
    EXPECT_EQ(ERROR_REPORT_TOO_LARGE, factory.SendAckToErrorHandler(std::string(503, 'a').c_str()));
    EXPECT_EQ("", handler.ReadAvailable());
}

TEST(ErrorHandlerAck, FailuresOfThePipeAreReturned)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    vxtest::RecordingFactory factory;

    env.Set(IPC_ERROR_HANDLER_TASK, tree.Path("missing.fifo"));
    // 2 is the errno value ENOENT for the missing pipe, passed on as a positive number; the unset
    // variable gives one of the program's own codes.
    EXPECT_EQ(2, factory.SendAckToErrorHandler("ACK_NoName"));

    env.Unset(IPC_ERROR_HANDLER_TASK);
    vxtest::StdoutCapture capture;
    EXPECT_EQ(NO_ENVIRONMENT_VARIABLE_FOUND, factory.SendAckToErrorHandler("ACK_NoName"));
    EXPECT_THAT(capture.Stop(), HasSubstr("PipePath is 'IPC_ERROR_HANDLER_TASK'"));
}
