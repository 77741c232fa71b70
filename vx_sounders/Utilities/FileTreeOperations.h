#ifndef FILE_TREE_OPERATIONS_H
#define FILE_TREE_OPERATIONS_H

// File-system operations of the OS-services factory, done with system calls
// and never through a shell, so paths and names are always taken literally.
// Each returns 0 or the errno of the first failure.

#include "FileLockRegistry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace FileTreeOperations
{

// Dir and Name joined with exactly one "/" between them: trailing slashes
// of Dir are dropped first (a Dir of slashes only stands for "/").
std::string JoinPath(const std::string& Dir, const std::string& Name);

// True when Entry of the open Directory is a regular file (not a link, a
// directory or a device), asking the file system where the listing gives
// no type.
bool IsRegularEntry(DIR* Directory, const struct dirent* Entry);

// The entries of directory Dir other than "." and "..", appended to *Names.
int ListEntries(const char* Dir, std::vector<std::string>* Names);

// Removes Path and, for a directory, everything below it; a symbolic link
// is removed, never followed. A missing Path is not an error. "/" is
// refused (EINVAL).
int RemoveTree(const char* Path);

// Creates the directory Path with every missing parent; an existing
// directory is not an error.
int MakePath(const char* Path, mode_t Mode);

// Copies the entries of directory From into the existing directory To,
// recursively, keeping modes, times and (where permitted) owners. Entries
// whose names begin with '.' directly inside From are left out; below them
// everything is copied. Copying a directory into itself is refused (EINVAL).
// Regular files are copied as the record files are read and written: each
// source under a read lock, each destination under a write lock. A lock that
// another process keeps held for about 100 ms fails that file with EAGAIN;
// the other entries are still copied and the first failure is returned.
int CopyDirectoryContents(const char* From, const char* To);

// How CopyRecordTree writes into its destination tree.
enum RecordDestination_T
{
    // The caller alone uses the destination (a backup of the database): each
    // file replaces whatever stands at its name through the file layer's
    // replacement (written whole under a hidden name, fsynced, renamed, the
    // directory fsynced).
    PRIVATE_DESTINATION,
    // Other processes read and write the destination's files under their
    // record locks (the persisted database), so nothing they may hold is
    // renamed over: an existing file is rewritten in place under a write
    // lock once room for the whole copy is reserved, and fsynced; a missing
    // one is put in place by the replacement with a rename that never
    // replaces (a file made meanwhile is copied again). A link, FIFO, socket
    // or device at a file's name, or a file with other hard links, is
    // replaced; a directory there is left as it is.
    SHARED_DESTINATION
};

// What CopyRecordTree did besides its result.
struct RecordCopy_T
{
    // Given by the caller: destination files (by path) to leave as they
    // stand, not copied over; none when empty.
    std::function<bool(const std::string& To)> m_Keep;
    // Given by the caller: called after each file, so that a task whose
    // copy is long on a slow flash answers its supervision between files.
    std::function<void()> m_Between;
    // PRIVATE_DESTINATION: false leaves each file's fsync and its
    // directory's to the caller, which makes the whole destination durable
    // with one sync of its file system (a backup, untagged until then).
    bool m_Durable = true;

    unsigned int m_Written = 0;          // destination files created or rewritten
    std::vector<std::string> m_Skipped;  // entries left out: not regular files
    // Source files left out for holding no bytes: a record being made (its
    // writer about to fill it) or a broken one is never copied.
    std::vector<std::string> m_Empty;
};

// The mode bit of a record file that may be written in place without a look
// for the persisted root's marker of records ahead of the backups
// (RecordFileWrite.h): the database task gives it while that marker does
// not stand, and takes it away, durably, before it makes the marker. A copy
// of a record (a backup's, a restored one) never carries it.
const mode_t RECORD_IN_PLACE_MODE = S_ISVTX;

// True for a name that may be a record file's or a record directory's: not
// empty and not beginning with '.' (the copy's temporary names do).
bool IsRecordName(const std::string& Name);

// Copies the record files of the database tree From into the existing
// directory To: the regular files directly in From and those in each
// directory directly in From (a record directory, made in To where missing),
// keeping modes, times and (where permitted) owners. Entries whose names are
// no record names are left out silently. Any other entry that is not a
// regular file (a symbolic link, never followed; a FIFO, never opened; a
// socket, a device, a directory inside a record directory) is left out and
// named in Result's m_Skipped, as is a destination entry that stands in the
// way and is kept. Each source file is read under a read lock, as the record
// files are; one of 0 bytes is left out (named in Result's m_Empty), and so
// is a destination file that Result's m_Keep keeps. A file whose copy fails
// leaves its destination as it was (a record directory made for it and left
// empty is removed again); the other files are still copied and the first
// failure is returned. Result may be null.
int CopyRecordTree(const char* From, const char* To, RecordDestination_T Destination, RecordCopy_T* Result);

// A record file of a database tree: its path relative to the tree's root
// ("SystemData/SystemSettings.bin") and what lstat says of it.
struct RecordEntry_T
{
    std::string m_Relative;
    struct stat m_Info;
};

// The record files of the database tree Root, as CopyRecordTree takes
// them: the regular files directly in Root and in each directory directly
// in it, whose names are record names. Other entries (links, never
// followed; FIFOs, sockets, devices, directories inside a record
// directory) are named, by full path, in Skipped. 0, or the errno value of
// a listing that failed.
int ListRecordTree(const char* Root, std::vector<RecordEntry_T>* Files, std::vector<std::string>* Skipped);

// One record file put back into a tree other processes use (the persisted
// database): the private file From (a backup's copy) over To.
struct RecordRestore_T
{
    std::string m_From;
    std::string m_To;
    // What stood at To when the restore was planned: nothing
    // (m_Existed false), or the regular file m_Planned says.
    bool m_Existed = false;
    struct stat m_Planned = {};
    // When not empty: the bytes put in place instead of From's (From's
    // mode and times still go with them).
    std::vector<uint8_t> m_Image;
};

struct RecordRestoreResult_T
{
    std::vector<std::string> m_Placed;  // destinations put in place
    // Destinations written, made or removed since the restore was planned
    // (or held under a writer's lock): left as they stand.
    std::vector<std::string> m_Changed;
};

// Puts the files back together, all or nothing. First each copy is made
// whole and durable under a hidden name beside its destination, with its
// source's mode and times: the room for all of them is taken before any
// destination changes, and a failure there removes every copy made and
// returns its error, the tree left as it was. Then each copy is renamed
// over its destination under the destination's write lock, once the path
// is seen to still name the file planned, unchanged since (same file,
// length and modification time), or into place only where nothing stands
// where nothing stood; a destination changed since is left as it stands.
// A lock is held for the rename alone; the directories are synced after.
// Returns 0, the first error of the preparation, or the first error of the
// renames (those done before it stay done, named in Result). Between, where
// given, is called after each copy made and each put in place, so that a
// task answers its supervision between them on a slow flash.
int RestoreRecordFiles(const std::vector<RecordRestore_T>& Records, RecordRestoreResult_T* Result,
                       const std::function<void()>& Between = nullptr);

// Where RestoreRecordFiles finds no room for its copies (a full disk): the
// same files put back over their destinations in place, which takes no
// room. Only where every destination stood when planned and is as long as
// its source's bytes (else EXDEV, nothing touched), so that either all go
// back or, where one cannot, none does. Each under its write lock, once the
// path still names the file planned, unchanged since (else left as it
// stands, named in Result): the bytes written and synced first, then the
// source's mode and times given (a mark the destination carries goes only
// once its new bytes are on disk, so that a cut in between leaves it due
// again) and synced. Returns 0 or the first error (those put back before it
// stay so, named in Result). Between as for RestoreRecordFiles.
int PutRecordFilesBackInPlace(const std::vector<RecordRestore_T>& Records, RecordRestoreResult_T* Result,
                              const std::function<void()>& Between = nullptr);

// A record file held under its write lock (or, where asked, a read lock),
// taken as the record writers take theirs (without waiting, asked again a
// few times), until Release or the object's end; the process's other locks
// on the file stay.
class HeldRecordLock
{
public:
    HeldRecordLock();
    ~HeldRecordLock();
    HeldRecordLock(HeldRecordLock&&) noexcept;
    HeldRecordLock& operator=(HeldRecordLock&&) noexcept;

    // Opens the record file at Path and takes its lock, once the path is
    // seen to still name the locked file (Now: what fstat says of it). 0,
    // EAGAIN when the lock stayed held or the path named another file, or
    // the errno value of the open; nothing is held then.
    int Take(const std::string& Path, struct stat& Now,
             FileLockRegistry::Hold_T Hold = FileLockRegistry::HOLD_WRITE);
    // Lets the lock go and keeps the descriptor, for Retake: 0 or the
    // unlock's errno.
    int LetGo();
    // Takes the lock again on the descriptor that LetGo kept (as Take asks
    // for it) and sees that the path still names the file, as Take does
    // (FileIO::StillAtPath: a file of one name, one fstat under the lock,
    // Now, and no look at the path). 0; EAGAIN when the lock stayed held;
    // ENOENT when the file was replaced or removed since; EBADF when
    // nothing was kept; nothing is held but on 0.
    int Retake(struct stat& Now);
    // The held descriptor (also one kept by LetGo); -1 when none is.
    int Fd() const;
    // Lets the lock go and closes the descriptor: 0 or the close's errno.
    int Release();

private:
    struct Held;
    std::unique_ptr<Held> m_Held;
};

// Runs Work on the record file at Path under its write lock (or the lock
// Hold names), taken as a HeldRecordLock takes it (Now: what fstat says of
// the file). The lock is let go as soon as Work returns; when Work set
// Changed, the file is fsynced after that. 0, Work's result, or what the
// taking returned.
int UpdateRecordUnderLock(const std::string& Path,
                          const std::function<int(int Fd, const struct stat& Now, bool& Changed)>& Work,
                          FileLockRegistry::Hold_T Hold = FileLockRegistry::HOLD_WRITE);

// Copies the regular file From over To (into it when To is a directory):
// the copy replaces whatever stands at To but a directory, written whole
// under a hidden name beside it, never through a link. A link or another
// kind of file as From is refused (ELOOP, EINVAL), a directory gives
// EISDIR; From and To being the same file gives EINVAL.
int CopyOneFile(const char* From, const char* To);

// Renames From to To (into it when To is a directory), across file systems
// by copying (keeping modes and times) and then removing From. A regular
// file is moved durably: fsynced before, its directories after.
int MoveEntry(const char* From, const char* To);

// Moves the regular file From to the path To only where nothing stands at
// To, durably as MoveEntry moves a file: EEXIST when something does (or is
// put there meanwhile), From then left as it is. Choosing a free name and
// moving there is one step: a name found taken is never written over.
// Across file systems the copy is put in place by a link that never
// replaces, then From is removed. A link or another kind of file as From
// is refused (ELOOP, EINVAL, EISDIR).
int MoveFileWhereNothingIs(const char* From, const char* To);

// Creates the symbolic link Link (or Link/<last part of Target> when Link
// is a directory) pointing at Target, which is stored as given.
int MakeSymbolicLink(const char* Target, const char* Link);

// Removes (recursively) every entry of directory Dir whose name matches the
// pattern Name as the shell's wildcards would (fnmatch, '*' and '?' do not
// match a leading '.'); when nothing matches, the entry named exactly Name
// is removed if it exists. Name is used only inside Dir: the caller refuses
// names holding '/' or "..". A missing Dir is not an error.
int RemoveMatching(const char* Dir, const char* Name);

// Starts "cp -f -- From To" as a child process and returns at once; a
// detached thread waits for the child so it never stays a zombie. Returns
// 0 when the copy was started, else the errno of the start.
int StartBackgroundCopy(const char* From, const char* To);

// Waits until every copy started by StartBackgroundCopy has ended.
void WaitForBackgroundCopies();

}

#endif
