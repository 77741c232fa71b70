// Runs one fatal-stop scenario in a process of its own (the text-set flag
// lives for the whole process). Prints the stored texts as
// "ABORT TEXT <text>" / "ASSERT TEXT <text>", from a SIGABRT handler when
// the process is being stopped.
//   tsl            TslAbort("OSS Task created twice!", -1, "f", 10)
//   format         eCrash_Abort("disk %s is %d%% full", "A", 97)
//   assert-first   eCrash_assert, then eCrash_Abort and TslAbort return

#include "eCrashAbort.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

void PrintText(const char* Label, const char* Text)
{
    if (Text != nullptr)
    {
        std::printf("%s TEXT %s\n", Label, Text);
    }
}

void PrintTexts()
{
    PrintText("ABORT", eCrash_GetAbortText());
    PrintText("ASSERT", eCrash_GetAssertText());
    std::fflush(stdout);
}

void OnAbort(int)
{
    PrintTexts();
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        return 2;
    }
    signal(SIGABRT, OnAbort);
    const std::string scenario = argv[1];
    if (scenario == "tsl")
    {
        TslAbort("OSS Task created twice!", -1, "f", 10);
    }
    else if (scenario == "format")
    {
        eCrash_Abort("disk %s is %d%% full", "A", 97);
    }
    else if (scenario == "assert-first")
    {
        eCrash_assert("count > 0", "Queue.cpp", 77);
        eCrash_Abort("late %d", 1);
        eCrash_Abort("late", 2, "g", 3);
        TslAbort("OSS Task created twice!", -1, "f", 10);
        PrintTexts();
        return 0;
    }
    return 3;
}
