#include "Database.h"

#include "ByteOrder.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTemporaries.h"
#include "DirectoryVariables.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileFaults.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "FileVersion.h"
#include "RecordFile.h"
#include "RecordFileWrite.h"
#include "RetryIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

const char* const FUNCTION_CONSTRUCTOR = "CDatabase::CDataBase";
const char* const FUNCTION_BACKUP = "CDatabase::Backup";
// The spell of backups after which the markers had to stay.
const char* const MARKERS_KEPT_SPELL = "CDatabase::Backup markers kept";
const char* const FUNCTION_CHOOSE = "CDatabase::ChooseDatabase";
const char* const FUNCTION_ZERO_FILES = "CDatabase::CheckForZeroFilesInDirectory";
const char* const FUNCTION_FACTORY_DEFAULTS = "CDatabase::FactoryDefaults";
const char* const FUNCTION_PING_DEFAULTS = "CDatabase::PingDefaults";
const char* const FUNCTION_WATCH = "CDatabase::PersistedChanged";
const char* const FUNCTION_MARK = "CDatabase::Mark";

// A record directory the restore makes in the persisted root.
const mode_t RECORD_DIRECTORY_MODE = 0755;

const char* const PERSISTED_DATABASE_ROOT = "PERSISTED_DATABASE_ROOT";
const char* const BACKUP_ROOT_VARIABLES[CDatabase::BACKUP_COUNT] = {"BACKUP1_ROOT", "BACKUP2_ROOT"};
const char* const TAG_FILE_VARIABLES[CDatabase::BACKUP_COUNT] = {"BACKUP_DATABASE_1_TAG_FILE",
                                                                  "BACKUP_DATABASE_2_TAG_FILE"};
const char* const RESET_DATABASE_PATH = "RESET_DATABASE_PATH";
const char* const RESET_DATABASE_FILENAME = "RESET_DATABASE_FILENAME";
const char* const DATABASE_DIR_PING_PARAMETERS = "DATABASE_DIR_PING_PARAMETERS";
const char* const DATABASE_DIR_SYSTEM_DATA = "DATABASE_DIR_SYSTEM_DATA";
const char* const EVERYTHING = "*";

// The tag file: made whole (it was removed before the copy), mode 0640.
const mode_t TAG_FILE_MODE = 0640;
const int TAG_SYNC_FLAGS = O_WRONLY | O_NONBLOCK;
const int TAG_READ_FLAGS = O_RDONLY | O_NONBLOCK;
const char* const FUNCTION_WRITE_TAG = "CDatabase::WriteTagFile";
const char* const FUNCTION_SYNC_TAG = "CDatabase::SyncTagFile";
const char* const FUNCTION_READ_TAG = "CDatabase::ReadTagFile";

// This system's writers put a new record in place whole; one that makes it
// in place leaves it at 0 bytes until it has locked and filled it: a file
// found so under its read lock is looked at again, a short while apart,
// before it counts as one of 0 bytes.
const unsigned int ZERO_LENGTH_LOOKS = 10;
const long ZERO_LENGTH_LOOK_INTERVAL_NS = 10L * 1000L * 1000L;  // 10 ms

// "<Count> <What>: a, b" for a line naming Paths.
std::string Listed(const std::vector<std::string>& Paths, const std::string& What)
{
    std::string text = std::to_string(Paths.size()) + " " + What + ":";
    for (size_t i = 0; i < Paths.size(); ++i)
    {
        text += (i == 0 ? " " : ", ") + Paths[i];
    }
    return text;
}

bool SameTime(const struct timespec& A, const struct timespec& B)
{
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

bool IsDirectory(const std::string& Path)
{
    struct stat info;
    return FileFaults::StatPath(Path.c_str(), info) == 0 && S_ISDIR(info.st_mode);
}

// The whole of the regular file at Path when it is Size bytes long.
bool ReadSmallFile(const std::string& Path, size_t Size, std::vector<uint8_t>& Bytes)
{
    const FileIO::Opened_T opened = FileIO::Open(Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened() || opened.m_Info.st_size != static_cast<off_t>(Size))
    {
        return false;
    }
    Bytes.resize(Size);
    int error = 0;
    return RetryIO::Read(opened.m_Fd.Get(), Bytes.data(), Size, 0, error) == Size && error == 0;
}

// The files at A and B hold the same bytes (read without their locks: a
// record being written meanwhile reads as different, which only costs a
// copy that the restore's own check then passes over).
bool SameContent(const std::string& A, const std::string& B)
{
    struct stat info;
    if (FileFaults::StatPath(A.c_str(), info) != 0 || !S_ISREG(info.st_mode))
    {
        return false;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    return ReadSmallFile(A, size, a) && ReadSmallFile(B, size, b) && a == b;
}

// Whether the wall clock now reads earlier than Since.
bool WallClockWentBack(const struct timespec& Since)
{
    struct timespec now = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec < Since.tv_sec || (now.tv_sec == Since.tv_sec && now.tv_nsec < Since.tv_nsec);
}

// A persisted record that keeps counts which only its writer moves on:
// operating hours and distance (CDatabaseEnvironmentDataMessage::Counts_T).
// Where they stand below its backup's, the record was made afresh since (a
// count never goes back otherwise), and what it counted is added to the
// backup's.
struct CountedRecord_T
{
    const char* m_Directory;  // in the database roots
    const char* m_Name;
    uint32_t m_Size;
};

typedef CDatabaseEnvironmentDataMessage Env;
const CountedRecord_T COUNTED_RECORDS[] = {
    {CDatabase::SYSTEM_DATA_DIR, Env::FILE_NAME, Env::MESSAGE_SIZE},
};

Env::Counts_T CountsIn(const std::vector<uint8_t>& Image)
{
    return Env::CountsOf(Image.data(), Image.size());
}

// The counted record whose path relative to a database root is Relative;
// null when it keeps no counts.
const CountedRecord_T* CountedRecordAt(const std::string& Relative)
{
    for (const CountedRecord_T& counted : COUNTED_RECORDS)
    {
        if (Relative == std::string(counted.m_Directory) + "/" + counted.m_Name)
        {
            return &counted;
        }
    }
    return nullptr;
}

// A and B, records of the same kind and header.
bool SameKind(const CountedRecord_T& Counted, const std::vector<uint8_t>& A, const std::vector<uint8_t>& B)
{
    const size_t HEADER_KIND_BYTES = 8;  // message identifier and length
    return A.size() == Counted.m_Size && B.size() == Counted.m_Size &&
           std::equal(A.begin(), A.begin() + HEADER_KIND_BYTES, B.begin());
}

// Now, a record of the same kind and header as Backup, counted afresh since
// Backup: its hours or distance stand below Backup's.
bool CountsBelow(const CountedRecord_T& Counted, const std::vector<uint8_t>& Backup, const std::vector<uint8_t>& Now)
{
    return SameKind(Counted, Backup, Now) && CountsIn(Now).CountedAfreshSince(CountsIn(Backup));
}

// Older, a record of the same kind and header as Newer, stands behind it in
// some count: the hours, the distance or the trip's start (a trip zeroed
// since Older).
bool CountsBehind(const CountedRecord_T& Counted, const std::vector<uint8_t>& Newer, const std::vector<uint8_t>& Older)
{
    return SameKind(Counted, Newer, Older) && CountsIn(Older).AnyBelow(CountsIn(Newer));
}

// Takes Other's counts up into Image's: added, where Image was counted
// afresh since Other, else the later of each kept (a trip zeroed in either
// since the other stays zeroed). The counts in words.
std::string TakeCounts(const std::vector<uint8_t>& Other, std::vector<uint8_t>& Image, bool Afresh)
{
    const Env::Counts_T own = CountsIn(Image);
    const Env::Counts_T other = CountsIn(Other);
    const Env::Counts_T held = Afresh ? Env::Counts_T::Added(other, own) : Env::Counts_T::Later(own, other);
    Env::PutCounts(Image.data(), Image.size(), held);
    return std::to_string(held.m_Hours) + " operating hours, " + std::to_string(held.m_Total_m) +
           " m total distance, " + std::to_string(held.m_Trip_m) + " m trip distance";
}

// The persisted records whose make is known here, by their path relative
// to a database root: a copy that is not a whole record of its kind (cut
// short by a power cut, written over) is never restored over a whole one.
struct RecordKind_T
{
    const char* m_Directory;  // in the database roots
    const char* m_Name;       // the file name, or with m_Numbered its stem
    bool m_Numbered;          // the stem, a decimal number, ".bin" (one record per ping index)
    const RecordDescription_T* m_Description;
};

const char* const NUMBERED_RECORD_ENDING = ".bin";

const RecordKind_T RECORD_KINDS[] = {
    {CDatabase::SYSTEM_DATA_DIR, Env::FILE_NAME, false, &Env::DESCRIPTION},
    {CDatabase::SYSTEM_DATA_DIR, CDatabaseSystemSettingsMessage::FILE_NAME, false,
     &CDatabaseSystemSettingsMessage::DESCRIPTION},
    {CDatabase::SYSTEM_DATA_DIR, CDatabaseServiceInfoMessage::FILE_NAME, false,
     &CDatabaseServiceInfoMessage::DESCRIPTION},
    {CDatabase::PING_PARAMETERS_DIR, "PingParameters", true, &CDatabasePingParametersMessage::DESCRIPTION},
};

bool IsNumberedName(const std::string& Name, const std::string& Stem)
{
    const size_t ending = std::strlen(NUMBERED_RECORD_ENDING);
    if (Name.size() <= Stem.size() + ending || Name.compare(0, Stem.size(), Stem) != 0 ||
        Name.compare(Name.size() - ending, ending, NUMBERED_RECORD_ENDING) != 0)
    {
        return false;
    }
    for (size_t i = Stem.size(); i < Name.size() - ending; ++i)
    {
        if (Name[i] < '0' || Name[i] > '9')
        {
            return false;
        }
    }
    return true;
}

// The kind of the record at Relative; null when it is none known here.
const RecordDescription_T* RecordKindAt(const std::string& Relative)
{
    for (const RecordKind_T& kind : RECORD_KINDS)
    {
        const std::string directory = std::string(kind.m_Directory) + "/";
        if (Relative.compare(0, directory.size(), directory) != 0)
        {
            continue;
        }
        const std::string name = Relative.substr(directory.size());
        if (kind.m_Numbered ? IsNumberedName(name, kind.m_Name) : name == kind.m_Name)
        {
            return kind.m_Description;
        }
    }
    return nullptr;
}

// The regular file at Path holds a whole record of Kind.
bool IsWholeRecordAt(const std::string& Path, const RecordDescription_T& Kind)
{
    std::vector<uint8_t> image;
    return ReadSmallFile(Path, Kind.m_MessageSize, image) && IsWholeRecordImage(Kind, image.data(), image.size());
}

// The reset marker's name is removed as a pattern: one with wildcard
// characters could stand for every file of its directory.
bool IsPlainName(const char* Name)
{
    return Name != nullptr && Name[0] != '\0' && std::strpbrk(Name, "*?[/") == nullptr &&
           std::strcmp(Name, ".") != 0 && std::strcmp(Name, "..") != 0;
}

}

const char* const CDatabase::TAG_FILE_NAME = "TagFile.txt";
const char* const CDatabase::PING_PARAMETERS_DIR = "PingParameters";
const char* const CDatabase::SYSTEM_DATA_DIR = "SystemData";
const char* const CDatabase::RESTORE_WAITS_NAME = RECORDS_AHEAD_MARKER;
const char* const CDatabase::PING_RESET_WAITS_NAME = ".PingParametersReset";

namespace
{

// The markers in the persisted root.
const char* const WAIT_MARKERS[] = {CDatabase::RESTORE_WAITS_NAME, CDatabase::PING_RESET_WAITS_NAME};

// An empty marker file: made whole, it needs no room on a full disk.
const mode_t MARKER_MODE = 0640;

// A marker that cannot be made for want of room or of an inode: a
// record's whole replacement, which needs both, is refused too.
bool IsWantOfRoom(int Error)
{
    return Error == ENOSPC || Error == EDQUOT;
}

// What follows where no marker can be made for want of room
// (MarkRecordsAsBackedUp).
const char* const CHANGES_REFUSED =
    "; until it is marked, a change of a record the backup holds is refused where the record cannot be replaced whole";

}

const char* const CDatabase::BACKUP_SPELL = "CDatabase::Backup";

CDatabase::CDatabase(IOSSFactory* Factory, unsigned int IntervalMs, CElapsedTimer::Clock_T Clock,
                     const std::function<void()>& Between)
    : m_Status(SUCCESS),
      m_Factory(Factory),
      m_BackupIndex(0),
      m_TagFiles{nullptr, nullptr},
      m_IntervalSeconds(IntervalMs / 1000),
      m_TagCounter(0),
      m_RestoreWaiting(false),
      m_RestoreSource(0),
      m_NewestBackup(0),
      m_BackupsBehind(false),
      m_MarksOwed(false),
      m_Between(Between)
{
    if (m_Factory == nullptr)
    {
        m_Status = NO_FACTORY_PRESENT;
        return;
    }
    m_Status = CheckRoots();
    if (m_Status != SUCCESS)
    {
        return;
    }
    DatabaseTemporaries::Remove(m_Factory);
    RemoveBackupsOnReset();
    RestoreAtStart(ChooseDatabase());
    // The restore brought the backup's tag along; the persisted root has none.
    const KoraEventCode_T removed = m_Factory->RemoveFiles(m_PersistedRoot.c_str(), TAG_FILE_NAME);
    if (removed != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, removed, FUNCTION_CONSTRUCTOR, "Failed to remove the restored tag file");
    }
    // The in-place marks as the marker has them now (whatever a stop
    // between a marker's making or removal and the marks left).
    if (HasWaitMarker(RESTORE_WAITS_NAME))
    {
        TakeInPlaceMarksBeforeMarker();
    }
    else
    {
        GiveInPlaceMarks(m_PersistedRoot);
    }
    m_BackupTimer.reset(new CElapsedTimer(Clock));
}

CDatabase::~CDatabase()
{
    m_Factory = nullptr;
}

KoraEventCode_T CDatabase::CheckRoots()
{
    const char* roots[1 + BACKUP_COUNT] = {m_Factory->GetEnv(PERSISTED_DATABASE_ROOT),
                                           m_Factory->GetEnv(BACKUP_ROOT_VARIABLES[0]),
                                           m_Factory->GetEnv(BACKUP_ROOT_VARIABLES[1])};
    const char* names[1 + BACKUP_COUNT] = {PERSISTED_DATABASE_ROOT, BACKUP_ROOT_VARIABLES[0],
                                           BACKUP_ROOT_VARIABLES[1]};
    for (unsigned int i = 0; i < 1 + BACKUP_COUNT; ++i)
    {
        const char* refusal = DirectoryVariables::Refusal(roots[i]);
        if (refusal != nullptr)
        {
            const KoraEventCode_T code =
                roots[i] == nullptr || roots[i][0] == '\0' ? NO_ROOT_DIR_ENVVAR_PRESENT : EINVAL;
            const std::string reason = std::string(names[i]) + " " + refusal;
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, code, FUNCTION_CONSTRUCTOR, reason.c_str());
            return code;
        }
    }
    // No tree may hold another: a backup copied into the persisted root, or
    // emptied while it holds it, would destroy what it keeps.
    for (unsigned int i = 0; i < 1 + BACKUP_COUNT; ++i)
    {
        for (unsigned int j = i + 1; j < 1 + BACKUP_COUNT; ++j)
        {
            if (DirectoryVariables::Overlap(roots[i], roots[j]))
            {
                const std::string reason = std::string(names[j]) + " " + roots[j] + " and " + names[i] + " " +
                                           roots[i] + " overlap";
                m_Factory->SendEvent(EVENT_LEVEL_ERROR, EINVAL, FUNCTION_CONSTRUCTOR, reason.c_str());
                return EINVAL;
            }
        }
    }
    m_PersistedRoot = roots[0];
    for (unsigned int i = 0; i < BACKUP_COUNT; ++i)
    {
        m_BackupRoots[i] = roots[1 + i];
        m_TagFiles[i] = m_Factory->GetEnv(TAG_FILE_VARIABLES[i]);
    }
    return SUCCESS;
}

void CDatabase::RemoveBackupsOnReset()
{
    const char* path = m_Factory->GetEnv(RESET_DATABASE_PATH);
    const char* name = m_Factory->GetEnv(RESET_DATABASE_FILENAME);
    if (path == nullptr || !IsPlainName(name) || !m_Factory->CheckForFile(path, name))
    {
        return;
    }
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR, "Reset requested at power up by MFD");
    KoraEventCode_T result = m_Factory->RemoveFiles(m_BackupRoots[0].c_str(), EVERYTHING);
    if (result == SUCCESS)
    {
        result = m_Factory->RemoveFiles(m_BackupRoots[1].c_str(), EVERYTHING);
    }
    if (result != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, OSS_FILE_FAILURE, FUNCTION_CONSTRUCTOR, "Failed to remove database on power up");
    }
    if (m_Factory->RemoveFiles(path, name) != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, OSS_FILE_FAILURE, FUNCTION_CONSTRUCTOR, "Failed to remove reset database file");
    }
}

bool CDatabase::IsTagged(unsigned int Index)
{
    return m_Factory->CheckForFile(m_BackupRoots[Index].c_str(), TAG_FILE_NAME);
}

unsigned int CDatabase::ChooseDatabase()
{
    if (m_Factory == nullptr)
    {
        return 0;
    }
    const bool tagged1 = IsTagged(0);
    const bool tagged2 = IsTagged(1);
    unsigned int number = 1;
    if (tagged1 && tagged2)
    {
        const uint32_t counter1 = ReadTagFile(m_TagFiles[0]);
        const uint32_t counter2 = ReadTagFile(m_TagFiles[1]);
        number = counter1 >= counter2 ? 1 : 2;
        m_TagCounter = counter1 >= counter2 ? counter1 : counter2;
        if (counter1 == counter2)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CHOOSE, "TagFile1 == TageFile2 so choosing 1");
        }
    }
    else if (tagged1)
    {
        m_TagCounter = ReadTagFile(m_TagFiles[0]);
    }
    else if (tagged2)
    {
        number = 2;
        m_TagCounter = ReadTagFile(m_TagFiles[1]);
    }
    const std::string text =
        "Using Persisted" + std::to_string(number) + " With Tag Of " + std::to_string(m_TagCounter);
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CHOOSE, text.c_str());
    m_BackupIndex = number - 1;
    return m_BackupIndex;
}

void CDatabase::RestoreAtStart(unsigned int Chosen)
{
    // Only a tagged backup is complete: one without its tag was cut off or
    // failed, and restoring it could put half-copied records in place. A
    // damaged one gives way to the other; one that cannot be copied now does
    // not, for the older one would then be restored and the newer one
    // overwritten by the first backup.
    const unsigned int order[BACKUP_COUNT] = {Chosen, 1 - Chosen};
    bool damaged = false;
    for (unsigned int candidate : order)
    {
        if (!IsTagged(candidate))
        {
            continue;
        }
        const char* root = m_BackupRoots[candidate].c_str();
        if (CheckForZeroLengthFiles(root) != SUCCESS)
        {
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, POSSIBLE_DATABASE_CORRUPTION,
                                 "CDatabase::CDataBase Zero Length File Found", root);
            damaged = true;
            continue;
        }
        m_RestoreSource = candidate;
        m_NewestBackup = candidate;
        // Its tag stays until a newer backup is tagged: the next backup goes
        // to the other (the damaged newer one, where this is the older).
        m_BackupIndex = 1 - candidate;
        // Persisted holds records no backup holds (a restore waited, or
        // backups failed, when the power went): only what the marks show
        // due comes back.
        const bool marked = HasWaitMarker(RESTORE_WAITS_NAME);
        m_BackupsBehind = marked;
        const char* pingParameters = m_Factory->GetEnv(DATABASE_DIR_PING_PARAMETERS);
        if (marked && pingParameters != nullptr && HasWaitMarker(PING_RESET_WAITS_NAME))
        {
            m_ResetWhileWaiting.push_back(pingParameters);
        }
        const KoraEventCode_T restored = Restore(FUNCTION_CONSTRUCTOR, marked, true);
        if (restored == SUCCESS)
        {
            if (candidate != Chosen)
            {
                // The damaged newer backup is current, so the next backup
                // overwrites it and this one is kept.
                const std::string reason = std::string("Restored the older backup ") + root;
                m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR, reason.c_str());
            }
            return;
        }
        const std::string waiting =
            std::string("No backup is made until ") + root + " is restored, which each backup tries again";
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, restored, FUNCTION_CONSTRUCTOR, waiting.c_str());
        return;
    }
    if (damaged)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, POSSIBLE_DATABASE_CORRUPTION, FUNCTION_CONSTRUCTOR,
                             "No backup could be restored, the persisted database is left as it is");
    }
    else
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR, "No tagged backup to restore");
    }
}

bool CDatabase::IsResetWhileWaiting(const std::string& Path) const
{
    for (const std::string& directory : m_ResetWhileWaiting)
    {
        if (DirectoryVariables::IsWithin(Path.c_str(), directory.c_str()))
        {
            return true;
        }
    }
    return false;
}

KoraEventCode_T CDatabase::Restore(const char* Function, bool Marked, bool AtStart)
{
    const std::string root = m_BackupRoots[m_RestoreSource];
    std::vector<FileTreeOperations::RecordEntry_T> files;
    std::vector<std::string> skipped;
    KoraEventCode_T result = FileTreeOperations::ListRecordTree(root.c_str(), &files, &skipped);
    std::vector<FileTreeOperations::RecordRestore_T> due;
    std::vector<std::string> kept;
    std::vector<std::string> reset;
    std::vector<std::string> empty;
    std::vector<std::string> raised;
    std::vector<std::string> notWhole;
    std::vector<std::string> fromOlder;
    for (const FileTreeOperations::RecordEntry_T& file : files)
    {
        std::string from = FileTreeOperations::JoinPath(root, file.m_Relative);
        const std::string to = FileTreeOperations::JoinPath(m_PersistedRoot, file.m_Relative);
        if (file.m_Relative == TAG_FILE_NAME)
        {
            continue;
        }
        if (file.m_Info.st_size == 0)
        {
            empty.push_back(from);
            continue;
        }
        if (IsResetWhileWaiting(to))
        {
            reset.push_back(to);
            continue;
        }
        if (!TakeWholeCopy(file.m_Relative, from, notWhole, fromOlder))
        {
            continue;
        }
        FileTreeOperations::RecordRestore_T record;
        record.m_From = from;
        record.m_To = to;
        if (FileFaults::StatPath(to.c_str(), record.m_Planned) != 0)
        {
            if (errno != ENOENT && result == SUCCESS)
            {
                result = errno;
            }
            due.push_back(record);
            continue;
        }
        record.m_Existed = true;
        if (!S_ISREG(record.m_Planned.st_mode))
        {
            skipped.push_back(to);
            continue;
        }
        const bool holdsRecord = record.m_Planned.st_size != 0;
        const bool mayBeTorn = AtStart && CarriesInPlaceMark(record.m_Planned);
        if (holdsRecord && Marked && !CarriesDefaultsTime(record.m_Planned) && !mayBeTorn)
        {
            if (!SameContent(from, to))
            {
                kept.push_back(to);  // written while the restore waited
            }
            continue;
        }
        if (!holdsRecord || !SameContent(from, to))
        {
            KeepHigherCounts(file.m_Relative, record, raised);
            due.push_back(record);
        }
    }
    ReportLeftOut(Function, skipped, empty);
    // Record directories missing from the persisted root are made for the
    // records put back into them, and removed again when the pass fails.
    std::vector<std::string> madeDirectories;
    for (const FileTreeOperations::RecordRestore_T& record : due)
    {
        const std::string directory = FileIO::DirectoryOf(record.m_To);
        if (result == SUCCESS && directory != m_PersistedRoot && !IsDirectory(directory))
        {
            result = ::mkdir(directory.c_str(), RECORD_DIRECTORY_MODE) == 0 ? SUCCESS : errno;
            if (result == SUCCESS)
            {
                madeDirectories.push_back(directory);
            }
        }
    }
    FileTreeOperations::RecordRestoreResult_T done;
    if (result == SUCCESS)
    {
        result = FileTreeOperations::RestoreRecordFiles(due, &done, m_Between);
    }
    if (IsWantOfRoom(result) && !due.empty() && done.m_Placed.empty())
    {
        // No room for the copies: where every record due stands, as long
        // as its backup's, it goes back in place, all of them now, rather
        // than leave the tasks working on records that come back under
        // them once room returns.
        done = FileTreeOperations::RecordRestoreResult_T();
        const KoraEventCode_T inPlace = FileTreeOperations::PutRecordFilesBackInPlace(due, &done, m_Between);
        if (inPlace != EXDEV)
        {
            result = inPlace;
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, result, Function,
                                 Listed(done.m_Placed, "records put back in place for want of room").c_str());
        }
    }
    std::vector<std::string> madeMeanwhile;
    for (const FileTreeOperations::RecordRestore_T& record : due)
    {
        if (!record.m_Existed &&
            std::find(done.m_Changed.begin(), done.m_Changed.end(), record.m_To) != done.m_Changed.end())
        {
            madeMeanwhile.push_back(record.m_To);
        }
    }
    if (result == SUCCESS && !madeMeanwhile.empty())
    {
        // Looked at first: a record made from its defaults comes back too.
        result = EAGAIN;
    }
    if (result != SUCCESS)
    {
        for (const std::string& directory : madeDirectories)
        {
            ::rmdir(directory.c_str());
        }
        std::string reason = "Failed to restore " + root + ": ";
        reason += !madeMeanwhile.empty()
                      ? Listed(madeMeanwhile, "records were made while it ran, tried again once looked at")
                  : done.m_Placed.empty()
                      ? std::to_string(due.size()) + " records to put back, the persisted database is left as it was"
                      : Listed(done.m_Placed, "records were put back before the failure");
        NoteRestore(Function, result, reason);
        if (!m_RestoreWaiting)
        {
            // What stood at the start comes back unless written meanwhile:
            // marked, and the marks on disk, before the marker says they count.
            for (const FileTreeOperations::RecordRestore_T& record : due)
            {
                if (record.m_Existed && record.m_Planned.st_size != 0)
                {
                    Mark(record.m_To, record.m_Planned);
                }
            }
            BeginWait();
        }
        return result;
    }
    NoteRestore(Function, SUCCESS, root);
    // A record written meanwhile was left as it stood, with its own counts.
    raised.erase(std::remove_if(raised.begin(), raised.end(),
                                [&](const std::string& Raised) {
                                    return std::find(done.m_Changed.begin(), done.m_Changed.end(),
                                                     Raised.substr(0, Raised.find(" ("))) != done.m_Changed.end();
                                }),
                 raised.end());
    const std::pair<const std::vector<std::string>*, const char*> reports[] = {
        {&notWhole, "records of the backup that are not whole were not restored, the persisted ones kept"},
        {&fromOlder, "records of the backup that are not whole were restored from the older backup"},
        {&kept, "records written while the restore waited were kept, not restored"},
        {&reset, "ping parameters reset to their defaults since the start were kept, not restored"},
        {&done.m_Changed, "records written or held by their writers while the restore ran were kept, not restored"},
        {&raised, "records restored kept the higher counts they held"},
    };
    for (const auto& report : reports)
    {
        if (!report.first->empty())
        {
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, Function, Listed(*report.first, report.second).c_str());
        }
    }
    TakeUpCounts(root, Function);
    if (!reset.empty() && !m_ResetWhileWaiting.empty())
    {
        m_ResetSinceBackup = m_ResetWhileWaiting.front();
    }
    StopWaiting();
    // A record its writer held while a waiting restore ran was written
    // while the restore waited, as those kept were.
    if (!kept.empty() || !reset.empty() || (Marked && !done.m_Changed.empty()))
    {
        // The persisted records kept are newer than this backup until the
        // next backup is made: the markers stay, and a start before it
        // keeps them too.
        MarkBackupBehind(Function);
    }
    else if (Marked)
    {
        RemoveWaitMarkers(Function);
    }
    return SUCCESS;
}

bool CDatabase::TakeWholeCopy(const std::string& Relative, std::string& From, std::vector<std::string>& NotWhole,
                              std::vector<std::string>& FromOlder)
{
    const RecordDescription_T* kind = RecordKindAt(Relative);
    if (kind == nullptr || IsWholeRecordAt(From, *kind))
    {
        return true;
    }
    // Where none is whole, the backup's is put back as it stands: it is no
    // worse than the others, and its reader makes it again. A persisted
    // record made from its defaults while the restore waited holds nothing
    // of the user's and is no whole copy to keep.
    const std::string persisted = FileTreeOperations::JoinPath(m_PersistedRoot, Relative);
    struct stat info;
    if (FileFaults::StatPath(persisted.c_str(), info) == 0 && !CarriesDefaultsTime(info) &&
        IsWholeRecordAt(persisted, *kind))
    {
        NotWhole.push_back(From);
        return false;
    }
    const unsigned int older = 1 - m_RestoreSource;
    const std::string olderCopy = FileTreeOperations::JoinPath(m_BackupRoots[older], Relative);
    if (IsTagged(older) && IsWholeRecordAt(olderCopy, *kind))
    {
        FromOlder.push_back(From);
        From = olderCopy;
    }
    return true;
}

void CDatabase::NoteRestore(const char* Function, KoraEventCode_T Result, const std::string& Reason)
{
    NoteOutcome(m_Factory, "CDatabase::Restore " + m_BackupRoots[m_RestoreSource], EVENT_LEVEL_ERROR, Result, Function,
                Reason.c_str());
}

void CDatabase::KeepHigherCounts(const std::string& Relative, FileTreeOperations::RecordRestore_T& Record,
                                 std::vector<std::string>& Raised) const
{
    const CountedRecord_T* counted = CountedRecordAt(Relative);
    std::vector<uint8_t> persisted;
    std::vector<uint8_t> backup;
    if (counted == nullptr || !ReadSmallFile(Record.m_To, counted->m_Size, persisted) ||
        !ReadSmallFile(Record.m_From, counted->m_Size, backup) || !CountsBehind(*counted, persisted, backup))
    {
        return;
    }
    Raised.push_back(Record.m_To + " (" + TakeCounts(persisted, backup, false) + ")");
    Record.m_Image = backup;
}

bool CDatabase::IsCountedRecord(const std::string& Path) const
{
    const std::string root = m_PersistedRoot + "/";
    return Path.compare(0, root.size(), root) == 0 && CountedRecordAt(Path.substr(root.size())) != nullptr;
}

void CDatabase::BeginWait()
{
    m_RestoreWaiting = true;
    const int watched = m_Watch.Start(m_PersistedRoot);
    if (watched != 0)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, watched, FUNCTION_CONSTRUCTOR,
                             "Cannot watch the persisted records: the restore is tried again at the backup marks only");
    }
    const int made = MakeWaitMarker(RESTORE_WAITS_NAME);
    if (made != 0)
    {
        const bool refused = IsWantOfRoom(made);
        if (refused)
        {
            MarkRecordsAsBackedUp(m_RestoreSource);
        }
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, made, FUNCTION_CONSTRUCTOR,
                             ("Cannot mark the backup as waiting to be restored: after a restart it is restored "
                              "whole" + std::string(refused ? CHANGES_REFUSED : ""))
                                 .c_str());
    }
}

void CDatabase::MarkRecordsAsBackedUp(unsigned int Index)
{
    const std::string root = m_BackupRoots[Index];
    std::vector<FileTreeOperations::RecordEntry_T> files;
    std::vector<std::string> skipped;
    FileTreeOperations::ListRecordTree(root.c_str(), &files, &skipped);
    for (const FileTreeOperations::RecordEntry_T& file : files)
    {
        const std::string to = FileTreeOperations::JoinPath(m_PersistedRoot, file.m_Relative);
        struct stat planned;
        if (file.m_Relative != TAG_FILE_NAME && FileFaults::StatPath(to.c_str(), planned) == 0 &&
            S_ISREG(planned.st_mode) && planned.st_size != 0 && !CarriesDefaultsTime(planned) &&
            SameContent(FileTreeOperations::JoinPath(root, file.m_Relative), to))
        {
            Mark(to, planned);
        }
    }
}

std::string CDatabase::WaitMarkerPath(const char* Name) const
{
    return FileTreeOperations::JoinPath(m_PersistedRoot, Name);
}

bool CDatabase::HasWaitMarker(const char* Name) const
{
    struct stat info;
    return FileFaults::StatPath(WaitMarkerPath(Name).c_str(), info) == 0;
}

int CDatabase::MakeWaitMarker(const char* Name)
{
    if (HasWaitMarker(Name))
    {
        return 0;
    }
    if (std::strcmp(Name, RESTORE_WAITS_NAME) == 0)
    {
        TakeInPlaceMarksBeforeMarker();
    }
    FileIO::ReplaceOptions_T options;
    options.m_Mode = MARKER_MODE;
    const std::string path = WaitMarkerPath(Name);
    const int made = FileIO::Replace(path, "", 0, options);
    if (made == 0)
    {
        return 0;
    }
    // A file system with no inode left (or no room for one) still takes a
    // new name for a file that stands: the marker is then a link to a
    // backup's tag, which only its name says anything of. The tag keeps
    // its own name, and a backup replaces it rather than writes into it.
    const unsigned int order[BACKUP_COUNT] = {m_NewestBackup, 1 - m_NewestBackup};
    for (unsigned int index : order)
    {
        const std::string tag = FileTreeOperations::JoinPath(m_BackupRoots[index], TAG_FILE_NAME);
        if (IsTagged(index) && FileFaults::Link(tag.c_str(), path.c_str()) == 0)
        {
            return FileFaults::DirSync(m_PersistedRoot.c_str());
        }
    }
    return made;
}

void CDatabase::RemoveWaitMarkers(const char* Function, const std::function<void()>& Unlinked)
{
    m_BackupsBehind = false;
    const size_t count = sizeof(WAIT_MARKERS) / sizeof(WAIT_MARKERS[0]);
    int results[count];
    bool anyUnlinked = false;
    // The reset's marker first: it means nothing without the other.
    for (size_t i = count; i-- > 0;)
    {
        results[i] = FileFaults::Unlink(WaitMarkerPath(WAIT_MARKERS[i]).c_str());
        anyUnlinked = anyUnlinked || results[i] == 0;
    }
    if (Unlinked)
    {
        Unlinked();
    }
    const int synced = anyUnlinked ? FileFaults::DirSync(m_PersistedRoot.c_str()) : 0;
    bool removedAll = true;
    for (size_t i = count; i-- > 0;)
    {
        const int removed = results[i] == 0 ? synced : results[i];
        removedAll = removedAll && (removed == 0 || removed == ENOENT);
        if (removed != 0 && removed != ENOENT)
        {
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, removed, Function,
                                 ("Cannot remove " + WaitMarkerPath(WAIT_MARKERS[i]) +
                                  ": a start keeps the persisted records over the backups until it goes")
                                     .c_str());
        }
    }
    // Gone from the disk: the records may be written in place again.
    if (removedAll)
    {
        GiveInPlaceMarks(m_PersistedRoot);
    }
}

void CDatabase::RemoveWaitMarkersAfterBackup(const std::string& BackupRoot)
{
    if (!HasWaitMarker(RESTORE_WAITS_NAME) && !HasWaitMarker(PING_RESET_WAITS_NAME))
    {
        RemoveWaitMarkers(FUNCTION_BACKUP);
        return;
    }
    std::vector<FileTreeOperations::RecordEntry_T> files;
    std::vector<std::string> skipped;
    FileTreeOperations::ListRecordTree(m_PersistedRoot.c_str(), &files, &skipped);
    // A version is told settled by the wall clock, which must not go back
    // until the markers are gone.
    struct timespec started = {0, 0};
    ::clock_gettime(CLOCK_REALTIME, &started);
    struct Looked_T
    {
        std::string m_Path;
        bool m_Gone = false;           // removed since the listing
        bool m_Settled = false;        // its version tells every later write
        FileVersion_T m_Version = {};  // as its bytes were found the backup's
        std::vector<uint8_t> m_Backup;
        FileTreeOperations::HeldRecordLock m_Held;  // its descriptor, kept between the looks
    };
    std::vector<Looked_T> looked(files.size());
    std::string changed;
    const auto holdsTheBackups = [](Looked_T& Record, const struct stat& Now) {
        const size_t size = static_cast<size_t>(Now.st_size);
        std::vector<uint8_t> bytes(size);
        int error = 0;
        return Record.m_Backup.size() == size &&
               RetryIO::Read(Record.m_Held.Fd(), bytes.data(), size, 0, error) == size && error == 0 &&
               bytes == Record.m_Backup;
    };
    // First each record on its own, under its write lock (waiting a moment
    // for its writer), against the backup's copy; its descriptor is kept.
    for (size_t i = 0; i < files.size() && changed.empty(); ++i)
    {
        Looked_T& record = looked[i];
        record.m_Path = FileTreeOperations::JoinPath(m_PersistedRoot, files[i].m_Relative);
        struct stat now = {};
        const KoraEventCode_T locked = WithinALockMoment([&]() { return record.m_Held.Take(record.m_Path, now); });
        if (locked == ENOENT)
        {
            record.m_Gone = true;  // nothing of it to keep
            continue;
        }
        record.m_Version = FileVersion_T::Of(now);
        record.m_Settled = IsSettledVersion(now);
        if (locked != 0 ||
            !ReadSmallFile(FileTreeOperations::JoinPath(BackupRoot, files[i].m_Relative),
                           static_cast<size_t>(now.st_size), record.m_Backup) ||
            !holdsTheBackups(record, now))
        {
            changed = record.m_Path;
        }
        record.m_Held.LetGo();
    }
    // Then all of them held at once while the markers' names go (a writer
    // that comes then finds none; not through the sync, which may take
    // long), each looked at again through its kept descriptor: by its
    // version alone where that tells a write, else by its bytes. A reader
    // waits for no more than a lock and an fstat a record.
    for (size_t i = 0; i < looked.size() && changed.empty(); ++i)
    {
        Looked_T& record = looked[i];
        struct stat now = {};
        if (record.m_Gone)
        {
            if (FileFaults::StatPath(record.m_Path.c_str(), now) == 0)
            {
                changed = record.m_Path;  // made again since
            }
            continue;
        }
        const KoraEventCode_T locked = WithinALockMoment([&]() { return record.m_Held.Retake(now); });
        if (locked != 0 ||
            !((record.m_Settled && FileVersion_T::Of(now).Same(record.m_Version)) || holdsTheBackups(record, now)))
        {
            changed = record.m_Path;
        }
    }
    const auto letGo = [&looked]() {
        for (Looked_T& record : looked)
        {
            record.m_Held.Release();
        }
    };
    if (changed.empty() && !WallClockWentBack(started))
    {
        RemoveWaitMarkers(FUNCTION_BACKUP, letGo);
        NoteSuccess(m_Factory, MARKERS_KEPT_SPELL);
        return;
    }
    letGo();
    NoteFailure(m_Factory, MARKERS_KEPT_SPELL, EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_BACKUP,
                ((changed.empty() ? std::string("the wall clock went back while the backup was made") :
                                    changed + " was written while the backup was made") +
                 ": " + m_PersistedRoot + " stays marked as ahead of the backups until the next one")
                    .c_str());
}

void CDatabase::TakeInPlaceMarksBeforeMarker()
{
    unsigned taken = 0;
    std::vector<std::string> failed;
    ::TakeInPlaceMarks(m_PersistedRoot, taken, failed);
    m_MarksOwed = !failed.empty();
    // On the disk before the marker: a start after a power cut finds no
    // record marked for writing in place while the marker stands, but
    // those owed, which it puts back from the backup.
    const KoraEventCode_T synced = taken != 0 ? SyncFileSystem() : SUCCESS;
    if (!failed.empty() || synced != SUCCESS)
    {
        const std::string reason =
            failed.empty() ? std::string("The records' in-place marks were taken but not synced: a power cut may "
                                         "leave a record written in place while the marker stands")
                           : Listed(failed, "records keep their in-place marks, held by their writers: taken at the "
                                            "next pass, a start before it puts them back from the backup");
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, failed.empty() ? synced : EAGAIN, FUNCTION_MARK, reason.c_str());
    }
}

void CDatabase::TakeOwedMarks()
{
    if (!m_MarksOwed)
    {
        return;
    }
    if (HasWaitMarker(RESTORE_WAITS_NAME))
    {
        TakeInPlaceMarksBeforeMarker();
    }
    else
    {
        m_MarksOwed = false;  // the marker went: the marks are given again
    }
}

void CDatabase::MarkBackupBehind(const char* Function)
{
    const int waits = MakeWaitMarker(RESTORE_WAITS_NAME);
    int made = waits;
    if (made == 0 && !m_ResetSinceBackup.empty())
    {
        made = MakeWaitMarker(PING_RESET_WAITS_NAME);
    }
    m_BackupsBehind = true;
    const bool refused = IsWantOfRoom(waits) && IsTagged(m_NewestBackup);
    if (refused)
    {
        MarkRecordsAsBackedUp(m_NewestBackup);
    }
    NoteOutcome(m_Factory, "CDatabase::MarkBackupBehind", EVENT_LEVEL_ERROR, made, Function,
                ("Cannot mark " + m_PersistedRoot +
                 " as ahead of the backups: a start before the next backup would restore them over its records" +
                 (refused ? CHANGES_REFUSED : ""))
                    .c_str());
}

void CDatabase::KeepLaterChanges(const char* Function)
{
    if (m_Status == SUCCESS && m_Factory != nullptr)
    {
        MarkBackupBehind(Function);
    }
}

void CDatabase::StopWaiting()
{
    m_RestoreWaiting = false;
    m_Watch.Stop();
    m_ResetWhileWaiting.clear();
}

void CDatabase::Mark(const std::string& Path, const struct stat& Planned)
{
    const int result = FileTreeOperations::UpdateRecordUnderLock(
        Path, [&](int Fd, const struct stat& Now, bool& Changed) {
            if (CarriesDefaultsTime(Now) || Now.st_ino != Planned.st_ino || Now.st_dev != Planned.st_dev ||
                Now.st_size != Planned.st_size || !SameTime(Now.st_mtim, Planned.st_mtim))
            {
                return 0;  // marked already, or written since
            }
            int given = GiveDefaultsTime(Fd);
            Changed = given == 0;
            // On disk before the marker that makes it count.
            given = given == 0 ? FileFaults::Fsync(Fd) : given;
            return given;
        });
    // EAGAIN: held by its writer, or replaced: written.
    if (result != 0 && result != EAGAIN)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, FUNCTION_MARK, Path.c_str());
    }
}

void CDatabase::PersistedChanged()
{
    bool counted = false;
    bool made = false;
    m_Watch.Drain([&](CPersistedWatch::Change_T Change, const std::string& Path) {
        // Changes lost from the queue may have been of either kind.
        const bool lost = Change == CPersistedWatch::CHANGES_LOST;
        made = made || lost || Change == CPersistedWatch::RECORD_MADE;
        counted = counted || lost || IsCountedRecord(Path);
    });
    if (!m_RestoreWaiting)
    {
        return;
    }
    if (counted)
    {
        TakeUpCounts(m_BackupRoots[m_RestoreSource], FUNCTION_WATCH);
    }
    // A record could be made: there may be room for the restore now, and
    // the sooner it comes, the shorter the tasks work from defaults.
    if (made && Restore(FUNCTION_WATCH, true) == SUCCESS)
    {
        ReportResumed(FUNCTION_WATCH);
    }
}

void CDatabase::ReportResumed(const char* Function)
{
    const std::string reason =
        std::string("Restored ") + m_BackupRoots[m_RestoreSource] + " now that it could be, backups resume";
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, Function, reason.c_str());
}

void CDatabase::TakeUpCounts(const std::string& BackupRoot, const char* Function)
{
    for (const CountedRecord_T& counted : COUNTED_RECORDS)
    {
        const std::string relative = std::string(counted.m_Directory) + "/" + counted.m_Name;
        std::vector<uint8_t> backup;
        if (!ReadSmallFile(FileTreeOperations::JoinPath(BackupRoot, relative), counted.m_Size, backup))
        {
            continue;
        }
        const std::string path = FileTreeOperations::JoinPath(m_PersistedRoot, relative);
        std::vector<uint8_t> now;
        if (!ReadSmallFile(path, counted.m_Size, now) || !CountsBelow(counted, backup, now))
        {
            continue;  // looked at without the lock first: most passes find nothing to do
        }
        std::string summed;
        const int result = FileTreeOperations::UpdateRecordUnderLock(
            path, [&](int Fd, const struct stat&, bool& Changed) {
                std::vector<uint8_t> image(counted.m_Size);
                int error = 0;
                if (RetryIO::Read(Fd, image.data(), image.size(), 0, error) != image.size() || error != 0 ||
                    !CountsBelow(counted, backup, image))
                {
                    return error;
                }
                const std::vector<uint8_t> before = image;
                summed = TakeCounts(backup, image, true);
                RetryIO::Write(Fd, image.data(), image.size(), 0, error);
                if (error != 0)
                {
                    int putBack = 0;
                    RetryIO::Write(Fd, before.data(), before.size(), 0, putBack);
                    return error;
                }
                Changed = true;
                return 0;
            });
        if (result != 0 && result != EAGAIN)
        {
            const std::string reason = path + ": its counts could not be taken up";
            m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, Function, reason.c_str());
        }
        else if (!summed.empty())
        {
            const std::string reason =
                path + " was counted afresh since " + BackupRoot + ", whose counts were added: " + summed;
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, Function, reason.c_str());
        }
    }
}

bool CDatabase::IsBackupDue()
{
    if (!m_BackupTimer || !m_BackupTimer->HasElapsed(m_IntervalSeconds))
    {
        return false;
    }
    m_BackupTimer->Restart();
    return true;
}

void CDatabase::BetweenSteps() const
{
    if (m_Between)
    {
        m_Between();
    }
}

KoraEventCode_T CDatabase::RemoveCurrentTag()
{
    return m_Factory->RemoveFiles(m_BackupRoots[m_BackupIndex].c_str(), TAG_FILE_NAME);
}

KoraEventCode_T CDatabase::Backup(bool Force)
{
    if (m_Status != SUCCESS || m_Factory == nullptr)
    {
        return m_Status != SUCCESS ? m_Status : NO_FACTORY_PRESENT;
    }
    if (!IsBackupDue() && !Force)
    {
        return SUCCESS;
    }
    if (m_RestoreWaiting)
    {
        const KoraEventCode_T restored = Restore(FUNCTION_BACKUP, true);
        if (restored != SUCCESS)
        {
            return restored;
        }
        ReportResumed(FUNCTION_BACKUP);
    }
    // A count made afresh since the newest backup (its record removed and
    // made again) is never backed up over that backup's counts.
    if (IsTagged(m_NewestBackup))
    {
        TakeUpCounts(m_BackupRoots[m_NewestBackup], FUNCTION_BACKUP);
    }
    const char* backupRoot = m_BackupRoots[m_BackupIndex].c_str();
    KoraEventCode_T result = CheckForZeroLengthFiles(m_PersistedRoot.c_str());
    BetweenSteps();
    // Untagged before the first byte is copied and until the copy is
    // checked and on disk: a backup cut off anywhere is never taken for a
    // complete one. Each step is followed by a look at the command pipe, so
    // that a slow flash keeps no answer to the error handler waiting for
    // more than a step: a sync, or one record's copy.
    if (result == SUCCESS)
    {
        result = RemoveCurrentTag();
    }
    if (result == SUCCESS)
    {
        result = FileFaults::DirSync(backupRoot);
        BetweenSteps();
    }
    if (result == SUCCESS)
    {
        result = RemovePingParametersGone(backupRoot);
    }
    if (result == SUCCESS)
    {
        // Written without a sync each: the one sync below makes them all
        // durable before the tag.
        FileTreeOperations::RecordCopy_T copy;
        copy.m_Durable = false;
        copy.m_Between = m_Between;
        result = CopyDatabase(backupRoot, FUNCTION_BACKUP, copy);
    }
    if (result == SUCCESS)
    {
        result = CheckForZeroLengthFiles(backupRoot);
    }
    if (result == SUCCESS)
    {
        result = SyncFileSystem();
        BetweenSteps();
    }
    if (result == SUCCESS)
    {
        // Made whole and durably, file and directory, by the replacement.
        result = WriteTagFile();
        BetweenSteps();
    }
    if (result == SUCCESS)
    {
        // A backup on disk, tagged, holds what persisted held: only now
        // may a start restore it whole.
        RemoveWaitMarkersAfterBackup(backupRoot);
        m_ResetSinceBackup.clear();
        m_NewestBackup = m_BackupIndex;
        ToggleBackup();
        NoteSuccess(m_Factory, BACKUP_SPELL);
    }
    else
    {
        // Persisted holds what no backup does until a backup is made (a
        // full disk may fail them for hours): a start meanwhile goes by the
        // marks of whichever backup stays tagged, which keep the records
        // written since it and put back only those missing, empty or made
        // from defaults.
        MarkBackupBehind(FUNCTION_BACKUP);
    }
    return result;
}

KoraEventCode_T CDatabase::RemovePingParametersGone(const char* BackupRoot)
{
    const char* pingParameters = nullptr;
    if (CheckEmptiedDirectory(DATABASE_DIR_PING_PARAMETERS, nullptr, &pingParameters) != SUCCESS)
    {
        return SUCCESS;  // "PingDefaults" refuses it too: nothing was reset
    }
    std::vector<FileTreeOperations::RecordEntry_T> files;
    std::vector<std::string> skipped;
    KoraEventCode_T result = FileTreeOperations::ListRecordTree(BackupRoot, &files, &skipped);
    std::vector<std::string> removed;
    for (const FileTreeOperations::RecordEntry_T& file : files)
    {
        const std::string persisted = FileTreeOperations::JoinPath(m_PersistedRoot, file.m_Relative);
        struct stat info;
        if (result != SUCCESS || !DirectoryVariables::IsWithin(persisted.c_str(), pingParameters) ||
            FileFaults::StatPath(persisted.c_str(), info) != ENOENT)
        {
            continue;
        }
        const std::string copy = FileTreeOperations::JoinPath(BackupRoot, file.m_Relative);
        const int unlinked = FileFaults::Unlink(copy.c_str());
        if (unlinked == 0)
        {
            removed.push_back(copy);
        }
        else if (unlinked != ENOENT)
        {
            result = unlinked;
        }
    }
    if (!removed.empty())
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_BACKUP,
                             Listed(removed, "ping parameters the persisted database no longer holds were removed "
                                             "from the backup").c_str());
    }
    return result;
}

KoraEventCode_T CDatabase::WriteTagFile()
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    RemoveCurrentTag();
    const char* path = m_TagFiles[m_BackupIndex];
    if (path == nullptr)
    {
        return NO_ENVIRONMENT_VARIABLE_FOUND;
    }
    const uint32_t next = m_TagCounter + 1;
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%u", static_cast<unsigned int>(next));
    // Made whole and durably, as the backup it completes: an empty or cut
    // tag never stands. Tag paths come from the environment: a link or
    // anything but a regular file there is refused, never followed or
    // written into.
    FileIO::ReplaceOptions_T options;
    options.m_Mode = TAG_FILE_MODE;
    const int written = FileIO::Replace(path, text, static_cast<size_t>(length), options);
    // Written at every backup: a refusal is said once a spell.
    CRefusalSpell(m_Factory, FUNCTION_WRITE_TAG, RECORD_FILE_WHAT, FileIO::KIND_REGULAR, false).Note(path, written);
    if (written != 0)
    {
        return written;
    }
    m_TagCounter = next;
    return SUCCESS;
}

KoraEventCode_T CDatabase::SyncTagFile()
{
    const char* path = m_TagFiles[m_BackupIndex];
    if (m_Factory == nullptr || path == nullptr)
    {
        return SUCCESS;
    }
    std::unique_ptr<IOSSFile> file;
    const KoraEventCode_T opened = OpenRecordFile(*m_Factory, path, TAG_SYNC_FLAGS, SUCCESS, FUNCTION_SYNC_TAG, file);
    if (opened != SUCCESS || !file)
    {
        return opened;
    }
    return file->Fsync();
}

uint32_t CDatabase::ReadTagFile(const char* Path)
{
    if (m_Factory == nullptr || Path == nullptr)
    {
        return 0;
    }
    std::unique_ptr<IOSSFile> file;
    unsigned int counter = 0;
    if (OpenRecordFile(*m_Factory, Path, TAG_READ_FLAGS, FAILED_TO_CREATE_FILE_POINTER, FUNCTION_READ_TAG, file) !=
            SUCCESS ||
        !file || !file->ReadStream(&counter))
    {
        return 0;
    }
    return counter;
}

KoraEventCode_T CDatabase::CopyDatabase(const char* To, const char* Function, FileTreeOperations::RecordCopy_T& Copy)
{
    // Only record files are copied: a link, FIFO or directory standing among
    // them is never copied, followed or opened, and never fails the copy.
    const KoraEventCode_T result = FileTreeOperations::CopyRecordTree(
        m_PersistedRoot.c_str(), To, FileTreeOperations::PRIVATE_DESTINATION, &Copy);
    ReportLeftOut(Function, Copy.m_Skipped, Copy.m_Empty);
    return result;
}

void CDatabase::ReportLeftOut(const char* Function, const std::vector<std::string>& Skipped,
                              const std::vector<std::string>& Empty)
{
    // Met again at every backup: said once a spell of each kind and function.
    const auto note = [&](const std::vector<std::string>& Paths, int Level, const char* What) {
        const std::string key = std::string(Function) + " " + What;
        if (Paths.empty())
        {
            NoteSuccess(m_Factory, key);
            return;
        }
        NoteFailure(m_Factory, key, Level, SUCCESS, Function, Listed(Paths, What).c_str());
    };
    note(Skipped, EVENT_LEVEL_WARNING, "entries that are not regular files were not copied");
    note(Empty, EVENT_LEVEL_INFORMATION, "records of 0 bytes, being made, were not copied");
}

KoraEventCode_T CDatabase::SyncFileSystem()
{
    return m_Factory->Sync();
}

KoraEventCode_T CDatabase::CheckForZeroLengthFiles(const char* Root)
{
    const std::string root = Root != nullptr ? Root : "";
    const KoraEventCode_T result = CheckForZeroFilesInDirectory((root + "/" + PING_PARAMETERS_DIR).c_str());
    if (result != SUCCESS)
    {
        return result;
    }
    return CheckForZeroFilesInDirectory((root + "/" + SYSTEM_DATA_DIR).c_str());
}

KoraEventCode_T CDatabase::CheckForZeroFilesInDirectory(const char* Path)
{
    DIR* directory = ::opendir(Path);
    // Looked at in every backup: said once a spell of each directory.
    const std::string unopened = std::string(FUNCTION_ZERO_FILES) + " " + Path + " open";
    if (directory == nullptr)
    {
        NoteFailure(m_Factory, unopened, EVENT_LEVEL_INFORMATION, errno, FUNCTION_ZERO_FILES,
                    "Failed to open directory carry on regardless");
        return SUCCESS;
    }
    NoteSuccess(m_Factory, unopened);
    bool found = false;
    while (const struct dirent* entry = ::readdir(directory))
    {
        // Names that are no record names are not backed up (the copy's own
        // temporary files, left by a power cut, among them).
        if (!FileTreeOperations::IsRegularEntry(directory, entry) || !FileTreeOperations::IsRecordName(entry->d_name))
        {
            continue;
        }
        const std::string path = std::string(Path) + "/" + entry->d_name;
        // Found again at every backup: said once a spell, each still
        // setting the condition's pattern and bit.
        const std::string zero = std::string(FUNCTION_ZERO_FILES) + " " + path;
        if (IsZeroLengthRecord(path))
        {
            NoteFailure(m_Factory, zero, EVENT_LEVEL_INFORMATION, POSSIBLE_DATABASE_CORRUPTION, FUNCTION_ZERO_FILES,
                        path.c_str());
            found = true;
        }
        else
        {
            NoteSuccess(m_Factory, zero);
        }
    }
    if (::closedir(directory) != 0)
    {
        const int error = errno;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, error, FUNCTION_ZERO_FILES, "Failed to close directory");
        return error;
    }
    return found ? POSSIBLE_DATABASE_CORRUPTION : SUCCESS;
}

bool CDatabase::IsZeroLengthRecord(const std::string& Path)
{
    for (unsigned int look = 1;; ++look)
    {
        std::unique_ptr<IOSSFile> file;
        // Refused: a writer holds its lock (the next backup looks again), or
        // it is gone.
        if (OpenRecordFile(*m_Factory, Path, RECORD_READ_FLAGS, FAILED_TO_CREATE_FILE_POINTER, FUNCTION_ZERO_FILES, file) !=
                SUCCESS ||
            !file)
        {
            return false;
        }
        struct stat info;
        const int descriptor = file->GetFileDescriptor();
        const bool empty = descriptor >= 0 ? ::fstat(descriptor, &info) == 0 && info.st_size == 0
                                           : m_Factory->GetFileSize(Path.c_str()) == 0;
        file.reset();
        if (!empty)
        {
            return false;
        }
        if (look == ZERO_LENGTH_LOOKS)
        {
            return true;
        }
        struct timespec pause = {0, ZERO_LENGTH_LOOK_INTERVAL_NS};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR)
        {
        }
    }
}

KoraEventCode_T CDatabase::CheckEmptiedDirectory(const char* Variable, const char* Function, const char** Path)
{
    *Path = m_Factory->GetEnv(Variable);
    const char* refusal = DirectoryVariables::Refusal(*Path);
    std::string reason;
    KoraEventCode_T code = EINVAL;
    if (refusal != nullptr)
    {
        reason = std::string(Variable) + " " + refusal;
        if (*Path == nullptr || (*Path)[0] == '\0')
        {
            code = NO_ROOT_DIR_ENVVAR_PRESENT;
        }
    }
    else
    {
        // It lies inside the persisted root: emptying it must never empty a
        // whole database tree or reach into a backup.
        const std::string roots[] = {m_PersistedRoot, m_BackupRoots[0], m_BackupRoots[1]};
        for (const std::string& root : roots)
        {
            if (DirectoryVariables::IsWithin(root.c_str(), *Path) ||
                (&root != &roots[0] && DirectoryVariables::IsWithin(*Path, root.c_str())))
            {
                reason = std::string(Variable) + " " + *Path + " overlaps the database tree " + root;
                break;
            }
        }
    }
    if (reason.empty())
    {
        return SUCCESS;
    }
    if (Function != nullptr)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, code, Function, reason.c_str());
    }
    return code;
}

KoraEventCode_T CDatabase::PingDefaults()
{
    if (m_Status != SUCCESS || m_Factory == nullptr)
    {
        return m_Status != SUCCESS ? m_Status : NO_FACTORY_PRESENT;
    }
    const char* path = nullptr;
    KoraEventCode_T result = CheckEmptiedDirectory(DATABASE_DIR_PING_PARAMETERS, FUNCTION_PING_DEFAULTS, &path);
    if (result == SUCCESS && (m_RestoreWaiting || m_BackupsBehind))
    {
        // No backup holds the reset: a start keeps it, as it keeps any other
        // change, once it is marked (before the records go, so no cut comes
        // between their going and the mark).
        m_ResetSinceBackup = path;
        MarkBackupBehind(FUNCTION_PING_DEFAULTS);
        if (m_RestoreWaiting)
        {
            // The late restore leaves them reset, after a restart too.
            m_ResetWhileWaiting.push_back(path);
        }
    }
    if (result == SUCCESS)
    {
        result = m_Factory->RemoveFiles(path, EVERYTHING);
    }
    if (result == SUCCESS)
    {
        // The reset acknowledged is on the disk: a power cut after it does
        // not bring the ping parameters back.
        result = FileFaults::DirSync(path);
    }
    if (result == SUCCESS)
    {
        m_ResetSinceBackup = path;
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_FACTORY_DEFAULTS,
                             "removed all vx_sounder persisted Ping Parameters ");
    }
    return result;
}

// Every file of the system data but the environment data: the operating
// hours and distances it counts are the unit's life, not a setting, and
// never go back. Removed, it would be made again from its defaults (0 h) by
// the first task to read it, and sent so, before the environment monitor
// wrote its counts back.
KoraEventCode_T CDatabase::RemoveAllButTheCounts(const char* SystemData)
{
    std::vector<std::string> names;
    KoraEventCode_T result = FileTreeOperations::ListEntries(SystemData, &names);
    if (result == ENOENT)
    {
        return SUCCESS;
    }
    for (const std::string& name : names)
    {
        if (name == Env::FILE_NAME)
        {
            continue;
        }
        const KoraEventCode_T removed = m_Factory->RemoveFiles(SystemData, name.c_str());
        if (result == SUCCESS)
        {
            result = removed;
        }
    }
    return result;
}

KoraEventCode_T CDatabase::FactoryDefaults()
{
    KoraEventCode_T result = PingDefaults();
    if (result != SUCCESS)
    {
        return result;
    }
    const char* systemData = nullptr;
    result = CheckEmptiedDirectory(DATABASE_DIR_SYSTEM_DATA, FUNCTION_FACTORY_DEFAULTS, &systemData);
    if (result == SUCCESS)
    {
        result = RemoveAllButTheCounts(systemData);
    }
    if (result != SUCCESS)
    {
        return result;
    }
    // The user's settings are given up: no restore waits for the backups.
    StopWaiting();
    RemoveWaitMarkers(FUNCTION_FACTORY_DEFAULTS);
    BetweenSteps();
    m_ResetSinceBackup.clear();
    m_Factory->RemoveFiles(m_BackupRoots[0].c_str(), EVERYTHING);
    result = m_Factory->RemoveFiles(m_BackupRoots[1].c_str(), EVERYTHING);
    if (result != SUCCESS)
    {
        return result;
    }
    result = SyncFileSystem();
    BetweenSteps();
    if (result != SUCCESS)
    {
        return result;
    }
    const KoraEventCode_T backedUp = Backup(true);
    if (backedUp != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, backedUp, FUNCTION_FACTORY_DEFAULTS, "Back Up database Failed");
    }
    m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_FACTORY_DEFAULTS, "removed all vx_sounder persisted files ");
    return SUCCESS;
}
