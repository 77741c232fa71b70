#include "KeptDescriptors.h"

#include "FileFaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace KeptDescriptors
{

namespace
{

typedef std::chrono::steady_clock Clock_T;

struct Entry_T
{
    std::string m_Path;  // keeps its room when the entry is free: no allocation at the next give
    int m_Fd = -1;       // -1: free
    int m_Access = O_RDONLY;
    FileLockRegistry::FileId_T m_Id = {};
    Clock_T::time_point m_LastUse;
};

struct Table_T
{
    std::mutex m_Mutex;
    pid_t m_Owner = -1;
    std::vector<Entry_T> m_Entries;
};

// How many are kept, for a look that takes no lock.
std::atomic<unsigned> s_Kept(0);

Table_T& Table()
{
    static Table_T* table = new Table_T;  // never destroyed: closes at exit need none
    return *table;
}

void CloseEntry(Entry_T& Entry)
{
    FileLockRegistry::Release(Entry.m_Fd, nullptr, Entry.m_Id, FileLockRegistry::HOLD_NONE);
    Entry.m_Fd = -1;
    s_Kept.fetch_sub(1, std::memory_order_relaxed);
}

// With the table's mutex held: the entries of this process, those unused
// for too long closed (unless Expire is false). A child that fork made
// closes what it inherited (its parent keeps its own copies).
std::vector<Entry_T>& Entries(Table_T& T, Clock_T::time_point Now, bool Expire = true)
{
    const pid_t self = FileLockRegistry::ProcessId();
    if (T.m_Owner != self)
    {
        for (Entry_T& entry : T.m_Entries)
        {
            if (entry.m_Fd >= 0)
            {
                ::close(entry.m_Fd);
                entry.m_Fd = -1;
            }
        }
        s_Kept = 0;
        T.m_Entries.resize(CAPACITY);
        T.m_Owner = self;
    }
    for (Entry_T& entry : T.m_Entries)
    {
        if (Expire && entry.m_Fd >= 0 &&
            (FileFaults::AnythingArmed() || Now - entry.m_LastUse > std::chrono::milliseconds(KEEP_MS)))
        {
            CloseEntry(entry);
        }
    }
    return T.m_Entries;
}

}

namespace
{

// Closes the descriptors kept of Path, or every one where Path is null.
void CloseWhere(const char* Path)
{
    Table_T& table = Table();
    std::lock_guard<std::mutex> guard(table.m_Mutex);
    for (Entry_T& entry : Entries(table, Clock_T::now()))
    {
        if (entry.m_Fd >= 0 && (Path == nullptr || entry.m_Path == Path))
        {
            CloseEntry(entry);
        }
    }
}

}

void Expire()
{
    if (s_Kept.load(std::memory_order_relaxed) == 0)
    {
        return;
    }
    Table_T& table = Table();
    std::lock_guard<std::mutex> guard(table.m_Mutex);
    Entries(table, Clock_T::now());
}

int Take(const char* Path, int Access, FileLockRegistry::FileId_T& Id)
{
    if (s_Kept.load(std::memory_order_relaxed) == 0)
    {
        return -1;
    }
    Table_T& table = Table();
    std::lock_guard<std::mutex> guard(table.m_Mutex);
    for (Entry_T& entry : Entries(table, Clock_T::now()))
    {
        if (entry.m_Fd >= 0 && entry.m_Access == Access && entry.m_Path == Path)
        {
            const int fd = entry.m_Fd;
            entry.m_Fd = -1;
            s_Kept.fetch_sub(1, std::memory_order_relaxed);
            Id = entry.m_Id;
            return fd;
        }
    }
    return -1;
}

void Give(const char* Path, int Access, int Fd, const FileLockRegistry::FileId_T& Id)
{
    Table_T& table = Table();
    std::lock_guard<std::mutex> guard(table.m_Mutex);
    const Clock_T::time_point now = Clock_T::now();
    std::vector<Entry_T>& entries = Entries(table, now);
    // One kept per path (the newer stays), in the entry that had the path
    // where there is one, else in a free one, else in the least recently used.
    Entry_T* samePath = nullptr;
    Entry_T* unused = nullptr;
    Entry_T* oldest = nullptr;
    for (Entry_T& entry : entries)
    {
        if (entry.m_Access == Access && entry.m_Path == Path)
        {
            samePath = &entry;
        }
        else if (entry.m_Fd < 0)
        {
            unused = unused != nullptr ? unused : &entry;
        }
        else if (oldest == nullptr || entry.m_LastUse < oldest->m_LastUse)
        {
            oldest = &entry;
        }
    }
    Entry_T* room = samePath != nullptr ? samePath : unused != nullptr ? unused : oldest;
    if (room == nullptr || FileFaults::AnythingArmed())
    {
        FileLockRegistry::Release(Fd, nullptr, Id, FileLockRegistry::HOLD_NONE);
        return;
    }
    if (room->m_Fd >= 0)
    {
        CloseEntry(*room);
    }
    room->m_Path = Path;
    room->m_Fd = Fd;
    s_Kept.fetch_add(1, std::memory_order_relaxed);
    room->m_Access = Access;
    room->m_Id = Id;
    room->m_LastUse = now;
}

void Forget(const char* Path)
{
    CloseWhere(Path);
}

void CloseAll()
{
    CloseWhere(nullptr);
}

bool GiveBackForWant(int Error)
{
    if ((Error != EMFILE && Error != ENFILE) || s_Kept.load(std::memory_order_relaxed) == 0)
    {
        return false;
    }
    CloseAll();
    return true;
}

size_t Count()
{
    Table_T& table = Table();
    std::lock_guard<std::mutex> guard(table.m_Mutex);
    size_t count = 0;
    for (const Entry_T& entry : Entries(table, Clock_T::now(), false))
    {
        count += entry.m_Fd >= 0 ? 1 : 0;
    }
    return count;
}

}
