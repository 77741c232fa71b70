// vx_flash: the tests' flash. A FUSE file system that passes every
// operation to a backing folder (what the programs see is the backing) and
// keeps, beside it, what a power cut would leave: the durable image and the
// ordered log of the operations since, which a cut replays in part.
//
// What is durable follows an ext4 file system mounted data=ordered:
// - the bytes a write puts over a file's existing bytes are durable once
//   that file is fsynced (or fdatasynced) or the whole file system synced;
//   before that they reach the disk a page (4 KiB) at a time, as the
//   kernel writes the page back: a page holds the writes to it up to some
//   point, never a later one without an earlier one;
// - names (create, mkdir, link, symlink, unlink, rmdir, rename), sizes,
//   times and modes are journalled in order, and a commit carries every
//   one of them made so far, of every file, so the durable names are
//   always a prefix of the operations. An fsync commits the journal only
//   when the file (or directory) it syncs has a change the journal has not
//   carried yet: its own name, size, times, mode or, for a directory, an
//   entry; an fdatasync only when the file is new or its size changed
//   since. Otherwise it writes the file's bytes and commits nothing. A
//   later commit of the journal's own may carry more;
// - bytes a write appends (past the size) and the size that shows them
//   reach the disk together, at the file's own fsync or when the kernel
//   writes them back: with delayed allocation the journal carries no new
//   size before its blocks are written, so another file's fsync may commit
//   a rename of a file whose appended bytes are all lost (the new name
//   empty after a cut);
// - an in-place write's bytes are not ordered with its file's mtime: a
//   commit may carry the mtime of a write whose bytes never reached the
//   disk.
// A cut chooses, by its policy and seed, a journal prefix no shorter than
// the last commit and, for each write not yet synced, whether its bytes
// (in place, or appended with their size) reached the disk; the state so
// chosen becomes the backing.
//
// Usage: vx_flash BACKING MOUNTPOINT CONTROL_FD. The control descriptor (a
// stream socket) takes one command a line and answers each with one line:
//   count            -> "<durable operations so far> <operations held>"
//   freeze N         -> "ok": every durable operation after the Nth is held
//                       (its caller waits) until the next cut
//   freeze-at N RE   -> "ok": the same after the Nth operation whose line
//                       (as "log" gives it) matches the regular expression
//                       RE (ECMAScript, the rest of the command), or
//                       "error <why>"
//   thaw             -> "ok": the freeze lifted, the operations held go
//                       ahead as if never held
//   sync             -> "ok": everything so far made durable
//   log              -> the operations so far, one a line, then "end"
//   cost FAIL SYNC   -> "ok": from now on a write (or a name, a reservation)
//                       that fails for want of room keeps its caller FAIL
//                       ms, and a sync (fsync, fdatasync, sync) SYNC ms,
//                       as a slow flash does
//   charged PID      -> the ms that process PID was kept so
//   cut POLICY SEED  -> "ok" or "error <why>"; POLICY is one of "seeded",
//                       "keep" (everything done kept), "lose-bytes" (every
//                       commit made, every unsynced byte lost, and with
//                       an append its size),
//                       "lose-all" (nothing beyond the last commit)
// After a cut, held operations fail with EIO and the count starts again.
// "ready" is written once the file system is mounted. An fsync of
// "/.vx-flash-sync" (a name that no listing shows) syncs the whole file
// system: the tests' preloaded shim turns a program's sync() into it, as
// FUSE passes no sync() on.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

typedef uint64_t Id_T;
const Id_T ROOT_ID = 1;
const char* const SYNC_NAME = "/.vx-flash-sync";
const uint64_t SYNC_HANDLE = ~static_cast<uint64_t>(0);  // its open file

struct Inode_T
{
    mode_t m_Mode = 0;
    uid_t m_Uid = 0;
    gid_t m_Gid = 0;
    std::string m_Data;  // a regular file's bytes, a link's target
    struct timespec m_Atime = {0, 0};
    struct timespec m_Mtime = {0, 0};
};

// Names and inodes; the durable image also holds the bytes.
struct Image_T
{
    std::map<Id_T, Inode_T> m_Inodes;
    std::map<Id_T, std::map<std::string, Id_T>> m_Entries;  // of each directory
};

enum Kind_T
{
    OP_MAKE,     // a new inode at Dir/Name (file, directory, FIFO, link)
    OP_LINK,     // Inode at Dir/Name too
    OP_REMOVE,   // Dir/Name gone (unlink, rmdir)
    OP_RENAME,   // Dir/Name to Dir2/Name2
    OP_EXCHANGE, // Dir/Name and Dir2/Name2 swapped
    OP_SIZE,     // Inode truncated or extended to Size
    OP_TIMES,    // Inode's times
    OP_MODE,     // Inode's mode
    OP_OWNER,    // Inode's owner
    OP_WRITE,    // Bytes at Offset of Inode
};

struct Op_T
{
    Kind_T m_Kind = OP_WRITE;
    Id_T m_Dir = 0;
    std::string m_Name;
    Id_T m_Dir2 = 0;
    std::string m_Name2;
    Id_T m_Inode = 0;
    Inode_T m_Made;  // OP_MAKE's inode; the mode, owner and times of the others
    uint64_t m_Offset = 0;
    uint64_t m_Size = 0;
    std::string m_Bytes;
    bool m_Synced = false;  // a write made durable by an fsync of its file
    Id_T m_Replaced = 0;    // the inode a rename put its name over
    bool m_SizeChanged = false;  // a new inode, or its size changed: an fdatasync must commit it
};

const uint64_t PAGE_BYTES = 4096;

bool IsNamespace(Kind_T Kind)
{
    return Kind <= OP_EXCHANGE;
}

// Applies a name operation to Image.
void ApplyName(Image_T& Image, const Op_T& Op)
{
    auto dir = Image.m_Entries.find(Op.m_Dir);
    if (dir == Image.m_Entries.end())
    {
        return;
    }
    switch (Op.m_Kind)
    {
    case OP_MAKE:
        Image.m_Inodes[Op.m_Inode] = Op.m_Made;
        if (S_ISDIR(Op.m_Made.m_Mode))
        {
            Image.m_Entries[Op.m_Inode];
        }
        Image.m_Entries[Op.m_Dir][Op.m_Name] = Op.m_Inode;
        break;
    case OP_LINK:
        dir->second[Op.m_Name] = Op.m_Inode;
        break;
    case OP_REMOVE:
    {
        auto entry = dir->second.find(Op.m_Name);
        if (entry != dir->second.end())
        {
            const Id_T gone = entry->second;
            dir->second.erase(entry);
            auto inode = Image.m_Inodes.find(gone);
            if (inode != Image.m_Inodes.end() && S_ISDIR(inode->second.m_Mode))
            {
                Image.m_Entries.erase(gone);
            }
        }
        break;
    }
    case OP_RENAME:
    case OP_EXCHANGE:
    {
        auto to = Image.m_Entries.find(Op.m_Dir2);
        auto entry = dir->second.find(Op.m_Name);
        if (to == Image.m_Entries.end() || entry == dir->second.end())
        {
            return;
        }
        const Id_T moved = entry->second;
        auto over = to->second.find(Op.m_Name2);
        if (Op.m_Kind == OP_EXCHANGE)
        {
            if (over != to->second.end())
            {
                entry->second = over->second;
                over->second = moved;
            }
            return;
        }
        if (over != to->second.end())
        {
            if (over->second == moved)
            {
                return;  // two links of one inode: rename does nothing
            }
            auto inode = Image.m_Inodes.find(over->second);
            if (inode != Image.m_Inodes.end() && S_ISDIR(inode->second.m_Mode))
            {
                Image.m_Entries.erase(over->second);
            }
        }
        dir->second.erase(entry);
        Image.m_Entries[Op.m_Dir2][Op.m_Name2] = moved;
        break;
    }
    default:
        break;
    }
}

// Applies Op to the durable image Image: Committed, the journal carried it
// (names, size, times); Keep(page), its bytes on that page reached the disk
// (an append's with the size that shows them).
void ApplyDurable(Image_T& Image, const Op_T& Op, bool Committed, const std::function<bool(uint64_t)>& Keep)
{
    if (IsNamespace(Op.m_Kind))
    {
        if (Committed)
        {
            ApplyName(Image, Op);
        }
        return;
    }
    auto found = Image.m_Inodes.find(Op.m_Inode);
    if (found == Image.m_Inodes.end())
    {
        return;  // its inode was never made durable
    }
    Inode_T& inode = found->second;
    if (Op.m_Kind == OP_WRITE)
    {
        const uint64_t size = inode.m_Data.size();
        const uint64_t end = Op.m_Offset + Op.m_Bytes.size();
        // Appended bytes go with the size that shows them, a page at a
        // time from the old end: the size covers the pages written back.
        uint64_t shown = size;
        while (Committed && shown < end && Keep(shown / PAGE_BYTES))
        {
            shown = std::min(end, (shown / PAGE_BYTES + 1) * PAGE_BYTES);
        }
        if (shown > size)
        {
            inode.m_Data.resize(static_cast<size_t>(shown), '\0');
        }
        for (uint64_t at = Op.m_Offset; at < end && at < inode.m_Data.size(); ++at)
        {
            if (at >= size || Keep(at / PAGE_BYTES))
            {
                inode.m_Data[static_cast<size_t>(at)] = Op.m_Bytes[static_cast<size_t>(at - Op.m_Offset)];
            }
        }
        if (Committed)
        {
            inode.m_Mtime = Op.m_Made.m_Mtime;
        }
        return;
    }
    if (!Committed)
    {
        return;
    }
    switch (Op.m_Kind)
    {
    case OP_SIZE:
        inode.m_Data.resize(static_cast<size_t>(Op.m_Size), '\0');
        inode.m_Mtime = Op.m_Made.m_Mtime;
        break;
    case OP_TIMES:
        inode.m_Atime = Op.m_Made.m_Atime;
        inode.m_Mtime = Op.m_Made.m_Mtime;
        break;
    case OP_MODE:
        inode.m_Mode = Op.m_Made.m_Mode;
        break;
    case OP_OWNER:
        inode.m_Uid = Op.m_Made.m_Uid;
        inode.m_Gid = Op.m_Made.m_Gid;
        break;
    default:
        break;
    }
}

enum Policy_T
{
    CUT_SEEDED,
    CUT_KEEP,
    CUT_LOSE_BYTES,
    CUT_LOSE_ALL,
};

struct Flash_T
{
    std::string m_Backing;
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    Image_T m_Durable;        // as of the log's start
    Image_T m_Live;           // the names the programs see (no bytes)
    std::vector<Op_T> m_Log;  // since m_Durable
    size_t m_Committed = 0;   // the journal's last commit: m_Log[0, m_Committed) carried
    Id_T m_NextId = ROOT_ID + 1;
    std::map<uint64_t, Id_T> m_Handles;  // backing descriptor -> inode
    std::map<uint64_t, std::string> m_Opened;  // backing descriptor -> the path it was opened at
    std::set<uint64_t> m_Listings;             // the backing descriptors of directories open
    long long m_Count = 0;               // durable operations since the start or the last cut
    long long m_FreezeAfter = -1;
    std::regex m_FreezeMatch;        // freeze-at's: whose Nth match the operations after are held
    long long m_FreezeMatches = -1;  // matches still to come before the hold; -1 none asked
    long long m_Held = 0;
    // What a slow flash takes (ms) over a write or a name that fails for
    // want of room, and over a sync; the time each process was kept so.
    int m_FailingWriteCostMs = 0;
    int m_SyncCostMs = 0;
    std::map<pid_t, long long> m_ChargedMs;
    unsigned m_Generation = 0;  // of cuts
    unsigned m_Thaws = 0;       // of freezes lifted, the operations held let go ahead
    std::vector<std::string> m_Described;
};

Flash_T* s_Flash = nullptr;

std::string BackingPath(const char* Path)
{
    return s_Flash->m_Backing + Path;
}

// The directory and last name of Path in Image; false when a directory on
// the way is not there.
bool Split(const Image_T& Image, const std::string& Path, Id_T* Dir, std::string* Name)
{
    Id_T at = ROOT_ID;
    size_t start = 1;
    while (true)
    {
        const size_t slash = Path.find('/', start);
        if (slash == std::string::npos)
        {
            *Dir = at;
            *Name = Path.substr(start);
            return true;
        }
        auto dir = Image.m_Entries.find(at);
        if (dir == Image.m_Entries.end())
        {
            return false;
        }
        auto entry = dir->second.find(Path.substr(start, slash - start));
        if (entry == dir->second.end())
        {
            return false;
        }
        at = entry->second;
        start = slash + 1;
    }
}

// The inode of Path in the live image, 0 when unknown.
Id_T LiveId(const char* Path)
{
    if (std::strcmp(Path, "/") == 0)
    {
        return ROOT_ID;
    }
    Id_T dir = 0;
    std::string name;
    if (!Split(s_Flash->m_Live, Path, &dir, &name))
    {
        return 0;
    }
    auto entries = s_Flash->m_Live.m_Entries.find(dir);
    if (entries == s_Flash->m_Live.m_Entries.end())
    {
        return 0;
    }
    auto entry = entries->second.find(name);
    return entry == entries->second.end() ? 0 : entry->second;
}

// Path, or where File was opened.
std::string NameOf(const char* Path, const struct fuse_file_info* File)
{
    if (Path != nullptr)
    {
        return Path;
    }
    auto opened = File != nullptr ? s_Flash->m_Opened.find(File->fh) : s_Flash->m_Opened.end();
    return opened != s_Flash->m_Opened.end() ? opened->second : std::string("(unnamed)");
}

void TakeAttributes(Inode_T& Inode, const struct stat& Info)
{
    Inode.m_Mode = Info.st_mode;
    Inode.m_Uid = Info.st_uid;
    Inode.m_Gid = Info.st_gid;
    Inode.m_Atime = Info.st_atim;
    Inode.m_Mtime = Info.st_mtim;
}

// A durable operation may go ahead (counted), or is held until the next
// cut (false: it fails with EIO, changing nothing).
bool Admit(std::unique_lock<std::mutex>& Lock, const std::string& What)
{
    Flash_T& flash = *s_Flash;
    if (flash.m_FreezeAfter >= 0 && flash.m_Count >= flash.m_FreezeAfter)
    {
        const unsigned generation = flash.m_Generation;
        const unsigned thaws = flash.m_Thaws;
        ++flash.m_Held;
        // Released by a cut, which counts none held any more, or let go
        // ahead by a thaw.
        flash.m_Released.wait(Lock,
                              [&]() { return flash.m_Generation != generation || flash.m_Thaws != thaws; });
        if (flash.m_Generation != generation)
        {
            return false;
        }
    }
    ++flash.m_Count;
    flash.m_Described.push_back(What);
    if (flash.m_FreezeMatches > 0 && std::regex_match(What, flash.m_FreezeMatch) && --flash.m_FreezeMatches == 0)
    {
        flash.m_FreezeAfter = flash.m_Count;
    }
    return true;
}

void Log(Op_T Op)
{
    if (IsNamespace(Op.m_Kind))
    {
        ApplyName(s_Flash->m_Live, Op);
    }
    s_Flash->m_Log.push_back(std::move(Op));
}

// Folds into the durable image the longest start of the log that a cut can
// no longer change: committed, and no write in it still unsynced.
void Fold()
{
    Flash_T& flash = *s_Flash;
    size_t done = 0;
    while (done < flash.m_Committed && (flash.m_Log[done].m_Kind != OP_WRITE || flash.m_Log[done].m_Synced))
    {
        ApplyDurable(flash.m_Durable, flash.m_Log[done], true, [](uint64_t) { return true; });
        ++done;
    }
    flash.m_Log.erase(flash.m_Log.begin(), flash.m_Log.begin() + static_cast<std::ptrdiff_t>(done));
    flash.m_Committed -= done;
}

// Whether the journal must commit Op for an fsync of Inode (an fdatasync
// when DataOnly): Op changed the inode's own name, size, times, mode or
// owner, or an entry of it as a directory; for an fdatasync only a new
// inode or its size.
bool NeededBy(const Op_T& Op, Id_T Inode, bool DataOnly)
{
    if (DataOnly)
    {
        return Op.m_Inode == Inode && Op.m_SizeChanged;
    }
    return Op.m_Inode == Inode || Op.m_Replaced == Inode ||
           (IsNamespace(Op.m_Kind) && (Op.m_Dir == Inode || Op.m_Dir2 == Inode));
}

// Inode's writes made durable (every inode's when All), and the journal
// committed when All or when it holds a change the sync needs.
void Commit(Id_T Inode, bool All, bool DataOnly)
{
    Flash_T& flash = *s_Flash;
    bool commit = All || Inode == 0;
    for (size_t i = 0; i < flash.m_Log.size(); ++i)
    {
        Op_T& op = flash.m_Log[i];
        if (op.m_Kind == OP_WRITE && (All || op.m_Inode == Inode))
        {
            op.m_Synced = true;
        }
        commit = commit || (i >= flash.m_Committed && NeededBy(op, Inode, DataOnly));
    }
    if (commit)
    {
        flash.m_Committed = flash.m_Log.size();
    }
    Fold();
}

// ---- the state a cut leaves ----

Image_T Replay(Policy_T Policy, unsigned Seed)
{
    Flash_T& flash = *s_Flash;
    std::mt19937 random(Seed);
    size_t journal = flash.m_Log.size();
    if (Policy == CUT_LOSE_ALL)
    {
        journal = flash.m_Committed;
    }
    else if (Policy == CUT_SEEDED)
    {
        journal = flash.m_Committed + random() % (flash.m_Log.size() - flash.m_Committed + 1);
    }
    // Each page written back holds the unsynced writes to it up to some
    // point: how many of them, chosen per page.
    typedef std::pair<Id_T, uint64_t> Page_T;
    std::map<Page_T, unsigned> writes;
    for (const Op_T& op : flash.m_Log)
    {
        for (uint64_t page = op.m_Offset / PAGE_BYTES;
             op.m_Kind == OP_WRITE && !op.m_Synced && page * PAGE_BYTES < op.m_Offset + op.m_Bytes.size(); ++page)
        {
            ++writes[Page_T(op.m_Inode, page)];
        }
    }
    std::map<Page_T, unsigned> kept;
    for (const auto& page : writes)
    {
        kept[page.first] = Policy == CUT_KEEP ? page.second : Policy == CUT_SEEDED ? random() % (page.second + 1) : 0;
    }
    std::map<Page_T, unsigned> seen;
    Image_T image = flash.m_Durable;
    for (size_t i = 0; i < flash.m_Log.size(); ++i)
    {
        const Op_T& op = flash.m_Log[i];
        std::set<uint64_t> pages;  // of this write's, those written back with it
        for (uint64_t page = op.m_Offset / PAGE_BYTES;
             op.m_Kind == OP_WRITE && !op.m_Synced && page * PAGE_BYTES < op.m_Offset + op.m_Bytes.size(); ++page)
        {
            const Page_T at(op.m_Inode, page);
            if (seen[at]++ < kept[at])
            {
                pages.insert(page);
            }
        }
        ApplyDurable(image, op, i < journal,
                     [&](uint64_t Page) { return op.m_Synced || pages.count(Page) != 0; });
    }
    return image;
}

int RemoveEntry(const char* Path, const struct stat*, int Flag, struct FTW* At)
{
    if (At->level == 0)
    {
        return 0;
    }
    return (Flag == FTW_DP ? ::rmdir(Path) : ::unlink(Path)) == 0 ? 0 : errno;
}

// Makes directory Dir of Image at Path of the backing; "" or what failed.
std::string Materialize(const Image_T& Image, Id_T Dir, const std::string& Path, std::map<Id_T, std::string>& Made)
{
    for (const auto& entry : Image.m_Entries.at(Dir))
    {
        const std::string path = Path + "/" + entry.first;
        const Inode_T& inode = Image.m_Inodes.at(entry.second);
        auto earlier = Made.find(entry.second);
        int result = 0;
        if (earlier != Made.end())
        {
            result = ::link(earlier->second.c_str(), path.c_str());
        }
        else if (S_ISDIR(inode.m_Mode))
        {
            result = ::mkdir(path.c_str(), inode.m_Mode & 07777);
            if (result == 0)
            {
                const std::string inner = Materialize(Image, entry.second, path, Made);
                if (!inner.empty())
                {
                    return inner;
                }
            }
        }
        else if (S_ISLNK(inode.m_Mode))
        {
            result = ::symlink(inode.m_Data.c_str(), path.c_str());
        }
        else if (S_ISREG(inode.m_Mode))
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, inode.m_Mode & 07777);
            result = fd < 0 ? -1 : 0;
            size_t written = 0;
            while (result == 0 && written < inode.m_Data.size())
            {
                const ssize_t put = ::write(fd, inode.m_Data.data() + written, inode.m_Data.size() - written);
                result = put > 0 ? 0 : -1;
                written += put > 0 ? static_cast<size_t>(put) : 0;
            }
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
        else
        {
            result = ::mknod(path.c_str(), inode.m_Mode, 0);
        }
        if (result != 0)
        {
            return path + ": " + std::strerror(errno);
        }
        if (earlier == Made.end())
        {
            Made[entry.second] = path;
            ::lchown(path.c_str(), inode.m_Uid, inode.m_Gid);
            if (!S_ISLNK(inode.m_Mode))
            {
                ::chmod(path.c_str(), inode.m_Mode & 07777);
            }
            const struct timespec times[2] = {inode.m_Atime, inode.m_Mtime};
            ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    return std::string();
}

std::string Cut(Policy_T Policy, unsigned Seed)
{
    Flash_T& flash = *s_Flash;
    Image_T image = Replay(Policy, Seed);
    // The power gone, no file stays open: a file still open here (its
    // process killed, the kernel's release of it not yet come) gives back
    // its room, as a file removed while open does at the next mount. Its
    // handle stays, on /dev/null, until that release closes it, so that its
    // number is not another's by then.
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const auto& opened : flash.m_Opened)
    {
        if (nothing >= 0 && opened.first != SYNC_HANDLE && flash.m_Listings.count(opened.first) == 0)
        {
            ::dup3(nothing, static_cast<int>(opened.first), O_CLOEXEC);
        }
    }
    if (nothing >= 0)
    {
        ::close(nothing);
    }
    std::string report;
    if (::nftw(flash.m_Backing.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
    {
        report = "cannot empty " + flash.m_Backing + ": " + std::strerror(errno);
    }
    std::map<Id_T, std::string> made;
    if (report.empty())
    {
        report = Materialize(image, ROOT_ID, flash.m_Backing, made);
    }
    // Only what can be reached stays.
    Image_T kept;
    kept.m_Inodes[ROOT_ID] = image.m_Inodes[ROOT_ID];
    kept.m_Entries[ROOT_ID];
    for (const auto& inode : made)
    {
        kept.m_Inodes[inode.first] = image.m_Inodes[inode.first];
    }
    for (const auto& dir : image.m_Entries)
    {
        if (kept.m_Inodes.count(dir.first) != 0)
        {
            kept.m_Entries[dir.first] = dir.second;
        }
    }
    flash.m_Durable = kept;
    flash.m_Live = kept;
    for (auto& inode : flash.m_Live.m_Inodes)
    {
        inode.second.m_Data.clear();
    }
    flash.m_Log.clear();
    flash.m_Committed = 0;
    flash.m_Handles.clear();
    flash.m_Opened.clear();
    flash.m_Count = 0;
    flash.m_Described.clear();
    flash.m_FreezeAfter = -1;
    flash.m_FreezeMatches = -1;
    flash.m_Held = 0;
    ++flash.m_Generation;
    flash.m_Released.notify_all();
    return report;
}

// The backing as it is, durable and live.
int Scan(Image_T& Image, Id_T Dir, const std::string& Path)
{
    DIR* listing = ::opendir(Path.c_str());
    if (listing == nullptr)
    {
        return -errno;
    }
    Image.m_Entries[Dir];
    std::vector<std::pair<std::string, Id_T>> dirs;
    while (struct dirent* entry = ::readdir(listing))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
        {
            continue;
        }
        const std::string path = Path + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
        {
            continue;
        }
        const Id_T id = s_Flash->m_NextId++;
        Inode_T& inode = Image.m_Inodes[id];
        TakeAttributes(inode, info);
        if (S_ISREG(info.st_mode))
        {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[65536];
            ssize_t got = 0;
            while (fd >= 0 && (got = ::read(fd, buffer, sizeof(buffer))) > 0)
            {
                inode.m_Data.append(buffer, static_cast<size_t>(got));
            }
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
        else if (S_ISLNK(info.st_mode))
        {
            char target[4096];
            const ssize_t length = ::readlink(path.c_str(), target, sizeof(target));
            inode.m_Data.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
        }
        Image.m_Entries[Dir][name] = id;
        if (S_ISDIR(info.st_mode))
        {
            dirs.emplace_back(path, id);
        }
    }
    ::closedir(listing);
    for (const auto& dir : dirs)
    {
        Scan(Image, dir.second, dir.first);
    }
    return 0;
}

// ---- the file system ----

int Errno(int Result)
{
    return Result < 0 ? -errno : Result;
}

// The caller of an operation that ended with Result (a sync, Sync) is kept
// as long as a slow flash takes over it: a sync, or a write that found no
// room. Called with the flash unlocked, so that only the caller waits.
int Charged(int Result, bool Sync)
{
    int costMs = 0;
    {
        std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
        costMs = Sync ? (Result == 0 ? s_Flash->m_SyncCostMs : 0)
                      : (Result == -ENOSPC || Result == -EDQUOT ? s_Flash->m_FailingWriteCostMs : 0);
        if (costMs > 0)
        {
            s_Flash->m_ChargedMs[fuse_get_context()->pid] += costMs;
        }
    }
    if (costMs > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(costMs));
    }
    return Result;
}

// Makes a name (Make does it on the backing) and logs it.
int MakeNameUncharged(const char* Path, const std::function<int(const std::string&)>& Make, const std::string& What)
{
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    if (!Admit(lock, What + " " + Path))
    {
        return -EIO;
    }
    const std::string backing = BackingPath(Path);
    const int made = Make(backing);
    if (made < 0)
    {
        return made;
    }
    struct fuse_context* caller = fuse_get_context();
    ::lchown(backing.c_str(), caller->uid, caller->gid);
    struct stat info;
    if (::lstat(backing.c_str(), &info) != 0)
    {
        return made;
    }
    Op_T op;
    op.m_Kind = OP_MAKE;
    if (!Split(s_Flash->m_Live, Path, &op.m_Dir, &op.m_Name))
    {
        return made;
    }
    op.m_Inode = s_Flash->m_NextId++;
    op.m_SizeChanged = true;
    TakeAttributes(op.m_Made, info);
    if (S_ISLNK(info.st_mode))
    {
        char target[4096];
        const ssize_t length = ::readlink(backing.c_str(), target, sizeof(target));
        op.m_Made.m_Data.assign(target, length > 0 ? static_cast<size_t>(length) : 0);
    }
    Log(op);
    return made;
}

int MakeName(const char* Path, const std::function<int(const std::string&)>& Make, const std::string& What)
{
    return Charged(MakeNameUncharged(Path, Make, What), false);
}

// Logs an attribute change of Id after Change has made it on the backing.
int ChangeAttributesUncharged(const char* Path, struct fuse_file_info* File, Kind_T Kind, const std::string& What,
                     const std::function<int()>& Change)
{
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    if (!Admit(lock, What + " " + NameOf(Path, File)))
    {
        return -EIO;
    }
    const auto stat = [&](struct stat* Info) {
        return File != nullptr ? ::fstat(static_cast<int>(File->fh), Info) : ::lstat(BackingPath(Path).c_str(), Info);
    };
    struct stat before;
    const int known = stat(&before);
    const int changed = Change();
    if (changed < 0)
    {
        return changed;
    }
    Op_T op;
    op.m_Kind = Kind;
    op.m_Inode = File != nullptr ? s_Flash->m_Handles[File->fh] : LiveId(Path);
    struct stat info;
    if (stat(&info) == 0 && op.m_Inode != 0)
    {
        TakeAttributes(op.m_Made, info);
        op.m_Size = static_cast<uint64_t>(info.st_size);
        op.m_SizeChanged = Kind == OP_SIZE && (known != 0 || before.st_size != info.st_size || before.st_blocks != info.st_blocks);
        Log(op);
    }
    return changed;
}

int ChangeAttributes(const char* Path, struct fuse_file_info* File, Kind_T Kind, const std::string& What,
                     const std::function<int()>& Change)
{
    return Charged(ChangeAttributesUncharged(Path, File, Kind, What, Change), false);
}

int SyncUncharged(const char* Path, struct fuse_file_info* File, bool Directory, bool DataOnly)
{
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    const bool all = (File != nullptr && File->fh == SYNC_HANDLE) || (Path != nullptr && std::strcmp(Path, SYNC_NAME) == 0);
    const std::string name = NameOf(Path, File);
    if (!Admit(lock, all ? std::string("sync") : (Directory ? "fsync directory " : DataOnly ? "fdatasync " : "fsync ") + name))
    {
        return -EIO;
    }
    const Id_T inode = File != nullptr && s_Flash->m_Handles.count(File->fh) != 0 ? s_Flash->m_Handles[File->fh] : LiveId(name.c_str());
    Commit(inode, all, DataOnly && !Directory);
    return 0;
}

int Sync(const char* Path, struct fuse_file_info* File, bool Directory, bool DataOnly)
{
    return Charged(SyncUncharged(Path, File, Directory, DataOnly), true);
}

void* FlashInit(struct fuse_conn_info*, struct fuse_config* Config)
{
    Config->use_ino = 1;
    Config->nullpath_ok = 1;
    Config->hard_remove = 1;
    Config->entry_timeout = 0;
    Config->attr_timeout = 0;
    Config->negative_timeout = 0;
    Config->direct_io = 0;
    Config->kernel_cache = 0;
    return nullptr;
}

int FlashGetattr(const char* Path, struct stat* Info, struct fuse_file_info* File)
{
    if (Path != nullptr && std::strcmp(Path, SYNC_NAME) == 0)
    {
        std::memset(Info, 0, sizeof(*Info));
        Info->st_mode = S_IFREG | 0666;
        Info->st_nlink = 1;
        return 0;
    }
    return Errno(File != nullptr ? ::fstat(static_cast<int>(File->fh), Info) : ::lstat(BackingPath(Path).c_str(), Info));
}

int FlashReadlink(const char* Path, char* Buffer, size_t Size)
{
    const ssize_t length = ::readlink(BackingPath(Path).c_str(), Buffer, Size - 1);
    if (length < 0)
    {
        return -errno;
    }
    Buffer[length] = '\0';
    return 0;
}

int FlashMknod(const char* Path, mode_t Mode, dev_t Device)
{
    return MakeName(Path, [&](const std::string& At) { return Errno(::mknod(At.c_str(), Mode, Device)); }, "mknod");
}

int FlashMkdir(const char* Path, mode_t Mode)
{
    return MakeName(Path, [&](const std::string& At) { return Errno(::mkdir(At.c_str(), Mode)); }, "mkdir");
}

int FlashSymlink(const char* Target, const char* Path)
{
    return MakeName(Path, [&](const std::string& At) { return Errno(::symlink(Target, At.c_str())); }, "symlink");
}

int RemoveName(const char* Path, bool Directory)
{
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    if (!Admit(lock, std::string(Directory ? "rmdir " : "unlink ") + Path))
    {
        return -EIO;
    }
    const std::string backing = BackingPath(Path);
    const int removed = Errno(Directory ? ::rmdir(backing.c_str()) : ::unlink(backing.c_str()));
    Op_T op;
    op.m_Kind = OP_REMOVE;
    op.m_Inode = LiveId(Path);
    if (removed == 0 && Split(s_Flash->m_Live, Path, &op.m_Dir, &op.m_Name))
    {
        Log(op);
    }
    return removed;
}

int FlashUnlink(const char* Path)
{
    return RemoveName(Path, false);
}

int FlashRmdir(const char* Path)
{
    return RemoveName(Path, true);
}

int FlashRename(const char* From, const char* To, unsigned int Flags)
{
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    if (!Admit(lock, std::string(Flags & RENAME_EXCHANGE ? "exchange " : "rename ") + From + " " + To))
    {
        return -EIO;
    }
    const int renamed = Errno(::renameat2(AT_FDCWD, BackingPath(From).c_str(), AT_FDCWD, BackingPath(To).c_str(), Flags));
    Op_T op;
    op.m_Kind = (Flags & RENAME_EXCHANGE) != 0 ? OP_EXCHANGE : OP_RENAME;
    op.m_Inode = LiveId(From);
    op.m_Replaced = LiveId(To);
    if (renamed == 0 && Split(s_Flash->m_Live, From, &op.m_Dir, &op.m_Name) &&
        Split(s_Flash->m_Live, To, &op.m_Dir2, &op.m_Name2))
    {
        Log(op);
    }
    return renamed;
}

int FlashLink(const char* From, const char* To)
{
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    if (!Admit(lock, std::string("link ") + From + " " + To))
    {
        return -EIO;
    }
    const int linked = Errno(::link(BackingPath(From).c_str(), BackingPath(To).c_str()));
    Op_T op;
    op.m_Kind = OP_LINK;
    op.m_Inode = LiveId(From);
    if (linked == 0 && op.m_Inode != 0 && Split(s_Flash->m_Live, To, &op.m_Dir, &op.m_Name))
    {
        Log(op);
    }
    return linked;
}

int FlashChmod(const char* Path, mode_t Mode, struct fuse_file_info* File)
{
    return ChangeAttributes(Path, File, OP_MODE, "chmod", [&]() {
        return Errno(File != nullptr ? ::fchmod(static_cast<int>(File->fh), Mode) : ::chmod(BackingPath(Path).c_str(), Mode));
    });
}

int FlashChown(const char* Path, uid_t User, gid_t Group, struct fuse_file_info* File)
{
    return ChangeAttributes(Path, File, OP_OWNER, "chown", [&]() {
        return Errno(File != nullptr ? ::fchown(static_cast<int>(File->fh), User, Group)
                                     : ::lchown(BackingPath(Path).c_str(), User, Group));
    });
}

int FlashTruncate(const char* Path, off_t Size, struct fuse_file_info* File)
{
    return ChangeAttributes(Path, File, OP_SIZE, "truncate " + std::to_string(Size), [&]() {
        return Errno(File != nullptr ? ::ftruncate(static_cast<int>(File->fh), Size)
                                     : ::truncate(BackingPath(Path).c_str(), Size));
    });
}

// Room reserved (mode 0 only): the size grows as a truncate grows it, and
// the bytes written there later are in-place bytes.
int FlashFallocate(const char* Path, int Mode, off_t Offset, off_t Length, struct fuse_file_info* File)
{
    if (Mode != 0 || File == nullptr)
    {
        return -EOPNOTSUPP;
    }
    return ChangeAttributes(Path, File, OP_SIZE, "fallocate " + std::to_string(Offset) + "+" + std::to_string(Length),
                            [&]() { return -::posix_fallocate(static_cast<int>(File->fh), Offset, Length); });
}

int FlashUtimens(const char* Path, const struct timespec Times[2], struct fuse_file_info* File)
{
    return ChangeAttributes(Path, File, OP_TIMES, "utimens", [&]() {
        return Errno(File != nullptr ? ::futimens(static_cast<int>(File->fh), Times)
                                     : ::utimensat(AT_FDCWD, BackingPath(Path).c_str(), Times, AT_SYMLINK_NOFOLLOW));
    });
}

// Opens the backing file of Path for File; the inode it is of.
int OpenBacking(const char* Path, struct fuse_file_info* File, int Flags, mode_t Mode)
{
    const int fd = ::open(BackingPath(Path).c_str(), Flags | O_CLOEXEC, Mode);
    if (fd < 0)
    {
        return -errno;
    }
    File->fh = static_cast<uint64_t>(fd);
    s_Flash->m_Handles[File->fh] = LiveId(Path);
    s_Flash->m_Opened[File->fh] = Path;
    return 0;
}

int FlashOpen(const char* Path, struct fuse_file_info* File)
{
    if (std::strcmp(Path, SYNC_NAME) == 0)
    {
        File->fh = SYNC_HANDLE;
        return 0;
    }
    const int truncate = File->flags & O_TRUNC;
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    const int opened = OpenBacking(Path, File, File->flags & ~(O_TRUNC | O_CREAT | O_EXCL), 0);
    if (opened != 0 || truncate == 0)
    {
        return opened;
    }
    lock.unlock();
    return FlashTruncate(Path, 0, File);
}

int FlashCreate(const char* Path, mode_t Mode, struct fuse_file_info* File)
{
    {
        std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
        if (LiveId(Path) != 0)
        {
            lock.unlock();
            return (File->flags & O_EXCL) != 0 ? -EEXIST : FlashOpen(Path, File);
        }
    }
    const int made = MakeName(Path, [&](const std::string& At) { return Errno(::mknod(At.c_str(), S_IFREG | (Mode & 07777), 0)); },
                              "create");
    if (made != 0)
    {
        return made;
    }
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    return OpenBacking(Path, File, File->flags & ~(O_TRUNC | O_CREAT | O_EXCL), 0);
}

int FlashRead(const char*, char* Buffer, size_t Size, off_t Offset, struct fuse_file_info* File)
{
    return static_cast<int>(Errno(static_cast<int>(::pread(static_cast<int>(File->fh), Buffer, Size, Offset))));
}

int WriteUncharged(const char* Path, const char* Buffer, size_t Size, off_t Offset, struct fuse_file_info* File)
{
    if (File->fh == SYNC_HANDLE)
    {
        return static_cast<int>(Size);
    }
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    const int fd = static_cast<int>(File->fh);
    struct stat before;
    if (::fstat(fd, &before) != 0)
    {
        return -errno;
    }
    // pwrite on a descriptor opened O_APPEND writes at the end whatever
    // the offset.
    const off_t at = (::fcntl(fd, F_GETFL) & O_APPEND) != 0 ? before.st_size : Offset;
    if (!Admit(lock, "write " + NameOf(Path, File) + " " + std::to_string(at) + "+" +
                         std::to_string(Size)))
    {
        return -EIO;
    }
    const ssize_t written = ::pwrite(fd, Buffer, Size, at);
    if (written < 0)
    {
        return -errno;
    }
    struct stat after;
    Op_T op;
    op.m_Kind = OP_WRITE;
    op.m_Inode = s_Flash->m_Handles[File->fh];
    op.m_Offset = static_cast<uint64_t>(at);
    op.m_Bytes.assign(Buffer, static_cast<size_t>(written));
    if (::fstat(fd, &after) == 0)
    {
        TakeAttributes(op.m_Made, after);
        op.m_SizeChanged = after.st_size != before.st_size;
    }
    if (op.m_Inode != 0 && written > 0)
    {
        Log(op);
    }
    return static_cast<int>(written);
}

int FlashWrite(const char* Path, const char* Buffer, size_t Size, off_t Offset, struct fuse_file_info* File)
{
    return Charged(WriteUncharged(Path, Buffer, Size, Offset, File), false);
}

int FlashStatfs(const char*, struct statvfs* Info)
{
    return Errno(::statvfs(s_Flash->m_Backing.c_str(), Info));
}

int FlashRelease(const char*, struct fuse_file_info* File)
{
    if (File->fh != SYNC_HANDLE)
    {
        std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
        s_Flash->m_Handles.erase(File->fh);
        s_Flash->m_Opened.erase(File->fh);
        ::close(static_cast<int>(File->fh));
    }
    return 0;
}

int FlashFsync(const char* Path, int DataOnly, struct fuse_file_info* File)
{
    return Sync(Path, File, false, DataOnly != 0);
}

int FlashOpendir(const char* Path, struct fuse_file_info* File)
{
    DIR* listing = ::opendir(BackingPath(Path).c_str());
    if (listing == nullptr)
    {
        return -errno;
    }
    File->fh = reinterpret_cast<uint64_t>(listing);
    std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
    s_Flash->m_Handles[File->fh] = LiveId(Path);
    s_Flash->m_Opened[File->fh] = Path;
    s_Flash->m_Listings.insert(File->fh);
    return 0;
}

int FlashReaddir(const char*, void* Buffer, fuse_fill_dir_t Fill, off_t, struct fuse_file_info* File,
                 enum fuse_readdir_flags)
{
    DIR* listing = reinterpret_cast<DIR*>(File->fh);
    ::rewinddir(listing);
    while (struct dirent* entry = ::readdir(listing))
    {
        struct stat info;
        std::memset(&info, 0, sizeof(info));
        info.st_ino = entry->d_ino;
        info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (Fill(Buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
        {
            break;
        }
    }
    return 0;
}

int FlashReleasedir(const char*, struct fuse_file_info* File)
{
    {
        std::unique_lock<std::mutex> lock(s_Flash->m_Mutex);
        s_Flash->m_Handles.erase(File->fh);
        s_Flash->m_Opened.erase(File->fh);
        s_Flash->m_Listings.erase(File->fh);
    }
    ::closedir(reinterpret_cast<DIR*>(File->fh));
    return 0;
}

int FlashFsyncdir(const char* Path, int, struct fuse_file_info* File)
{
    return Sync(Path, File, true, false);
}

// ---- the control ----

bool ReadLine(int Fd, std::string* Line)
{
    Line->clear();
    char c = 0;
    while (true)
    {
        const ssize_t got = ::read(Fd, &c, 1);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return false;
        }
        if (c == '\n')
        {
            return true;
        }
        *Line += c;
    }
}

void Answer(int Fd, const std::string& Text)
{
    const std::string line = Text + "\n";
    size_t sent = 0;
    while (sent < line.size())
    {
        const ssize_t put = ::write(Fd, line.data() + sent, line.size() - sent);
        if (put <= 0 && errno != EINTR)
        {
            return;
        }
        sent += put > 0 ? static_cast<size_t>(put) : 0;
    }
}

std::string Command(const std::string& Line)
{
    Flash_T& flash = *s_Flash;
    std::istringstream words(Line);
    std::string verb;
    words >> verb;
    std::unique_lock<std::mutex> lock(flash.m_Mutex);
    if (verb == "count")
    {
        return std::to_string(flash.m_Count) + " " + std::to_string(flash.m_Held);
    }
    if (verb == "freeze")
    {
        long long after = -1;
        words >> after;
        flash.m_FreezeAfter = after;
        flash.m_FreezeMatches = -1;
        return "ok";
    }
    if (verb == "freeze-at")
    {
        long long occurrence = 0;
        std::string pattern;
        if (!(words >> occurrence) || occurrence < 1 || !std::getline(words >> std::ws, pattern))
        {
            return "error freeze-at takes an occurrence from 1 and a pattern";
        }
        try
        {
            flash.m_FreezeMatch = std::regex(pattern, std::regex::ECMAScript);
        }
        catch (const std::regex_error& error)
        {
            return std::string("error no pattern: ") + error.what();
        }
        flash.m_FreezeAfter = -1;
        flash.m_FreezeMatches = occurrence;
        return "ok";
    }
    if (verb == "thaw")
    {
        flash.m_FreezeAfter = -1;
        flash.m_FreezeMatches = -1;
        flash.m_Held = 0;
        ++flash.m_Thaws;
        flash.m_Released.notify_all();
        return "ok";
    }
    if (verb == "sync")
    {
        Commit(0, true, false);
        return "ok";
    }
    if (verb == "log")
    {
        std::string all;
        for (const std::string& line : flash.m_Described)
        {
            all += line + "\n";
        }
        return all + "end";
    }
    if (verb == "cost")
    {
        int failingWriteMs = -1;
        int syncMs = -1;
        words >> failingWriteMs >> syncMs;
        if (failingWriteMs < 0 || syncMs < 0)
        {
            return "error cost needs two milliseconds";
        }
        flash.m_FailingWriteCostMs = failingWriteMs;
        flash.m_SyncCostMs = syncMs;
        return "ok";
    }
    if (verb == "charged")
    {
        long long pid = -1;
        words >> pid;
        const auto charged = flash.m_ChargedMs.find(static_cast<pid_t>(pid));
        return std::to_string(charged != flash.m_ChargedMs.end() ? charged->second : 0);
    }
    if (verb == "cut")
    {
        std::string policy;
        unsigned seed = 0;
        words >> policy >> seed;
        static const std::map<std::string, Policy_T> POLICIES = {
            {"seeded", CUT_SEEDED}, {"keep", CUT_KEEP}, {"lose-bytes", CUT_LOSE_BYTES}, {"lose-all", CUT_LOSE_ALL}};
        auto found = POLICIES.find(policy);
        if (found == POLICIES.end())
        {
            return "error no cut policy \"" + policy + "\"";
        }
        const std::string report = Cut(found->second, seed);
        return report.empty() ? "ok" : "error " + report;
    }
    return "error unknown command \"" + verb + "\"";
}

}

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT CONTROL_FD\n", argv[0]);
        return 2;
    }
    Flash_T flash;
    s_Flash = &flash;
    char* backing = ::realpath(argv[1], nullptr);
    if (backing == nullptr)
    {
        std::fprintf(stderr, "vx_flash: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    flash.m_Backing = backing;
    std::free(backing);
    // The kernel has applied the caller's umask to the modes it passes on.
    ::umask(0);
    const int control = std::atoi(argv[3]);
    struct stat root;
    if (::stat(flash.m_Backing.c_str(), &root) != 0 || Scan(flash.m_Durable, ROOT_ID, flash.m_Backing) != 0)
    {
        std::fprintf(stderr, "vx_flash: cannot read %s: %s\n", flash.m_Backing.c_str(), std::strerror(errno));
        return 1;
    }
    TakeAttributes(flash.m_Durable.m_Inodes[ROOT_ID], root);
    flash.m_Live = flash.m_Durable;
    for (auto& inode : flash.m_Live.m_Inodes)
    {
        inode.second.m_Data.clear();
    }

    struct fuse_operations operations;
    std::memset(&operations, 0, sizeof(operations));
    operations.init = FlashInit;
    operations.getattr = FlashGetattr;
    operations.readlink = FlashReadlink;
    operations.mknod = FlashMknod;
    operations.mkdir = FlashMkdir;
    operations.unlink = FlashUnlink;
    operations.rmdir = FlashRmdir;
    operations.symlink = FlashSymlink;
    operations.rename = FlashRename;
    operations.link = FlashLink;
    operations.chmod = FlashChmod;
    operations.chown = FlashChown;
    operations.truncate = FlashTruncate;
    operations.open = FlashOpen;
    operations.create = FlashCreate;
    operations.read = FlashRead;
    operations.write = FlashWrite;
    operations.statfs = FlashStatfs;
    operations.release = FlashRelease;
    operations.fsync = FlashFsync;
    operations.opendir = FlashOpendir;
    operations.readdir = FlashReaddir;
    operations.releasedir = FlashReleasedir;
    operations.fsyncdir = FlashFsyncdir;
    operations.utimens = FlashUtimens;
    operations.fallocate = FlashFallocate;

    char* arguments[] = {argv[0], const_cast<char*>("-o"),
                         const_cast<char*>("allow_other,default_permissions,fsname=vxflash,subtype=vxflash"), nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, arguments);
    struct fuse* fuse = fuse_new(&args, &operations, sizeof(operations), nullptr);
    if (fuse == nullptr || fuse_mount(fuse, argv[2]) != 0)
    {
        Answer(control, "error cannot mount the flash at " + std::string(argv[2]));
        fuse_opt_free_args(&args);
        return 1;
    }
    std::thread([control]() {
        std::string line;
        while (ReadLine(control, &line))
        {
            Answer(control, Command(line));
        }
    }).detach();
    Answer(control, "ready");
    fuse_loop_mt(fuse, 0);
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    fuse_opt_free_args(&args);
    return 0;
}
