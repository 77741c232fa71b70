#ifndef ECRASH_H
#define ECRASH_H

// The crash handler: a fatal signal in any thread becomes a text report
// (signal, every registered thread's backtrace with what it waits on, the
// locked OSS mutexes, unit information, standard output, the system log
// tail, the process list and the memory map), then the process ends.

#include <QString>

#include <stdio.h>

// Most signals of eCrashParameters::caughtSignals, its terminating 0 not counted.
const int ECRASH_MAX_SIGNALS = 16;

struct eCrashSymbol
{
    const char* name;
    void* address;
};

// Sorted by address.
struct eCrashSymbolTable
{
    int numSymbols;
    eCrashSymbol* symbols;
};

typedef int (*eCrashPrint_t)(const char* format, ...);

struct eCrashParameters
{
    char* filename;                // report file; null: the report goes to filep
    FILE* filep;                   // second destination, or null
    int fd;                        // third destination when 0 or more
    char* dumpMarkerPath;          // present regular file: the process ends with a core file
    char* screenDumpName;          // kept, not used by the handler
    int debugLevel;                // the handler's own console lines; 0 = 5, lower is more verbose
    bool dumpAllThreads;           // signal and report every registered thread
    int maxStackDepth;             // frames per thread; 0 = 10
    int threadWaitSignal;          // asks other threads for their backtrace; 0 = SIGUSR2
    int threadWaitTime;            // ms the report waits for those backtraces; 0 = 10000
    eCrashSymbolTable* symbolTable;// optional, names frames
    bool delayBeforeAbort;         // stop for a very long time before ending
    const char* applicationName;   // also the syslog identity (after its last '/')
    char* softwareVersion;
    const char* buildNumber;
    int caughtSignals[ECRASH_MAX_SIGNALS + 1]; // 0-terminated
    void (*extraInfo)(eCrashPrint_t print);
};

// 0, or -1 for a null block.
int eCrash_Init(eCrashParameters* params);
// 0; the signal actions stay installed.
int eCrash_Uninit();
// 0; 1 during a crash or when the entry cannot be made. signo 0: the
// parameter block's backtrace signal.
int eCrash_RegisterThread(const char* name, int signo);
// 0; -1 when the caller is not registered; 1 during a crash.
int eCrash_UnregisterThread();
void eCrash_PassCartLibVersions(const QString& jeppesenLibVersion, const QString& navionicsLibVersion);
// Fills frames with the calling thread's return addresses; 0.
int Platform_Backtrace(void** frames, int maxFrames, int* count, void* context);
// One frame from the context unwinder, appended up to the frame limit.
void* StoreUnwind(void* address);

// The unwinder's library, looked up by eCrash_Init ("libgcc_s.so.1"). Tests
// only, before eCrash_Init; the string must stay valid.
void eCrash_SetUnwinderLibraryForTests(const char* library);

extern QString m_JeppesenLibVersion;
extern QString m_NavionicsLibVersion;
extern unsigned char g_InhibitScreenDumpOnCrash;

#endif
