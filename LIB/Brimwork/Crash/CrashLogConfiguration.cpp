#include "CrashLogConfiguration.h"

#include "ELADebug.h"
#include "FileReplace.h"
#include "PlatformPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

// Below the unit's data root: present, a crash ends with a core file.
const char c_DumpMarker[] = "/USBDisk/DoDump.txt";
const int c_HandlerDebugLevel = 5;
const int c_FrameLimit = 50;
const int c_BacktraceWaitMs = 20000;
const int c_CaughtSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGBUS, SIGSYS, SIGABRT};
const unsigned c_NumberDigits = 4;
// Names held by other entries passed over before no name is given.
const unsigned c_HeldNamesSkipped = 100;

// The number of a name "<prefix>_<digits>.<extension>", or -1 for any other
// name. Four digits, or more without a leading zero (numbers past 9999).
long long LogNumber(const std::string& Name, const std::string& Prefix, const std::string& Extension)
{
    const size_t head = Prefix.size() + 1;
    const size_t tail = Extension.size() + 1;
    if (Name.size() < head + c_NumberDigits + tail || Name.compare(0, Prefix.size(), Prefix) != 0 ||
        Name[Prefix.size()] != '_' || Name.compare(Name.size() - tail, tail, "." + Extension) != 0)
    {
        return -1;
    }
    const std::string digits = Name.substr(head, Name.size() - head - tail);
    if (digits.size() > 18 || (digits.size() > c_NumberDigits && digits[0] == '0') ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
        return -1;
    }
    return std::stoll(digits);
}

// Deletes Name in Directory when it is still a regular file, and still empty
// when Empty (an entry put there meanwhile that is a link or a directory, or
// a report that arrived, stays).
void DeleteLog(const char* Directory, const std::string& Name, bool Empty)
{
    const int dirFd = open(Directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
    {
        return;
    }
    struct stat status;
    if (fstatat(dirFd, Name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
        (!Empty || status.st_size == 0) && unlinkat(dirFd, Name.c_str(), 0) != 0)
    {
        ELADebugEx(ELA_ERROR, __FILE__, __LINE__, "GetNextFilename", "Cannot delete %s/%s: %s", Directory,
                   Name.c_str(), std::strerror(errno));
    }
    close(dirFd);
}

// The logs of Directory, by number: the regular files whose names match and
// that hold something. An empty one holds no report (a crash on a full disk
// left it, before reports were put in place whole) and is deleted, so that
// it never counts as a log and never pushes out one that holds a report.
// A report's temporary that a power cut left (a crash of this program
// whose report was not yet in place) is removed; one that a process
// crashing right now still writes stays. False when the directory cannot
// be listed.
bool CollectLogs(const char* Directory, const std::string& Prefix, const std::string& Extension,
                 std::vector<std::pair<long long, std::string>>& Logs)
{
    DIR* dir = opendir(Directory);
    if (dir == nullptr)
    {
        return false;
    }
    const int dirFd = dirfd(dir);
    std::vector<std::string> empty;
    std::vector<std::string> temporaries;
    while (const struct dirent* entry = readdir(dir))
    {
        if (LogNumber(FileIO::TemporaryOf(entry->d_name), Prefix, Extension) >= 0)
        {
            temporaries.push_back(std::string(Directory) + "/" + FileIO::TemporaryOf(entry->d_name));
        }
        const long long number = LogNumber(entry->d_name, Prefix, Extension);
        struct stat status;
        if (number < 0 || fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
        {
            continue;
        }
        if (status.st_size == 0)
        {
            empty.push_back(entry->d_name);
        }
        else
        {
            Logs.emplace_back(number, entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : empty)
    {
        DeleteLog(Directory, name, true);
    }
    for (const std::string& log : temporaries)
    {
        FileIO::RemoveTemporaries(log, FileIO::TEMPORARIES_OF_THE_FILE);
    }
    std::sort(Logs.begin(), Logs.end());
    return true;
}

}

CCrashLogConfiguration::CCrashLogConfiguration() : m_Parameters() {}

CCrashLogConfiguration::~CCrashLogConfiguration() {}

bool CCrashLogConfiguration::GetNextFilename(const char* directory, const char* prefix, const char* extension,
                                             unsigned maxFiles, std::string& name)
{
    if (maxFiles == 0)
    {
        return false;
    }
    std::vector<std::pair<long long, std::string>> logs;
    if (!CollectLogs(directory, prefix, extension, logs))
    {
        ELADebugEx(ELA_ERROR, __FILE__, __LINE__, "GetNextFilename", "Cannot list crash log directory %s: %s",
                   directory, std::strerror(errno));
        return false;
    }
    size_t first = 0;
    for (; logs.size() - first >= maxFiles; ++first)
    {
        DeleteLog(directory, logs[first].second, false);
    }
    // Numbered after what is left: with room for one file only, every log
    // is gone and numbering starts again.
    long long next = first < logs.size() ? logs.back().first + 1 : 0;
    // A name held by a link, FIFO, directory or device, or by a file with
    // other hard links, is never the report's (the handler would refuse it):
    // the next free name is taken.
    for (unsigned attempt = 0; attempt < c_HeldNamesSkipped; ++attempt, ++next)
    {
        char number[32];
        std::snprintf(number, sizeof(number), "%04lld", next);
        const std::string candidate = std::string(directory) + "/" + prefix + "_" + number + "." + extension;
        struct stat status;
        if (lstat(candidate.c_str(), &status) != 0 || (S_ISREG(status.st_mode) && status.st_nlink == 1))
        {
            name += candidate;
            return true;
        }
    }
    ELADebugEx(ELA_ERROR, __FILE__, __LINE__, "GetNextFilename",
               "No free crash log name in %s: the names are held by entries that are not regular files of one "
               "name", directory);
    return false;
}

void CCrashLogConfiguration::Init(const char* logDirectory, const char* filePrefix, const char* applicationName,
                                  const char* softwareVersion, const char* buildNumber, unsigned maxLogFiles,
                                  unsigned maxScreenDumps, void (*extraInfo)(int (*print)(const char* format, ...)))
{
    std::memset(&m_Parameters, 0, sizeof(m_Parameters));
    OSS_TaskRegisterEntryCallback(TaskEntryCallback);
    OSS_TaskRegisterExitCallback(TaskExitCallback);

    std::string logName;
    const bool haveLog = GetNextFilename(logDirectory, filePrefix, "log", maxLogFiles, logName) && !logName.empty();
    std::string dumpName;
    const bool haveDump =
        maxScreenDumps != 0 && GetNextFilename(logDirectory, filePrefix, "bmp", maxScreenDumps, dumpName) &&
        !dumpName.empty();
    std::string marker = CPlatformPaths::Path(CPlatformPaths::ROOT_TESSALINE, c_DumpMarker);

    m_Parameters.filename = haveLog ? &logName[0] : nullptr;
    m_Parameters.filep = haveLog ? nullptr : stderr;
    m_Parameters.fd = -1;
    m_Parameters.dumpMarkerPath = &marker[0];
    m_Parameters.screenDumpName = haveDump ? &dumpName[0] : nullptr;
    m_Parameters.debugLevel = c_HandlerDebugLevel;
    m_Parameters.dumpAllThreads = true;
    m_Parameters.maxStackDepth = c_FrameLimit;
    m_Parameters.threadWaitSignal = 0;
    m_Parameters.threadWaitTime = c_BacktraceWaitMs;
    m_Parameters.symbolTable = nullptr;
    m_Parameters.delayBeforeAbort = std::getenv("DELAY_BEFORE_ABORT") != nullptr;
    m_Parameters.applicationName = applicationName;
    std::string version = softwareVersion != nullptr ? softwareVersion : "";
    m_Parameters.softwareVersion = softwareVersion != nullptr ? &version[0] : nullptr;
    m_Parameters.buildNumber = buildNumber;
    size_t i = 0;
    for (const int signal : c_CaughtSignals)
    {
        m_Parameters.caughtSignals[i++] = signal;
    }
    m_Parameters.caughtSignals[i] = 0;
    m_Parameters.extraInfo = extraInfo;
    eCrash_Init(&m_Parameters);
}

void CCrashLogConfiguration::DeInit()
{
    OSS_TaskUnRegisterEntryCallback(TaskEntryCallback);
    OSS_TaskUnRegisterExitCallback(TaskExitCallback);
}

void CCrashLogConfiguration::TaskEntryCallback(TaskNode* task)
{
    eCrash_RegisterThread(task != nullptr ? task->m_pName : nullptr, 0);
}

void CCrashLogConfiguration::TaskExitCallback(TaskNode*)
{
    eCrash_UnregisterThread();
}
