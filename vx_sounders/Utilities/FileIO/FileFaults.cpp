#include "FileFaults.h"

#include "KeptDescriptors.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace FileFaults
{

namespace
{

std::atomic<uint64_t> s_Calls(0);

// What is armed, one bit each; 0 outside tests. Every call reads it once
// (relaxed); only where it is not 0 does the call look further, at the
// armed state, under the mutex that guards it.
const unsigned ARMED_FAULT = 1u;  // a failure waits for its operation (or a short write's second write)
const unsigned ARMED_CUT = 2u;    // a power cut is armed (or steps are counted)
std::atomic<unsigned> s_Armed(0);

// The armed failure: set and taken under its mutex, which only an armed
// process ever locks.
struct Fault_T
{
    std::mutex m_Mutex;
    int m_Operation = OPERATION_COUNT;
    unsigned m_Remaining = 0;
    int m_Error = 0;
    bool m_ShortWrite = false;     // the armed write goes out in part
    bool m_FailNextWrite = false;  // a short write was given: the next one fails
    bool m_Fired = false;
};

// Never destroyed, as the cut's state.
Fault_T& FaultState()
{
    static Fault_T* state = new Fault_T;
    return *state;
}

// Whether anything is armed: one relaxed read.
unsigned Armed()
{
    return s_Armed.load(std::memory_order_relaxed);
}

void Count(unsigned Calls = 1)
{
    s_Calls.fetch_add(Calls, std::memory_order_relaxed);
}

int Failed(int Error)
{
    errno = Error;
    return Error;
}

// With the fault's mutex held: the failure is no longer waited for.
void Settle(Fault_T& Fault)
{
    if (Fault.m_Remaining == 0 && !Fault.m_FailNextWrite)
    {
        s_Armed.fetch_and(~ARMED_FAULT, std::memory_order_release);
    }
}

// 0 when Operation may go ahead, else the errno value it is to fail with
// (Armed: what Armed() gave).
// For a write of Size bytes (Short given) where the armed failure is a
// short write: *Short says that it goes out in part (more than one byte to
// write) and the next write then fails.
int Take(unsigned Armed, Operation_T Operation, size_t Size = 0, bool* Short = nullptr)
{
    if ((Armed & ARMED_FAULT) == 0)
    {
        return 0;
    }
    Fault_T& fault = FaultState();
    std::lock_guard<std::mutex> guard(fault.m_Mutex);
    if (Operation == WRITE && fault.m_FailNextWrite)
    {
        fault.m_FailNextWrite = false;
        Settle(fault);
        return fault.m_Error;
    }
    if (fault.m_Remaining == 0 || fault.m_Operation != Operation || --fault.m_Remaining != 0)
    {
        return 0;
    }
    fault.m_Fired = true;
    if (Short != nullptr && fault.m_ShortWrite && Size > 1)
    {
        fault.m_FailNextWrite = true;
        *Short = true;
    }
    fault.m_ShortWrite = false;
    Settle(fault);
    return fault.m_Error;
}

// No failure waits any more; whether one was given stays known.
void ClearFault()
{
    Fault_T& fault = FaultState();
    std::lock_guard<std::mutex> guard(fault.m_Mutex);
    fault.m_Remaining = 0;
    fault.m_ShortWrite = false;
    fault.m_FailNextWrite = false;
    Settle(fault);
}

// ---- the power cut ----

typedef std::pair<dev_t, ino_t> FileKey_T;

FileKey_T KeyOf(const struct stat& Info)
{
    return FileKey_T(Info.st_dev, Info.st_ino);
}

// A file changed since its last fsync: a descriptor of our own on it and
// its content as of then.
struct Unsynced_T
{
    int m_Fd;
    std::string m_Content;
};

// What a name held before a rename over it or an unlink of it.
struct Saved_T
{
    bool m_Present = false;
    mode_t m_Mode = 0;
    dev_t m_Device = 0;         // of a device node
    std::string m_Content;      // a regular file's durable content, a link's target
    struct timespec m_Modified = {0, UTIME_OMIT};  // a regular file's: the file put back keeps its time
};

enum NameChange_T
{
    CREATED,
    LINKED,
    RENAMED,
    UNLINKED
};

// A change of names not yet made durable by an fsync of its directories.
struct Journal_T
{
    NameChange_T m_Change;
    std::string m_Path;  // the name made, renamed to or removed
    std::string m_From;  // a rename's source
    FileKey_T m_File;    // the file given the name
    Saved_T m_Replaced;  // what the name held before
    std::vector<FileKey_T> m_Directories;
};

struct Cut_T
{
    std::mutex m_Mutex;
    unsigned m_At = 0;
    unsigned m_Steps = 0;
    std::map<FileKey_T, Unsynced_T> m_Unsynced;
    std::vector<Journal_T> m_Journal;
};

// Never destroyed: a cut may come while the process ends.
Cut_T& CutState()
{
    static Cut_T* state = new Cut_T;
    return *state;
}

bool ReadAll(int Fd, std::string& Content)
{
    Content.clear();
    char block[4096];
    for (off_t at = 0;;)
    {
        const ssize_t got = ::pread(Fd, block, sizeof(block), at);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got < 0)
        {
            return false;
        }
        if (got == 0)
        {
            return true;
        }
        Content.append(block, static_cast<size_t>(got));
        at += got;
    }
}

void WriteAll(int Fd, const std::string& Content)
{
    size_t done = 0;
    while (done < Content.size())
    {
        const ssize_t put = ::pwrite(Fd, Content.data() + done, Content.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
        {
            continue;
        }
        if (put <= 0)
        {
            return;
        }
        done += static_cast<size_t>(put);
    }
}

std::string DirectoryOf(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : Path.substr(0, slash);
}

FileKey_T DirectoryKey(const std::string& Path)
{
    struct stat info;
    return ::stat(DirectoryOf(Path).c_str(), &info) == 0 ? KeyOf(info) : FileKey_T(0, 0);
}

bool Names(const std::string& Path, const FileKey_T& File)
{
    struct stat info;
    return ::lstat(Path.c_str(), &info) == 0 && KeyOf(info) == File;
}

// Counts a step; at the armed one, cuts the power in its place. Called
// with the state's mutex held.
void Step(Cut_T& State);

// Keeps the content of the regular file Fd as it was at its last fsync,
// before its first change since.
void NoteContentChange(Cut_T& State, int Fd)
{
    struct stat info;
    if (State.m_At == 0 || ::fstat(Fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        State.m_Unsynced.count(KeyOf(info)) != 0)
    {
        return;
    }
    // A descriptor that can read and write it, whatever Fd was opened for.
    const std::string self = "/proc/self/fd/" + std::to_string(Fd);
    int own = ::open(self.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0)
    {
        own = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
    }
    Unsynced_T unsynced{own, std::string()};
    if (own >= 0)
    {
        ReadAll(own, unsynced.m_Content);
    }
    State.m_Unsynced[KeyOf(info)] = std::move(unsynced);
}

// What the name Path holds, to be put back should the change about to be
// made to it be lost.
Saved_T SaveName(Cut_T& State, const std::string& Path)
{
    Saved_T saved;
    struct stat info;
    if (State.m_At == 0 || ::lstat(Path.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
    {
        return saved;
    }
    saved.m_Present = true;
    saved.m_Mode = info.st_mode;
    saved.m_Device = info.st_rdev;
    saved.m_Modified = info.st_mtim;
    if (S_ISREG(info.st_mode))
    {
        const auto unsynced = State.m_Unsynced.find(KeyOf(info));
        if (unsynced != State.m_Unsynced.end())
        {
            saved.m_Content = unsynced->second.m_Content;
        }
        else
        {
            const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            saved.m_Present = fd >= 0 && ReadAll(fd, saved.m_Content);
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }
    else if (S_ISLNK(info.st_mode))
    {
        std::vector<char> target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(Path.c_str(), target.data(), target.size());
        saved.m_Present = length >= 0;
        if (saved.m_Present)
        {
            saved.m_Content.assign(target.data(), static_cast<size_t>(length));
        }
    }
    return saved;
}

void Restore(const std::string& Path, const Saved_T& Saved)
{
    struct stat info;
    if (!Saved.m_Present || ::lstat(Path.c_str(), &info) == 0)
    {
        return;
    }
    if (S_ISREG(Saved.m_Mode))
    {
        const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, Saved.m_Mode & 07777);
        if (fd >= 0)
        {
            WriteAll(fd, Saved.m_Content);
            ::fchmod(fd, Saved.m_Mode & 07777);
            const struct timespec times[2] = {{0, UTIME_OMIT}, Saved.m_Modified};
            ::futimens(fd, times);
            ::close(fd);
        }
    }
    else if (S_ISLNK(Saved.m_Mode))
    {
        if (::symlink(Saved.m_Content.c_str(), Path.c_str()) != 0)
        {
            // The name stays free: the cut ends the process either way.
        }
    }
    else if (::mknod(Path.c_str(), Saved.m_Mode, Saved.m_Device) != 0)
    {
        // As above.
    }
}

void Journal(Cut_T& State, NameChange_T Change, const std::string& Path, const std::string& From,
             const FileKey_T& File, Saved_T Replaced)
{
    if (State.m_At == 0)
    {
        return;
    }
    Journal_T entry{Change, Path, From, File, std::move(Replaced), {DirectoryKey(Path)}};
    if (Change == RENAMED && DirectoryKey(From) != entry.m_Directories[0])
    {
        entry.m_Directories.push_back(DirectoryKey(From));
    }
    State.m_Journal.push_back(std::move(entry));
}

void Forget(Cut_T& State)
{
    for (auto& unsynced : State.m_Unsynced)
    {
        if (unsynced.second.m_Fd >= 0)
        {
            ::close(unsynced.second.m_Fd);
        }
    }
    State.m_Unsynced.clear();
    State.m_Journal.clear();
}

[[noreturn]] void CutThePower(Cut_T& State)
{
    for (auto& unsynced : State.m_Unsynced)
    {
        const int fd = unsynced.second.m_Fd;
        if (fd >= 0 && ::ftruncate(fd, 0) == 0)
        {
            WriteAll(fd, unsynced.second.m_Content);
        }
    }
    for (auto entry = State.m_Journal.rbegin(); entry != State.m_Journal.rend(); ++entry)
    {
        switch (entry->m_Change)
        {
        case CREATED:
        case LINKED:
            if (Names(entry->m_Path, entry->m_File))
            {
                ::unlink(entry->m_Path.c_str());
            }
            break;
        case RENAMED:
            if (Names(entry->m_Path, entry->m_File) && ::rename(entry->m_Path.c_str(), entry->m_From.c_str()) == 0)
            {
                Restore(entry->m_Path, entry->m_Replaced);
            }
            break;
        case UNLINKED:
            Restore(entry->m_Path, entry->m_Replaced);
            break;
        }
    }
    ::_exit(POWER_CUT_EXIT_CODE);
}

void Step(Cut_T& State)
{
    ++State.m_Steps;
    if (State.m_At != 0 && State.m_Steps == State.m_At)
    {
        CutThePower(State);
    }
}

// After an fsync of Fd: a file's content is durable, and so are the name
// changes in a directory. Every create made before it is durable too: the
// file's own fsync commits its name with it, and any other sync commits the
// journal that holds it (so a temporary that a later sync made durable stays
// after a cut, whole or empty, as on the unit's file systems).
void NoteSynced(Cut_T& State, int Fd)
{
    struct stat info;
    if (::fstat(Fd, &info) != 0)
    {
        return;
    }
    for (auto entry = State.m_Journal.begin(); entry != State.m_Journal.end();)
    {
        entry = entry->m_Change == CREATED ? State.m_Journal.erase(entry) : entry + 1;
    }
    const auto unsynced = State.m_Unsynced.find(KeyOf(info));
    if (unsynced != State.m_Unsynced.end())
    {
        if (unsynced->second.m_Fd >= 0)
        {
            ::close(unsynced->second.m_Fd);
        }
        State.m_Unsynced.erase(unsynced);
    }
    if (!S_ISDIR(info.st_mode))
    {
        return;
    }
    for (auto entry = State.m_Journal.begin(); entry != State.m_Journal.end();)
    {
        std::vector<FileKey_T>& directories = entry->m_Directories;
        for (auto directory = directories.begin(); directory != directories.end();)
        {
            directory = *directory == KeyOf(info) ? directories.erase(directory) : directory + 1;
        }
        entry = directories.empty() ? State.m_Journal.erase(entry) : entry + 1;
    }
}

// One call through the seam: counted; failed when a fault is armed for
// its Operation (OPERATION_COUNT: none can be); otherwise, while a power
// cut is armed, holding the cut's state, the call being a step of it when
// it changes the file system (Stepped).
class SeamCall
{
public:
    SeamCall(Operation_T Operation, bool Stepped) : m_Armed(Armed()), m_Injected(0), m_State(nullptr)
    {
        Count();
        if (m_Armed == 0)
        {
            return;
        }
        m_Injected = Operation != OPERATION_COUNT ? Take(m_Armed, Operation) : 0;
        if (m_Injected == 0 && (m_Armed & ARMED_CUT) != 0)
        {
            m_State = &CutState();
            m_State->m_Mutex.lock();
            if (Stepped)
            {
                Step(*m_State);
            }
        }
    }
    ~SeamCall()
    {
        if (m_State != nullptr)
        {
            m_State->m_Mutex.unlock();
        }
    }
    SeamCall(const SeamCall&) = delete;
    SeamCall& operator=(const SeamCall&) = delete;

    // What was armed when the call began (0: nothing, the usual case).
    unsigned WasArmed() const { return m_Armed; }
    // 0, or the errno value the call is to fail with.
    int Injected() const { return m_Injected; }
    // The cut's state while one is armed, else null.
    Cut_T* Cut() const { return m_State; }

private:
    unsigned m_Armed;
    int m_Injected;
    Cut_T* m_State;
};

int RawOpen(const char* Path, int Flags, mode_t Mode)
{
    return KeptDescriptors::MakeDescriptor([&]() { return ::open(Path, Flags | O_CLOEXEC, Mode); });
}

// An open that may create the file, while a power cut is armed: the
// creation is a step of its own and is journalled.
int OpenUnderCut(Cut_T& State, const char* Path, int Flags, mode_t Mode)
{
    const int existing = RawOpen(Path, Flags & ~(O_CREAT | O_EXCL), Mode);
    if (existing >= 0 && (Flags & O_EXCL) != 0)
    {
        ::close(existing);
        errno = EEXIST;
        return -1;
    }
    if (existing >= 0 || errno != ENOENT)
    {
        return existing;
    }
    Step(State);
    const int fd = RawOpen(Path, Flags | O_EXCL, Mode);
    Count();
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0)
    {
        Journal(State, CREATED, Path, std::string(), KeyOf(info), Saved_T());
    }
    return fd;
}

}

void Arm(Operation_T Operation, unsigned Nth, int Error)
{
    Fault_T& fault = FaultState();
    std::lock_guard<std::mutex> guard(fault.m_Mutex);
    fault.m_Operation = Operation;
    fault.m_Remaining = Nth;
    fault.m_Error = Error;
    fault.m_ShortWrite = false;
    fault.m_FailNextWrite = false;
    fault.m_Fired = false;
    if (Nth > 0)
    {
        s_Armed.fetch_or(ARMED_FAULT, std::memory_order_release);
    }
    Settle(fault);
}

void ArmShortWrite(unsigned Nth, int Error)
{
    Arm(WRITE, Nth, Error);
    Fault_T& fault = FaultState();
    std::lock_guard<std::mutex> guard(fault.m_Mutex);
    fault.m_ShortWrite = Nth > 0;
}

void Disarm()
{
    ClearFault();
    if ((s_Armed.fetch_and(~ARMED_CUT, std::memory_order_acq_rel) & ARMED_CUT) != 0)
    {
        Cut_T& state = CutState();
        std::lock_guard<std::mutex> guard(state.m_Mutex);
        Forget(state);
    }
}

bool Fired()
{
    Fault_T& fault = FaultState();
    std::lock_guard<std::mutex> guard(fault.m_Mutex);
    return fault.m_Fired;
}

void ArmPowerCut(unsigned Step)
{
    ClearFault();
    Cut_T& state = CutState();
    {
        std::lock_guard<std::mutex> guard(state.m_Mutex);
        state.m_At = Step;
        state.m_Steps = 0;
    }
    s_Armed.fetch_or(ARMED_CUT, std::memory_order_release);
}

bool AnythingArmed()
{
    return Armed() != 0;
}

bool PowerCutArmed()
{
    return (Armed() & ARMED_CUT) != 0;
}

unsigned PowerCutSteps()
{
    Cut_T& state = CutState();
    std::lock_guard<std::mutex> guard(state.m_Mutex);
    return state.m_Steps;
}

uint64_t SystemCalls()
{
    return s_Calls.load(std::memory_order_relaxed);
}

int Open(const char* Path, int Flags, mode_t Mode)
{
    const bool writing = (Flags & O_ACCMODE) != O_RDONLY || (Flags & O_CREAT) != 0;
    SeamCall call(writing ? OPEN : OPERATION_COUNT, false);
    if (call.Injected() != 0)
    {
        errno = call.Injected();
        return -1;
    }
    if (call.Cut() != nullptr && (Flags & O_CREAT) != 0)
    {
        return OpenUnderCut(*call.Cut(), Path, Flags, Mode);
    }
    return RawOpen(Path, Flags, Mode);
}

int Close(int Fd)
{
    Count();
    return ::close(Fd) == 0 ? 0 : Failed(errno);
}

ssize_t Write(int Fd, const void* Data, size_t Size, off_t Offset)
{
    unsigned armed = 0;
    {
        SeamCall call(OPERATION_COUNT, false);
        armed = call.WasArmed();
        struct stat info;
        if (call.Cut() != nullptr && ::fstat(Fd, &info) == 0 && S_ISREG(info.st_mode))
        {
            Step(*call.Cut());
            NoteContentChange(*call.Cut(), Fd);
        }
    }
    bool partly = false;
    const int injected = armed != 0 ? Take(armed, WRITE, Size, &partly) : 0;
    if (partly)
    {
        Size /= 2;
    }
    else if (injected != 0)
    {
        errno = injected;
        return -1;
    }
    return Offset < 0 ? ::write(Fd, Data, Size) : ::pwrite(Fd, Data, Size, Offset);
}

ssize_t Read(int Fd, void* Data, size_t Size, off_t Offset)
{
    Count();
    return Offset < 0 ? ::read(Fd, Data, Size) : ::pread(Fd, Data, Size, Offset);
}

int Fsync(int Fd)
{
    SeamCall call(FSYNC, true);
    if (call.Injected() != 0)
    {
        return Failed(call.Injected());
    }
    if (::fsync(Fd) != 0)
    {
        return Failed(errno);
    }
    if (call.Cut() != nullptr)
    {
        NoteSynced(*call.Cut(), Fd);
    }
    return 0;
}

void SyncAll()
{
    SeamCall call(OPERATION_COUNT, true);
    ::sync();
    if (call.Cut() != nullptr)
    {
        Forget(*call.Cut());
    }
}

int DirSync(const char* Path)
{
    SeamCall call(DIRSYNC, true);
    if (call.Injected() != 0)
    {
        return Failed(call.Injected());
    }
    const int fd = RawOpen(Path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0)
    {
        return Failed(errno);
    }
    Count(2);
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (error == 0 && call.Cut() != nullptr)
    {
        NoteSynced(*call.Cut(), fd);
    }
    if (::close(fd) != 0 && error == 0)
    {
        error = errno;
    }
    return error == 0 ? 0 : Failed(error);
}

namespace
{

// rename(2) or its never-replacing form, under the seam.
int RenameThrough(const char* From, const char* To, bool Replace)
{
    SeamCall call(RENAME, true);
    if (call.Injected() != 0)
    {
        return Failed(call.Injected());
    }
    struct stat info;
    const bool known = call.Cut() != nullptr && ::lstat(From, &info) == 0;
    Saved_T replaced = call.Cut() != nullptr && Replace ? SaveName(*call.Cut(), To) : Saved_T();
    int error = 0;
    if (Replace)
    {
        error = ::rename(From, To) == 0 ? 0 : errno;
    }
    else
    {
        error = ::syscall(SYS_renameat2, AT_FDCWD, From, AT_FDCWD, To, 1u /* RENAME_NOREPLACE */) == 0 ? 0 : errno;
        if (error == EINVAL || error == ENOSYS)
        {
            // No such rename on this file system: a link never replaces either.
            Count(2);
            error = ::link(From, To) == 0 ? 0 : errno;
            if (error == 0 && ::unlink(From) != 0)
            {
                error = errno;
                ::unlink(To);
            }
        }
    }
    if (error != 0)
    {
        return Failed(error);
    }
    if (known)
    {
        Journal(*call.Cut(), RENAMED, To, From, KeyOf(info), std::move(replaced));
    }
    return 0;
}

// A change of a file's content (truncation, reservation) under the seam.
template <typename CHANGE>
int ChangeContent(Operation_T Operation, int Fd, CHANGE&& Change)
{
    SeamCall call(Operation, true);
    if (call.Injected() != 0)
    {
        return Failed(call.Injected());
    }
    if (call.Cut() != nullptr)
    {
        NoteContentChange(*call.Cut(), Fd);
    }
    const int error = Change();
    return error == 0 ? 0 : Failed(error);
}

}

int Rename(const char* From, const char* To)
{
    return RenameThrough(From, To, true);
}

int RenameNoReplace(const char* From, const char* To)
{
    return RenameThrough(From, To, false);
}

int Link(const char* From, const char* To)
{
    SeamCall call(LINK, true);
    if (call.Injected() != 0)
    {
        return Failed(call.Injected());
    }
    if (::link(From, To) != 0)
    {
        return Failed(errno);
    }
    struct stat info;
    if (call.Cut() != nullptr && ::lstat(To, &info) == 0)
    {
        Journal(*call.Cut(), LINKED, To, std::string(), KeyOf(info), Saved_T());
    }
    return 0;
}

int Unlink(const char* Path)
{
    SeamCall call(OPERATION_COUNT, true);
    Saved_T removed = call.Cut() != nullptr ? SaveName(*call.Cut(), Path) : Saved_T();
    if (::unlink(Path) != 0)
    {
        return Failed(errno);
    }
    if (call.Cut() != nullptr)
    {
        Journal(*call.Cut(), UNLINKED, Path, std::string(), FileKey_T(0, 0), std::move(removed));
    }
    return 0;
}

int Truncate(int Fd, off_t Length)
{
    return ChangeContent(OPERATION_COUNT, Fd, [=] { return ::ftruncate(Fd, Length) == 0 ? 0 : errno; });
}

int Fallocate(int Fd, off_t Offset, off_t Length)
{
    return ChangeContent(FALLOCATE, Fd, [=] { return ::posix_fallocate(Fd, Offset, Length); });
}

int Stat(int Fd, struct stat& Info)
{
    Count();
    return ::fstat(Fd, &Info) == 0 ? 0 : Failed(errno);
}

int StatPath(const char* Path, struct stat& Info, bool Follow)
{
    Count();
    return (Follow ? ::stat(Path, &Info) : ::lstat(Path, &Info)) == 0 ? 0 : Failed(errno);
}

int Lock(int Fd, int Command, struct flock& Lock)
{
    Count();
    return ::fcntl(Fd, Command, &Lock) == 0 ? 0 : Failed(errno);
}

int Flock(int Fd, int Operation)
{
    Count();
    return ::flock(Fd, Operation) == 0 ? 0 : Failed(errno);
}

}
