// Logs through ELADebugEx as its arguments say, in a process of its own, so
// each run starts with fresh process-wide logging state. System-log lines
// are printed on standard output as "SYSLOG <priority> <ident>|<line>".
//   tessaline=DIR                 /tessaline is DIR
//   proc=DIR                      /proc is DIR
//   log:LEVEL:FILE:FUNCTION:TEXT  one ELADebugEx call (line 42)
//   fill:LEVEL:COUNT              a message of COUNT 'x' characters
//   rm:PATH                       removes PATH
//   expire                        the next call re-reads the level file
//   sleep:MS                      sleeps MS milliseconds

#include "ELADebug.h"
#include "PlatformPaths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const int c_Line = 42;

void PrintSystemLog(int Priority, const char* Ident, const char* Line)
{
    std::printf("SYSLOG %d %s|%s\n", Priority, Ident, Line);
    std::fflush(stdout);
}

// Text split at the first Count - 1 colons.
std::vector<std::string> Split(const std::string& Text, size_t Count)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < Count)
    {
        const size_t colon = Text.find(':', start);
        if (colon == std::string::npos)
        {
            break;
        }
        parts.push_back(Text.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(Text.substr(start));
    return parts;
}

unsigned Number(const std::string& Text)
{
    return static_cast<unsigned>(std::strtoul(Text.c_str(), nullptr, 10));
}

}

int main(int argc, char** argv)
{
    ELADebugSetSystemLogWriterForTests(PrintSystemLog);
    for (int arg = 1; arg < argc; ++arg)
    {
        const std::string command = argv[arg];
        const std::vector<std::string> parts = Split(command, 5);
        if (command.rfind("tessaline=", 0) == 0)
        {
            CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TESSALINE, command.substr(10));
        }
        else if (command.rfind("proc=", 0) == 0)
        {
            CPlatformPaths::SetForTests(CPlatformPaths::ROOT_PROC, command.substr(5));
        }
        else if (parts[0] == "log" && parts.size() == 5)
        {
            ELADebugEx(Number(parts[1]), parts[2].c_str(), c_Line, parts[3].c_str(), "%s", parts[4].c_str());
        }
        else if (parts[0] == "fill" && parts.size() == 3)
        {
            const std::string text(Number(parts[2]), 'x');
            ELADebugEx(Number(parts[1]), "/src/Fill.cpp", c_Line, "Fill", "%s", text.c_str());
        }
        else if (parts[0] == "rm" && parts.size() == 2)
        {
            unlink(parts[1].c_str());
        }
        else if (parts[0] == "sleep" && parts.size() == 2)
        {
            usleep(Number(parts[1]) * 1000);
        }
        else if (command == "expire")
        {
            ELADebugExpireLevelFileForTests();
        }
        else
        {
            std::fprintf(stderr, "unknown command %s\n", command.c_str());
            return 2;
        }
    }
    return 0;
}
