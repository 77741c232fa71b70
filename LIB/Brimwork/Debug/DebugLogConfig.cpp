/*
 * Turns the text of the level file and the network-logging file into plain structs, and tells
 * whether a rule's pattern fits a name. Both parsers start from a zeroed struct, so whatever was
 * not read stays zero, and a rule slot left zero matches nothing. A network file passes through
 * two steps: parsing splits it into its values, then NetLoggingDestination checks address and port
 * and fills the socket address.
 */
#include "DebugLogConfig.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Level 0 lies below ELA_FATAL (2), so a match turns standard error off for every named level; the
// system log is left as earlier rules set it.
const LogRule_t c_BuiltInLogRules[LOG_BUILTIN_RULE_COUNT] = {
    {"Clipdeck", "*", "*", 0, false, true},
    {"Clipreel", "*", "*", 0, false, true},
};

namespace
{

// The next line of [Text, Text + Size) from *Pos, without its '\n'.
bool NextLine(const char* Text, size_t Size, size_t* Pos, std::string* Line)
{
    // After a last line without '\n', *Pos is Size + 1, hence >= and not ==.
    if (*Pos >= Size)
    {
        return false;
    }
    const char* start = Text + *Pos;
    const void* end = std::memchr(start, '\n', Size - *Pos);
    const size_t length = end == nullptr ? Size - *Pos : static_cast<size_t>(static_cast<const char*>(end) - start);
    Line->assign(start, length);
    *Pos += length + 1;
    return true;
}

// Like sscanf's " %d" from *Text: blanks, an optional sign, digits; false
// when there are no digits or the value does not fit an int.
bool ScanInt(const char** Text, int* Value)
{
    const char* start = *Text;
    while (std::isspace(static_cast<unsigned char>(*start)))
    {
        ++start;
    }
    const char* digits = start + (*start == '-' || *start == '+' ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
    {
        return false;
    }
    // strtol reports overflow only through errno and never clears it, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(start, &end, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
    {
        return false;
    }
    *Value = static_cast<int>(value);
    *Text = end;
    return true;
}

bool ParseRule(const std::string& Line, LogRule_t* Rule)
{
    LogRule_t rule;
    std::memset(&rule, 0, sizeof(rule));
    int level = 0;
    char sink[7] = "";
    // %1d takes one digit, which keeps the level within 0-9: "a.b.c 12 stderr" gives level 1 and
    // sink "2". Any sink word other than "stderr" or "syslog" sets both outputs.
    if (std::sscanf(Line.c_str(), "%29[^.].%29[^.].%29s %1d %6s", rule.m_Program, rule.m_File, rule.m_Function,
                    &level, sink) != 5)
    {
        return false;
    }
    rule.m_Level = static_cast<unsigned>(level);
    rule.m_bToSyslog = std::strcmp(sink, "stderr") != 0;
    rule.m_bToStderr = std::strcmp(sink, "syslog") != 0;
    *Rule = rule;
    return true;
}

}

DebugLevelFile_T ParseDebugLevelFile(const char* Text, size_t Size)
{
    DebugLevelFile_T file;
    std::memset(&file, 0, sizeof(file));
    size_t pos = 0;
    std::string line;
    bool first = true;
    while (file.m_RuleCount < LOG_RULE_COUNT && NextLine(Text, Size, &pos, &line))
    {
        int global = 0;
        if (first && std::sscanf(line.c_str(), "Global: %1d", &global) == 1)
        {
            first = false;
            file.m_bHasGlobal = true;
            file.m_Global = static_cast<unsigned>(global);
            continue;
        }
        first = false;
        // A blank or malformed line ends the reading, but the rules before it stay.
        if (!ParseRule(line, &file.m_Rules[file.m_RuleCount]))
        {
            break;
        }
        ++file.m_RuleCount;
    }
    return file;
}

NetLoggingFile_T ParseNetLoggingFile(const char* Text, size_t Size)
{
    NetLoggingFile_T file;
    std::memset(&file, 0, sizeof(file));
    const std::string text(Text, Size); // NUL-terminated for sscanf
    // "%30s %d %d", with the two numbers range-checked: a number too large
    // for an int is refused (sscanf's %d would be undefined there).
    int used = 0;
    // %n stores the offset after the address and is not counted in sscanf's result, so success is
    // 1.
    if (std::sscanf(text.c_str(), "%30s%n", file.m_Address, &used) != 1)
    {
        return file;
    }
    const char* rest = text.c_str() + used;
    file.m_bComplete = ScanInt(&rest, &file.m_Port) && ScanInt(&rest, &file.m_MaxLevel);
    return file;
}

bool NetLoggingDestination(const NetLoggingFile_T& File, struct sockaddr_in* Destination, std::string* Problem)
{
    std::memset(Destination, 0, sizeof(*Destination));
    Destination->sin_family = AF_INET;
    if (inet_pton(AF_INET, File.m_Address, &Destination->sin_addr) != 1)
    {
        *Problem = "address is no IPv4 address";
        return false;
    }
    // Checked before the cast to 16 bits, which would turn 65536 into 0.
    if (File.m_Port < 1 || File.m_Port > 65535)
    {
        *Problem = "port is outside 1-65535";
        return false;
    }
    Destination->sin_port = htons(static_cast<uint16_t>(File.m_Port));
    return true;
}

bool LogPatternMatches(const char* Pattern, const char* Subject)
{
    // strstr finds an empty pattern in any text, so unused, zeroed rules would match everything
    // without this test.
    if (Pattern == nullptr || Subject == nullptr || Pattern[0] == '\0' || Subject[0] == '\0')
    {
        return false;
    }
    return Pattern[0] == '*' || std::strstr(Subject, Pattern) != nullptr;
}

void SetDefaultLogRules(LogRule_t (&Rules)[LOG_RULE_COUNT])
{
    std::memset(Rules, 0, sizeof(Rules));
    Rules[0] = LogRule_t{"*", "*", "*", 7, false, true};
    Rules[1] = LogRule_t{"*", "*", "*", 6, true, false};
}
