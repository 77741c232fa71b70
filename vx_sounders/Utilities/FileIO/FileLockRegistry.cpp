#include "FileLockRegistry.h"

#include "FileFaults.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace FileLockRegistry
{

namespace
{

struct Parked_T
{
    int m_Fd;
    FILE* m_Stream;
};

struct Entry_T
{
    unsigned m_Readers = 0;
    unsigned m_Writers = 0;
    int64_t m_TakenUs = -1;  // the process's hold began (HoldStartUs); -1 (UNTIMED) when no sink was set
    bool m_Written = false;  // a write lock was held within the hold
    std::vector<int> m_HolderFds;  // descriptors of the live holders
    std::vector<Parked_T> m_Parked;
};

typedef std::pair<dev_t, ino_t> Key_T;

typedef std::map<Key_T, Entry_T> Files_T;

struct Registry_T
{
    std::mutex m_Mutex;
    pid_t m_Owner = -1;
    Files_T m_Files;
    // The entry of the file last let go, kept with its room for the next
    // one: a record opened and closed again and again allocates nothing.
    Files_T::node_type m_Spare;
};

// This process's id, asked of the kernel once and again in each child that
// fork makes (not at every lock).
std::atomic<pid_t> s_ProcessId(-1);

std::atomic<HoldSink_T> s_HoldSink(nullptr);
std::atomic<int64_t> s_NamedPastUs(0);
std::atomic<HoldClock_T> s_HoldClock(nullptr);

// The start of a hold taken while no sink was set: not timed.
const int64_t UNTIMED = -1;

// Now, for the start of a hold: UNTIMED while no sink is set (a holder
// whose holds nobody hears of reads no clock).
int64_t HoldStartUs()
{
    if (s_HoldSink.load(std::memory_order_relaxed) == nullptr)
    {
        return UNTIMED;
    }
    const HoldClock_T clock = s_HoldClock.load(std::memory_order_relaxed);
    if (clock != nullptr)
    {
        return clock();
    }
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A hold that ended while the registry's mutex was held, told to the sink
// once it is let go: declared before the mutex's guard, it is told after
// the guard has ended.
class EndedHold
{
public:
    EndedHold() = default;
    ~EndedHold()
    {
        const HoldSink_T sink = s_HoldSink.load(std::memory_order_relaxed);
        if (m_Ended && sink != nullptr)
        {
            sink(m_End);
        }
    }
    EndedHold(const EndedHold&) = delete;
    EndedHold& operator=(const EndedHold&) = delete;

    // The hold of file Id that began at TakenUs ends now; Fd is still open
    // on the file (its path is looked up there for a long hold).
    void Ended(int Fd, const FileId_T& Id, int64_t TakenUs, bool Written)
    {
        if (TakenUs == UNTIMED || s_HoldSink.load(std::memory_order_relaxed) == nullptr)
        {
            return;
        }
        const int64_t endedUs = HoldStartUs();
        if (endedUs == UNTIMED)
        {
            return;
        }
        m_Ended = true;
        m_End = HoldEnd_T{Id, endedUs - TakenUs, Written, nullptr};
        if (m_End.m_HeldUs > s_NamedPastUs.load(std::memory_order_relaxed))
        {
            NameFile(Fd, Id);
            m_End.m_Path = m_Path;
        }
    }

private:
    // The path of Fd as the kernel names it (a file replaced or removed
    // meanwhile keeps the name it had), or its device and inode.
    void NameFile(int Fd, const FileId_T& Id)
    {
        char link[32];
        std::snprintf(link, sizeof(link), "/proc/self/fd/%d", Fd);
        const ssize_t length = ::readlink(link, m_Path, sizeof(m_Path) - 1);
        if (length > 0)
        {
            m_Path[length] = '\0';
            static const char DELETED[] = " (deleted)";
            const size_t deleted = sizeof(DELETED) - 1;
            const size_t size = static_cast<size_t>(length);
            if (size > deleted && std::strcmp(m_Path + size - deleted, DELETED) == 0)
            {
                m_Path[size - deleted] = '\0';
            }
            return;
        }
        std::snprintf(m_Path, sizeof(m_Path), "(device %llu, inode %llu)",
                      static_cast<unsigned long long>(Id.m_Device), static_cast<unsigned long long>(Id.m_Inode));
    }

    bool m_Ended = false;
    HoldEnd_T m_End = {};
    char m_Path[PATH_MAX];  // filled only for a long hold
};

void NoteForkedChild()
{
    s_ProcessId = ::getpid();
}

}

pid_t ProcessId()
{
    static const bool registered = []() {
        s_ProcessId = ::getpid();
        return ::pthread_atfork(nullptr, nullptr, NoteForkedChild) == 0;
    }();
    // Without the fork handler every call asks the kernel.
    return registered ? s_ProcessId.load() : ::getpid();
}

namespace
{

Registry_T& Registry()
{
    static Registry_T registry;
    return registry;
}

// A child made by fork holds none of its parent's locks: what the registry
// says of them is dropped (the inherited descriptors are left alone).
Files_T& Files(Registry_T& R)
{
    const pid_t self = ProcessId();
    if (R.m_Owner != self)
    {
        R.m_Files.clear();
        R.m_Owner = self;
    }
    return R.m_Files;
}

Key_T KeyOf(const FileId_T& Id)
{
    return Key_T(Id.m_Device, Id.m_Inode);
}

// The entry of Key, made (from the spare where there is one) when missing.
Entry_T& EntryOf(Registry_T& R, const Key_T& Key)
{
    Files_T& files = Files(R);
    const auto found = files.find(Key);
    if (found != files.end())
    {
        return found->second;
    }
    if (R.m_Spare.empty())
    {
        return files[Key];
    }
    R.m_Spare.key() = Key;
    return files.insert(std::move(R.m_Spare)).position->second;
}

// Lets go of the entry at Entry, keeping it as the spare.
void Forget(Registry_T& R, Files_T::iterator Entry)
{
    Files_T::node_type node = R.m_Files.extract(Entry);
    Entry_T& entry = node.mapped();
    entry.m_Readers = 0;
    entry.m_Writers = 0;
    entry.m_TakenUs = UNTIMED;
    entry.m_Written = false;
    entry.m_HolderFds.clear();
    entry.m_Parked.clear();
    R.m_Spare = std::move(node);
}

int SetLock(int Fd, short Type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
    return FileFaults::Lock(Fd, F_SETLK, lock);
}

// Fd (a holder of Hold on the file of Entry) stops holding. What the
// remaining holders need stays held: with only readers left, other
// processes may read again, through a reader's descriptor (a read lock
// needs one open for reading).
void DropHolder(Entry_T& Entry, int Fd, Hold_T Hold)
{
    auto holder = std::find(Entry.m_HolderFds.begin(), Entry.m_HolderFds.end(), Fd);
    if (Hold == HOLD_NONE || holder == Entry.m_HolderFds.end())
    {
        return;
    }
    Entry.m_HolderFds.erase(holder);
    if (Hold == HOLD_WRITE && Entry.m_Writers > 0)
    {
        --Entry.m_Writers;
        if (Entry.m_Writers == 0 && Entry.m_Readers > 0)
        {
            for (int holderFd : Entry.m_HolderFds)
            {
                if ((::fcntl(holderFd, F_GETFL) & O_ACCMODE) != O_WRONLY)
                {
                    SetLock(holderFd, F_RDLCK);
                    break;
                }
            }
        }
    }
    else if (Hold == HOLD_READ && Entry.m_Readers > 0)
    {
        --Entry.m_Readers;
    }
}

int CloseNow(int Fd, FILE* Stream)
{
    if (Stream != nullptr)
    {
        return std::fclose(Stream) == 0 ? 0 : errno;
    }
    return Fd >= 0 ? FileFaults::Close(Fd) : 0;
}

// The file of Entry has no holder left: the descriptors parked for the
// holders are closed, the entry let go.
void CloseParkedAndForget(Registry_T& R, Files_T::iterator Entry)
{
    for (const Parked_T& parked : Entry->second.m_Parked)
    {
        CloseNow(parked.m_Fd, parked.m_Stream);
    }
    Forget(R, Entry);
}

}

bool IdentifyDescriptor(int Fd, FileId_T& Id)
{
    struct stat info;
    if (Fd < 0 || FileFaults::Stat(Fd, info) != 0)
    {
        return false;
    }
    Id.m_Device = info.st_dev;
    Id.m_Inode = info.st_ino;
    return true;
}

int Acquire(int Fd, const FileId_T& Id, Hold_T Hold)
{
    if (Hold == HOLD_NONE)
    {
        return 0;
    }
    Registry_T& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.m_Mutex);
    Entry_T& entry = EntryOf(registry, KeyOf(Id));
    // The process's lock already covers the request: taking another would
    // only replace it (a read request would downgrade a write lock).
    const bool covered = entry.m_Writers > 0 || (Hold == HOLD_READ && entry.m_Readers > 0);
    const bool begins = entry.m_Readers == 0 && entry.m_Writers == 0;
    if (!covered)
    {
        const int error = SetLock(Fd, Hold == HOLD_WRITE ? F_WRLCK : F_RDLCK);
        if (error != 0)
        {
            if (begins && entry.m_Parked.empty())
            {
                Forget(registry, registry.m_Files.find(KeyOf(Id)));
            }
            return error;
        }
    }
    if (begins)
    {
        entry.m_TakenUs = HoldStartUs();
        entry.m_Written = false;
    }
    if (Hold == HOLD_WRITE)
    {
        entry.m_Written = true;
        ++entry.m_Writers;
    }
    else
    {
        ++entry.m_Readers;
    }
    entry.m_HolderFds.push_back(Fd);
    return 0;
}

int AcquireWriteThenIdentify(int Fd, struct stat& Info)
{
    Registry_T& registry = Registry();
    // Held from the request to the entry: no close of this process can
    // drop the new lock before the registry knows of it.
    std::lock_guard<std::mutex> guard(registry.m_Mutex);
    const int error = SetLock(Fd, F_WRLCK);
    if (error != 0)
    {
        return error;
    }
    const int64_t taken = HoldStartUs();
    if (FileFaults::Stat(Fd, Info) != 0)
    {
        // Not known, so not entered: the caller's close (which cannot
        // identify the file either) ends the lock.
        return errno;
    }
    Entry_T& entry = EntryOf(registry, Key_T(Info.st_dev, Info.st_ino));
    if (entry.m_Readers == 0 && entry.m_Writers == 0)
    {
        entry.m_TakenUs = taken;
    }
    entry.m_Written = true;
    ++entry.m_Writers;
    entry.m_HolderFds.push_back(Fd);
    return 0;
}

int LetGo(int Fd, const FileId_T& Id, Hold_T Hold)
{
    Registry_T& registry = Registry();
    EndedHold ended;
    std::lock_guard<std::mutex> guard(registry.m_Mutex);
    Files_T& files = Files(registry);
    auto found = files.find(KeyOf(Id));
    if (found == files.end() || Hold == HOLD_NONE)
    {
        return 0;
    }
    Entry_T& entry = found->second;
    DropHolder(entry, Fd, Hold);
    if (entry.m_Readers > 0 || entry.m_Writers > 0)
    {
        return 0;
    }
    // No holder left: the lock goes, and so do the descriptors parked for
    // the holders (their closes now drop nothing).
    ended.Ended(Fd, Id, entry.m_TakenUs, entry.m_Written);
    const int error = SetLock(Fd, F_UNLCK);
    CloseParkedAndForget(registry, found);
    return error;
}

int Release(int Fd, FILE* Stream, const FileId_T& Id, Hold_T Hold)
{
    Registry_T& registry = Registry();
    EndedHold ended;
    std::lock_guard<std::mutex> guard(registry.m_Mutex);
    Files_T& files = Files(registry);
    auto found = files.find(KeyOf(Id));
    if (found == files.end())
    {
        return CloseNow(Fd, Stream);
    }
    Entry_T& entry = found->second;
    DropHolder(entry, Fd, Hold);
    if (entry.m_Readers > 0 || entry.m_Writers > 0)
    {
        if (Stream != nullptr)
        {
            std::fflush(Stream);
        }
        entry.m_Parked.push_back(Parked_T{Fd, Stream});
        return 0;
    }
    // No holder left: closing releases the process's lock on the file.
    ended.Ended(Fd, Id, entry.m_TakenUs, entry.m_Written);
    const int error = CloseNow(Fd, Stream);
    CloseParkedAndForget(registry, found);
    return error;
}

int Close(int Fd, FILE* Stream)
{
    FileId_T id;
    if (!IdentifyDescriptor(Fd, id))
    {
        return CloseNow(Fd, Stream);
    }
    return Release(Fd, Stream, id, HOLD_NONE);
}

void SetHoldSink(HoldSink_T Sink, int64_t NamedPastUs)
{
    s_NamedPastUs.store(NamedPastUs, std::memory_order_relaxed);
    s_HoldSink.store(Sink, std::memory_order_relaxed);
}

void NameHoldsPast(int64_t Us)
{
    s_NamedPastUs.store(Us, std::memory_order_relaxed);
}

void SetHoldClockForTests(HoldClock_T Clock)
{
    s_HoldClock.store(Clock, std::memory_order_relaxed);
}

OwnHold::~OwnHold()
{
    GivenBack();
    const HoldSink_T sink = s_HoldSink.load(std::memory_order_relaxed);
    if (!m_Ended || m_TakenUs == UNTIMED || m_EndedUs == UNTIMED || sink == nullptr)
    {
        return;
    }
    const int64_t held = m_EndedUs - m_TakenUs;
    const bool past = held > s_NamedPastUs.load(std::memory_order_relaxed);
    sink(HoldEnd_T{m_Id, held, m_Written, past ? m_Path : nullptr});
}

void OwnHold::Taken(const char* Path, const FileId_T& Id, Hold_T Hold)
{
    if (!m_Held)
    {
        m_Path = Path;
        m_Id = Id;
        m_TakenUs = HoldStartUs();
        m_Held = true;
        m_Ended = false;
        m_Written = false;
    }
    m_Written = m_Written || Hold == HOLD_WRITE;
}

void OwnHold::GivenBack()
{
    if (!m_Held)
    {
        return;
    }
    m_EndedUs = m_TakenUs == UNTIMED ? UNTIMED : HoldStartUs();
    m_Held = false;
    m_Ended = true;
}

unsigned HolderCount(const FileId_T& Id)
{
    Registry_T& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.m_Mutex);
    Files_T& files = Files(registry);
    auto found = files.find(KeyOf(Id));
    return found == files.end() ? 0u : found->second.m_Readers + found->second.m_Writers;
}

unsigned ParkedCount(const FileId_T& Id)
{
    Registry_T& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.m_Mutex);
    Files_T& files = Files(registry);
    auto found = files.find(KeyOf(Id));
    return found == files.end() ? 0u : static_cast<unsigned>(found->second.m_Parked.size());
}

}
