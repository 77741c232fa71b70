// A program that crashes on purpose with the crash handler installed.
// Arguments: a scenario and a temporary directory; the report goes to
// <directory>/logs/CRASHTEST_0000.log, the unit's files are read from the
// directory (tessaline/, sys/, tmp/). Optional third argument: the context
// unwinder's library.
//
// Scenarios: "segv" (null dereference in a registered task while one task
// holds a mutex another waits for), "abort" (TslAbort in a task), "nonoss"
// (a fault in a thread that is no OSS task), "overflow" (stack overflow in a
// task), "corrupt" (a locked mutex's name pointer broken before the fault),
// "context" (few frames, so the context unwinder runs), "dump" (the dump
// marker present), "stderr" (no log files allowed), "together" (once its
// crash handler is set up, says so in a file "ready.<pid>" of the directory
// and waits for a file "go" there before its fault: processes of one
// program that crash at one moment, each given the same name at its start).
//
// ECRASH_HELPER_FILE_FAULT, when set, arms the file layer's seam just before
// the fault, so the report's writer meets it: "<operation> <N> <errno>"
// (operation: open, write, short-write, fsync, rename, dirsync; the Nth
// such operation from then on fails with the errno number) or "cut <N>"
// (the power is cut at the Nth step; the process then ends with
// FileFaults::POWER_CUT_EXIT_CODE).

#include "CrashLogConfiguration.h"
#include "FileFaults.h"
#include "FileSizeSignal.h"
#include "OSSCore.h"
#include "OSSMutex.h"
#include "OSSTask.h"
#include "OSSTimer.h"
#include "PlatformPaths.h"
#include "eCrash.h"
#include "eCrashAbort.h"

#include <QCoreApplication>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{

MutexNode s_TableLock;
TaskNode s_Holder;
TaskNode s_Waiter;
TaskNode s_Worker;
std::atomic<bool> s_Holding(false);
std::string s_Scenario;

// Kept out of the sanitizers' reach, so the fault is the kernel's signal.
__attribute__((noinline, no_sanitize("address", "undefined"))) void Fault(volatile int* Where)
{
    *Where = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int Recurse(volatile int Depth)
{
    if (Depth == -1)
    {
        return 0;
    }
    volatile char frame[4096];
    frame[0] = static_cast<char>(Depth);
    return Recurse(Depth + 1) + frame[0];
}

void ExtraInfo(int (*Print)(const char* Format, ...))
{
    Print("* Helper extra line....: %d\n", 42);
}

// Arms the seam as ECRASH_HELPER_FILE_FAULT says; a text it cannot read
// ends the helper (exit status 4), so no test runs unarmed by mistake.
void ArmFileFault()
{
    const char* text = std::getenv("ECRASH_HELPER_FILE_FAULT");
    if (text == nullptr)
    {
        return;
    }
    static const struct
    {
        const char* m_Name;
        FileFaults::Operation_T m_Operation;
    } c_Operations[] = {{"open", FileFaults::OPEN},     {"write", FileFaults::WRITE},
                        {"short-write", FileFaults::WRITE}, {"fsync", FileFaults::FSYNC},
                        {"rename", FileFaults::RENAME}, {"dirsync", FileFaults::DIRSYNC}};
    char name[16] = "";
    unsigned nth = 0;
    int error = 0;
    const int fields = std::sscanf(text, "%15s %u %d", name, &nth, &error);
    if (fields == 2 && std::strcmp(name, "cut") == 0 && nth > 0)
    {
        FileFaults::ArmPowerCut(nth);
        return;
    }
    for (const auto& operation : c_Operations)
    {
        if (fields == 3 && nth > 0 && error > 0 && std::strcmp(name, operation.m_Name) == 0)
        {
            if (std::strcmp(name, "short-write") == 0)
            {
                FileFaults::ArmShortWrite(nth, error);
            }
            else
            {
                FileFaults::Arm(operation.m_Operation, nth, error);
            }
            return;
        }
    }
    std::fprintf(stderr, "ECRASH_HELPER_FILE_FAULT not understood: %s\n", text);
    std::_Exit(4);
}

void HolderEntry(void*)
{
    OSS_MutexLock(&s_TableLock);
    s_Holding = true;
    for (;;)
    {
        OSS_TaskSleepMillisecs(&s_Holder, 1000);
    }
}

void WaiterEntry(void*)
{
    while (!s_Holding.load())
    {
        usleep(1000);
    }
    OSS_MutexLock(&s_TableLock);
}

// A task is listed once its thread has run: the fault waits until every
// task the report shows is (the timer task too, however long a loaded
// machine takes to run it), and the waiter waits on the holder's mutex.
void WaitForEveryTask()
{
    while (!s_Holding.load() || __atomic_load_n(&s_Waiter.m_pWaitingOn, __ATOMIC_ACQUIRE) != &s_TableLock ||
           __atomic_load_n(&_TimerTask.m_RunState, __ATOMIC_ACQUIRE) != OSS_TASK_ENTERED)
    {
        usleep(1000);
    }
}

// Ready once set up; the fault comes when the test says go.
void WaitForTheOthers()
{
    const std::string ready = "ready." + std::to_string(getpid());
    FILE* file = std::fopen(ready.c_str(), "w");
    if (file == nullptr || std::fclose(file) != 0)
    {
        std::_Exit(5);
    }
    while (access("go", F_OK) != 0)
    {
        usleep(1000);
    }
}

void WorkerEntry(void*)
{
    WaitForEveryTask();
    if (s_Scenario == "together")
    {
        WaitForTheOthers();
    }
    ArmFileFault();
    if (s_Scenario == "abort")
    {
        TslAbort("Queue full", -1, "Queue.cpp", 10);
    }
    else if (s_Scenario == "overflow")
    {
        std::printf("depth %d\n", Recurse(0));
    }
    else if (s_Scenario == "corrupt")
    {
        s_TableLock.m_pName = reinterpret_cast<const char*>(16);
        Fault(nullptr);
    }
    else
    {
        Fault(nullptr);
    }
}

// Few frames per thread, so the capture inside the handler is short enough
// for the context unwinder.
void InitWithShortFrames(const std::string& Log, char* Program)
{
    static eCrashParameters parameters;
    static std::string name = Log;
    parameters.filename = &name[0];
    parameters.fd = -1;
    parameters.maxStackDepth = 3;
    parameters.dumpAllThreads = true;
    parameters.applicationName = Program;
    parameters.caughtSignals[0] = SIGSEGV;
    eCrash_Init(&parameters);
}

}

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s SCENARIO DIRECTORY [UNWINDER]\n", argv[0]);
        return 2;
    }
    // It writes files (its report), as the programs of the system do.
    FileIO::IgnoreFileSizeSignal();
    s_Scenario = argv[1];
    const std::string tree = argv[2];
    if (argc > 3)
    {
        eCrash_SetUnwinderLibraryForTests(argv[3]);
    }
    // The memory map is the process's own.
    CPlatformPaths::SetTreeForTests(tree, {CPlatformPaths::ROOT_PROC});
    // A core file, where one is written, lands in the test's directory.
    if (chdir(tree.c_str()) != 0)
    {
        return 2;
    }
    QCoreApplication application(argc, argv);

    static CCrashLogConfiguration configuration;
    if (s_Scenario == "context")
    {
        InitWithShortFrames(tree + "/logs/CRASHTEST_0000.log", argv[0]);
    }
    else
    {
        const unsigned maxLogFiles = s_Scenario == "stderr" ? 0 : s_Scenario == "single" ? 1 : 50;
        configuration.Init((tree + "/logs").c_str(), "CRASHTEST", argv[0], "4.5.6", "b77", maxLogFiles, 0, ExtraInfo);
    }
    eCrash_PassCartLibVersions(QString("J-1.2"), QString(s_Scenario == "segv" ? "" : "N-3.4"));
    std::printf("unflushed helper output");

    OSS_Start();
    OSS_LinuxMutexCreate(&s_TableLock, "TableLock");
    OSS_LinuxTaskCreate(HolderEntry, nullptr, 0, 3, &s_Holder, "Holder");
    OSS_LinuxTaskCreate(WaiterEntry, nullptr, 0, 3, &s_Waiter, "Waiter");
    if (s_Scenario == "nonoss" || s_Scenario == "context")
    {
        std::thread([] {
            WaitForEveryTask();
            ArmFileFault();
            Fault(nullptr);
        }).join();
    }
    else
    {
        OSS_LinuxTaskCreate(WorkerEntry, nullptr, 0, 3, &s_Worker, "Worker");
        for (;;)
        {
            sleep(1);
        }
    }
    return 3; // not reached: the crash ends the process
}
