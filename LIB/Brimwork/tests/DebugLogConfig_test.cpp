// The two debug-logging file parsers and pattern matching, on text alone.

#include "DebugLogConfig.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Checks two text parsers and a pattern matcher by running tables of input against expected
// results, with no files or sockets involved. For the level file, Parse hands over the text,
// RulesOf turns the parsed rules into RuleText values, and the two operators let GoogleTest
// compare and print those. The network file goes through two stages: parsing the three values,
// then turning a complete result into a socket address.
struct RuleText
{
    std::string Program, File, Function;
    unsigned Level;
    bool ToSyslog, ToStderr;
};

DebugLevelFile_T Parse(const std::string& Text)
{
    return ParseDebugLevelFile(Text.data(), Text.size());
}

// Reads no further than m_RuleCount, as entries beyond it hold no parsed rule. Copying into
// strings makes the comparison one of contents and not of array addresses.
std::vector<RuleText> RulesOf(const DebugLevelFile_T& File)
{
    std::vector<RuleText> rules;
    for (unsigned i = 0; i < File.m_RuleCount; ++i)
    {
        const LogRule_t& r = File.m_Rules[i];
        rules.push_back({r.m_Program, r.m_File, r.m_Function, r.m_Level, r.m_bToSyslog, r.m_bToStderr});
    }
    return rules;
}

bool operator==(const RuleText& A, const RuleText& B)
{
    return A.Program == B.Program && A.File == B.File && A.Function == B.Function && A.Level == B.Level &&
           A.ToSyslog == B.ToSyslog && A.ToStderr == B.ToStderr;
}

// Without this, a failed comparison of rules would show raw bytes.
std::ostream& operator<<(std::ostream& Out, const RuleText& R)
{
    return Out << R.Program << "." << R.File << "." << R.Function << " " << R.Level << " syslog=" << R.ToSyslog
               << " stderr=" << R.ToStderr;
}

TEST(DebugLevelFileTest, GlobalLineAndRules)
{
    const std::string p29(29, 'p');
    // The rules run from F0 to F10, one more than the parser keeps. Taking i % 10 holds the level
    // to the single digit that the format allows.
    const std::string elevenRules = [] {
        std::string text;
        for (int i = 0; i < 11; ++i)
        {
            text += "*.*.F" + std::to_string(i) + " " + std::to_string(i % 10) + " both\n";
        }
        return text;
    }();
    struct Row
    {
        const char* Name;
        std::string Text;
        bool HasGlobal;
        unsigned Global;
        std::vector<RuleText> Rules;
    };
    // A malformed line ends the reading but keeps the rules before it. A level is one digit, so
    // "12 both" gives level 1 and the sink word "2", and that unknown word turns on both sinks.
    // Similarly "stderrish" is cut to "stderr", which then counts as the real word.
    const std::vector<Row> rows = {
        {"empty file", "", false, 0, {}},
        {"global only", "Global: 9\n", true, 9, {}},
        {"global without blank", "Global:4", true, 4, {}},
        {"sink words", "Global: 6\nZentropd.NetworkInfo.Read 3 syslog\n*.*.* 9 stderr\nQt.*.* 5 both\n", true, 6,
         {{"Zentropd", "NetworkInfo", "Read", 3, true, false},
          {"*", "*", "*", 9, false, true},
          {"Qt", "*", "*", 5, true, true}}},
        {"no global line: the first line is a rule", "*.*.* 7 syslog\n", false, 0, {{"*", "*", "*", 7, true, false}}},
        {"global line later is a malformed rule", "*.*.* 7 stderr\nGlobal: 9\n*.*.* 9 both\n", false, 0,
         {{"*", "*", "*", 7, false, true}}},
        {"malformed line ends the reading", "Global: 2\n*.*.* 7 both\n*.*.* x both\n*.*.* 9 both\n", true, 2,
         {{"*", "*", "*", 7, true, true}}},
        {"blank line ends the reading", "*.*.* 7 both\n\n*.*.* 9 both\n", false, 0, {{"*", "*", "*", 7, true, true}}},
        {"one digit level: the next digit becomes the sink word", "*.*.* 12 both\n", false, 0,
         {{"*", "*", "*", 1, true, true}}},
        {"29-character patterns fill their fields", p29 + "." + p29 + "." + p29 + " 8 syslog\n", false, 0,
         {{p29, p29, p29, 8, true, false}}},
        {"a 30-character pattern ends the reading", std::string(30, 'p') + ".f.g 8 both\n", false, 0, {}},
        {"sink word cut to 6 characters", "*.*.* 4 stderrish\n", false, 0, {{"*", "*", "*", 4, false, true}}},
        {"carriage returns", "Global: 5\r\n*.*.* 4 syslog\r\n", true, 5, {{"*", "*", "*", 4, true, false}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Name);
        const DebugLevelFile_T file = Parse(row.Text);
        EXPECT_EQ(row.HasGlobal, file.m_bHasGlobal);
        EXPECT_EQ(row.Global, file.m_Global);
        EXPECT_EQ(row.Rules, RulesOf(file));
    }
    // The eleventh rule is dropped and the earlier ones stay, so index 9 holds F9.
    EXPECT_EQ(10u, Parse(elevenRules).m_RuleCount);
    EXPECT_EQ(std::string("F9"), Parse(elevenRules).m_Rules[9].m_Function);
}

TEST(NetLoggingFileTest, ValuesAndDestination)
{
    struct Row
    {
        std::string Text;
        bool Complete;
        bool Usable;
        const char* Address;
        int Port;
        int MaxLevel;
    };
    // Any white space separates the values, newlines included. Complete means that three values
    // were read, not that they make sense: port 0 and port 65536 are complete but unusable. The
    // address takes at most 30 characters, so forty ones leave ten over, which become port
    // 1111111111. A port too large for an int stops the reading and leaves both numbers at 0.
    const std::vector<Row> rows = {
        {"10.1.2.3 5140 7\n", true, true, "10.1.2.3", 5140, 7},
        {"127.0.0.1\n65535\n9", true, true, "127.0.0.1", 65535, 9},
        {"127.0.0.1 5140", false, false, "127.0.0.1", 5140, 0},
        {"", false, false, "", 0, 0},
        {"host.example 5140 7", true, false, "host.example", 5140, 7},
        {"::1 5140 7", true, false, "::1", 5140, 7},
        {"1.2.3.4 0 7", true, false, "1.2.3.4", 0, 7},
        {"1.2.3.4 65536 7", true, false, "1.2.3.4", 65536, 7},
        {std::string(40, '1') + " 7", true, false, "111111111111111111111111111111", 1111111111, 7},
        {"1.2.3.4 99999999999 7", false, false, "1.2.3.4", 0, 0},
        {"1.2.3.4 -5140 -1", true, false, "1.2.3.4", -5140, -1},
        {"1.2.3.4 5140 x", false, false, "1.2.3.4", 5140, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Text);
        const NetLoggingFile_T file = ParseNetLoggingFile(row.Text.data(), row.Text.size());
        EXPECT_EQ(row.Complete, file.m_bComplete);
        EXPECT_STREQ(row.Address, file.m_Address);
        EXPECT_EQ(row.Port, file.m_Port);
        EXPECT_EQ(row.MaxLevel, file.m_MaxLevel);
        // An incomplete file has no destination to work out.
        if (!file.m_bComplete)
        {
            continue;
        }
        struct sockaddr_in destination;
        std::string problem;
        EXPECT_EQ(row.Usable, NetLoggingDestination(file, &destination, &problem));
        // The problem text is filled in exactly when the destination is refused.
        EXPECT_EQ(row.Usable, problem.empty());
        // The address structure starts uninitialised, so it is read only after a successful call.
        if (row.Usable)
        {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &destination.sin_addr, text, sizeof(text));
            EXPECT_STREQ(row.Address, text);
            EXPECT_EQ(row.Port, ntohs(destination.sin_port));
        }
    }
}

TEST(LogPatternTest, Matching)
{
    struct Row
    {
        const char* Pattern;
        const char* Subject;
        bool Matches;
    };
    // A pattern matches anywhere inside the subject, with case respected: Info is found in
    // NetworkInfo.cpp, but NetworkInfo is not found in the shorter Network. A leading star matches
    // whatever follows it, so *xyz accepts "anything". An empty pattern or an empty subject does
    // not match, even against a star.
    const std::vector<Row> rows = {
        {"*", "Zentropd", true},       {"*", "", false},           {"", "Zentropd", false},
        {"", "", false},               {"Info", "NetworkInfo.cpp", true}, {"NetworkInfo", "Network", false},
        {"*xyz", "anything", true},    {"Clipdeck", "Clipdeck2", true},   {"clipdeck", "Clipdeck", false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.Matches, LogPatternMatches(row.Pattern, row.Subject)) << row.Pattern << " / " << row.Subject;
    }
}

}
