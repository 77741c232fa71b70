/*
 * Catches fatal signals and writes a crash report in numbered steps. eCrash_Init copies the
 * parameters and gets names, buffers, an alternate stack and the unwinder ready; threads then
 * register themselves so that a signal can ask them for a backtrace. At a crash CrashHandler lets
 * one thread report, and RunSteps moves s_Step forward, so a fault within a step re-enters the
 * handler and goes on with the next. Text passes through Print to the report file's buffer, a
 * stream and a descriptor. The file is a temporary that FinishReport renames once it is whole.
 */
#include "eCrash.h"

#include "BrimworkFile.h"
#include "FileFaults.h"
#include "FileReplace.h"
#include "OSSCore.h"
#include "OSSEvent.h"
#include "OSSMutex.h"
#include "OSSQueue.h"
#include "OSSRdWrLock.h"
#include "OSSTask.h"
#include "OSSTimer.h"
#include "PlatformPaths.h"
#include "RetryIO.h"
#include "UnitInfo.h"
#include "eCrashAbort.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Set by eCrash_PassCartLibVersions; the report prints the UTF-8 copies in s_JeppesenLib and
// s_NavionicsLib instead.
QString m_JeppesenLibVersion;
QString m_NavionicsLibVersion;
unsigned char g_InhibitScreenDumpOnCrash = 0;

namespace
{

// One report line, its NUL included; a longer line is dropped.
const int c_LineBytes = 2047;
// ApplyDefaults puts these four in where the caller left the parameter at 0, so 0 cannot be asked
// for as a value of its own.
const int c_DefaultDebugLevel = 5;
const int c_DefaultFrameLimit = 10;
const int c_DefaultBacktraceSignal = SIGUSR2;
const int c_DefaultBacktraceWaitMs = 10000;
const int c_FrameSlack = 5;               // frame array entries beyond the limit
const int c_ContextFrameThreshold = 5;    // a capture this short stopped at the signal frame
// A starting size: __cxa_demangle may enlarge the buffer, and WriteFrame then keeps the new
// pointer.
const size_t c_DemangleBytes = 5120;
const size_t c_AltStackBytes = 256 * 1024; // the handler runs here, also after a stack overflow
// 100 MiB, set when the dump marker is present; without the marker the limit becomes 0.
const rlim_t c_CoreLimitBytes = 104857600;
const unsigned c_SyslogTailLines = 1000;
const unsigned c_DelayBeforeAbortSeconds = 99999;
// Up to this value of s_Step a fault in the handler is noted in the report before the steps go on.
// Step13End runs with s_Step one higher, so a fault there adds no such line.
const int c_LastResumableStep = 13;
const int c_ShownNameChars = 49;
// The report file's text is gathered in s_ReportBuffer and written in a
// few large writes: a crashing process makes as few system calls as it can.
const size_t c_ReportBufferBytes = 64 * 1024;
// Names after the report's own tried for it when others' reports hold them.
const long long c_ReportNameAttempts = 1000;

const char c_RuleLine[] = "*----------------------------------------------------------------------------\n";
const char c_StarLine[] = "*********************************************************\n";
const char c_DashLine[] = "* ------------------------------------------\n";

// One registered thread, linked into s_Threads. The thread fills frames itself in
// CaptureBacktrace, and the reporting thread reads another thread's frames only after captured is
// set. The entry owns name and frames, which FreeEntry releases, and altStack, which
// eCrash_UnregisterThread unmaps.
struct ThreadEntry
{
    char* name;
    pthread_t thread;
    // The signal that asks this thread for its backtrace, and its index into s_BacktraceUsers and
    // s_BacktraceSaved, hence the range check in eCrash_RegisterThread.
    int signo;
    struct sigaction previousAction;
    ThreadEntry* next;
    // Kernel thread id; the owner of a mutex is matched against it to find a name to print.
    pid_t lwp;
    TaskNode* task;
    std::atomic<bool> captured;
    // Set once the backtrace has been printed, so that the passes of Step4OtherBacktraces do not
    // print it again.
    std::atomic<bool> written;
    int frameCount;
    // Room for FrameLimit() + c_FrameSlack addresses, allocated when the entry is made.
    void** frames;
    void* altStack;          // mmap'ed, or null
    stack_t previousAltStack;
};

typedef void (*Unwinder_t)(void* (*Store)(void*), void* Context);

eCrashParameters s_Params;
bool s_Initialised = false;
struct timespec s_Start;
boost::shared_ptr<CUnitInfo> s_UnitInfo;
// Must come from malloc, because __cxa_demangle may realloc it.
char* s_Demangle = nullptr;
size_t s_DemangleSize = 0;
const char* s_Ident = "Unknown";
const char* s_UnwinderLibrary = "libgcc_s.so.1";
Unwinder_t s_Unwinder = nullptr;

// Guards s_Threads and the two backtrace signal arrays while threads register and leave. The
// handler walks the list without it, since a parked thread may hold it; once s_Active is set,
// threads that ask to register or leave are turned away.
pthread_mutex_t s_ListLock = PTHREAD_MUTEX_INITIALIZER;
ThreadEntry* s_Threads = nullptr;
// Per backtrace signal: registered threads using it, and the action that
// was in place before the first of them.
int s_BacktraceUsers[NSIG];
struct sigaction s_BacktraceSaved[NSIG];

// Set by the first thread that crashes and never cleared: it decides who writes the report and
// stops changes to the thread list.
std::atomic<bool> s_Active(false);
std::atomic<pthread_t> s_ReportingThread;
int s_Signal = 0;
siginfo_t s_SigInfo;
void* s_Context = nullptr;
// The step to run next, not the one running: RunSteps advances it before it calls a step. It is a
// volatile sig_atomic_t because a fault can interrupt a step at any point and the nested handler
// then reads it.
volatile sig_atomic_t s_Step = 0;
// The working copy (dup) of s_KeptReportFd. CloseDestinations closes it before each later step and
// ReopenForAppend makes a new one.
int s_ReportFd = -1;
int s_KeptReportFd = -1; // the report's temporary as first opened; see OpenReport
int s_ReportError = 0;   // errno of the first failed write or fsync of the report file
// Made by eCrash_Init, so the handler never allocates: the report's
// temporary beside its name, the directory they are in, and the refusals
// of what may stand at the name.
char s_TemporaryPath[PATH_MAX];
char s_ReportDirectory[PATH_MAX];
// The report's name as its number splits it ("<dir>/CRASHTEST_" 3 4
// ".log"), for the names after it; and the name it was put at.
char s_ReportHead[PATH_MAX];
char s_ReportTail[PATH_MAX];
long long s_ReportNumber = 0;
int s_ReportDigits = 0;
char s_ReportName[PATH_MAX];
char s_RefusedKind[PATH_MAX + 64];
char s_RefusedHardLinked[PATH_MAX + 64];
// Shared by all calls of Print, which is why only the reporting thread may call it.
char s_Line[c_LineBytes];
char s_Path[512];
// Used by TailStart and then by CopyFile; TailStart has returned its offset before CopyFile
// overwrites the bytes.
char s_CopyBuffer[4096];
char s_ReportBuffer[c_ReportBufferBytes];
size_t s_ReportBuffered = 0;
// The entry of an unregistered reporting thread and the one StoreUnwind fills.
ThreadEntry* s_Spare = nullptr;
ThreadEntry* s_Unwinding = nullptr;
// Alternate stack of the thread that called eCrash_Init, made when that thread is not registered
// itself.
void* s_InitAltStack = nullptr;
// UTF-8 copies of the chart-library versions, so the report converts nothing.
char s_JeppesenLib[256];
char s_NavionicsLib[256];

// Writes what the report has gathered to the report file; the first
// failure is kept, so the report is known not to be whole. Called before
// the report file's descriptor is closed and before a program the handler
// starts appends to the file.
void FlushReport()
{
    const size_t size = s_ReportBuffered;
    if (size == 0)
    {
        return;
    }
    // Emptied before the write: a fault inside the write re-enters the handler, and the next flush
    // would otherwise write the same bytes again.
    s_ReportBuffered = 0;
    // EBADF stands when text was gathered but no descriptor is open. That text is lost, and the
    // error makes FinishReport keep no report.
    int error = EBADF;
    if (s_ReportFd >= 0)
    {
        error = 0;
        RetryIO::Write(s_ReportFd, s_ReportBuffer, size, RetryIO::AT_POSITION, error);
    }
    if (error != 0 && s_ReportError == 0)
    {
        s_ReportError = error;
    }
}

// Appends to the report file (through s_ReportBuffer).
void WriteReport(const char* Data, size_t Size)
{
    // Data that does not fit is split: with 65000 bytes gathered and 1000 to add, 536 fill the
    // buffer, a flush follows, and the other 464 start it anew. A buffer filled exactly waits for
    // more text or for an explicit flush.
    while (Size > 0)
    {
        if (s_ReportBuffered == sizeof(s_ReportBuffer))
        {
            FlushReport();
        }
        const size_t part = std::min(Size, sizeof(s_ReportBuffer) - s_ReportBuffered);
        std::memcpy(s_ReportBuffer + s_ReportBuffered, Data, part);
        s_ReportBuffered += part;
        Data += part;
        Size -= part;
    }
}

// Sends the bytes to whichever of the three destinations are open. The stream and the descriptor
// get them at once, while the file's share waits in s_ReportBuffer for a flush.
void WriteRaw(const char* Data, size_t Size)
{
    if (s_ReportFd >= 0)
    {
        WriteReport(Data, Size);
    }
    if (s_Params.filep != nullptr)
    {
        fwrite(Data, 1, Size, s_Params.filep);
        fflush(s_Params.filep);
    }
    if (s_Params.fd >= 0)
    {
        int error = 0;
        RetryIO::Write(s_Params.fd, Data, Size, RetryIO::AT_POSITION, error);
    }
}

// The report's one formatting function (also handed to the program's
// extra-information callback).
int Print(const char* Format, ...) __attribute__((format(printf, 1, 2)));
int Print(const char* Format, ...)
{
    va_list arguments;
    va_start(arguments, Format);
    const int length = vsnprintf(s_Line, sizeof(s_Line), Format, arguments);
    va_end(arguments);
    // A line of 2046 bytes still fits beside its NUL; from 2047 on nothing is written and 0 comes
    // back. Text of unknown length therefore goes through WriteRaw or WriteReport, as in
    // Step7Stdout and CopyFile.
    if (length < 0 || length >= c_LineBytes)
    {
        return 0;
    }
    WriteRaw(s_Line, static_cast<size_t>(length));
    return length;
}

// The handler's own console lines, shown at debug level Level or lower.
void Console(int Level, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Console(int Level, const char* Format, ...)
{
    // A higher debugLevel shows less: at the default 5 the calls in this file, made with levels 1
    // and 2, stay silent, while at 1 both kinds are shown.
    if (s_Params.debugLevel > Level)
    {
        return;
    }
    va_list arguments;
    va_start(arguments, Format);
    vprintf(Format, arguments);
    va_end(arguments);
    fflush(stdout);
}

void Log(int Priority, const char* Format, ...) __attribute__((format(printf, 2, 3)));
void Log(int Priority, const char* Format, ...)
{
    // Called each time, so the lines carry s_Ident even if the program has opened the log under
    // another name. openlog keeps the pointer it is given, so the string behind s_Ident must stay
    // allocated.
    openlog(s_Ident, LOG_CONS, LOG_USER);
    va_list arguments;
    va_start(arguments, Format);
    vsyslog(Priority, Format, arguments);
    va_end(arguments);
}

const char* SignalName(int Signal)
{
    switch (Signal)
    {
    case SIGILL: return "Illegal Instruction";
    case SIGABRT: return "Abort";
    case SIGBUS: return "Bus error";
    case SIGFPE: return "Floating Point Exception";
    case SIGSEGV: return "Segmentation fault";
    case SIGSYS: return "Invalid System Call";
    // Reached by a signal that the caller lists in caughtSignals beyond the six above.
    default: return "Unknown";
    }
}

const char* OrUnknown(const char* Text)
{
    return Text != nullptr && Text[0] != '\0' ? Text : "unknown";
}

// The two overloads turn thread handles and pointers into integers, so both print with the same
// formats and a null pointer prints as zeros.
uintptr_t Id(pthread_t Thread)
{
    return static_cast<uintptr_t>(Thread);
}

uintptr_t Id(const void* Pointer)
{
    return reinterpret_cast<uintptr_t>(Pointer);
}

int64_t ElapsedMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and is then taken off the whole seconds: from 10.9 s to
    // 12.1 s gives 2 * 1000 - 800 = 1200.
    return (static_cast<int64_t>(now.tv_sec) - s_Start.tv_sec) * 1000 + (now.tv_nsec - s_Start.tv_nsec) / 1000000;
}

void SleepMs(long Ms)
{
    // nanosleep stores the time left in delay when a signal interrupts it, so the loop sleeps the
    // rest and does not start over. 500 ms becomes 0 s and 500000000 ns.
    struct timespec delay = {Ms / 1000, (Ms % 1000) * 1000000};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR)
    {
    }
}

// Keeps a thread alive but out of the way. Locks it holds stay held, which is why the handler
// reads the OSS lists without locking; the SIGKILL in Step13End ends it.
[[noreturn]] void ParkForever()
{
    for (;;)
    {
        sleep(1);
    }
}

// True when every page of [Address, Address + Size) is mapped (msync
// answers ENOMEM for an unmapped page and reads nothing).
bool Readable(const void* Address, size_t Size)
{
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounded down because msync demands an address at a page start: with pages of 4096 bytes,
    // 0x12345 becomes 0x12000. A range that crosses a page edge has both pages asked for.
    uintptr_t page = reinterpret_cast<uintptr_t>(Address) & ~(pageSize - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(Address) + Size;
    for (; page < end; page += pageSize)
    {
        if (msync(reinterpret_cast<void*>(page), pageSize, MS_ASYNC) != 0)
        {
            return false;
        }
    }
    return true;
}

// Name cut to c_ShownNameChars, copied only as far as its memory is
// readable; empty when none of it is.
const char* ShownName(const char* Name, char (&Out)[c_ShownNameChars + 1])
{
    int length = 0;
    if (Name != nullptr)
    {
        // Each byte is asked for before it is read, as the name pointer may lead to memory no
        // longer mapped. The count stops at 49 characters, so the NUL lands at index 49 at the
        // latest.
        for (; length < c_ShownNameChars && Readable(Name + length, 1) && Name[length] != '\0'; ++length)
        {
            Out[length] = Name[length];
        }
    }
    Out[length] = '\0';
    return Out;
}

// Null for a thread that is not registered. Takes no lock, so the handler can call it while a
// parked thread holds s_ListLock.
ThreadEntry* FindEntry(pthread_t Thread)
{
    for (ThreadEntry* entry = s_Threads; entry != nullptr; entry = entry->next)
    {
        if (pthread_equal(entry->thread, Thread))
        {
            return entry;
        }
    }
    return nullptr;
}

ThreadEntry* FindEntryByLwp(pid_t Lwp)
{
    for (ThreadEntry* entry = s_Threads; entry != nullptr; entry = entry->next)
    {
        if (entry->lwp == Lwp)
        {
            return entry;
        }
    }
    return nullptr;
}

// Read without the OSS lock: a parked thread may hold it.
TaskNode* FindTaskByLwp(uint32_t Lwp)
{
    for (TaskNode* task = _pTaskList; task != nullptr; task = task->m_pNext)
    {
        if (task->m_LwpId == Lwp)
        {
            return task;
        }
    }
    return nullptr;
}

// The frame arrays are sized from this when entries are made, so the limit must not grow while
// older entries are in use.
int FrameLimit()
{
    return s_Params.maxStackDepth;
}

// Fills Entry from the calling thread; the reporting thread returns, every
// other thread stays parked until the process ends.
void CaptureBacktrace(void* Context)
{
    ThreadEntry* entry = FindEntry(pthread_self());
    // An unregistered thread that gets the backtrace signal has nowhere to store frames and simply
    // goes on running.
    if (entry == nullptr)
    {
        return;
    }
    Console(2, "Backtracing %s started\n", entry->name);
    Platform_Backtrace(entry->frames, FrameLimit(), &entry->frameCount, Context);
    // Set last: the reporting thread reads frames and frameCount as soon as it sees this flag.
    entry->captured = true;
    Console(2, "Backtracing %s finished\n", entry->name);
    // The backtrace signal must serve no other purpose in a registered thread, because whoever
    // receives it is parked here whether or not a crash is under way.
    if (!pthread_equal(pthread_self(), s_ReportingThread.load()))
    {
        ParkForever();
    }
}

void BacktraceHandler(int, siginfo_t*, void* Context)
{
    CaptureBacktrace(Context);
}

// Names the OSS object the task is blocked on. The object's first 32-bit word is its kind and
// picks the node type to cast to, so these node types must begin with that word.
void WriteWaitingOn(const TaskNode* Task)
{
    if (Task == nullptr || Task->m_pWaitingOn == nullptr)
    {
        return;
    }
    const void* object = Task->m_pWaitingOn;
    // The task may still point at an object that is gone, so the kind word is tested for mapped
    // memory before it is read; a pointer that fails is printed as a number only.
    if (!Readable(object, sizeof(uint32_t)))
    {
        Print("*    WAITING ON ADDR POINTER INVALID (0x%08" PRIxPTR ")\n", Id(object));
        return;
    }
    char name[c_ShownNameChars + 1];
    const uintptr_t id = Id(object);
    switch (*static_cast<const uint32_t*>(object))
    {
    case OSS_KIND_TASK:
    {
        const TaskNode* task = static_cast<const TaskNode*>(object);
        Print("*    Waiting on TASK \"%s\" (OSSTaskId:0x%08" PRIXPTR ", pthread:0x%08" PRIXPTR ", LWP:%d)\n",
              ShownName(task->m_pName, name), id, Id(task->m_ThreadId), static_cast<int>(task->m_LwpId));
        break;
    }
    case OSS_KIND_MUTEX:
        Print("*    Waiting on MUTEX \"%s\" (0x%08" PRIXPTR ")\n",
              ShownName(static_cast<const MutexNode*>(object)->m_pName, name), id);
        break;
    case OSS_KIND_QUEUE:
        Print("*    Waiting on QUEUE \"%s\" (0x%08" PRIXPTR ")\n",
              ShownName(static_cast<const QueueNode*>(object)->m_pName, name), id);
        break;
    case OSS_KIND_EVENT:
        Print("*    Waiting on EVENT \"%s\" (0x%08" PRIXPTR ")\n",
              ShownName(static_cast<const EventNode*>(object)->m_pName, name), id);
        break;
    case OSS_KIND_TIMER:
        Print("*    Waiting on TIMER \"%s\" (0x%08" PRIXPTR ")\n",
              ShownName(static_cast<const OssTimer*>(object)->m_pName, name), id);
        break;
    case OSS_KIND_SEMAPHORE:
        Print("*    Waiting on SEMAPHORE \"%s\" (0x%08" PRIXPTR ")\n",
              ShownName(static_cast<const SemaphoreNode*>(object)->m_pName, name), id);
        break;
    case OSS_KIND_RDWRLOCK:
        Print("*    Waiting on RDWR LOCK \"%s\" (0x%08" PRIXPTR ")\n",
              ShownName(static_cast<const RdWrLockNode*>(object)->m_pName, name), id);
        break;
    default:
        Print("*    Waiting on UNKNOWN object (0x%08" PRIxPTR ")\n", id);
        break;
    }
}

// Prints one frame, from the program's own symbol table when there is one and through dladdr
// otherwise.
void WriteFrame(int Index, void* Address)
{
    const eCrashSymbolTable* table = s_Params.symbolTable;
    if (table != nullptr)
    {
        Console(2, "Looking for %p in %d symbols\n", Address, table->numSymbols);
        const eCrashSymbol* found = nullptr;
        // The table must be sorted by rising address: the loop stops at the first symbol above
        // Address, and the last one passed is the match. With symbols at 0x1000 and 0x2000,
        // address 0x1010 gives the first one's name and +16.
        for (int i = 0; i < table->numSymbols && table->symbols[i].address <= Address; ++i)
        {
            Console(2, "  Examining [%d] %p\n", i, table->symbols[i].address);
            found = &table->symbols[i];
        }
        // The table is empty or Address lies below its first symbol.
        if (found == nullptr)
        {
            Print("*      Frame %02d: %p\n", Index, Address);
            return;
        }
        Console(2, "Returning %s (%p)\n", found->name, found->address);
        Print("*      Frame %02d: %s+%u\n", Index, found->name,
              static_cast<unsigned>(static_cast<char*>(Address) - static_cast<char*>(found->address)));
        return;
    }
    Dl_info info;
    std::memset(&info, 0, sizeof(info));
    dladdr(Address, &info);
    const char* symbol = info.dli_sname != nullptr ? info.dli_sname : "";
    if (info.dli_sname != nullptr && s_Demangle != nullptr)
    {
        int status = 0;
        // The buffer may have been moved and enlarged, so its pointer and size are taken over for
        // the next frame. For a name that is not mangled, such as a C function, status is nonzero
        // and the plain symbol is printed.
        char* demangled = abi::__cxa_demangle(info.dli_sname, s_Demangle, &s_DemangleSize, &status);
        if (status == 0 && demangled != nullptr)
        {
            s_Demangle = demangled;
            symbol = demangled;
        }
    }
    // Printed apart from the address: a demangled name too long for one Print drops this part
    // alone, and the address still follows.
    Print("*      Frame %02d: %s(%s) ", Index, info.dli_fname != nullptr ? info.dli_fname : "", symbol);
    Print("[%p]\n", Address);
}

void OutputBacktrace(ThreadEntry* Entry)
{
    Console(2, "outputBacktrace %s started\n", Entry->name);
    Print("*  Backtrace of \"%s\" (OSSTaskId:0x%08" PRIXPTR ", pthread:0x%08" PRIXPTR ", LWP:%d)\n", Entry->name,
          Id(Entry->task), Id(Entry->thread), static_cast<int>(Entry->lwp));
    WriteWaitingOn(Entry->task);
    int count = Entry->frameCount;
    // An unwinder that gets no further may repeat its last address. Repeats at the end are cut to
    // one, so A B C C C prints as A B C, while repeats further up, as in a recursion, stay.
    while (count > 1 && Entry->frames[count - 1] == Entry->frames[count - 2])
    {
        --count;
    }
    for (int i = 0; i < count; ++i)
    {
        WriteFrame(i, Entry->frames[i]);
    }
    Entry->written = true;
    Console(2, "outputBacktrace %s finished\n", Entry->name);
}

// A kept abort or assertion text replaces the signal details. The abort text counts for SIGABRT
// alone; the assertion text is asked for next, whatever the signal.
void WriteSignalInformation()
{
    const char* text = s_Signal == SIGABRT ? eCrash_GetAbortText() : nullptr;
    if (text == nullptr)
    {
        text = eCrash_GetAssertText();
    }
    if (text != nullptr)
    {
        Print("*  %s\n", text);
        return;
    }
    // Many of these fields share one union in siginfo_t, so only those that belong to the signal
    // mean something. For SIGSEGV that is Addr, the faulting address, and Pid and Uid then show
    // bytes of the same memory.
    const siginfo_t& info = s_SigInfo;
    Print("*  Got a crash! signo=%d - %s\n", s_Signal, SignalName(s_Signal));
    Print("*      Errno: %d\n", info.si_errno);
    Print("*      Code: %d\n", info.si_code);
    Print("*      Pid: %d\n", static_cast<int>(info.si_pid));
    Print("*      Uid: %d\n", static_cast<int>(info.si_uid));
    Print("*      Status: %d\n", info.si_status);
    Print("*      Utime: %d\n", static_cast<int>(info.si_utime));
    Print("*      Stime: %d\n", static_cast<int>(info.si_stime));
    Print("*      Value: %d\n", info.si_value.sival_int);
    Print("*      Int: %d\n", info.si_int);
    Print("*      ptr: %d\n", static_cast<int>(Id(info.si_ptr)));
    Print("*      Addr: %p\n", info.si_addr);
    Print("*      Band: %d\n", static_cast<int>(info.si_band));
    Print("*      Fd: %d\n", info.si_fd);
}

// The report is written under a hidden name beside its own (which no
// count of logs takes for one) and put in place only once written whole
// (FinishReport): a crash on a full disk or over a file size limit leaves no
// empty or torn report where the next start would count it as a log. A
// link, a FIFO, a directory or a file with other hard links at the name is
// refused and left untouched, and the report goes to standard error
// instead, as without a log file. The temporary's descriptor is kept for
// every later step and a nested crash, which append through copies of it.
// Only system calls (through the file layer's seam) and fixed buffers: the
// handler runs in a signal context.
void OpenReport()
{
    const char* refused = nullptr;
    int fd = -1;
    // Told to the user when PrepareReportNames left s_TemporaryPath empty because a name did not
    // fit, so that no open was tried.
    int error = ENAMETOOLONG;
    struct stat status;
    const bool present = FileFaults::StatPath(s_Params.filename, status) == 0;
    if (present && !S_ISREG(status.st_mode))
    {
        refused = s_RefusedKind;
    }
    else if (present && status.st_nlink > 1)
    {
        refused = s_RefusedHardLinked;
    }
    else if (s_TemporaryPath[0] != '\0')
    {
        // O_EXCL turns whatever already stands at the temporary's name into an error, so nothing
        // existing is written into. O_APPEND makes each copy of the descriptor, the child's in
        // Step10ProcessList too, write at the end of the file.
        fd = FileFaults::Open(s_TemporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND, 0644);
        error = fd < 0 ? errno : 0;
        // Held until it is put in place: a program of the unit that starts
        // meanwhile takes it for one left behind only once it is not.
        if (fd >= 0)
        {
            FileIO::HoldTemporary(fd);
        }
    }
    if (fd >= 0)
    {
        s_KeptReportFd = fd;
        // The steps close and renew this copy, while the first descriptor stays open so that
        // ReopenForAppend needs no path.
        s_ReportFd = dup(fd);
        if (s_ReportFd >= 0)
        {
            return;
        }
        error = errno;
        FileFaults::Close(fd);
        FileFaults::Unlink(s_TemporaryPath);
        s_KeptReportFd = -1;
    }
    if (refused != nullptr)
    {
        fprintf(stderr, "eCrash: %s, the report goes to standard error\n", refused);
    }
    else
    {
        fprintf(stderr, "eCrash: %s cannot be written (%s), the report goes to standard error\n", s_Params.filename,
                strerror(error));
    }
    // From here on a null filename means that there is no report file: the steps that append to it
    // (8, 10, 11 and 12) return at once. A stream the caller gave is kept; standard error is used
    // only where there was none.
    s_Params.filename = nullptr;
    if (s_Params.filep == nullptr)
    {
        s_Params.filep = stderr;
    }
}

// Renames the written report to its name, or, where another report holds
// that (processes of one program crashing together, each given the same
// name at its start), to the next free name after it: never over another
// report. 0 (s_ReportName then holds the name) or the errno value.
int PutReportInPlace()
{
    // Starts as EEXIST so that the loop runs at least once and goes on only while names are taken;
    // another error ends it. For CRASHTEST_0003.log it tries 0003, then 0004, 0005 and so on.
    int error = EEXIST;
    for (long long attempt = 0; error == EEXIST && attempt < c_ReportNameAttempts; ++attempt)
    {
        if (attempt == 0)
        {
            snprintf(s_ReportName, sizeof(s_ReportName), "%s", s_Params.filename);
        }
        else if (snprintf(s_ReportName, sizeof(s_ReportName), "%s%0*lld%s", s_ReportHead, s_ReportDigits,
                          s_ReportNumber + attempt, s_ReportTail) >= static_cast<int>(sizeof(s_ReportName)))
        {
            return ENAMETOOLONG;
        }
        error = FileFaults::RenameNoReplace(s_TemporaryPath, s_ReportName);
    }
    return error;
}

// Puts the report in place when it was written whole: fsync, rename to its
// name or the next free one (PutReportInPlace), fsync of the directory,
// each report so kept apart from any other. Otherwise (or when a step
// fails) the temporary goes and the failure is said on standard error; no
// report is kept then. Once only.
void FinishReport()
{
    const int fd = s_KeptReportFd;
    if (fd < 0)
    {
        return;
    }
    // Cleared before the work: if a fault below leads to Step13End, its call of this function
    // returns at once.
    s_KeptReportFd = -1;
    FlushReport();
    if (s_ReportFd >= 0)
    {
        close(s_ReportFd);
        s_ReportFd = -1;
    }
    // An earlier write error counts before fsync is even tried, so a report with a gap is not put
    // in place.
    int error = s_ReportError != 0 ? s_ReportError : FileFaults::Fsync(fd);
    // Still held while it is renamed.
    error = error != 0 ? error : PutReportInPlace();
    const int closed = FileFaults::Close(fd);
    if (error != 0)
    {
        FileFaults::Unlink(s_TemporaryPath);
        fprintf(stderr, "eCrash: the report could not be written whole to %s (%s), none is kept\n",
                s_Params.filename, strerror(error));
        Log(LOG_ERR, "Crash log file %s could not be written whole: %s", s_Params.filename, strerror(error));
        return;
    }
    // The rename has succeeded by now, so a failed close or directory sync is only told and the
    // report stays.
    error = closed != 0 ? closed : FileFaults::DirSync(s_ReportDirectory);
    if (error != 0)
    {
        fprintf(stderr, "eCrash: the report %s may not survive a power cut (%s)\n", s_ReportName, strerror(error));
    }
    if (strcmp(s_ReportName, s_Params.filename) != 0)
    {
        fprintf(stderr, "eCrash: %s held another report, this one is %s\n", s_Params.filename, s_ReportName);
    }
    Log(LOG_ERR, "Finished generating Log File %s", s_ReportName);
}

void Step0Header()
{
    // Opened before the first Print, or the header would miss the file. OpenReport clears filename
    // when it fails, hence the second test of it below.
    if (s_Params.filename != nullptr)
    {
        OpenReport();
    }
    Print("%s", c_StarLine);
    Print("*                   Crash Handler\n");
    Print("%s", c_StarLine);
    Print("*\n");
    WriteSignalInformation();
    Print("*\n");
    Print("*  Application     : %s\n", OrUnknown(s_Params.applicationName));
    Print("*  Software version: %s\n", OrUnknown(s_Params.softwareVersion));
    Print("*  Build number    : %s\n", OrUnknown(s_Params.buildNumber));
    Print("*\n");
    if (s_Params.filename != nullptr)
    {
        Log(LOG_ERR, "Crash with signal %s occurred. Generating Log File %s", SignalName(s_Signal), s_Params.filename);
    }
    else
    {
        Log(LOG_ERR, "Crash with signal %s occurred", SignalName(s_Signal));
    }
}

// Asks the other registered threads for their backtraces. They capture side by side and then park;
// Step4OtherBacktraces prints the results. They are stopped even when dumpAllThreads is off, as
// that flag governs only the printing.
void Step1SignalThreads()
{
    Log(LOG_INFO, "Crash logger backtracing all threads");
    const pthread_t self = pthread_self();
    for (ThreadEntry* entry = s_Threads; entry != nullptr; entry = entry->next)
    {
        if (pthread_equal(entry->thread, self))
        {
            continue;
        }
        // pthread_kill returns its error number and does not set errno.
        const int result = pthread_kill(entry->thread, entry->signo);
        if (result != 0)
        {
            Print("* Error: %s\n", entry->name);
            Print("*   pthread_kill returned %x\n", result);
            if (result == EINVAL)
            {
                Print("*  Error: Not a valid signal number\n");
            }
            else if (result == ESRCH)
            {
                Print("*  Error: Not a running thread\n");
            }
        }
    }
    // A reporting thread that never registered gets the entry PrepareForCrash made ahead, so steps
    // 2 and 3 can backtrace it without allocating. s_Spare is cleared first, so the entry is
    // linked in once at most.
    if (FindEntry(self) == nullptr && s_Spare != nullptr)
    {
        ThreadEntry* entry = s_Spare;
        s_Spare = nullptr;
        entry->lwp = static_cast<pid_t>(syscall(SYS_gettid));
        // 32 is the size PrepareForCrash allocated for this name; the 12 letters and an id of up
        // to 10 digits fit.
        snprintf(entry->name, 32, "NonOssThread%d", static_cast<int>(entry->lwp));
        entry->thread = self;
        entry->signo = s_Params.threadWaitSignal;
        entry->next = s_Threads;
        s_Threads = entry;
    }
}

void Step2OwnBacktrace()
{
    Log(LOG_INFO, "Crash logger backtracing current thread");
    ThreadEntry* entry = FindEntry(pthread_self());
    Print("*  Offending Thread's Backtrace: %s [LWP=%d]\n", entry != nullptr ? entry->name : "unknown",
          static_cast<int>(syscall(SYS_gettid)));
    Print("*\n");
    if (entry == nullptr)
    {
        Print("*  Error: Unable to determine current thread node\n");
        return;
    }
    // The capture starts inside the handler, so the first frames printed are the handler's own;
    // the place of the fault comes after the signal frame.
    CaptureBacktrace(s_Context);
    OutputBacktrace(entry);
    Print("*\n");
}

void Step3ContextBacktrace()
{
    Log(LOG_INFO, "Crash logger backtracing thread context");
    ThreadEntry* entry = FindEntry(pthread_self());
    // Runs only where step 2 found 5 frames or fewer, too few to have come past the signal frame;
    // with 6 or more the first backtrace is taken as good. It also needs the unwinder function
    // that PrepareForCrash looked up.
    if (entry == nullptr || entry->frameCount > c_ContextFrameThreshold || s_Unwinder == nullptr)
    {
        return;
    }
    Print("*  Backtrace from Context\n");
    // The frame array is used again from its start. StoreUnwind gets nothing but an address, so
    // s_Unwinding tells it which entry to fill.
    entry->frameCount = 0;
    s_Unwinding = entry;
    s_Unwinder(StoreUnwind, s_Context);
    s_Unwinding = nullptr;
    OutputBacktrace(entry);
    Print("*\n");
}

void Step4OtherBacktraces()
{
    if (!s_Params.dumpAllThreads)
    {
        return;
    }
    if (s_Params.filename != nullptr)
    {
        Log(LOG_INFO, "Crash logger writing all backtraces to %s", s_Params.filename);
    }
    const pthread_t self = s_ReportingThread.load();
    while (ElapsedMs() < s_Params.threadWaitTime)
    {
        bool outstanding = false;
        for (ThreadEntry* entry = s_Threads; entry != nullptr; entry = entry->next)
        {
            // The reporting thread's own backtrace belongs to steps 2 and 3.
            if (pthread_equal(entry->thread, self) || entry->written)
            {
                continue;
            }
            if (entry->captured)
            {
                OutputBacktrace(entry);
                Print("*\n");
            }
            else
            {
                outstanding = true;
            }
        }
        if (!outstanding)
        {
            break;
        }
        SleepMs(500);
    }
    // Names the threads that gave no backtrace, so that a reader of the report knows they existed.
    for (ThreadEntry* entry = s_Threads; entry != nullptr; entry = entry->next)
    {
        if (!entry->captured && !pthread_equal(entry->thread, self))
        {
            Print("*  Error: unable to get backtrace of \"%s\" (0x%08" PRIXPTR ") [LWP=%d]\n", entry->name,
                  Id(entry->thread), static_cast<int>(entry->lwp));
        }
    }
    Print("*\n");
}

const char* OwnerName(uint32_t Lwp)
{
    const ThreadEntry* entry = FindEntryByLwp(static_cast<pid_t>(Lwp));
    return entry != nullptr ? entry->name : "unknown";
}

void Step5Mutexes()
{
    if (s_Params.filename != nullptr)
    {
        Log(LOG_INFO, "Crash logger writing mutex info to %s", s_Params.filename);
    }
    Print("%s", c_RuleLine);
    Print("*  Mutex Information\n");
    Print("*\n");
    Print("*    OSSMutexId Name                                Thread                              OSSTaskId  "
          "       LWP Lck Cnt Nusers\n");
    Print("*    ---------- ----------------------------------- ----------------------------------- ---------- "
          "---------- --- --- ------\n");
    for (MutexNode* mutex = _pMutexList; mutex != nullptr; mutex = mutex->m_pNext)
    {
        // A node that points at itself would keep this loop running for ever.
        if (mutex->m_pNext == mutex)
        {
            Print("*    ERROR: Mutex list broken, pMutex == pMutex->pNext! (%s)\n", mutex->m_pName);
            break;
        }
        const uint32_t owner = OSS_MutexGetOwner(mutex);
        // An owner of 0 counts as not held, and such mutexes are left out of the table.
        if (owner == 0)
        {
            continue;
        }
        const int lockWord = mutex->m_Lock.__data.__lock;
        Print("*    0x%08" PRIXPTR " %-35s %-35s 0x%08" PRIXPTR " %10d %3d %3d %6d\n", Id(mutex), mutex->m_pName,
              OwnerName(owner), Id(FindTaskByLwp(owner)), static_cast<int>(owner), lockWord,
              static_cast<int>(mutex->m_Lock.__data.__count), static_cast<int>(mutex->m_Lock.__data.__nusers));
        // glibc's lock word is 1 for a mutex that is locked and 2 when threads may be waiting as
        // well, so the task list is searched only above 1.
        if (lockWord <= 1)
        {
            continue;
        }
        for (const TaskNode* task = _pTaskList; task != nullptr; task = task->m_pNext)
        {
            if (task->m_pWaitingOn == mutex)
            {
                Print("*               Waiting thread: \"%s\" (OSSTaskId:0x%08" PRIXPTR ", pthread:0x%08" PRIXPTR
                      ", LWP:%d)\n",
                      task->m_pName, Id(task), Id(task->m_ThreadId), static_cast<int>(task->m_LwpId));
            }
        }
    }
    Print("*\n");
    Print("*    Possible Deadlocks:-\n");
    // Lists each waiting task with the task that holds the mutex, so ordinary waits show up too. A
    // real deadlock of two threads appears as a crosswise pair: A holds what B waits for, and B
    // holds what A waits for.
    for (MutexNode* mutex = _pMutexList; mutex != nullptr && mutex->m_pNext != mutex; mutex = mutex->m_pNext)
    {
        const uint32_t owner = OSS_MutexGetOwner(mutex);
        const TaskNode* ownerTask = owner != 0 ? FindTaskByLwp(owner) : nullptr;
        if (ownerTask == nullptr)
        {
            continue;
        }
        for (const TaskNode* task = _pTaskList; task != nullptr; task = task->m_pNext)
        {
            if (task->m_pWaitingOn != mutex)
            {
                continue;
            }
            Print("*    - Between thread \"%s\" (OSSTaskId:0x%08" PRIXPTR ", pthread:0x%08" PRIXPTR ", LWP:%d)\n",
                  ownerTask->m_pName, Id(ownerTask), Id(ownerTask->m_ThreadId),
                  static_cast<int>(ownerTask->m_LwpId));
            Print("*      and thread \"%s\" (OSSTaskId:0x%08" PRIXPTR ", pthread:0x%08" PRIXPTR ", LWP:%d)\n",
                  task->m_pName, Id(task), Id(task->m_ThreadId), static_cast<int>(task->m_LwpId));
            Print("*      on mutex \"%s\" (OSSMutexId:0x%08" PRIXPTR ")\n", mutex->m_pName, Id(mutex));
        }
    }
    Print("*\n");
}

// "%d day%s %02d:%02d:%02d.%03d" into a static buffer.
const char* DurationText(uint64_t Ms)
{
    // The text lasts until the next call, so two results cannot go into one Print. 93784005 ms
    // gives "1 day 02:03:04.005".
    static char text[64];
    const unsigned days = static_cast<unsigned>(Ms / 86400000u);
    snprintf(text, sizeof(text), "%d day%s %02d:%02d:%02d.%03d", static_cast<int>(days), days == 1 ? "" : "s",
             static_cast<int>(Ms / 3600000u % 24), static_cast<int>(Ms / 60000u % 60),
             static_cast<int>(Ms / 1000u % 60), static_cast<int>(Ms % 1000u));
    return text;
}

// Format must hold exactly one %s, which takes Text.
void PrintIfSet(const char* Format, const char* Text)
{
    if (Text != nullptr && Text[0] != '\0')
    {
        Print(Format, Text);
    }
}

void Step6UnitInformation()
{
    if (s_Params.filename != nullptr)
    {
        Log(LOG_INFO, "Crash logger writing unit info to %s", s_Params.filename);
    }
    Print("%s", c_RuleLine);
    Print("*  Additional Information\n");
    Print("*\n");
    // Fetched by eCrash_Init, so the crash creates no singleton. It is null when that failed, and
    // the unit's lines are then left out.
    const CUnitInfo* unit = s_UnitInfo.get();
    if (unit != nullptr)
    {
        Print("* Product Type...........: %s\n", unit->m_ModelName.c_str());
        Print("* Hardware Version.......: %d\n", unit->m_HardwareVersion);
        Print("* CPU Version............: %s\n", unit->m_CpuVersion.c_str());
        Print("* Primary Boot Version...: %s\n", unit->m_PrimaryBootVersion.c_str());
        Print("* Secondary Boot Version.: %s\n", unit->m_SecondaryBootVersion.c_str());
        Print("* Kernel Version.........: %s\n", unit->m_KernelVersion.c_str());
        Print("* OS Version.............: %s\n", unit->m_OsVersion.c_str());
        PrintIfSet("* Jeppesen Base Map.........: %s\n", unit->m_JeppesenChartVersion.c_str());
        PrintIfSet("* Jeppesen Library Version..: %s\n", s_JeppesenLib);
        PrintIfSet("* Navionics Base Map........: %s\n", unit->m_NavionicsChartVersion.c_str());
        PrintIfSet("* Navionics Library Version.: %s\n", s_NavionicsLib);
        PrintIfSet("* Kq5 Base Map..............: %s\n", unit->m_Kq5ChartVersion.c_str());
        PrintIfSet("* Touchscreen Version.......: %s\n", unit->m_TouchscreenVersion.c_str());
        const int gps = unit->m_InternalGpsType;
        Print("* Internal GPS Type......: %s\n", gps == 1 ? "SiRF" : gps == 2 ? "uBlox" : "None");
        if (gps != 0)
        {
            Print("* Internal GPS Version...: %s\n", unit->m_InternalGpsVersion.c_str());
        }
        Print("* Serial Number..........: %s\n", unit->GetFormattedSerialNumber().c_str());
        Print("* IP Address.............: %s\n", unit->m_IpAddressText.c_str());
    }
    if (s_Params.extraInfo != nullptr)
    {
        // The callback prints through Print, so its lines reach the same destinations. It runs in
        // the crashing thread while others are parked, so it must not wait for a lock that one of
        // them may hold.
        s_Params.extraInfo(Print);
    }
    const time_t now = time(nullptr);
    struct tm local;
    char text[64];
    if (localtime_r(&now, &local) != nullptr && strftime(text, sizeof(text), "%a %d %b %Y %H:%M:%S", &local) > 0)
    {
        Print("* Time...................: %s\n", text);
    }
    // A 32-bit count of milliseconds, so the largest time it can show is about 49.7 days.
    const uint32_t running = OSS_GetMillisecs();
    Print("* Running time...........: %s = %ums\n", DurationText(running), running);
    struct sysinfo system;
    if (sysinfo(&system) == 0)
    {
        Print("* Uptime.................: %s\n", DurationText(static_cast<uint64_t>(system.uptime) * 1000u));
        // sysinfo gives the loads as fixed-point numbers with 16 fraction bits: 98304 prints as
        // 1.50.
        Print("* Load average...........: %.2f, %.2f, %.2f\n", system.loads[0] / 65536.0, system.loads[1] / 65536.0,
              system.loads[2] / 65536.0);
        // The sizes count units of mem_unit bytes. Dividing by 1024 before multiplying keeps the
        // product small: with a unit of 1, 524288000 prints as 512000k.
        const unsigned long unit = system.mem_unit;
        Print("* Mem usage..............: totalram=%dk, freeram=%dk, bufferram=%dk, procs=%d\n",
              static_cast<int>(system.totalram / 1024 * unit), static_cast<int>(system.freeram / 1024 * unit),
              static_cast<int>(system.bufferram / 1024 * unit), static_cast<int>(system.procs));
    }
    else
    {
        Print("* Failed to call sysinfo\n");
    }
    Print("*\n");
}

void Step7Stdout()
{
    if (s_Params.filename != nullptr)
    {
        Log(LOG_INFO, "Crash logger writing stdout to %s", s_Params.filename);
    }
    Print("%s", c_RuleLine);
    Print("* STDOUT buffer (probably incomplete!)\n");
    // What the program printed but stdio has not yet written lies between these two glibc fields.
    // They are read directly, without taking the stream's lock, and the text goes through WriteRaw
    // because it may be longer than one Print allows.
    const char* begin = stdout->_IO_write_base;
    const char* end = stdout->_IO_write_ptr;
    if (begin != nullptr && end > begin)
    {
        WriteRaw(begin, static_cast<size_t>(end - begin));
    }
    Print("\n* End of STDOUT\n");
    Print("*\n");
}

// After step 7 the report is appended to by later steps (and by a program
// they start), so every destination is closed and the file system synced.
void CloseDestinations()
{
    FlushReport();
    if (s_ReportFd >= 0)
    {
        close(s_ReportFd);
        s_ReportFd = -1;
    }
    if (s_Params.filep != nullptr)
    {
        fflush(s_Params.filep);
        // Standard error stays usable for the last step's own lines.
        if (s_Params.filep != stderr && s_Params.filep != stdout)
        {
            fclose(s_Params.filep);
        }
        // From the first call on, the stream and the descriptor get no more text; the later steps
        // write to the report file alone. Clearing them also keeps the next call from closing them
        // twice.
        s_Params.filep = nullptr;
    }
    if (s_Params.fd >= 0)
    {
        close(s_Params.fd);
        s_Params.fd = -1;
    }
    sync();
}

bool ReopenForAppend()
{
    if (s_Params.filename == nullptr)
    {
        return false;
    }
    // Copied from the kept descriptor and not opened by path, so the text goes on in the same file
    // whatever stands at the path by now.
    if (s_ReportFd < 0 && s_KeptReportFd >= 0)
    {
        s_ReportFd = dup(s_KeptReportFd);
    }
    return s_ReportFd >= 0;
}

// Copies From (from byte Offset on) to the report.
void CopyFile(int From, off_t Offset)
{
    if (lseek(From, Offset, SEEK_SET) < 0)
    {
        return;
    }
    for (;;)
    {
        int error = 0;
        const size_t got = RetryIO::Read(From, s_CopyBuffer, sizeof(s_CopyBuffer), RetryIO::AT_POSITION, error);
        // Bytes read before an error are still copied. WriteReport is used directly, since only
        // the report file is open at this stage.
        WriteReport(s_CopyBuffer, got);
        if (got < sizeof(s_CopyBuffer) || error != 0)
        {
            return;
        }
    }
}

// Where the last Lines lines of the file start (a final newline ends the
// last line, it does not start an empty one).
off_t TailStart(int Fd, unsigned Lines)
{
    struct stat status;
    // 0 stands for the whole file: the answer for an empty file, for a failed call and for a file
    // with no more lines than were asked for.
    if (fstat(Fd, &status) != 0 || status.st_size == 0)
    {
        return 0;
    }
    off_t end = status.st_size - 1; // the last byte is not a line start
    unsigned found = 0;
    // Goes backwards in blocks of up to 4096 bytes and counts newlines. For "a\nb\nc\n" and 2
    // lines, the final newline at 5 is left out, those at 3 and 1 are counted, and the tail starts
    // at 2, with "b".
    while (end > 0)
    {
        const off_t begin = end > static_cast<off_t>(sizeof(s_CopyBuffer)) ? end - sizeof(s_CopyBuffer) : 0;
        const ssize_t got = pread(Fd, s_CopyBuffer, static_cast<size_t>(end - begin), begin);
        if (got != end - begin)
        {
            return 0;
        }
        for (off_t i = got - 1; i >= 0; --i)
        {
            if (s_CopyBuffer[i] == '\n' && ++found == Lines)
            {
                return begin + i + 1;
            }
        }
        end = begin;
    }
    return 0;
}

void Step8Syslog()
{
    if (!ReopenForAppend())
    {
        return;
    }
    Log(LOG_INFO, "Crash logger writing syslog to %s", s_Params.filename);
    Print("* Start of Syslog\n");
    snprintf(s_Path, sizeof(s_Path), "%s/Data/Log/syslog/current", CPlatformPaths::Root(CPlatformPaths::ROOT_TESSALINE));
    // Never waiting on a FIFO planted there: the crashing process must end.
    const int log = open(s_Path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status;
    if (log >= 0)
    {
        // Something other than a regular file at the path leaves the section empty between its two
        // marker lines.
        if (fstat(log, &status) == 0 && S_ISREG(status.st_mode))
        {
            CopyFile(log, TailStart(log, c_SyslogTailLines));
        }
        close(log);
    }
    Print("* End of Syslog\n");
    Print("%s", c_DashLine);
}

void Step10ProcessList()
{
    if (!ReopenForAppend())
    {
        return;
    }
    Log(LOG_INFO, "Crash logger writing process log to %s", s_Params.filename);
    Print("* Start of Process Log\n");
    // The process list goes straight into the file, after what is gathered.
    FlushReport();
    // A raw fork: no fork handlers run, so no lock a parked thread holds is
    // touched; the child only execs.
    const pid_t child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    // The child has a copy of the memory and this one thread. dup2 makes the report file its
    // standard output, so what top prints lands after the text flushed above.
    if (child == 0)
    {
        dup2(s_ReportFd, STDOUT_FILENO);
        char program[] = "top";
        char options[] = "-bn1";
        char* const argv[] = {program, options, nullptr};
        execv("/usr/bin/top", argv);
        // Reached only when execv failed. _exit runs no exit handlers and does not flush the stdio
        // buffers copied from the parent, whose text would otherwise be written twice.
        _exit(127);
    }
    // Waits for top to end, so that the closing line comes after its output; a wait cut short by a
    // signal is taken up again.
    if (child > 0)
    {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    Print("* End of Process Log\n");
    Print("%s", c_DashLine);
}

void Step11MemoryMap()
{
    if (!ReopenForAppend())
    {
        return;
    }
    Log(LOG_INFO, "Crash logger writing memory map to %s", s_Params.filename);
    Print("* Start of Memory Map\n");
    snprintf(s_Path, sizeof(s_Path), "%s/self/maps", CPlatformPaths::Root(CPlatformPaths::ROOT_PROC));
    const int maps = open(s_Path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (maps >= 0)
    {
        // Files under /proc report a size of 0, so the map is read from its start without asking
        // TailStart.
        CopyFile(maps, 0);
        close(maps);
    }
    Print("* End of Memory Map\n");
    Print("%s", c_DashLine);
}

void Step12Footer()
{
    if (!ReopenForAppend())
    {
        return;
    }
    Print("*\n");
    Print("%s", c_StarLine);
    Print("*               eCrash Crash Handler\n");
    Print("%s", c_StarLine);
    // Writes out the last gathered text while s_ReportFd is still open. In FinishReport a flush
    // without that descriptor would count as a write error.
    CloseDestinations();
    FinishReport();
}

// stat follows links, so a link to a regular file counts as the marker too.
bool DumpMarkerPresent()
{
    struct stat status;
    return s_Params.dumpMarkerPath != nullptr && stat(s_Params.dumpMarkerPath, &status) == 0 &&
           S_ISREG(status.st_mode);
}

// With the dump marker the caught signal is raised again with its default
// action, so the kernel writes a core file within the raised limit.
[[noreturn]] void Step13End()
{
    // When a fault ended step 12 before the report was put in place.
    FinishReport();
    if (s_Params.delayBeforeAbort)
    {
        fprintf(stderr, "\n\n*************** DELAYING BEFORE ABORT ***************\n\n");
        // Up to 27 h 46 min 39 s, with the parked threads and the memory of the process still in
        // place.
        sleep(c_DelayBeforeAbortSeconds);
    }
    const bool dump = DumpMarkerPresent();
    struct rlimit limit;
    // Set in both cases, as 0 keeps the kernel from writing a core file without the marker. The
    // hard limit is set too, and raising that needs privilege; a failure is told and the end goes
    // on.
    limit.rlim_cur = limit.rlim_max = dump ? c_CoreLimitBytes : 0;
    if (setrlimit(RLIMIT_CORE, &limit) != 0)
    {
        fprintf(stderr, "failed to set core dump limit\n");
    }
    if (dump)
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_DFL;
        // The default action must be back before the raise, or CrashHandler would run again. The
        // signal is unblocked as well, since a blocked one would only stay pending.
        sigaction(s_Signal, &action, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, s_Signal);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(s_Signal);
    }
    // Reached without the marker, or if the raised signal did not end the process. SIGKILL cannot
    // be caught and takes the parked threads along.
    kill(getpid(), SIGKILL);
    ParkForever();
}

// Each step first names the step after it, so a fault inside a step comes
// back here (the handler is re-entered) and goes on with the next one.
[[noreturn]] void RunSteps()
{
    for (;;)
    {
        // An example: a fault in Step6UnitInformation finds s_Step at 7, so the nested handler
        // prints its error line and goes on with Step7Stdout; the rest of step 6 is missing from
        // the report.
        switch (s_Step)
        {
        case 0: s_Step = 1; Step0Header(); break;
        case 1: s_Step = 2; Step1SignalThreads(); break;
        case 2: s_Step = 3; Step2OwnBacktrace(); break;
        case 3: s_Step = 4; Step3ContextBacktrace(); break;
        case 4: s_Step = 5; Step4OtherBacktraces(); break;
        case 5: s_Step = 6; Step5Mutexes(); break;
        case 6: s_Step = 7; Step6UnitInformation(); break;
        case 7: s_Step = 8; Step7Stdout(); break;
        case 8:
        // From here on CloseDestinations goes before each step, so the text gathered so far is
        // written and synced should that step fault.
        case 9: s_Step = 10; CloseDestinations(); Step8Syslog(); break;
        case 10: s_Step = 11; CloseDestinations(); Step10ProcessList(); break;
        case 11: s_Step = 12; CloseDestinations(); Step11MemoryMap(); break;
        case 12: s_Step = 13; CloseDestinations(); Step12Footer(); break;
        // Takes 13 and, after a fault in the last step, 14. Step13End does not return, so no break
        // is needed.
        default: s_Step = c_LastResumableStep + 1; CloseDestinations(); Step13End();
        }
    }
}

void CrashHandler(int Signal, siginfo_t* Info, void* Context)
{
    Log(LOG_INFO, "Crash with signal %s occurred, gbl_backtraceActive=%d", SignalName(Signal), s_Active ? 1 : 0);
    // The exchange lets one thread through as the first. Another thread that crashes later is
    // parked, while a second entry by the reporting thread means that one of its steps has
    // faulted.
    if (s_Active.exchange(true))
    {
        if (!pthread_equal(pthread_self(), s_ReportingThread.load()))
        {
            Log(LOG_ERR, "Non reporting thread 0x%08" PRIxPTR " crashed with signal %s, spinning forever...",
                Id(pthread_self()), SignalName(Signal));
            ParkForever();
        }
        const int step = s_Step;
        if (step >= 1 && step <= c_LastResumableStep)
        {
            Log(LOG_WARNING, "Crash Logger Crashed with signal %s at sequence %d, attempting to continue",
                SignalName(Signal), step);
            // CloseDestinations may have closed the file by this stage, and the line below needs
            // it open. ReopenForAppend leaves a descriptor that is still open as it is.
            if (step >= 8)
            {
                ReopenForAppend();
            }
            Print("*  Error: Crash Logger Crashed with signal %s, attempting to continue\n", SignalName(Signal));
        }
        // Runs on top of the faulted step, whose frames are never returned to.
        RunSteps();
    }
    s_ReportingThread = pthread_self();
    s_Signal = Signal;
    s_SigInfo = *Info;
    // The context lies in the signal frame and stays valid for the later steps because this
    // handler does not return.
    s_Context = Context;
    OSS_SetCrashLogMode(true);
    RunSteps();
}

char* Duplicate(const char* Text)
{
    return Text != nullptr ? strdup(Text) : nullptr;
}

// Null when the mapping fails; the callers then leave the thread's signal stack as it was.
void* NewAltStack()
{
    void* stack = mmap(nullptr, c_AltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return stack != MAP_FAILED ? stack : nullptr;
}

// The calling thread's alternate stack becomes Stack; Previous gets the old one.
void UseAltStack(void* Stack, stack_t* Previous)
{
    stack_t stack;
    stack.ss_sp = Stack;
    stack.ss_size = c_AltStackBytes;
    // A null Stack turns the alternate stack off; eCrash_UnregisterThread uses this before it
    // unmaps the memory.
    stack.ss_flags = Stack != nullptr ? 0 : SS_DISABLE;
    sigaltstack(&stack, Previous);
}

ThreadEntry* NewEntry(const char* Name, int Signal)
{
    // The empty parentheses zero the entry, so its pointers start null and its flags false. It is
    // made for the calling thread and is not yet in s_Threads.
    ThreadEntry* entry = new (std::nothrow) ThreadEntry();
    if (entry == nullptr)
    {
        return nullptr;
    }
    entry->name = Duplicate(Name != nullptr ? Name : "");
    // Allocated here because the capture itself happens in a signal handler.
    entry->frames = static_cast<void**>(calloc(static_cast<size_t>(FrameLimit() + c_FrameSlack), sizeof(void*)));
    if (entry->name == nullptr || entry->frames == nullptr)
    {
        // free accepts null, so it does not matter which of the two allocations failed.
        free(entry->name);
        free(entry->frames);
        delete entry;
        return nullptr;
    }
    entry->thread = pthread_self();
    entry->signo = Signal;
    entry->lwp = static_cast<pid_t>(syscall(SYS_gettid));
    return entry;
}

// Leaves altStack alone; whoever frees an entry that has one must switch away from it and unmap it
// first.
void FreeEntry(ThreadEntry* Entry)
{
    free(Entry->name);
    free(Entry->frames);
    delete Entry;
}

// Replaces zeros in four fields. fd is not among them: 0 is a valid descriptor and would be
// written to, so a caller who wants none must give -1.
void ApplyDefaults(eCrashParameters& Params)
{
    if (Params.debugLevel == 0)
    {
        Params.debugLevel = c_DefaultDebugLevel;
    }
    if (Params.maxStackDepth == 0)
    {
        Params.maxStackDepth = c_DefaultFrameLimit;
    }
    if (Params.threadWaitSignal == 0)
    {
        Params.threadWaitSignal = c_DefaultBacktraceSignal;
    }
    if (Params.threadWaitTime == 0)
    {
        Params.threadWaitTime = c_DefaultBacktraceWaitMs;
    }
}

// Copies the array, so the caller's own may go away afterwards. The order is kept as given, and
// WriteFrame needs it rising by address. A count of 0 or less gives an empty table.
void CopySymbolTable(const eCrashSymbolTable* Table)
{
    Console(2, "Symbol Table Provided with %d symbols\n", Table->numSymbols);
    eCrashSymbolTable* copy = new eCrashSymbolTable;
    copy->numSymbols = Table->numSymbols;
    copy->symbols = new eCrashSymbol[static_cast<size_t>(Table->numSymbols > 0 ? Table->numSymbols : 0)];
    for (int i = 0; i < Table->numSymbols; ++i)
    {
        copy->symbols[i] = Table->symbols[i];
        Console(2, "%-30s %p\n", copy->symbols[i].name, copy->symbols[i].address);
    }
    s_Params.symbolTable = copy;
}

// Copies into a fixed buffer; false (Out empty) when Text does not fit.
template <size_t N>
bool Keep(char (&Out)[N], const std::string& Text)
{
    // The size must stay below N to leave room for the NUL: 8 bytes take 7 characters. A longer
    // text is dropped whole, because a path cut short would name another file.
    const bool fits = Text.size() < N;
    std::snprintf(Out, N, "%s", fits ? Text.c_str() : "");
    return fits;
}

// The names and texts the report file needs at a crash, made now: the
// handler may not allocate. Without them (no file, or a name too long) the
// report goes to standard error.
void PrepareReportNames()
{
    // Emptied first and filled last: OpenReport tries the file only when this is not empty, so an
    // early return below sends the report to standard error.
    s_TemporaryPath[0] = '\0';
    if (s_Params.filename == nullptr)
    {
        return;
    }
    const std::string name = s_Params.filename;
    const char* const what = "Crash report";
    if (!Keep(s_ReportDirectory, FileIO::DirectoryOf(name)) ||
        !Keep(s_RefusedKind, BrimworkFile::RefusalLine(what, name, FileIO::REFUSED_KIND, FileIO::KIND_REGULAR)) ||
        !Keep(s_RefusedHardLinked,
              BrimworkFile::RefusalLine(what, name, FileIO::REFUSED_HARD_LINKED, FileIO::KIND_REGULAR)))
    {
        return;
    }
    // The number in the name's last part, where the names after it count
    // on from; a name without one is followed by "<name>.1", "<name>.2".
    const size_t leaf = name.rfind('/') + 1;
    // For "/log/CRASH_0003.log" end is at the 3 and start moves back to the first 0: head
    // "/log/CRASH_", number 3, 4 digits, tail ".log". For a name without a slash, npos + 1 wraps
    // to 0 and leaf is the start of the name.
    const size_t end = name.find_last_of("0123456789");
    size_t start = end;
    while (start != std::string::npos && start > leaf && std::isdigit(static_cast<unsigned char>(name[start - 1])))
    {
        --start;
    }
    // A last digit that lies in the directory part comes before leaf and does not count. At most
    // 18 digits are taken, which a long long can hold.
    const bool numbered = end != std::string::npos && end >= leaf && end - start < 18;
    s_ReportNumber = numbered ? std::stoll(name.substr(start, end - start + 1)) : 0;
    s_ReportDigits = numbered ? static_cast<int>(end - start + 1) : 1;
    if (!Keep(s_ReportHead, numbered ? name.substr(0, start) : name + ".") ||
        !Keep(s_ReportTail, numbered ? name.substr(end + 1) : std::string()))
    {
        return;
    }
    Keep(s_TemporaryPath, FileIO::TemporaryName(name));
}

// Everything a crash would otherwise load or look up: backtrace()'s
// unwinder library and the platform's context unwinder.
void PrepareForCrash()
{
    void* frame[1];
    backtrace(frame, 1);
    void* library = dlopen(s_UnwinderLibrary, RTLD_NOW);
    if (library != nullptr)
    {
        // Without the library or the symbol s_Unwinder stays null and step 3 is passed over. The
        // library is not closed again, as the pointer leads into it.
        s_Unwinder = reinterpret_cast<Unwinder_t>(dlsym(library, "_TslUnwind_Context"));
    }
    s_Spare = NewEntry("", s_Params.threadWaitSignal);
    if (s_Spare != nullptr)
    {
        // The copied empty name gives way to 32 zeroed bytes, which Step1SignalThreads fills along
        // with the real thread and its id.
        free(s_Spare->name);
        s_Spare->name = static_cast<char*>(calloc(32, 1));
    }
    // A registered thread gets its alternate stack in eCrash_RegisterThread. The null test keeps a
    // second eCrash_Init from mapping another one.
    if (s_InitAltStack == nullptr && FindEntry(pthread_self()) == nullptr)
    {
        s_InitAltStack = NewAltStack();
        if (s_InitAltStack != nullptr)
        {
            UseAltStack(s_InitAltStack, nullptr);
        }
    }
}

void InstallCrashHandler()
{
    for (int i = 0; i < ECRASH_MAX_SIGNALS && s_Params.caughtSignals[i] != 0; ++i)
    {
        Console(1, "   Catching signal[%d] %d\n", i, s_Params.caughtSignals[i]);
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = CrashHandler;
        // SA_NODEFER lets a fault inside the handler enter it again, on which the step sequence
        // rests; with the signal blocked, the kernel would end the process at that fault.
        // SA_ONSTACK lets a thread that has used up its own stack still report.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigaction(s_Params.caughtSignals[i], &action, nullptr);
    }
}

}

// Returns 0, or -1 for null params, in which case no handler is installed. The order matters:
// names and the spare entry are made before the handler goes in, and s_Initialised is set late
// because eCrash_RegisterThread refuses until then.
int eCrash_Init(eCrashParameters* params)
{
    clock_gettime(CLOCK_MONOTONIC, &s_Start);
    try
    {
        s_UnitInfo = CSingleton<CUnitInfo>::instance();
    }
    catch (...)
    {
        s_UnitInfo.reset();
    }
    if (params == nullptr)
    {
        printf("   Error:  Null Params!\n");
        fflush(stdout);
        if (s_Demangle == nullptr)
        {
            s_DemangleSize = c_DemangleBytes;
            s_Demangle = static_cast<char*>(malloc(s_DemangleSize));
        }
        return -1;
    }
    s_Params = *params;
    // Ends the list even when the caller has filled the places before it; InstallCrashHandler
    // stops at the first 0.
    s_Params.caughtSignals[ECRASH_MAX_SIGNALS] = 0;
    // The caller's strings may be gone after this call (CCrashLogConfiguration::Init passes
    // locals), so this one and the three below are duplicated. applicationName and buildNumber are
    // not, and must live as long as a crash can be reported.
    s_Params.filename = Duplicate(params->filename);
    PrepareReportNames();
    s_Params.dumpMarkerPath = Duplicate(params->dumpMarkerPath);
    s_Params.screenDumpName = Duplicate(params->screenDumpName);
    s_Params.softwareVersion = Duplicate(params->softwareVersion);
    // Comes before the first Console call, since a debugLevel still at 0 would show the console
    // lines.
    ApplyDefaults(s_Params);
    Console(1, "Init Starting params = %p\n", static_cast<void*>(params));
    if (params->symbolTable != nullptr)
    {
        CopySymbolTable(params->symbolTable);
    }
    if (s_Params.applicationName != nullptr)
    {
        // Syslog lines carry the last part of the path: "/usr/bin/app" gives "app".
        const char* slash = strrchr(s_Params.applicationName, '/');
        s_Ident = Duplicate(slash != nullptr ? slash + 1 : s_Params.applicationName);
    }
    PrepareForCrash();
    InstallCrashHandler();
    if (s_Demangle == nullptr)
    {
        s_DemangleSize = c_DemangleBytes;
        s_Demangle = static_cast<char*>(malloc(s_DemangleSize));
    }
    s_Initialised = true;
    Console(1, "Init Complete ret=%d\n", 0);
    return 0;
}

int eCrash_Uninit()
{
    printf("%s: Not Implemented Yet!\n", "eCrash_Uninit");
    fflush(stdout);
    free(s_Demangle);
    // The report copes with the missing buffer and unit: WriteFrame prints symbols still mangled,
    // and step 6 leaves out the unit's lines.
    s_Demangle = nullptr;
    s_DemangleSize = 0;
    s_UnitInfo.reset();
    return 0;
}

// Adds the calling thread to the list; it must run on that thread, as both the thread id and the
// alternate stack are the caller's. Returns 0, or 1 when refused: during a crash, before
// eCrash_Init, for a signal out of range or for lack of memory. A signo of 0 takes the configured
// backtrace signal.
int eCrash_RegisterThread(const char* name, int signo)
{
    if (s_Active)
    {
        return 1;
    }
    if (signo == 0)
    {
        signo = s_Initialised ? s_Params.threadWaitSignal : c_DefaultBacktraceSignal;
    }
    if (signo <= 0 || signo >= NSIG || !s_Initialised)
    {
        return 1;
    }
    ThreadEntry* entry = NewEntry(name, signo);
    if (entry == nullptr)
    {
        return 1;
    }
    entry->task = OSS_GetCurrentTask();
    entry->altStack = NewAltStack();

    pthread_mutex_lock(&s_ListLock);
    sigaction(signo, nullptr, &entry->previousAction);
    // The first thread on a signal installs the handler and saves the action found there. With
    // three threads on SIGUSR2 the count is 3 after one installation, and the saved action returns
    // when the last of them leaves.
    if (s_BacktraceUsers[signo]++ == 0)
    {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        sigemptyset(&action.sa_mask);
        action.sa_sigaction = BacktraceHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(signo, &action, &s_BacktraceSaved[signo]);
    }
    // next is set before s_Threads shows the entry, because the handler walks the list without the
    // lock.
    entry->next = s_Threads;
    s_Threads = entry;
    pthread_mutex_unlock(&s_ListLock);

    if (entry->altStack != nullptr)
    {
        // The stack in use before is kept in the entry, for eCrash_UnregisterThread to put back.
        UseAltStack(entry->altStack, &entry->previousAltStack);
    }
    Console(2, "Adding thread 0x%08" PRIXPTR " (%s)\n", Id(entry->thread), entry->name);
    return 0;
}

// Must run on the thread that leaves, since it gives up its own alternate stack. Returns 0 when
// removed, -1 when the thread was not registered, and 1 during a crash, when the reporting thread
// still needs the entries.
int eCrash_UnregisterThread()
{
    if (s_Active)
    {
        return 1;
    }
    const pthread_t self = pthread_self();
    Console(2, "Removing thread 0x%08" PRIXPTR " from list . . .\n", Id(self));
    pthread_mutex_lock(&s_ListLock);
    // link points at the pointer that leads to the entry, be it s_Threads or a next field, so
    // removing the first entry needs no case of its own.
    ThreadEntry** link = &s_Threads;
    while (*link != nullptr && !pthread_equal((*link)->thread, self))
    {
        link = &(*link)->next;
    }
    ThreadEntry* entry = *link;
    if (entry == nullptr)
    {
        pthread_mutex_unlock(&s_ListLock);
        Console(2, "   Not Found\n");
        return -1;
    }
    *link = entry->next;
    // The backtrace handler stays while any thread still uses its signal.
    if (--s_BacktraceUsers[entry->signo] == 0)
    {
        sigaction(entry->signo, &s_BacktraceSaved[entry->signo], nullptr);
    }
    pthread_mutex_unlock(&s_ListLock);
    Console(2, "   Found %s -- removing\n", entry->name);
    if (entry->altStack != nullptr)
    {
        // Switched off before the unmapping, or a signal in between would run on memory that is
        // gone. The earlier stack comes back only if there was one, which SS_DISABLE denies.
        UseAltStack(nullptr, nullptr);
        if (!(entry->previousAltStack.ss_flags & SS_DISABLE))
        {
            sigaltstack(&entry->previousAltStack, nullptr);
        }
        munmap(entry->altStack, c_AltStackBytes);
    }
    FreeEntry(entry);
    return 0;
}

void eCrash_PassCartLibVersions(const QString& jeppesenLibVersion, const QString& navionicsLibVersion)
{
    m_JeppesenLibVersion = jeppesenLibVersion;
    m_NavionicsLibVersion = navionicsLibVersion;
    // Cut at 255 bytes of UTF-8. An empty version leaves its line out of the report, through
    // PrintIfSet.
    snprintf(s_JeppesenLib, sizeof(s_JeppesenLib), "%s", jeppesenLibVersion.toUtf8().constData());
    snprintf(s_NavionicsLib, sizeof(s_NavionicsLib), "%s", navionicsLibVersion.toUtf8().constData());
}

// The context goes unused, as backtrace() walks from its own caller. At most maxFrames addresses
// come back, so the slack entries of the array are not touched.
int Platform_Backtrace(void** frames, int maxFrames, int* count, void*)
{
    *count = backtrace(frames, maxFrames);
    return 0;
}

// The callback for s_Unwinder. Addresses beyond the frame limit are dropped, and so is a call
// outside step 3, when s_Unwinding is null.
void* StoreUnwind(void* address)
{
    ThreadEntry* entry = s_Unwinding;
    if (entry != nullptr && entry->frameCount < FrameLimit())
    {
        entry->frames[entry->frameCount++] = address;
    }
    return address;
}

// Has an effect only before eCrash_Init, where PrepareForCrash loads the library. Only the pointer
// is kept, so the string must live until then.
void eCrash_SetUnwinderLibraryForTests(const char* library)
{
    s_UnwinderLibrary = library;
}
