/*
 * Gives sounder code its operating-system services behind the IOSSFactory interface. The Create
 * methods for files, pipes, sockets and notifiers return a new object that the caller owns, while
 * directory, copy, link and removal calls check for null and then go to a system call or to
 * FileTreeOperations. Events, acknowledgements and the event spell each go through a CEventCodes
 * built for that one call from the current task name and status interface, so a change to either
 * takes effect from the next report.
 */
#include "OSSLinuxFactory.h"

#include "EventCodes.h"
#include "FileFaults.h"
#include "FileTreeOperations.h"
#include "LockHoldReport.h"
#include "OSSLinuxFile.h"
#include "OSSLinuxNetwork.h"
#include "OSSLinuxNotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// CreateThread casts the id to unsigned long and JoinThread and DetachThread cast it back; a wider
// pthread_t would lose bits on the way.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "thread ids are passed as unsigned long");

COSSLinuxFactory::COSSLinuxFactory()
    : m_TaskName("NoName"),
      m_ErrorStatus(nullptr),
      m_EventSpell(new CEventSpell(*this, [this](int Code) {
          // Runs at each spell condition, not at construction, so it sees names and interfaces set
          // later. It holds this, so the factory must outlive the spell; m_EventSpell is declared
          // last and is therefore destroyed before the members used here.
          CEventCodes reporter(m_TaskName, this, m_ErrorStatus);
          reporter.ApplyCondition(Code);
      }))
{
    // The process's first factory says its long holds of a record's lock.
    CLockHoldReport::Attach(this);
}

COSSLinuxFactory::~COSSLinuxFactory()
{
    CLockHoldReport::Detach(this);
}

void COSSLinuxFactory::SetTaskName(const std::string& TaskName)
{
    m_TaskName = TaskName;
}

const std::string& COSSLinuxFactory::GetTaskName()
{
    return m_TaskName;
}

void COSSLinuxFactory::SetDBErrorStatusMessageInterface(IDatabaseErrorStatusMessage* ErrorStatus)
{
    // Borrowed: the destructor does not delete it, so it must stay valid until it is replaced or
    // the factory is gone.
    m_ErrorStatus = ErrorStatus;
}

IOSSFile* COSSLinuxFactory::CreatePipe(const char* Path, int Flags)
{
    return new COSSLinuxFile(Path, Flags, 0);
}

IOSSFile* COSSLinuxFactory::CreateFile(const char* Path, int Flags, int Mode)
{
    // A failed open still returns an object; the failure is in its GetErrorCode.
    return new COSSLinuxFile(Path, Flags, Mode);
}

IOSSNetwork* COSSLinuxFactory::CreateSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface)
{
    return new COSSLinuxNetwork(Domain, Type, Protocol, Interface);
}

IOSSNotify* COSSLinuxFactory::CreateNotify()
{
    return new COSSLinuxNotify();
}

const char* COSSLinuxFactory::GetEnv(const char* Name)
{
    return Name != nullptr ? std::getenv(Name) : nullptr;
}

KoraEventCode_T COSSLinuxFactory::SetEnv(const char* Name, const char* Value, bool Overwrite)
{
    if (Name == nullptr || Value == nullptr)
    {
        return EINVAL;
    }
    // With Overwrite false and the name already set, setenv keeps the old value and still gives
    // SUCCESS.
    return ::setenv(Name, Value, Overwrite ? 1 : 0) == 0 ? SUCCESS : errno;
}

KoraEventCode_T COSSLinuxFactory::Makedir(const char* Name, mode_t Mode)
{
    if (Name == nullptr)
    {
        return EINVAL;
    }
    // The umask cuts Mode: 0777 under umask 022 makes 0755. An existing path gives EEXIST.
    return ::mkdir(Name, Mode) == 0 ? SUCCESS : errno;
}

KoraEventCode_T COSSLinuxFactory::RemoveDirs(const char* Name, bool Recursive)
{
    if (Name == nullptr)
    {
        return EINVAL;
    }
    if (Recursive)
    {
        return FileTreeOperations::RemoveTree(Name);
    }
    return ::rmdir(Name) == 0 ? SUCCESS : errno;
}

KoraEventCode_T COSSLinuxFactory::CopyDirs(const char* From, const char* To)
{
    if (From == nullptr || To == nullptr)
    {
        return EINVAL;
    }
    return FileTreeOperations::CopyDirectoryContents(From, To);
}

KoraEventCode_T COSSLinuxFactory::CreateFullPath(const char* FullPath)
{
    if (FullPath == nullptr)
    {
        return EINVAL;
    }
    return FileTreeOperations::MakePath(FullPath, 0777);
}

KoraEventCode_T COSSLinuxFactory::CopyFile(const char* From, const char* To, BackGroundCopy_T Foreground)
{
    if (From == nullptr || To == nullptr)
    {
        return EINVAL;
    }
    if (Foreground == 0)
    {
        // SUCCESS here cannot cover the copy's own outcome, since the copy is still running.
        return FileTreeOperations::StartBackgroundCopy(From, To);
    }
    return FileTreeOperations::CopyOneFile(From, To);
}

KoraEventCode_T COSSLinuxFactory::MoveFile(const char* From, const char* To)
{
    if (From == nullptr || To == nullptr)
    {
        return EINVAL;
    }
    return FileTreeOperations::MoveEntry(From, To);
}

bool COSSLinuxFactory::CheckForFile(const char* FullPath, const char* FileName)
{
    if (FullPath == nullptr || FileName == nullptr || FileName[0] == '/')
    {
        return false;
    }
    // The listing is searched for an exact name, so a FileName such as "a/b" finds nothing: no
    // entry holds a slash.
    DIR* dir = ::opendir(FullPath);
    if (dir == nullptr)
    {
        return false;
    }
    bool found = false;
    while (struct dirent* entry = ::readdir(dir))
    {
        if (std::strcmp(entry->d_name, FileName) != 0)
        {
            continue;
        }
        // Only regular files count: not directories, not symbolic links.
        // File systems that give no type in the listing are asked directly.
        unsigned char type = entry->d_type;
        struct stat info;
        // Asked relative to the open directory. If the call fails, the type stays DT_UNKNOWN and
        // the answer is false.
        if (type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            type = S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        found = type == DT_REG;
        // A name occurs once in a directory, so the first match settles it.
        break;
    }
    ::closedir(dir);
    return found;
}

bool COSSLinuxFactory::CheckForDir(const char* FullPath)
{
    if (FullPath == nullptr)
    {
        return false;
    }
    // Opening needs read permission, so an unreadable directory also gives false; a link to a
    // directory gives true.
    DIR* dir = ::opendir(FullPath);
    if (dir == nullptr)
    {
        // Saved first, because later library calls may change errno.
        const int error = errno;
        std::printf("COSSLinuxFactory::CheckForDir: %s::%s ", FullPath, std::strerror(error));
        std::fflush(stdout);
        return false;
    }
    ::closedir(dir);
    return true;
}

KoraEventCode_T COSSLinuxFactory::CreateSoftLink(const char* Target, const char* Link)
{
    if (Target == nullptr || Link == nullptr)
    {
        return EINVAL;
    }
    return FileTreeOperations::MakeSymbolicLink(Target, Link);
}

KoraEventCode_T COSSLinuxFactory::RemoveFiles(const char* Path, const char* Name)
{
    // Keeps the pattern to entries directly in Path. The ".." test looks anywhere in the name, so
    // "log..old" is refused too.
    if (Path == nullptr || Name == nullptr || Name[0] == '\0' || std::strchr(Name, '/') != nullptr ||
        std::strstr(Name, "..") != nullptr || std::strcmp(Name, ".") == 0)
    {
        return EINVAL;
    }
    return FileTreeOperations::RemoveMatching(Path, Name);
}

KoraEventCode_T COSSLinuxFactory::Sync()
{
    // Through the file layer's seam, which then knows what it made durable.
    FileFaults::SyncAll();
    return SUCCESS;
}

KoraEventCode_T COSSLinuxFactory::SendEvent(int Level, int Code, const char* Function, const char* Reason)
{
    CEventCodes reporter(m_TaskName, this, m_ErrorStatus);
    return reporter.SendEvent(Level, Code, Function, Reason);
}

KoraEventCode_T COSSLinuxFactory::CreateThread(unsigned long* ThreadId, const pthread_attr_t* Attributes,
                                               void* (*StartRoutine)(void*), void* Argument)
{
    if (ThreadId == nullptr || StartRoutine == nullptr)
    {
        return THREAD_CREATION_FAILED;
    }
    pthread_t thread;
    // The new thread may run before *ThreadId is written below, so the start routine must not rely
    // on it.
    if (::pthread_create(&thread, Attributes, StartRoutine, Argument) != 0)
    {
        return THREAD_CREATION_FAILED;
    }
    *ThreadId = static_cast<unsigned long>(thread);
    return SUCCESS;
}

KoraEventCode_T COSSLinuxFactory::JoinThread(unsigned long ThreadId, void** Result)
{
    // Joining ends the id's use: a thread is joined or detached, once.
    return ::pthread_join(static_cast<pthread_t>(ThreadId), Result) == 0 ? SUCCESS : THREAD_CREATION_FAILED;
}

KoraEventCode_T COSSLinuxFactory::DetachThread(unsigned long ThreadId)
{
    return ::pthread_detach(static_cast<pthread_t>(ThreadId)) == 0 ? SUCCESS : THREAD_CREATION_FAILED;
}

KoraEventCode_T COSSLinuxFactory::InitThreadAttributes(pthread_attr_t* Attributes)
{
    if (Attributes == nullptr)
    {
        return THREAD_CREATION_FAILED;
    }
    return ::pthread_attr_init(Attributes) == 0 ? SUCCESS : THREAD_CREATION_FAILED;
}

KoraEventCode_T COSSLinuxFactory::SendAckToErrorHandler(const char* Text)
{
    CEventCodes reporter(m_TaskName, this, m_ErrorStatus);
    return reporter.SendAckToErrorHandler(Text);
}

// Zero stands for an empty file, a null path or a failed stat; only the failed stat sends an
// event. A 3 GiB file, 3221225472 bytes, gives 2147483647.
int COSSLinuxFactory::GetFileSize(const char* Path)
{
    if (Path == nullptr)
    {
        return 0;
    }
    struct stat st;
    if (::stat(Path, &st) != 0)
    {
        SendEvent(EVENT_LEVEL_INFORMATION, errno, "COSSLinuxFactory::GetFileSize", Path);
        return 0;
    }
    // Sizes past the int range are reported as INT_MAX.
    return st.st_size > static_cast<off_t>(INT_MAX) ? INT_MAX : static_cast<int>(st.st_size);
}

CEventSpell* COSSLinuxFactory::GetEventSpell()
{
    // The factory keeps ownership; the pointer ends with it.
    return m_EventSpell.get();
}

void COSSLinuxFactory::WaitForBackgroundCopies()
{
    FileTreeOperations::WaitForBackgroundCopies();
}
