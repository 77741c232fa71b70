#ifndef RECORD_FILE_WRITE_H
#define RECORD_FILE_WRITE_H

// File handling shared by the binary and the text records.

#include "FileLockRegistry.h"
#include "FileReplace.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Open flags of record files (2048 and 2113 with O_NOFOLLOW): a symbolic
// link at a record path is never followed.
const int RECORD_READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOFOLLOW;
const int RECORD_WRITE_FLAGS = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW;
const int RECORD_FILE_MODE = 0640;

// Reason of the log line for a record path that names a symbolic link or
// anything but a regular file: the file layer's wording for a record file
// (FileIO::RefusalText).
const char* const NOT_A_REGULAR_FILE_REASON = "Record file is a link or not a regular file, refused";
// What a record path is called in the file layer's refusal lines.
const char* const RECORD_FILE_WHAT = "Record file";

// A file object on the record file at Path, opened with Flags (one of the
// above) as a regular file only. 0 with File set when usable; NoFileResult
// when no object could be made; the object's error code when the open
// failed. A refused path (a link, another kind of file, a file with other
// hard links opened for writing) is reported at level 3 under ClassName +
// Ending, once a spell of refusals of Path (CRefusalSpell; not at all when
// ClassName is null, for a caller that reports it once) and File is left
// empty.
KoraEventCode_T OpenRecordFile(IOSSFactory& Factory, const std::string& Path, int Flags, KoraEventCode_T NoFileResult,
                               const char* ClassName, const char* Ending, std::unique_ptr<IOSSFile>& File);
// The same with the whole function text in Function.
KoraEventCode_T OpenRecordFile(IOSSFactory& Factory, const std::string& Path, int Flags, KoraEventCode_T NoFileResult,
                               const std::string& Function, std::unique_ptr<IOSSFile>& File);

// Removes the record file at Path that a reader found bad, without removing
// a good file a writer put there meanwhile: only under a write lock on the
// file the path names, only when that is the file found bad (Bad; any file
// when null) and when StillBad, given at most Size bytes read from it under
// that lock and their count, still says so. True when it was removed.
bool RemoveBadRecordFile(const std::string& Path, const FileLockRegistry::FileId_T* Bad, size_t Size,
                         const std::function<bool(const uint8_t* Data, size_t Count)>& StillBad);

// True when Path names a regular file (a link is not followed): one lstat
// in place of a scan of the whole directory.
bool RecordFileExists(const std::string& Path);

// Directory and path of a record file: the value of DirectoryVariable
// joined with FileName. NO_FACTORY_PRESENT without a factory,
// NO_ROOT_DIR_ENVVAR_PRESENT when the variable is unset (or null), EINVAL
// when FileName is not a plain name (empty, "/" or ".."), else 0; Directory
// and Path are set only on success.
KoraEventCode_T MakeRecordFilePath(IOSSFactory* Factory, const char* DirectoryVariable, const std::string& FileName,
                                   std::string& Directory, std::string& Path);

// True when the records of the directory named by DirectoryVariable must
// survive a power cut: all but those of the non-persisted database, which
// lives in memory.
bool RecordDirectoryIsDurable(const char* DirectoryVariable);
// The same for a file named by its path (the ping task's text files): all
// but those in the directory NONPERSISTED_DATABASE_ROOT names.
bool RecordPathIsDurable(IOSSFactory& Factory, const char* Path);

// The modification time of a record file that the record layer made from
// its defaults (a missing record made by its constructor or CheckForFile).
// It is set on the hidden temporary before the file takes its name, so the
// record carries it from its first appearance, and after a power cut too.
// Any write gives the file the time of the write instead: a record that
// carries it holds nothing stored since it was made. Only the database task
// acts on it, where persisted records stand that no backup holds
// (RECORDS_AHEAD_MARKER): such a record is one the backup comes back over
// (and the records it finds due then are given the same time). A whole
// second in 1977, before the unit's clock can read anything of its own
// (and never the epoch, which copies, archives and touches give): a file
// system that keeps file times to the second keeps it, whatever the size
// of its inodes. The mark once given, a nanosecond within the epoch's
// first second, still counts.
// True when Info is of a file that carries RECORD_DEFAULTS_TIME.
bool CarriesDefaultsTime(const struct stat& Info);
// Gives the open file Fd RECORD_DEFAULTS_TIME: 0, ENOTSUP when its file
// system did not keep it (the file then carries no mark), or the errno
// value.
int GiveDefaultsTime(int Fd);

// An empty file of this name in the persisted root (PERSISTED_DATABASE_ROOT)
// says that persisted records stand that no backup holds: a restore of a
// backup waits, or backups failed, or a restore kept records written since
// its backup. The database task's next start then keeps the records written
// and puts back only those missing, empty or carrying RECORD_DEFAULTS_TIME.
// While it stands, and over a record that carries that time, a durable
// write replaces its record whole (written beside it, synced, renamed over
// it): the new bytes and the new time reach the disk together, so a power
// cut never leaves a record torn, nor one that lost its mark but kept the
// bytes the mark spoke of.
// The look for it costs each durable write a walk of its path: a record
// that carries the in-place mark (RECORD_IN_PLACE_MODE, given by the
// database task while the marker does not stand and taken, durably, from
// every record before it is made) is written in place without it. A
// record made or replaced meanwhile carries no mark, and is looked at.
extern const char* const RECORDS_AHEAD_MARKER;
// True when RECORDS_AHEAD_MARKER stands in the persisted root that holds
// the record file at Path.
bool RecordsAheadOfBackups(IOSSFactory& Factory, const std::string& Path);
// The in-place marks of the record files of the persisted tree Root. Give:
// to every record without one; only while RECORDS_AHEAD_MARKER does not
// stand, which the caller knows as the one that makes it. Take: from every
// record that carries one, under its write lock (waiting a moment for its
// writer), so that no write that looked at the file before goes in place
// after; Taken counts them, and their change reaches the disk with the
// caller's next sync, which must come before the marker is made. Failed
// gets the paths whose mark stayed. 0 or the first error.
int GiveInPlaceMarks(const std::string& Root);
int TakeInPlaceMarks(const std::string& Root, unsigned& Taken, std::vector<std::string>& Failed);
// After a durable write in place of the record file at Path (Fd: its
// descriptor; the bytes synced, the lock let go): where the record still
// carries the in-place mark and RECORDS_AHEAD_MARKER now stands, made
// while this writer held the lock (the database task could not take the
// mark then, and takes it at its next pass), the mark is taken here as the
// task takes it. The write was whole and durable, and the display told it
// was stored: a start before that pass keeps it rather than put the backup
// over it. A mark that cannot be had within a moment is left to the pass.
void TakeMarkBesideTheMarker(IOSSFactory& Factory, const std::string& Path, int Fd);
// True when Info is of a record that carries the in-place mark.
bool CarriesInPlaceMark(const struct stat& Info);
// The permission bits of Mode, with the in-place mark where Marked.
mode_t ModeWithInPlaceMark(mode_t Mode, bool Marked);
// Operation, which takes a record's lock without waiting as the file tree
// operations do (EAGAIN or EACCES while another holds it), asked again
// through a moment's wait (CRecordLockWait::Moment). 0, FILE_ACCESS_DENIED
// where the lock stayed held, or Operation's errno value.
KoraEventCode_T WithinALockMoment(const std::function<int()>& Operation);
// A durable write of the Size bytes of Data over the record file at Path
// (Info: what stands there, its write lock held by the caller) where it
// must go by a whole replacement: the file carries RECORD_DEFAULTS_TIME, or
// RECORDS_AHEAD_MARKER stands. True when the write was so made or refused
// (Result: 0 or the errno value; the file then as it was); false where it
// is to be made in place: nothing asks for a replacement, or there is no
// room for a copy of an unmarked record (a marked one is refused then).
// A replacement made and synced before the write lock is taken (see
// PrepareReplacement), so that a slow sync keeps no reader of the record
// waiting on the lock: taken by ReplaceWhereMarksCount when the write
// under the lock wants one with the same bytes and mode.
struct ReadyReplacement_T
{
    std::unique_ptr<FileIO::Replacement> m_Replacement;
    std::vector<uint8_t> m_Data;
    mode_t m_Mode = 0;
    int m_Failed = 0;  // the errno value of a preparation that failed
};
// ShareLock, where given, turns the caller's write lock into a shared one
// (true) while a replacement made under it is synced, and back (false: 0,
// or the errno value of a lock that stayed shared; the write is then not
// made), so that readers take the old image meanwhile.
// Makes Ready for a durable write of Data over the record at Path where
// what stands there now asks for a whole replacement; nothing otherwise.
void PrepareReplacement(IOSSFactory& Factory, const std::string& Path, const uint8_t* Data, size_t Size,
                        ReadyReplacement_T& Ready);
bool ReplaceWhereMarksCount(IOSSFactory& Factory, const std::string& Path, const struct stat& Info,
                            const uint8_t* Data, size_t Size, int& Result, ReadyReplacement_T* Ready = nullptr,
                            const std::function<int(bool Shared)>& ShareLock = nullptr);

// One whole write of a record file.
struct RecordWrite_T
{
    // The new contents. m_UnderLock, when set, runs once the write lock is
    // held, before they are taken (it may change them, not their length).
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
    std::function<void()> m_UnderLock;
    // What this writer last read from or wrote to the file (null when it
    // does not know): a failed write puts it back when the file still has
    // its length; otherwise what the file holds is read first.
    const uint8_t* m_Held = nullptr;
    size_t m_HeldSize = 0;
    // fsync the file once written, and its directory where the write made
    // the file: for files that must survive a power cut.
    bool m_Durable = false;
    // The contents are the record's defaults, written because its file was
    // missing: the file is made only where nothing stands, carrying
    // RECORD_DEFAULTS_TIME, and one that a writer made meanwhile (a
    // display's change, another task's defaults) is left as it is (EEXIST).
    bool m_FromDefaults = false;
};

// Makes the missing record file at Path whole: the Size bytes of Data
// (BeforeWrite, when set, runs first and may change them, not their
// length) go to a hidden temporary beside it, which is put in place only
// where nothing stands. The record never stands at its name empty or cut:
// a reader, or a backup's check, finds it whole or not at all. Durable:
// fsynced, and its directory. FromDefaults: Data are the record's defaults,
// and the file carries RECORD_DEFAULTS_TIME. 0; EEXIST when something
// stands at Path or was put there meanwhile (nothing then changed); else
// the errno of the step that failed, nothing left behind (but after a
// failed fsync of the directory, the file in place). Began tells whether
// the temporary was made: a failure before is the open's.
int CreateWholeRecordFile(const std::string& Path, const uint8_t* Data, size_t Size, bool Durable, bool FromDefaults,
                          const std::function<void()>& BeforeWrite, bool& Began);

// Writes a record file whole, in place under the file object's write lock:
// room for the new length is reserved before a byte changes (so a full file
// system fails the write before it starts), the contents are written from
// the start and the file is cut to their length. The lock is held for that
// only: a durable write lets it go and then fsyncs (and returns once the
// sync is done), so no reader is refused for the time a sync takes.
// A failed write (or reservation) leaves no file where the write made one
// (or found an empty one) and the old contents where there were some (the
// file emptied only when even they cannot be put back), so no reader ever
// takes a mix of new and old bytes nor an empty record made by a failed
// write; FailCode gets the error code (the caller logs). Results:
// NoFileResult when no file object could be made, the file object's error
// code when it could not be opened, FAILED_TO_WRITE_FILE_CONTENTS after a
// failed write, else 0. ClassName + Ending name the caller for the line of
// a refused path. A missing file is made whole (CreateWholeRecordFile), not
// in place; with m_FromDefaults only a missing file is made, and a file
// found standing gives EEXIST.
KoraEventCode_T WriteWholeRecordFile(IOSSFactory& Factory, const std::string& Path, KoraEventCode_T NoFileResult,
                                     const char* ClassName, const char* Ending, const RecordWrite_T& Write,
                                     int& FailCode);

#endif
