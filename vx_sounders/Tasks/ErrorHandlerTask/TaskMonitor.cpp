#include "TaskMonitor.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "FileTreeOperations.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

extern char** environ;

namespace
{

const char* const PID_LOCATION = "PID_LOCATION";
const char* const FUNCTION_EXTRACT = "CTaskMonitor::ExtractTaskInfo";
const char* const FUNCTION_MONITOR_CHECK = "CTaskMonitor::CheckTasks";
// PID files are read read-only and non-blocking, with mode 0, as regular
// files only: an entry that became a FIFO or a link since the listing
// looked is never read or followed.
const int PID_FILE_OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY;
// A path in the PID directory, and a command with its argument, fit this.
const size_t PATH_LIMIT = 256;
const size_t COMMAND_LINE_LIMIT = 256;
// Too long a command line: the code the command runner has always given.
const KoraEventCode_T COMMAND_TOO_LONG = 7;
// What a shell gives for a command that cannot be run.
const KoraEventCode_T COMMAND_NOT_RUN = 127;
// A version word longer than this is no version.
const size_t VERSION_WORD_SIZE = 16;

bool IsDotEntry(const char* Name)
{
    return std::strcmp(Name, ".") == 0 || std::strcmp(Name, "..") == 0;
}

// What kept a question from a pipe that is there and read: full (its task
// behind with its commands), or locked by another sender past the wait
// that PipeSender gives a lock; null for a delivery or any other failure.
const char* UndeliveredBecause(KoraEventCode_T Sent)
{
    switch (Sent)
    {
    case EAGAIN:
        return "full";
    case FILE_ACCESS_DENIED:
        return "locked";
    default:
        return nullptr;
    }
}

}

CTaskMonitor::CTaskMonitor(IOSSFactory* Factory)
    : m_PidDirectory(Factory != nullptr ? Factory->GetEnv(PID_LOCATION) : nullptr),
      m_Factory(Factory),
      m_Directory(nullptr),
      m_Count(0),
      m_Entries(),
      m_FailedIndex(-1),
      m_RescanRequested(0)
{
    for (TaskInfo_T& entry : m_Entries)
    {
        ClearTaskInfo(&entry, false);
    }
}

CTaskMonitor::~CTaskMonitor()
{
    if (m_Directory != nullptr)
    {
        ::closedir(m_Directory);
    }
    m_Factory = nullptr;
    m_Count = 0;
}

void CTaskMonitor::ClearTaskInfo(TaskInfo_T* Entry, bool KeepVersion)
{
    std::memset(Entry->m_TaskName, 0, sizeof(Entry->m_TaskName));
    std::memset(Entry->m_PipeVariable, 0, sizeof(Entry->m_PipeVariable));
    Entry->m_Pid = 0;
    if (!KeepVersion)
    {
        Entry->m_VersionMajor = TaskInfo_T::VERSION_UNREADABLE;
        Entry->m_VersionMinor = TaskInfo_T::VERSION_UNREADABLE;
    }
    Entry->m_CheckResult = SUCCESS;
    Entry->m_AckPending = 0;
    Entry->m_QuestionUndelivered = 0;
}

void CTaskMonitor::ReopenDirectory()
{
    if (m_Directory != nullptr)
    {
        ::closedir(m_Directory);
        m_Directory = nullptr;
    }
    if (m_PidDirectory != nullptr)
    {
        m_Directory = ::opendir(m_PidDirectory);
    }
}

KoraEventCode_T CTaskMonitor::ScanTasks()
{
    m_Count = 0;
    m_FailedIndex = -1;
    for (TaskInfo_T& entry : m_Entries)
    {
        // The version bytes stay until the entry is read again.
        ClearTaskInfo(&entry, true);
    }
    ReopenDirectory();
    if (m_Directory == nullptr || m_Factory == nullptr)
    {
        return SUCCESS;  // nothing to supervise
    }
    while (const struct dirent* entry = ::readdir(m_Directory))
    {
        if (!FileTreeOperations::IsRegularEntry(m_Directory, entry))
        {
            continue;
        }
        const std::string path = std::string(m_PidDirectory) + "/" + entry->d_name;
        if (path.size() >= PATH_LIMIT)
        {
            continue;
        }
        std::unique_ptr<IOSSFile> file(m_Factory->CreateFile(path.c_str(), PID_FILE_OPEN_FLAGS, 0));
        if (!file || file->GetErrorCode() != 0)
        {
            continue;  // gone or being written: not supervised
        }
        const KoraEventCode_T result = ExtractTaskInfo(file.get());
        if (result != SUCCESS)
        {
            return result;
        }
    }
    return SUCCESS;
}

KoraEventCode_T CTaskMonitor::ReadWord(IOSSFile* File, char* Field, size_t FieldSize, const char* FailureText,
                                       KoraEventCode_T* Result)
{
    // One more character than the field holds shows a word that is too
    // long; it is then read to its end, so the next word is read whole, and
    // refused rather than cut.
    char word[TaskInfo_T::TEXT_SIZE + 1];
    static_assert(TaskInfo_T::TEXT_SIZE == 256, "the formats below read one character more than a field");
    std::memset(Field, 0, FieldSize);
    KoraEventCode_T code = SUCCESS;
    if (!File->ReadStream(word, " %256[^ \t\n\v\f\r]"))
    {
        code = File->GetErrorCode() != 0 ? File->GetErrorCode() : FAILED_TO_READ_FILE_CONTENTS;
    }
    else if (std::strlen(word) >= FieldSize)
    {
        code = ENAMETOOLONG;
        while (std::strlen(word) == TaskInfo_T::TEXT_SIZE && File->ReadStream(word, "%256[^ \t\n\v\f\r]"))
        {
        }
    }
    else
    {
        std::memcpy(Field, word, std::strlen(word) + 1);
    }
    if (code != SUCCESS && FailureText != nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, code, FUNCTION_EXTRACT, FailureText);
        *Result = code;
    }
    return code;
}

bool CTaskMonitor::ParseVersion(const char* Word, uint8_t* Major, uint8_t* Minor)
{
    *Major = TaskInfo_T::VERSION_UNREADABLE;
    *Minor = TaskInfo_T::VERSION_UNREADABLE;
    const char* point = Word != nullptr ? std::strchr(Word, '.') : nullptr;
    if (point == nullptr)
    {
        return false;
    }
    const std::string majorText(Word, static_cast<size_t>(point - Word));
    int32_t major = 0;
    int32_t minor = 0;
    if (majorText.empty() || !DecimalText::IsDigit(majorText[0]) || !DecimalText::IsDigit(point[1]) ||
        !DecimalText::ParseInt32(majorText.c_str(), major, 0, 255) || !DecimalText::ParseInt32(point + 1, minor, 0, 255))
    {
        return false;
    }
    *Major = static_cast<uint8_t>(major);
    *Minor = static_cast<uint8_t>(minor);
    return true;
}

KoraEventCode_T CTaskMonitor::ExtractTaskInfo(IOSSFile* File)
{
    if (m_Count >= MAX_TASKS)
    {
        return TOO_MANY_TASKS_TO_MONITOR;
    }
    if (File == nullptr || m_Factory == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    TaskInfo_T& entry = m_Entries[m_Count];
    KoraEventCode_T result = SUCCESS;
    ReadWord(File, entry.m_TaskName, sizeof(entry.m_TaskName), "Failed to read TaskName", &result);
    ReadWord(File, entry.m_PipeVariable, sizeof(entry.m_PipeVariable), "Failed to read TaskPipe", &result);
    int pid = 0;
    if (File->ReadStream(&pid))
    {
        entry.m_Pid = pid;
    }
    else
    {
        entry.m_Pid = 0;
        result = File->GetErrorCode() != 0 ? File->GetErrorCode() : FAILED_TO_READ_FILE_CONTENTS;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, FUNCTION_EXTRACT, "Failed to read TaskPid");
    }
    char version[VERSION_WORD_SIZE];
    KoraEventCode_T ignored = SUCCESS;
    if (ReadWord(File, version, sizeof(version), nullptr, &ignored) != SUCCESS)
    {
        version[0] = '\0';
    }
    ParseVersion(version, &entry.m_VersionMajor, &entry.m_VersionMinor);
    entry.m_CheckResult = SUCCESS;
    entry.m_AckPending = 0;
    entry.m_QuestionUndelivered = 0;

    const bool sameVersion = entry.m_VersionMajor == OWN_VERSION_MAJOR && entry.m_VersionMinor == OWN_VERSION_MINOR;
    const std::string report = std::string("Name: ") + entry.m_TaskName + " PID: " + std::to_string(entry.m_Pid) +
                               " V" + std::to_string(entry.m_VersionMajor) + "." +
                               std::to_string(entry.m_VersionMinor) +
                               (sameVersion ? " ok" : " VERSION MISMATCH FOUND!!!!");
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_EXTRACT, report.c_str());
    ++m_Count;
    return result;
}

KoraEventCode_T CTaskMonitor::Ask(TaskInfo_T* Entry)
{
    if (Entry->m_AckPending != 0)
    {
        return NO_RESPONSE_FROM_TASK;
    }
    const KoraEventCode_T sent = PipeSender::Send(m_Factory, Entry->m_PipeVariable, PIPE_WORD_ARE_YOU_ALIVE);
    const char* const busy = UndeliveredBecause(sent);
    if (busy == nullptr)
    {
        Entry->m_AckPending = 1;
        Entry->m_QuestionUndelivered = 0;
        return sent;
    }
    // A full pipe belongs to a task that is alive but behind with its
    // commands, a pipe locked past the sender's wait to another sender
    // that a loaded machine put aside: the question waits for the next
    // check. A pipe that took nothing over a whole period is as silent as
    // a task that does not answer.
    const std::string name(Entry->m_TaskName);
    if (Entry->m_QuestionUndelivered != 0)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, sent, FUNCTION_MONITOR_CHECK,
                             (name + " pipe still " + busy + ", Are You Alive? not delivered").c_str());
        return NO_RESPONSE_FROM_TASK;
    }
    Entry->m_QuestionUndelivered = 1;
    m_Factory->SendEvent(EVENT_LEVEL_WARNING, sent, FUNCTION_MONITOR_CHECK,
                         (name + " pipe " + busy + ", Are You Alive? asked again at the next check").c_str());
    return SUCCESS;
}

KoraEventCode_T CTaskMonitor::CheckTasks()
{
    if (m_RescanRequested != 0)
    {
        const KoraEventCode_T scanned = ScanTasks();
        if (scanned != SUCCESS)
        {
            return scanned;
        }
    }
    m_RescanRequested = 0;
    if (m_Count >= MAX_TASKS)
    {
        return TOO_MANY_TASKS_TO_MONITOR;
    }
    for (unsigned int index = 0; index < m_Count; ++index)
    {
        const KoraEventCode_T code = Ask(&m_Entries[index]);
        if (code != SUCCESS)
        {
            m_FailedIndex = static_cast<int>(index);
            m_Entries[index].m_CheckResult = code;
            return TASK_FAILURE_DETECTED;
        }
    }
    return SUCCESS;
}

KoraEventCode_T CTaskMonitor::AckReceived(const char* TaskName)
{
    const char* name = TaskName != nullptr ? TaskName : "";
    for (unsigned int index = 0; index < m_Count; ++index)
    {
        if (std::strncmp(m_Entries[index].m_TaskName, name, TaskInfo_T::TEXT_SIZE) == 0)
        {
            // Any answer shows the task alive, also one that comes while a
            // question waits for room in its pipe.
            m_Entries[index].m_AckPending = 0;
            m_Entries[index].m_QuestionUndelivered = 0;
            return SUCCESS;
        }
    }
    std::printf("CTaskMonitor::AckReceived(%s) not in my list!\n", name);
    std::fflush(stdout);
    return NO_TASK_MATCHES_ACK;
}

const TaskInfo_T* CTaskMonitor::GetFailedTask() const
{
    if (m_FailedIndex < 0 || static_cast<unsigned int>(m_FailedIndex) >= MAX_TASKS)
    {
        return nullptr;
    }
    return &m_Entries[m_FailedIndex];
}

IOSSFile* CTaskMonitor::OpenPidFile(const char* Name, int Flags)
{
    if (m_Factory == nullptr || m_PidDirectory == nullptr || Name == nullptr || std::strchr(Name, '/') != nullptr ||
        IsDotEntry(Name))
    {
        return nullptr;
    }
    const std::string path = std::string(m_PidDirectory) + "/" + Name;
    // PID files are outside input: regular files only, never through a
    // link, never waiting.
    return m_Factory->CreateFile(path.c_str(), Flags | O_NOFOLLOW | O_NONBLOCK | OSS_REGULAR_FILE_ONLY, 0);
}

const char* CTaskMonitor::FirstEntry()
{
    ReopenDirectory();
    return NextEntry();
}

const char* CTaskMonitor::NextEntry()
{
    if (m_Directory == nullptr)
    {
        return nullptr;
    }
    while (const struct dirent* entry = ::readdir(m_Directory))
    {
        if (!IsDotEntry(entry->d_name))
        {
            return entry->d_name;
        }
    }
    return nullptr;
}

KoraEventCode_T CTaskMonitor::AskTask(unsigned int Index)
{
    if (Index >= m_Count)
    {
        return EINVAL;
    }
    return Ask(&m_Entries[Index]);
}

void CTaskMonitor::ClearFailedTask()
{
    if (GetFailedTask() != nullptr)
    {
        ClearTaskInfo(&m_Entries[m_FailedIndex], false);
    }
    m_FailedIndex = -1;
}

void CTaskMonitor::ClearEntry(unsigned int Index)
{
    if (Index < MAX_TASKS)
    {
        ClearTaskInfo(&m_Entries[Index], false);
    }
}

void CTaskMonitor::ClearTable()
{
    m_Count = 0;
    m_FailedIndex = -1;
}

KoraEventCode_T CTaskMonitor::RemoveFailedTaskPidFile()
{
    const TaskInfo_T* failed = GetFailedTask();
    if (failed == nullptr || m_Factory == nullptr || m_PidDirectory == nullptr)
    {
        return EINVAL;
    }
    char name[32];
    std::snprintf(name, sizeof(name), "%d.txt", static_cast<int>(failed->m_Pid));
    return m_Factory->RemoveFiles(m_PidDirectory, name);
}

KoraEventCode_T CTaskMonitor::RunCommandWithFailedTask(const char* Command)
{
    const TaskInfo_T* failed = GetFailedTask();
    if (failed == nullptr || Command == nullptr || Command[0] == '\0')
    {
        return EINVAL;
    }
    if (std::strlen(Command) + 1 + std::strlen(failed->m_TaskName) >= COMMAND_LINE_LIMIT)
    {
        return COMMAND_TOO_LONG;
    }
    // The name goes to the program as one argument, never through a shell:
    // whatever a PID file holds cannot become a command.
    std::string program = Command;
    std::string name = failed->m_TaskName;
    char* argv[] = {&program[0], &name[0], nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    {
        return COMMAND_NOT_RUN;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return errno;
        }
    }
    if (WIFSIGNALED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}
