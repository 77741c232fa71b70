// ELADebugEx end to end: each case runs the helper program (fresh
// process-wide state) over level and network-logging files in a temporary
// /tessaline, and compares what reached the system log, standard error and
// a real UDP listener on 127.0.0.1.

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace
{

// The helper splits a log command at its first four colons, so this path must hold none. The
// expected lines below show only its last part, NetworkInfo.cpp.
const char c_File[] = "/src/Brimwork/NetworkInfo.cpp";

// Builds one "log:" command for the helper: Log(6, "Read", "info") gives
// "log:6:/src/Brimwork/NetworkInfo.cpp:Read:info". Text may contain colons, since the helper stops
// splitting after the fourth; File and Function may not. An empty Function still yields five
// parts.
std::string Log(unsigned Level, const std::string& Function, const std::string& Text,
                const std::string& File = c_File)
{
    return "log:" + std::to_string(Level) + ":" + File + ":" + Function + ":" + Text;
}

using vxtest::Lines;

// "<priority>|<line>" of each system-log line (the ident checked apart).
std::vector<std::string> SyslogLines(const std::string& Out, const std::string& Ident = "ELADebugHelper")
{
    std::vector<std::string> lines;
    // The ident ends at the first bar, so a bar inside the logged text stays in the third group.
    // Output lines of another form are skipped, not reported.
    const std::regex syslogLine("SYSLOG ([0-9]+) ([^|]*)\\|(.*)");
    for (const std::string& line : Lines(Out))
    {
        std::smatch match;
        if (std::regex_match(line, match, syslogLine))
        {
            EXPECT_EQ(Ident, match[2].str());
            lines.push_back(match[1].str() + "|" + match[3].str());
        }
    }
    return lines;
}

// The part after "<program> [<pid>:<tid>]: " of each standard-error line,
// checking that prefix (and the elapsed-time prefix where there is one).
std::vector<std::string> StderrLines(const std::string& Err, const std::string& Program = "ELADebugHelper")
{
    std::vector<std::string> lines;
    // The elapsed-time group is non-capturing, which keeps the text at match[1]. Program goes into
    // the pattern unescaped, so it must be free of characters special to a regex.
    const std::regex stderrLine("(?:[0-9]+\\.[0-9]{6}: )?" + Program + " \\[[0-9]+:[0-9]+\\]: (.*)");
    for (const std::string& line : Lines(Err))
    {
        std::smatch match;
        // Unlike SyslogLines, this accepts no foreign line: anything without the prefix on
        // standard error fails the test.
        EXPECT_TRUE(std::regex_match(line, match, stderrLine)) << line;
        // A failed match leaves match empty, and the whole line is kept so that the caller's
        // comparison shows it too.
        lines.push_back(match.size() > 1 ? match[1].str() : line);
    }
    return lines;
}

// Every test gets a fixture and a temporary tree of its own, but the rows a test loops over share
// that tree. Such a loop has to remove or rewrite the configuration files between rows.
class ELADebugTest : public ::testing::Test
{
protected:
    // Creates the directory only. Until a test writes a file, the logger finds neither
    // configuration file.
    ELADebugTest() { m_Tree.MakeDir("tessaline/Data"); }

    void WriteLevelFile(const std::string& Text) { m_Tree.WriteFile("tessaline/Data/DebugLevel.conf", Text); }
    void WriteNetFile(const std::string& Text) { m_Tree.WriteFile("tessaline/Data/NetLogging.conf", Text); }
    std::string LevelFilePath() const { return m_Tree.Path("tessaline/Data/DebugLevel.conf"); }

    // Runs the helper once with Commands in the given order. The tessaline= command goes first
    // because the root must be set before the first log call reads the files. The helper exits
    // with 2 on a command it does not know, so a misspelt command fails here, with its message
    // shown.
    vxtest::ProgramResult Run(const std::vector<std::string>& Commands)
    {
        std::vector<std::string> argv = {ELA_DEBUG_HELPER, "tessaline=" + m_Tree.Path("tessaline")};
        argv.insert(argv.end(), Commands.begin(), Commands.end());
        vxtest::ProgramResult result = vxtest::RunProgramCaptured(argv);
        EXPECT_TRUE(result.Started);
        EXPECT_EQ(0, result.ExitStatus) << result.Err;
        return result;
    }

    vxtest::TempTree m_Tree;
};

// One row of the table below. Syslog holds "<priority>|<line>" entries and Stderr the lines
// without their prefix. Both are compared whole and in order, so an empty list demands that
// nothing was written.
struct LocalCase
{
    const char* Name;
    const char* LevelFile; // null: no file
    // The entry "rm:LEVELFILE" stands for removing the level file, whose path is known only at run
    // time.
    std::vector<std::string> Commands;
    std::vector<std::string> Syslog;
    std::vector<std::string> Stderr;
};

TEST_F(ELADebugTest, LevelFileAndRulesDecideTheLocalOutputs)
{
    // Levels 7, 8 and 9 all arrive with system-log priority 7; the lower levels used here keep
    // their number. In the file-pattern row, the last rule holds Read in NetworkInfo to level 3 in
    // the system log, so its level 6 line appears on standard error only, while Other.cpp still
    // falls under the first rule. In the malformed-line row, the closing "0 both" rule would
    // silence the message if it were read. In the deletion row, the level 7 line passes only
    // because global 9 outlives the file.
    const std::vector<LocalCase> cases = {
        {"no files: global level 6 from the default rules", nullptr,
         {Log(6, "Read", "info"), Log(7, "Read", "debug"), Log(9, "Read", "trace"), Log(3, "Read", "error")},
         {"6|[INFO] NetworkInfo.cpp:42 (Read): info", "3|[ERROR] NetworkInfo.cpp:42 (Read): error"},
         {"[INFO] NetworkInfo.cpp:42 (Read): info", "[ERROR] NetworkInfo.cpp:42 (Read): error"}},
        {"global 9 with one stderr rule: both outputs, from the first call", "Global: 9\n*.*.* 9 stderr\n",
         {Log(9, "Read", "trace"), Log(7, "Read", "debug")},
         {"7|[TRACE] NetworkInfo.cpp:42 (Read): trace", "7|[DEBUG] NetworkInfo.cpp:42 (Read): debug"},
         {"[TRACE] NetworkInfo.cpp:42 (Read): trace", "[DEBUG] NetworkInfo.cpp:42 (Read): debug"}},
        {"only stderr rules and no global line: nothing locally", "*.*.* 9 stderr\nZentropd.*.* 9 stderr\n",
         {Log(2, "Read", "fatal"), Log(6, "Read", "info")},
         {},
         {}},
        {"deleting the file keeps global 9; the default rules return", "Global: 9\n*.*.* 9 stderr\n",
         {Log(9, "Read", "first"), "rm:LEVELFILE", "expire", Log(7, "Read", "after"), Log(8, "Read", "detail")},
         {"7|[TRACE] NetworkInfo.cpp:42 (Read): first"},
         {"[TRACE] NetworkInfo.cpp:42 (Read): first", "[DEBUG] NetworkInfo.cpp:42 (Read): after"}},
        {"an empty function name matches no rule, not even '*'", "Global: 9\n*.*.* 0 both\n",
         {Log(6, "", "unnamed"), Log(6, "Read", "named")},
         {"6|[INFO] NetworkInfo.cpp:42 (): unnamed"},
         {"[INFO] NetworkInfo.cpp:42 (): unnamed"}},
        {"file pattern without extension, last applying rule decides",
         "Global: 9\n*.*.* 9 both\n*.NetworkInfo.Read 3 syslog\n",
         {Log(6, "Read", "quiet in syslog"), Log(6, "Read", "elsewhere", "/src/Other.cpp")},
         {"6|[INFO] Other.cpp:42 (Read): elsewhere"},
         {"[INFO] NetworkInfo.cpp:42 (Read): quiet in syslog", "[INFO] Other.cpp:42 (Read): elsewhere"}},
        {"a malformed line ends the rules", "Global: 9\n*.*.* 9 both\nnot a rule\n*.*.* 0 both\n",
         {Log(8, "Read", "detail")},
         {"7|[DETAIL] NetworkInfo.cpp:42 (Read): detail"},
         {"[DETAIL] NetworkInfo.cpp:42 (Read): detail"}},
        {"levels outside 2-9 are named ????", "Global: 9\n",
         {Log(1, "Read", "one")},
         {"1|[????] NetworkInfo.cpp:42 (Read): one"},
         {"[????] NetworkInfo.cpp:42 (Read): one"}},
    };
    for (const LocalCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ::unlink(LevelFilePath().c_str());
        // The previous row's file was unlinked just above, so a null LevelFile really means no
        // file; an empty string would mean an empty one.
        if (c.LevelFile != nullptr)
        {
            WriteLevelFile(c.LevelFile);
        }
        // The table is const, so the placeholder is replaced in a copy.
        std::vector<std::string> commands = c.Commands;
        for (std::string& command : commands)
        {
            if (command == "rm:LEVELFILE")
            {
                command = "rm:" + LevelFilePath();
            }
        }
        const vxtest::ProgramResult result = Run(commands);
        EXPECT_EQ(c.Syslog, SyslogLines(result.Out));
        EXPECT_EQ(c.Stderr, StderrLines(result.Err));
    }
}

// A link, a FIFO or a directory at either configuration file counts as no
// file (the default rules), said once on standard error: the FIFO is never
// waited on (that would hold the log lock of every thread) and the link's
// target is never read.
TEST_F(ELADebugTest, AConfigurationFileThatIsNotARegularFileIsIgnored)
{
    // The link's target is a valid level file that would admit level 7. If it were followed, the
    // "debug" message below would show up in the system log.
    const std::string outside = m_Tree.WriteFile("outside.conf", "Global: 9\n*.*.* 9 both\n");
    const std::string netPath = m_Tree.Path("tessaline/Data/NetLogging.conf");
    for (const vxtest::NonRegularKind_T& row : vxtest::NonRegularKinds())
    {
        SCOPED_TRACE(row.m_Name);
        // ASSERT, because a row whose planting failed would test a missing file instead.
        ASSERT_EQ(0, row.m_Plant(outside, LevelFilePath()));
        ASSERT_EQ(0, row.m_Plant(outside, netPath));
        // The expire between the messages makes the last call look at the level file again, which
        // shows that the refusal is not repeated.
        const vxtest::ProgramResult result = Run({Log(6, "Read", "info"), Log(7, "Read", "debug"), "expire",
                                                  Log(6, "Read", "again")});
        EXPECT_EQ((std::vector<std::string>{"6|[INFO] NetworkInfo.cpp:42 (Read): info",
                                            "6|[INFO] NetworkInfo.cpp:42 (Read): again"}),
                  SyslogLines(result.Out));
        // Refusal lines lack the program and process prefix, so StderrLines would fail on them.
        // They are picked out as the lines without that prefix.
        std::vector<std::string> refusals;
        for (const std::string& line : Lines(result.Err))
        {
            if (line.find("ELADebugHelper [") == std::string::npos)
            {
                refusals.push_back(line);
            }
        }
        // Sorting makes the order of the two refusals irrelevant; DebugLevel.conf then comes
        // before NetLogging.conf.
        std::sort(refusals.begin(), refusals.end());
        EXPECT_EQ((std::vector<std::string>{"Logging file is a link or not a regular file, refused " + LevelFilePath(),
                                            "Logging file is a link or not a regular file, refused " + netPath}),
                  refusals);
        // remove() also deletes an empty directory, which unlink() does not, and for a link it
        // deletes the link and not its target. Both names must be free before the next row is
        // planted.
        ASSERT_EQ(0, ::remove(LevelFilePath().c_str()));
        ASSERT_EQ(0, ::remove(netPath.c_str()));
    }
    EXPECT_EQ("Global: 9\n*.*.* 9 both\n", m_Tree.ReadFile("outside.conf"));
}

// Under this program name the level 6 line reaches the system log alone, although the rule admits
// level 9 on both outputs. The level 0 line still appears on standard error.
TEST_F(ELADebugTest, ClipdeckWritesNothingToStandardError)
{
    // The program name comes from /proc/self/exe: a stand-in /proc names it.
    m_Tree.MakeDir("proc/self");
    // The target need not exist: symlink() only stores the text. The last part of that path is the
    // name expected in both outputs.
    ASSERT_EQ(0, ::symlink("/opt/bin/Clipdeck", m_Tree.Path("proc/self/exe").c_str()));
    WriteLevelFile("Global: 9\n*.*.* 9 both\n");
    const vxtest::ProgramResult result =
        Run({"proc=" + m_Tree.Path("proc"), Log(0, "Read", "zero"), Log(6, "Read", "info")});
    EXPECT_EQ((std::vector<std::string>{"0|[????] NetworkInfo.cpp:42 (Read): zero",
                                        "6|[INFO] NetworkInfo.cpp:42 (Read): info"}),
              SyslogLines(result.Out, "Clipdeck"));
    EXPECT_EQ((std::vector<std::string>{"[????] NetworkInfo.cpp:42 (Read): zero"}),
              StderrLines(result.Err, "Clipdeck"));
}

// The limit applies to the message text alone. The 28 characters of "[ERROR] Fill.cpp:42 (Fill): "
// come on top, giving 283 in all.
TEST_F(ELADebugTest, LongMessagesAreCutTo255Characters)
{
    const vxtest::ProgramResult result = Run({"fill:3:2000"});
    const std::string cut(255, 'x');
    EXPECT_EQ((std::vector<std::string>{"3|[ERROR] Fill.cpp:42 (Fill): " + cut}), SyslogLines(result.Out));
    EXPECT_EQ((std::vector<std::string>{"[ERROR] Fill.cpp:42 (Fill): " + cut}), StderrLines(result.Err));
}

TEST_F(ELADebugTest, LaterStandardErrorLinesCarryTheElapsedTime)
{
    const vxtest::ProgramResult result = Run({Log(6, "Read", "first"), "sleep:1100", Log(6, "Read", "second")});
    // Raw lines are used because StderrLines would strip the very prefix under test.
    const std::vector<std::string> lines = Lines(result.Err);
    ASSERT_EQ(2u, lines.size());
    // The pattern has to match the whole line, so an elapsed time in front of the first line would
    // fail.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("ELADebugHelper \\[[0-9]+:[0-9]+\\]: \\[INFO\\] .*first")))
        << lines[0];
    // Whole seconds since the first line (at least 1 after 1.1 s), then the
    // current microseconds; zero microseconds fall back to the usual form.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("([1-9][0-9]*\\.[0-9]{6}: )?ELADebugHelper .*second")))
        << lines[1];
}

// A UDP listener on 127.0.0.1 at a port the kernel chose.
class UdpListener
{
public:
    // A failure in any step leaves the port at 0, which is why the tests assert a non-zero port
    // before they use it.
    UdpListener()
    {
        m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The zeroed sin_port asks bind() for a free port, and getsockname() then reads the chosen
        // one back in network byte order.
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_Fd >= 0 && ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            m_Port = ntohs(address.sin_port);
        }
    }
    ~UdpListener() { ::close(m_Fd); }

    int Port() const { return m_Port; }

    // Every datagram already queued (the sender has ended), in order.
    std::vector<std::string> Datagrams()
    {
        std::vector<std::string> datagrams;
        struct pollfd ready = {m_Fd, POLLIN, 0};
        // With a zero timeout, poll() returns 0 once the queue is empty, so the loop never waits.
        // Call this only after Run has returned, or later datagrams are missed.
        while (::poll(&ready, 1, 0) == 1)
        {
            // Must exceed the longest datagram expected, 1024 bytes here, since recv() drops
            // whatever does not fit.
            char buffer[4096];
            const ssize_t got = ::recv(m_Fd, buffer, sizeof(buffer), 0);
            if (got < 0)
            {
                break;
            }
            // The explicit length keeps the terminating NUL that the tests compare.
            datagrams.emplace_back(buffer, static_cast<size_t>(got));
        }
        return datagrams;
    }

private:
    int m_Fd = -1;
    int m_Port = 0;
};

// There is no level file here, so the local outputs stop at level 6 while the network level admits
// 9: the trace is sent but not printed.
TEST_F(ELADebugTest, NetworkLevel9SendsWhatTheLocalOutputsDrop)
{
    // Bound before the helper starts, so that its datagrams queue in this socket until they are
    // read.
    UdpListener listener;
    ASSERT_NE(0, listener.Port());
    WriteNetFile("127.0.0.1 " + std::to_string(listener.Port()) + " 9\n");
    const vxtest::ProgramResult result = Run({Log(9, "Read", "trace"), Log(6, "Connect", "info")});
    // Built by count, because appending the literal "\0" would add nothing.
    const std::string nul(1, '\0');
    EXPECT_EQ((std::vector<std::string>{"[ELADebugHelper] [TRACE] NetworkInfo.cpp:42 (Read): trace" + nul,
                                        "[ELADebugHelper] [INFO] NetworkInfo.cpp:42 (Connect): info" + nul}),
              listener.Datagrams());
    EXPECT_EQ((std::vector<std::string>{"[INFO] NetworkInfo.cpp:42 (Connect): info"}), StderrLines(result.Err));
}

TEST_F(ELADebugTest, NetworkCopiesFollowTheNetworkLevelAndKeep1023Characters)
{
    UdpListener listener;
    ASSERT_NE(0, listener.Port());
    // Network level 4 holds back the level 6 message and passes the level 3 one. The line has no
    // newline at its end and still counts.
    WriteNetFile("127.0.0.1 " + std::to_string(listener.Port()) + " 4");
    Run({Log(6, "Read", "not sent"), "fill:3:2000"});
    const std::vector<std::string> datagrams = listener.Datagrams();
    ASSERT_EQ(1u, datagrams.size());
    const std::string prefix = "[ELADebugHelper] [ERROR] Fill.cpp:42 (Fill): ";
    // Here the limit covers the whole line, prefix included: 45 characters of prefix leave room
    // for 978 'x', and the NUL makes 1024 bytes.
    EXPECT_EQ(prefix + std::string(1023 - prefix.size(), 'x') + std::string(1, '\0'), datagrams[0]);
}

TEST_F(ELADebugTest, AnUnusableDestinationDisablesNetworkLoggingWithOneLine)
{
    struct Row
    {
        const char* NetFile;
        const char* Problem; // null: no line, network logging simply off
    };
    // A host name is not resolved, 300 does not fit an IPv4 octet, and 70000 is above 65535. The
    // last row lacks the level field and is passed over silently.
    const std::vector<Row> rows = {
        {"localhost 5140 9", "address is no IPv4 address: \"localhost\" 5140"},
        {"10.0.0.300 5140 9", "address is no IPv4 address: \"10.0.0.300\" 5140"},
        {"127.0.0.1 70000 9", "port is outside 1-65535: \"127.0.0.1\" 70000"},
        {"127.0.0.1 5140", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.NetFile);
        WriteNetFile(row.NetFile);
        // Two calls, so that a problem reported on every call would leave an extra line in the
        // final comparison.
        const vxtest::ProgramResult result = Run({Log(6, "Read", "one"), Log(6, "Read", "two")});
        std::vector<std::string> lines = StderrLines(result.Err);
        if (row.Problem != nullptr)
        {
            ASSERT_FALSE(lines.empty());
            // The report is itself a log line from ELADebugEx; its source line number is left open
            // so that edits there do not break the test.
            EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\[ERROR\\] ELADebug\\.cpp:[0-9]+ \\(ELADebugEx\\): (.*)")))
                << lines[0];
            // The message starts three characters after the first "): ", which closes the function
            // name.
            EXPECT_EQ(std::string("Network logging disabled, ") + row.Problem,
                      lines[0].substr(lines[0].find("): ") + 3));
            lines.erase(lines.begin());
        }
        EXPECT_EQ((std::vector<std::string>{"[INFO] NetworkInfo.cpp:42 (Read): one",
                                            "[INFO] NetworkInfo.cpp:42 (Read): two"}),
                  lines);
    }
}

}
