// libFuzzer target: arbitrary bytes as the debug-level file and as the
// network-logging file, then the rule matching and the destination check
// over whatever was read.

#include "DebugLogConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // An exact-size copy, so any read past the file's end is an overflow.
    std::vector<char> text(Data, Data + Size);
    const char* bytes = text.empty() ? nullptr : text.data();

    const DebugLevelFile_T levels = ParseDebugLevelFile(bytes, text.size());
    if (levels.m_RuleCount > LOG_RULE_COUNT || (levels.m_bHasGlobal && levels.m_Global > 9))
    {
        std::abort();
    }
    for (unsigned i = 0; i < levels.m_RuleCount; ++i)
    {
        const LogRule_t& rule = levels.m_Rules[i];
        if (rule.m_Level > 9 || (!rule.m_bToSyslog && !rule.m_bToStderr))
        {
            std::abort();
        }
        LogPatternMatches(rule.m_Program, "Zentropd");
        LogPatternMatches(rule.m_File, rule.m_Function);
    }

    const NetLoggingFile_T net = ParseNetLoggingFile(bytes, text.size());
    if (net.m_bComplete)
    {
        struct sockaddr_in destination;
        std::string problem;
        if (!NetLoggingDestination(net, &destination, &problem) && problem.empty())
        {
            std::abort();
        }
    }
    return 0;
}
