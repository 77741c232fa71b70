#ifndef DEBUG_LOG_CONFIG_H
#define DEBUG_LOG_CONFIG_H

// Parsers of the two debug-logging files, on their text alone (no I/O), and
// the rule matching they feed.

#include <netinet/in.h>

#include <cstddef>
#include <string>

// Pattern fields hold up to 29 characters and their NUL.
const size_t LOG_PATTERN_MAX = 29;
const unsigned LOG_RULE_COUNT = 10;
const unsigned LOG_BUILTIN_RULE_COUNT = 2;

// One line of the debug-level file. An empty pattern never matches.
struct LogRule_t
{
    char m_Program[LOG_PATTERN_MAX + 1];
    char m_File[LOG_PATTERN_MAX + 1];     // leaf name of the source file, no '.'
    char m_Function[LOG_PATTERN_MAX + 1];
    unsigned m_Level;                     // limit this rule sets, 0-9
    bool m_bToSyslog;                     // governs the system-log output
    bool m_bToStderr;                     // governs the standard-error output
};

// "/tessaline/Data/DebugLevel.conf" as read.
struct DebugLevelFile_T
{
    bool m_bHasGlobal;                    // a "Global:" first line was read
    unsigned m_Global;
    unsigned m_RuleCount;                 // rules read, up to LOG_RULE_COUNT
    LogRule_t m_Rules[LOG_RULE_COUNT];
};

// "/tessaline/Data/NetLogging.conf" as read.
const size_t NET_LOG_ADDRESS_MAX = 30;
struct NetLoggingFile_T
{
    bool m_bComplete;                     // all three values were read
    char m_Address[NET_LOG_ADDRESS_MAX + 1];
    int m_Port;
    int m_MaxLevel;
};

// Optional "Global: <digit>" first line, then up to ten lines
// "<program>.<file>.<function> <digit> <sink>"; reading stops at the first
// line that does not give all five items.
DebugLevelFile_T ParseDebugLevelFile(const char* Text, size_t Size);

// "<IPv4 address> <port> <max level>".
NetLoggingFile_T ParseNetLoggingFile(const char* Text, size_t Size);

// The UDP destination of a complete network-logging file: false, with the
// reason in *Problem, when the address is no dotted IPv4 address or the
// port is outside 1-65535.
bool NetLoggingDestination(const NetLoggingFile_T& File, struct sockaddr_in* Destination, std::string* Problem);

// True when Pattern is not empty, Subject is not empty, and Pattern begins
// with '*' or occurs in Subject.
bool LogPatternMatches(const char* Pattern, const char* Subject);

// The two rules when the level file cannot be opened: everything to
// standard error up to level 7, to the system log up to level 6.
void SetDefaultLogRules(LogRule_t (&Rules)[LOG_RULE_COUNT]);

// Programs that stay quiet on standard error whatever the file says.
extern const LogRule_t c_BuiltInLogRules[LOG_BUILTIN_RULE_COUNT];

#endif
