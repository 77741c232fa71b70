#include "ELADebug.h"

#include "BrimworkFile.h"
#include "DebugLogConfig.h"
#include "PlatformPaths.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace
{

const char c_DebugLevelFile[] = "/Data/DebugLevel.conf";   // under /tessaline
const char c_NetLoggingFile[] = "/Data/NetLogging.conf";   // under /tessaline
const size_t c_ProgramNameMax = 31;
const size_t c_LocalMessageMax = 255;
const size_t c_NetworkTextMax = 1023;
const size_t c_ConfigFileMax = 64 * 1024;  // far more than ten rule lines
const long c_LevelFilePeriodSeconds = 10;  // re-read once more than this has passed
const int c_MaxSyslogPriority = LOG_DEBUG; // levels 8 and 9 are logged as 7

const char* LevelName(unsigned Level)
{
    static const char* const c_Names[] = {"FATAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG", "DETAIL", "TRACE"};
    return Level >= ELA_FATAL && Level <= ELA_TRACE ? c_Names[Level - ELA_FATAL] : "????";
}

int SyslogPriority(unsigned Level)
{
    return Level >= ELA_DETAIL && Level <= ELA_TRACE ? c_MaxSyslogPriority : static_cast<int>(Level);
}

const char* Leaf(const char* Path)
{
    const char* slash = std::strrchr(Path, '/');
    return slash == nullptr ? Path : slash + 1;
}

// The leaf of /proc/self/exe's target, cut to 31 characters; empty when the
// link cannot be read. Read once.
const char* ProgramName()
{
    static char name[c_ProgramNameMax + 1];
    static std::once_flag once;
    std::call_once(once, [] {
        char target[4096];
        const std::string link = CPlatformPaths::Path(CPlatformPaths::ROOT_PROC, "/self/exe");
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length > 0)
        {
            target[length] = '\0';
            std::snprintf(name, sizeof(name), "%s", Leaf(target));
        }
    });
    return name;
}

// At most c_ConfigFileMax bytes of Path; false when it cannot be opened or
// is not a regular file. Read under the log lock, so a FIFO or device there
// must neither block nor be read: such a file (or a link) is refused and
// counts as absent, with one line on standard error the first time
// (Reported), since the log cannot log about itself.
bool ReadConfigFile(const std::string& Path, std::string* Text, std::atomic<bool>* Reported)
{
    const FileIO::Opened_T file = FileIO::Open(Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (file.m_Refusal != FileIO::NOT_REFUSED && !Reported->exchange(true))
    {
        std::fprintf(stderr, "%s\n",
                     BrimworkFile::RefusalLine("Logging file", Path, file.m_Refusal, FileIO::KIND_REGULAR).c_str());
    }
    if (!file.Opened())
    {
        return false;
    }
    Text->clear();
    char chunk[4096];
    int error = 0;
    size_t got = 0;
    while (Text->size() < c_ConfigFileMax &&
           (got = RetryIO::Read(file.m_Fd.Get(), chunk, sizeof(chunk), RetryIO::AT_POSITION, error)) > 0)
    {
        Text->append(chunk, got);
    }
    if (Text->size() > c_ConfigFileMax)
    {
        Text->resize(c_ConfigFileMax);
    }
    return true;
}

// ---- network copy: set up once, then lock-free ----

struct NetLogging
{
    bool m_bEnabled = false;
    unsigned m_MaxLevel = 0;
    struct sockaddr_in m_Destination;
    std::string m_Problem;   // why a complete file was refused
};
NetLogging s_Net;
std::once_flag s_NetOnce;
std::atomic<bool> s_NetProblemReported(false);
std::atomic<int> s_NetSocket(-1);

void ReadNetLogging()
{
    std::string text;
    static std::atomic<bool> s_Reported(false);
    if (!ReadConfigFile(CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, c_NetLoggingFile), &text, &s_Reported))
    {
        return;
    }
    const NetLoggingFile_T file = ParseNetLoggingFile(text.data(), text.size());
    if (!file.m_bComplete)
    {
        return;
    }
    if (!NetLoggingDestination(file, &s_Net.m_Destination, &s_Net.m_Problem))
    {
        s_Net.m_Problem += std::string(": \"") + file.m_Address + "\" " + std::to_string(file.m_Port);
        return;
    }
    s_Net.m_MaxLevel = static_cast<unsigned>(file.m_MaxLevel);
    s_Net.m_bEnabled = true;
}

// The socket, made on first use; -1 when it cannot be made now (tried again
// at the next call).
int NetSocket()
{
    int fd = s_NetSocket.load(std::memory_order_acquire);
    if (fd >= 0)
    {
        return fd;
    }
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return -1;
    }
    int expected = -1;
    if (!s_NetSocket.compare_exchange_strong(expected, fd, std::memory_order_acq_rel))
    {
        close(fd); // another thread made one first
        return expected;
    }
    return fd;
}

void SendNetworkCopy(unsigned Level, const char* File, int Line, const char* Function, const char* Format,
                     va_list Arguments)
{
    const int fd = NetSocket();
    if (fd < 0)
    {
        return;
    }
    char message[c_NetworkTextMax + 1];
    std::vsnprintf(message, sizeof(message), Format, Arguments);
    char datagram[c_NetworkTextMax + 1];
    const int length = std::snprintf(datagram, sizeof(datagram), "[%s] [%s] %s:%d (%s): %s", ProgramName(),
                                     LevelName(Level), Leaf(File), Line, Function, message);
    if (length < 0)
    {
        return;
    }
    const size_t bytes = std::strlen(datagram) + 1; // with its terminating zero
    sendto(fd, datagram, bytes, 0, reinterpret_cast<const struct sockaddr*>(&s_Net.m_Destination),
           sizeof(s_Net.m_Destination));
}

// ---- local outputs: under one plain mutex ----

pthread_mutex_t s_Lock = PTHREAD_MUTEX_INITIALIZER;
LogRule_t s_Rules[LOG_RULE_COUNT];
std::atomic<unsigned> s_GlobalLevel(0);
bool s_LevelFileRead = false;       // the file is read at the first call
std::atomic<bool> s_LevelFileSeen(false); // read at least once: the early filter may trust the global level
long s_LevelFileReadSeconds = 0;    // monotonic seconds of the last reading
long s_FirstStderrSeconds = 0;      // monotonic seconds of the first stderr line
std::atomic<ELASystemLogWriter_t> s_SystemLogWriter(nullptr);

// Lock held.
void RereadLevelFile()
{
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long seconds = static_cast<long>(now.tv_sec);
    if (s_LevelFileRead && std::labs(seconds - s_LevelFileReadSeconds) <= c_LevelFilePeriodSeconds)
    {
        return;
    }
    s_LevelFileRead = true;
    s_LevelFileSeen.store(true, std::memory_order_release);
    s_LevelFileReadSeconds = seconds;
    std::string text;
    static std::atomic<bool> s_Reported(false);
    if (!ReadConfigFile(CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, c_DebugLevelFile), &text, &s_Reported))
    {
        SetDefaultLogRules(s_Rules);
        return;
    }
    const DebugLevelFile_T file = ParseDebugLevelFile(text.data(), text.size());
    std::memset(s_Rules, 0, sizeof(s_Rules));
    std::memcpy(s_Rules, file.m_Rules, sizeof(LogRule_t) * file.m_RuleCount);
    s_GlobalLevel.store(file.m_bHasGlobal ? file.m_Global : 0);
}

// Lock held. While no global level is set, the highest level of a rule that
// governs the system log stands in for it.
unsigned EffectiveGlobalLevel()
{
    unsigned global = s_GlobalLevel.load();
    if (global == 0)
    {
        for (const LogRule_t& rule : s_Rules)
        {
            if (rule.m_bToSyslog && rule.m_Level > global)
            {
                global = rule.m_Level;
            }
        }
        s_GlobalLevel.store(global);
    }
    return global;
}

void ApplyRule(const LogRule_t& Rule, unsigned Level, const char* FileLeaf, const char* Function, bool* ToSyslog,
               bool* ToStderr)
{
    if (!LogPatternMatches(Rule.m_Program, ProgramName()) || !LogPatternMatches(Rule.m_File, FileLeaf) ||
        !LogPatternMatches(Rule.m_Function, Function))
    {
        return;
    }
    if (Rule.m_bToSyslog)
    {
        *ToSyslog = Level <= Rule.m_Level;
    }
    if (Rule.m_bToStderr)
    {
        *ToStderr = Level <= Rule.m_Level;
    }
}

void WriteSystemLog(int Priority, const char* Line)
{
    const ELASystemLogWriter_t writer = s_SystemLogWriter.load();
    if (writer != nullptr)
    {
        writer(Priority, ProgramName(), Line);
        return;
    }
    openlog(ProgramName(), LOG_PID, LOG_USER);
    syslog(Priority, "%s", Line);
    closelog();
}

// Lock held.
void WriteStderr(unsigned Level, const char* FileLeaf, int Line, const char* Function, const char* Message)
{
    struct timespec now = {0, 0};
    const bool clockRead = clock_gettime(CLOCK_MONOTONIC, &now) == 0;
    const long seconds = static_cast<long>(now.tv_sec);
    const unsigned micros = static_cast<unsigned>(now.tv_nsec / 1000);
    bool elapsedForm = false;
    if (clockRead)
    {
        if (s_FirstStderrSeconds == 0)
        {
            s_FirstStderrSeconds = seconds;
        }
        else
        {
            elapsedForm = seconds != s_FirstStderrSeconds && micros != 0;
        }
    }
    const int pid = static_cast<int>(getpid());
    const int tid = static_cast<int>(gettid());
    if (elapsedForm)
    {
        std::fprintf(stderr, "%u.%06u: %s [%d:%d]: [%s] %s:%d (%s): %s\n",
                     static_cast<unsigned>(seconds - s_FirstStderrSeconds), micros, ProgramName(), pid, tid,
                     LevelName(Level), FileLeaf, Line, Function, Message);
    }
    else
    {
        std::fprintf(stderr, "%s [%d:%d]: [%s] %s:%d (%s): %s\n", ProgramName(), pid, tid, LevelName(Level),
                     FileLeaf, Line, Function, Message);
    }
    std::fflush(stderr);
}

// The mutex could not be taken or given back: say so on both outputs.
void ReportLockFailure(const char* What, unsigned Level, const char* FileLeaf, int Line, const char* Function)
{
    char line[512];
    std::snprintf(line, sizeof(line), "[%s] %s:%d (%s): %s %s", LevelName(Level), FileLeaf, Line, Function, What,
                  "ELADebugEx");
    WriteSystemLog(SyslogPriority(Level), line);
    std::fprintf(stderr, "%s [%d]: [%s] %s:%d (%s): %s %s\n", ProgramName(), static_cast<int>(getpid()),
                 LevelName(Level), FileLeaf, Line, Function, What, "ELADebugEx");
    std::fflush(stderr);
}

void WriteLocal(unsigned Level, const char* FileLeaf, int Line, const char* Function, const char* Format,
                va_list Arguments)
{
    RereadLevelFile();
    if (Level > EffectiveGlobalLevel())
    {
        return;
    }
    bool toSyslog = true;
    bool toStderr = true;
    for (const LogRule_t& rule : s_Rules)
    {
        ApplyRule(rule, Level, FileLeaf, Function, &toSyslog, &toStderr);
    }
    for (const LogRule_t& rule : c_BuiltInLogRules)
    {
        ApplyRule(rule, Level, FileLeaf, Function, &toSyslog, &toStderr);
    }
    if (!toSyslog && !toStderr)
    {
        return;
    }
    char message[c_LocalMessageMax + 1];
    std::vsnprintf(message, sizeof(message), Format, Arguments);
    if (toSyslog)
    {
        char line[c_LocalMessageMax + 512];
        std::snprintf(line, sizeof(line), "[%s] %s:%d (%s): %s", LevelName(Level), FileLeaf, Line, Function,
                      message);
        WriteSystemLog(SyslogPriority(Level), line);
    }
    if (toStderr)
    {
        WriteStderr(Level, FileLeaf, Line, Function, message);
    }
}

}

extern "C" int ELADebugEx(unsigned Level, const char* File, int Line, const char* Function, const char* Format, ...)
{
    File = File != nullptr ? File : "";
    Function = Function != nullptr ? Function : "";
    Format = Format != nullptr ? Format : "";

    std::call_once(s_NetOnce, ReadNetLogging);
    if (!s_Net.m_Problem.empty() && !s_NetProblemReported.exchange(true))
    {
        ELADebugEx(ELA_ERROR, __FILE__, __LINE__, "ELADebugEx", "Network logging disabled, %s",
                   s_Net.m_Problem.c_str());
    }
    va_list arguments;
    va_start(arguments, Format);
    if (s_Net.m_bEnabled && Level <= s_Net.m_MaxLevel)
    {
        va_list copy;
        va_copy(copy, arguments);
        SendNetworkCopy(Level, File, Line, Function, Format, copy);
        va_end(copy);
    }

    // Detailed tracing that the global level rejects costs no lock (once the
    // level file has been read, so the first call always reads it).
    if (Level >= ELA_DETAIL && s_LevelFileSeen.load(std::memory_order_acquire) &&
        Level > s_GlobalLevel.load(std::memory_order_relaxed))
    {
        va_end(arguments);
        return 1;
    }

    const char* fileLeaf = Leaf(File);
    if (pthread_mutex_lock(&s_Lock) != 0)
    {
        va_end(arguments);
        ReportLockFailure("Failed to lock mutex in", Level, fileLeaf, Line, Function);
        return 0;
    }
    WriteLocal(Level, fileLeaf, Line, Function, Format, arguments);
    va_end(arguments);
    if (pthread_mutex_unlock(&s_Lock) != 0)
    {
        ReportLockFailure("Failed to unlock mutex in", Level, fileLeaf, Line, Function);
        return 0;
    }
    return 1;
}

void ELADebugSetSystemLogWriterForTests(ELASystemLogWriter_t Writer)
{
    s_SystemLogWriter.store(Writer);
}

void ELADebugExpireLevelFileForTests()
{
    pthread_mutex_lock(&s_Lock);
    s_LevelFileRead = false;
    pthread_mutex_unlock(&s_Lock);
}
