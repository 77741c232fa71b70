#include "RecordFileWrite.h"

#include "DirectoryVariables.h"
#include "EventCodes.h"
#include "FileFaults.h"
#include "FileOpen.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "KeptDescriptors.h"
#include "RecordLockWait.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

const char* const NONPERSISTED_DIRECTORY_VARIABLE = "NONPERSISTED_DATABASE_ROOT";
const char* const PERSISTED_DIRECTORY_VARIABLE = "PERSISTED_DATABASE_ROOT";

// Whether Path still names the file Id.
bool StillNames(const std::string& Path, const FileLockRegistry::FileId_T& Id)
{
    struct stat now;
    return FileFaults::StatPath(Path.c_str(), now) == 0 && now.st_dev == Id.m_Device && now.st_ino == Id.m_Inode;
}

// Size bytes of the file Id at Path, read through a descriptor of their
// own (the writer's is open for writing only): false unless all were read
// from that very file. The descriptor stays parked while the writer's lock
// holds, so closing it drops no lock.
bool ReadBack(const std::string& Path, const FileLockRegistry::FileId_T& Id, size_t Size, std::vector<uint8_t>& Data)
{
    const FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened() || opened.m_Info.st_dev != Id.m_Device || opened.m_Info.st_ino != Id.m_Inode)
    {
        return false;
    }
    Data.resize(Size);
    int error = 0;
    return RetryIO::Read(opened.m_Fd.Get(), Data.data(), Size, 0, error) == Size && error == 0;
}

// Puts What back as the whole of the file Fd (Length bytes long now, cut to
// What's length) after a write that changed its first Reached bytes, or
// empties it when even those cannot be put back: a reader then refuses the
// file rather than take a mix of two images. All of What where possible;
// at least what the write reached (a file size limit may refuse rewriting
// the rest, which never changed).
void PutBack(int Fd, off_t Length, size_t Reached, const uint8_t* What, size_t Size)
{
    int error = What != nullptr ? 0 : EIO;
    if (error == 0 && Length > static_cast<off_t>(Size))
    {
        error = FileFaults::Truncate(Fd, static_cast<off_t>(Size));
    }
    if (error == 0)
    {
        const size_t put = RetryIO::Write(Fd, What, Size, 0, error);
        error = put >= (Reached < Size ? Reached : Size) ? 0 : error != 0 ? error : EIO;
    }
    if (error != 0 && FileFaults::Truncate(Fd, 0) != 0)
    {
        // Nothing more can be done here; the reader refuses a mixed image.
    }
}

// A file object without a descriptor of its own (a test's stand-in): the
// contents through its Write, cut to nothing after a failure.
KoraEventCode_T WriteThroughObject(IOSSFile& File, const RecordWrite_T& Write, int& FailCode)
{
    Buffer_Bytes_T buffer(const_cast<uint8_t*>(Write.m_Data), Write.m_Size);
    if (File.Write(&buffer) && buffer.size() == Write.m_Size)
    {
        File.Ftruncate(static_cast<long>(Write.m_Size));
        return 0;
    }
    FailCode = File.GetErrorCode() != 0 ? File.GetErrorCode() : EIO;
    File.Ftruncate(0);
    return FAILED_TO_WRITE_FILE_CONTENTS;
}

// Errors of a file system without the room a write needs.
bool IsWantOfRoom(int Error)
{
    return Error == ENOSPC || Error == EFBIG || Error == EDQUOT;
}

}

namespace
{

// 0x0DEFA017 ("defaults") whole seconds: 30 May 1977, 02:38:15 UTC.
const struct timespec RECORD_DEFAULTS_TIME = {233807895, 0};
// The mark as first given, 0x0DEFA017 ns into the epoch: a file system
// that keeps whole seconds only stores it as the epoch itself, so it is
// no longer given; a record that carries it still counts as marked.
const struct timespec FIRST_DEFAULTS_TIME = {0, 233807895};

bool IsTime(const struct timespec& Time, const struct timespec& Mark)
{
    return Time.tv_sec == Mark.tv_sec && Time.tv_nsec == Mark.tv_nsec;
}

}

const char* const RECORDS_AHEAD_MARKER = ".RestoreWaits";

namespace
{

// Whether a durable write over the record Info must be a whole
// replacement: the file carries RECORD_DEFAULTS_TIME, or it has no
// in-place mark and RECORDS_AHEAD_MARKER stands.
bool WantsReplacement(IOSSFactory& Factory, const std::string& Path, const struct stat& Info)
{
    // The in-place mark spares the look for the marker (no system call).
    return CarriesDefaultsTime(Info) || (!CarriesInPlaceMark(Info) && RecordsAheadOfBackups(Factory, Path));
}

FileIO::ReplaceOptions_T ReplacementOptions(const struct stat& Info)
{
    // The replacement is a new file that the database has not looked at.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = ModeWithInPlaceMark(Info.st_mode, false);
    options.m_Durable = true;
    return options;
}

}

void PrepareReplacement(IOSSFactory& Factory, const std::string& Path, const uint8_t* Data, size_t Size,
                        ReadyReplacement_T& Ready)
{
    struct stat info;
    if (FileFaults::StatPath(Path.c_str(), info) != 0 || !S_ISREG(info.st_mode) ||
        !WantsReplacement(Factory, Path, info))
    {
        return;
    }
    const FileIO::ReplaceOptions_T options = ReplacementOptions(info);
    std::unique_ptr<FileIO::Replacement> replacement(new FileIO::Replacement(Path, options));
    int error = replacement->Begin();
    if (error == 0)
    {
        error = replacement->Write(Data, Size);
    }
    if (error == 0)
    {
        error = replacement->Prepare();
    }
    Ready.m_Mode = options.m_Mode;
    Ready.m_Failed = error;
    if (error == 0)
    {
        Ready.m_Replacement = std::move(replacement);
        Ready.m_Data.assign(Data, Data + Size);
    }
}

bool ReplaceWhereMarksCount(IOSSFactory& Factory, const std::string& Path, const struct stat& Info,
                            const uint8_t* Data, size_t Size, int& Result, ReadyReplacement_T* Ready,
                            const std::function<int(bool Shared)>& ShareLock)
{
    if (!WantsReplacement(Factory, Path, Info))
    {
        return false;
    }
    const FileIO::ReplaceOptions_T options = ReplacementOptions(Info);
    const bool sameMode = Ready != nullptr && Ready->m_Mode == options.m_Mode;
    if (sameMode && Ready->m_Replacement && Ready->m_Data.size() == Size &&
        std::memcmp(Ready->m_Data.data(), Data, Size) == 0)
    {
        // Synced before the lock: only the rename and its directory's sync
        // are made under it, when readers already find the new file.
        Result = Ready->m_Replacement->Commit();
        Ready->m_Replacement.reset();
    }
    else if (sameMode && Ready->m_Failed != 0)
    {
        Result = Ready->m_Failed;  // failed a moment ago: one attempt, as any write
    }
    else if (ShareLock)
    {
        FileIO::Replacement replacement(Path, options);
        Result = replacement.Begin();
        Result = Result != 0 ? Result : replacement.Write(Data, Size);
        if (Result == 0 && ShareLock(true) == 0)
        {
            Result = replacement.Prepare();
            const int back = ShareLock(false);
            Result = Result != 0 ? Result : back;
        }
        Result = Result != 0 ? Result : replacement.Commit();
    }
    else
    {
        Result = FileIO::Replace(Path, Data, Size, options);
    }
    // No room for a second copy of an unmarked record: in place, as at any
    // other time (only a cut within the write could tear it).
    return Result == 0 || CarriesDefaultsTime(Info) || !IsWantOfRoom(Result);
}

bool RecordsAheadOfBackups(IOSSFactory& Factory, const std::string& Path)
{
    // Asked at every durable write: nothing is allocated.
    const char* root = Factory.GetEnv(PERSISTED_DIRECTORY_VARIABLE);
    if (root == nullptr || root[0] == '\0' || !DirectoryVariables::IsWithin(Path.c_str(), root))
    {
        return false;
    }
    char marker[PATH_MAX];
    const int length = std::snprintf(marker, sizeof(marker), "%s/%s", root, RECORDS_AHEAD_MARKER);
    // A root too long for a path has no marker either.
    struct stat info;
    return length > 0 && static_cast<size_t>(length) < sizeof(marker) && FileFaults::StatPath(marker, info) == 0;
}

namespace
{

// Changes the in-place mark of the record file at Path to Give, under a
// read lock of the file, waiting a moment for a writer: a writer looks at
// the mark under its write lock and holds that to its last byte, which a
// read lock keeps out, while readers, who never look at the mark, share
// the lock and hold up no change of it. Changed counts a change; Sync
// makes it durable once the lock is let go (else the caller's next sync
// does). 0, FILE_ACCESS_DENIED where the lock stayed held, or the errno.
KoraEventCode_T ChangeInPlaceMark(const std::string& Path, bool Give, bool Sync, unsigned& Changed)
{
    return WithinALockMoment([&]() {
        // Held by its writer, or replaced: looked at again.
        return FileTreeOperations::UpdateRecordUnderLock(
            Path, [&](int Fd, const struct stat& Now, bool& Synced) {
                if (CarriesInPlaceMark(Now) == Give)
                {
                    return 0;  // replaced meanwhile by a file that needs nothing
                }
                if (::fchmod(Fd, ModeWithInPlaceMark(Now.st_mode, Give)) != 0)
                {
                    return errno;
                }
                ++Changed;
                Synced = Sync;
                return 0;
            },
            FileLockRegistry::HOLD_READ);
    });
}

// Changes the in-place mark of each record file of Root that needs it
// (ChangeInPlaceMark, the caller syncing); the paths that could not be
// changed go in Failed. 0 or the first error.
int ChangeInPlaceMarks(const std::string& Root, bool Give, unsigned& Changed, std::vector<std::string>* Failed)
{
    std::vector<FileTreeOperations::RecordEntry_T> files;
    std::vector<std::string> skipped;
    int result = FileTreeOperations::ListRecordTree(Root.c_str(), &files, &skipped);
    for (const FileTreeOperations::RecordEntry_T& file : files)
    {
        if (CarriesInPlaceMark(file.m_Info) == Give)
        {
            continue;
        }
        const std::string path = FileTreeOperations::JoinPath(Root, file.m_Relative);
        const KoraEventCode_T changed = ChangeInPlaceMark(path, Give, false, Changed);
        // A record removed meanwhile needs nothing.
        if (changed != 0 && changed != ENOENT)
        {
            result = result != 0 ? result : changed == FILE_ACCESS_DENIED ? EAGAIN : changed;
            if (Failed != nullptr)
            {
                Failed->push_back(path);
            }
        }
    }
    return result;
}

}

void TakeMarkBesideTheMarker(IOSSFactory& Factory, const std::string& Path, int Fd)
{
    struct stat info;
    if (FileFaults::Stat(Fd, info) != 0 || !CarriesInPlaceMark(info) || !RecordsAheadOfBackups(Factory, Path))
    {
        return;
    }
    unsigned taken = 0;
    ChangeInPlaceMark(Path, false, true, taken);
}

int GiveInPlaceMarks(const std::string& Root)
{
    unsigned given = 0;
    return ChangeInPlaceMarks(Root, true, given, nullptr);
}

int TakeInPlaceMarks(const std::string& Root, unsigned& Taken, std::vector<std::string>& Failed)
{
    Taken = 0;
    return ChangeInPlaceMarks(Root, false, Taken, &Failed);
}

KoraEventCode_T WithinALockMoment(const std::function<int()>& Operation)
{
    return CRecordLockWait::Moment([&Operation]() -> KoraEventCode_T {
        const int error = Operation();
        return error == EAGAIN || error == EACCES ? FILE_ACCESS_DENIED : error;
    });
}

bool CarriesInPlaceMark(const struct stat& Info)
{
    return (Info.st_mode & FileTreeOperations::RECORD_IN_PLACE_MODE) != 0;
}

mode_t ModeWithInPlaceMark(mode_t Mode, bool Marked)
{
    const mode_t permissions = Mode & 07777 & ~FileTreeOperations::RECORD_IN_PLACE_MODE;
    return Marked ? permissions | FileTreeOperations::RECORD_IN_PLACE_MODE : permissions;
}

bool CarriesDefaultsTime(const struct stat& Info)
{
    return IsTime(Info.st_mtim, RECORD_DEFAULTS_TIME) || IsTime(Info.st_mtim, FIRST_DEFAULTS_TIME);
}

int GiveDefaultsTime(int Fd)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, RECORD_DEFAULTS_TIME};
    if (::futimens(Fd, times) != 0)
    {
        return errno;
    }
    // A file system that cannot keep the time as given (coarser than a
    // second, or without such a date) cannot keep the mark: the file is
    // refused rather than left looking written.
    struct stat info;
    if (::fstat(Fd, &info) != 0)
    {
        return errno;
    }
    return CarriesDefaultsTime(info) ? 0 : ENOTSUP;
}

bool RecordFileExists(const std::string& Path)
{
    struct stat info;
    return FileFaults::StatPath(Path.c_str(), info) == 0 && S_ISREG(info.st_mode);
}

bool RecordDirectoryIsDurable(const char* DirectoryVariable)
{
    return DirectoryVariable == nullptr || std::strcmp(DirectoryVariable, NONPERSISTED_DIRECTORY_VARIABLE) != 0;
}

bool RecordPathIsDurable(IOSSFactory& Factory, const char* Path)
{
    const char* inMemory = Factory.GetEnv(NONPERSISTED_DIRECTORY_VARIABLE);
    return Path == nullptr || inMemory == nullptr || !DirectoryVariables::IsWithin(Path, inMemory);
}

KoraEventCode_T MakeRecordFilePath(IOSSFactory* Factory, const char* DirectoryVariable, const std::string& FileName,
                                   std::string& Directory, std::string& Path)
{
    if (Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    const char* directory = DirectoryVariable != nullptr ? Factory->GetEnv(DirectoryVariable) : nullptr;
    if (directory == nullptr)
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    // Parts of some names come from the environment (file-name
    // extensions): the name must stay a plain name inside the directory.
    if (FileName.empty() || FileName.find('/') != std::string::npos || FileName.find("..") != std::string::npos)
    {
        return EINVAL;
    }
    Directory = directory;
    Path = Directory + "/" + FileName;
    return 0;
}

KoraEventCode_T OpenRecordFile(IOSSFactory& Factory, const std::string& Path, int Flags, KoraEventCode_T NoFileResult,
                               const char* ClassName, const char* Ending, std::unique_ptr<IOSSFile>& File)
{
    // A writer's descriptor kept from its last write goes once unused a while.
    KeptDescriptors::Expire();
    File.reset(Factory.CreateFile(Path.c_str(), Flags | OSS_REGULAR_FILE_ONLY,
                                  (Flags & O_CREAT) != 0 ? RECORD_FILE_MODE : 0));
    if (!File)
    {
        return NoFileResult;
    }
    const KoraEventCode_T code = File->GetErrorCode();
    if (code != 0)
    {
        File.reset();
    }
    if (ClassName != nullptr)
    {
        // A path refused at every pass is said once a spell.
        CRefusalSpell(&Factory, ClassName, RECORD_FILE_WHAT, FileIO::KIND_REGULAR, false).Note(Path.c_str(), code, Ending);
    }
    return code;
}

KoraEventCode_T OpenRecordFile(IOSSFactory& Factory, const std::string& Path, int Flags, KoraEventCode_T NoFileResult,
                               const std::string& Function, std::unique_ptr<IOSSFile>& File)
{
    return OpenRecordFile(Factory, Path, Flags, NoFileResult, Function.c_str(), "", File);
}

bool RemoveBadRecordFile(const std::string& Path, const FileLockRegistry::FileId_T* Bad, size_t Size,
                         const std::function<bool(const uint8_t* Data, size_t Count)>& StillBad)
{
    // Open for writing: a write lock needs it. Nothing is written.
    FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
    const FileLockRegistry::FileId_T& id = opened.m_Fd.Id();
    if (!opened.Opened() || (Bad != nullptr && (id.m_Device != Bad->m_Device || id.m_Inode != Bad->m_Inode)))
    {
        return false;
    }
    // Another reader still at it, or a writer: it decides, or the next read does.
    const int fd = opened.m_Fd.Get();
    if (FileLockRegistry::Acquire(fd, id, FileLockRegistry::HOLD_WRITE) != 0)
    {
        return false;
    }
    bool removed = false;
    if (StillNames(Path, id))
    {
        std::vector<uint8_t> data(Size);
        int error = 0;
        const size_t got = RetryIO::Read(fd, data.data(), Size, 0, error);
        if (error == 0 && StillBad(data.data(), got))
        {
            removed = FileFaults::Unlink(Path.c_str()) == 0;
        }
    }
    FileLockRegistry::Release(opened.m_Fd.Release(), nullptr, id, FileLockRegistry::HOLD_WRITE);
    return removed;
}

int CreateWholeRecordFile(const std::string& Path, const uint8_t* Data, size_t Size, bool Durable, bool FromDefaults,
                          const std::function<void()>& BeforeWrite, bool& Began)
{
    FileIO::ReplaceOptions_T options;
    options.m_Mode = RECORD_FILE_MODE;
    options.m_UnderUmask = true;
    options.m_Durable = Durable;
    options.m_Existing = FileIO::ONLY_WHERE_NOTHING_IS;
    FileIO::Replacement replacement(Path, options);
    int error = replacement.Begin();
    Began = error == 0;
    if (!Began)
    {
        return error;
    }
    if (BeforeWrite)
    {
        BeforeWrite();
    }
    error = replacement.Write(Data, Size);
    if (error == 0 && FromDefaults)
    {
        // After the last write, which would set the time of the write; the
        // commit's fsync makes it durable with the bytes.
        error = GiveDefaultsTime(replacement.Fd());
    }
    return error != 0 ? error : replacement.Commit();
}

KoraEventCode_T WriteWholeRecordFile(IOSSFactory& Factory, const std::string& Path, KoraEventCode_T NoFileResult,
                                     const char* ClassName, const char* Ending, const RecordWrite_T& Write,
                                     int& FailCode)
{
    // The writer's descriptor is kept open for the record's next write
    // (KeptDescriptors.h): one rewritten again and again costs no open.
    // Where the write is to replace the file, its replacement is made
    // durable first, while no lock of the record is held.
    ReadyReplacement_T ready;
    if (Write.m_Durable && !Write.m_FromDefaults)
    {
        PrepareReplacement(Factory, Path, Write.m_Data, Write.m_Size, ready);
    }
    std::unique_ptr<IOSSFile> file;
    KoraEventCode_T opened = OpenRecordFile(Factory, Path, (RECORD_WRITE_FLAGS & ~O_CREAT) | OSS_KEEP_OPEN,
                                            NoFileResult, ClassName, Ending, file);
    if (opened == 0 && Write.m_FromDefaults)
    {
        return EEXIST;  // made meanwhile: left as it is
    }
    if (opened == ENOENT)
    {
        bool began = false;
        const int made = CreateWholeRecordFile(Path, Write.m_Data, Write.m_Size, Write.m_Durable,
                                               Write.m_FromDefaults, Write.m_UnderLock, began);
        if (made != EEXIST || Write.m_FromDefaults)
        {
            FailCode = made;
            return made == 0 || made == EEXIST || !began ? made : FAILED_TO_WRITE_FILE_CONTENTS;
        }
        // Made meanwhile by another writer: written in place under its lock.
        opened = OpenRecordFile(Factory, Path, RECORD_WRITE_FLAGS | OSS_KEEP_OPEN, NoFileResult, ClassName, Ending,
                                file);
    }
    if (opened != 0)
    {
        return opened;
    }
    if (Write.m_UnderLock)
    {
        Write.m_UnderLock();
    }
    struct stat info;
    const int fd = file->GetFileDescriptor();
    if (fd < 0 || !file->Status(info))
    {
        return WriteThroughObject(*file, Write, FailCode);
    }
    const FileLockRegistry::FileId_T id = {info.st_dev, info.st_ino};
    const off_t before = info.st_size;
    int replaced = 0;
    if (Write.m_Durable && ReplaceWhereMarksCount(Factory, Path, info, Write.m_Data, Write.m_Size, replaced, &ready))
    {
        if (replaced == 0)
        {
            file->NoLongerAtPath();
        }
        FailCode = replaced;
        return replaced == 0 ? 0 : FAILED_TO_WRITE_FILE_CONTENTS;
    }
    // What goes back should the write fail: nothing where there was nothing
    // (the file is removed), else what this writer knows the file holds, or
    // failing that what it holds.
    const uint8_t* back = nullptr;
    size_t backSize = 0;
    std::vector<uint8_t> readBack;
    if (before > 0 && Write.m_Held != nullptr && static_cast<off_t>(Write.m_HeldSize) == before)
    {
        back = Write.m_Held;
        backSize = Write.m_HeldSize;
    }
    else if (before > 0 && ReadBack(Path, id, static_cast<size_t>(before), readBack))
    {
        back = readBack.data();
        backSize = readBack.size();
    }

    const off_t after = static_cast<off_t>(Write.m_Size);
    // Room first: overwriting reserved blocks cannot run out of room.
    int error = after > before ? FileFaults::Fallocate(fd, 0, after) : 0;
    const bool reserved = error == 0;
    size_t reached = 0;
    if (reserved)
    {
        reached = RetryIO::Write(fd, Write.m_Data, Write.m_Size, 0, error);
    }
    if (error == 0 && after < before)
    {
        error = FileFaults::Truncate(fd, after);
    }
    if (error == 0)
    {
        if (Write.m_Durable)
        {
            // The lock covers the bytes, not their way to the disk: readers
            // and writers are let in before the sync, which may take long.
            // The write still returns only once its image is durable; a sync
            // that fails leaves the image whole, but no longer known durable.
            file->ReleaseLock();
            error = file->Fsync();
            // A file this write made is named for good only once its directory is.
            if (error == 0 && before == 0)
            {
                error = FileFaults::DirSync(FileIO::DirectoryOf(Path).c_str());
            }
            if (error == 0)
            {
                TakeMarkBesideTheMarker(Factory, Path, fd);
            }
        }
        FailCode = error;
        return error == 0 ? 0 : FAILED_TO_WRITE_FILE_CONTENTS;
    }
    FailCode = error;
    if (before == 0)
    {
        // Made (or found empty) by this write: no empty or cut record is left.
        if (StillNames(Path, id))
        {
            FileFaults::Unlink(Path.c_str());
        }
        file->NoLongerAtPath();
    }
    else if (reserved)
    {
        PutBack(fd, after > before ? after : before, reached, back, backSize);
    }
    else if (FileFaults::Truncate(fd, before) != 0)
    {
        // Only a length the failed reservation may have added is left.
    }
    if (Write.m_Durable)
    {
        FileFaults::Fsync(fd);
    }
    return FAILED_TO_WRITE_FILE_CONTENTS;
}
