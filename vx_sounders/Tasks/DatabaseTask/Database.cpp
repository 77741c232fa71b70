#include "Database.h"

#include "DirectoryVariables.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "RecordFileWrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace
{

const char* const FUNCTION_CONSTRUCTOR = "CDatabase::CDataBase";
const char* const FUNCTION_BACKUP = "CDatabase::Backup";
const char* const FUNCTION_CHOOSE = "CDatabase::ChooseDatabase";
const char* const FUNCTION_ZERO_FILES = "CDatabase::CheckForZeroFilesInDirectory";
const char* const FUNCTION_FACTORY_DEFAULTS = "CDatabase::FactoryDefaults";
const char* const FUNCTION_PING_DEFAULTS = "CDatabase::PingDefaults";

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
const char* const CDatabase::BACKUP_SPELL = "CDatabase::Backup";

CDatabase::CDatabase(IOSSFactory* Factory, unsigned int IntervalMs, CElapsedTimer::Clock_T Clock)
    : m_Status(SUCCESS),
      m_Factory(Factory),
      m_BackupIndex(0),
      m_TagFiles{nullptr, nullptr},
      m_IntervalSeconds(IntervalMs / 1000),
      m_TagCounter(0),
      m_RestoreWaiting(false),
      m_RestoreSource(0)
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
    RemoveBackupsOnReset();
    RestoreAtStart(ChooseDatabase());
    // The restore brought the backup's tag along; the persisted root has none.
    const KoraEventCode_T removed = m_Factory->RemoveFiles(m_PersistedRoot.c_str(), TAG_FILE_NAME);
    if (removed != SUCCESS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, removed, FUNCTION_CONSTRUCTOR, "Failed to remove the restored tag file");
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
            m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, POSSIBLE_DATABASE_CORRUPTION, "CDatabase::CDataBase Zero Length File Found",
                                 root);
            damaged = true;
            continue;
        }
        m_RestoreSource = candidate;
        m_RestoreWaiting = true;
        m_AtStart.Take(m_PersistedRoot);
        unsigned int written = 0;
        const KoraEventCode_T restored = Restore(FUNCTION_CONSTRUCTOR, &written);
        if (restored == SUCCESS)
        {
            if (candidate != Chosen)
            {
                // The damaged newer backup stays current, so the next backup
                // overwrites it and this one is kept.
                const std::string reason = std::string("Restored the older backup ") + root;
                m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_CONSTRUCTOR, reason.c_str());
            }
            return;
        }
        const std::string reason =
            written != 0 ? std::string("No backup could be restored whole, the persisted database is partly restored from ") + root
                         : std::string("No backup could be restored, the persisted database is left as it is");
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, restored, FUNCTION_CONSTRUCTOR, reason.c_str());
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

KoraEventCode_T CDatabase::Restore(const char* Function, unsigned int* Written)
{
    const char* root = m_BackupRoots[m_RestoreSource].c_str();
    std::vector<std::string> kept;
    std::vector<std::string> reset;
    std::vector<std::string> madeSince;
    FileTreeOperations::RecordCopy_T copy;
    copy.m_Keep = [&](const std::string& To) {
        for (const std::string& directory : m_ResetWhileWaiting)
        {
            if (DirectoryVariables::IsWithin(To.c_str(), directory.c_str()))
            {
                reset.push_back(To);
                return true;
            }
        }
        if (m_AtStart.WrittenSince(To))
        {
            kept.push_back(To);
            return true;
        }
        if (m_AtStart.MadeSince(To))
        {
            madeSince.push_back(To);
        }
        return false;
    };
    const KoraEventCode_T copied =
        CopyDatabase(root, m_PersistedRoot.c_str(), FileTreeOperations::SHARED_DESTINATION, Function, copy);
    if (Written != nullptr)
    {
        *Written = copy.m_Written;
    }
    // Tried again at every backup while it waits: said once a spell.
    const std::string reason = std::string("Failed to restore ") + root;
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, copied, Function, reason.c_str());
    if (copied != SUCCESS)
    {
        return copied;
    }
    const std::pair<const std::vector<std::string>*, const char*> reports[] = {
        {&kept, "records written since the start were kept, not restored"},
        {&reset, "ping parameters reset to their defaults since the start were kept, not restored"},
        {&madeSince, "records made since the start were restored over"},
    };
    for (const auto& report : reports)
    {
        if (!report.first->empty())
        {
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, Function, Listed(*report.first, report.second).c_str());
        }
    }
    m_RestoreWaiting = false;
    m_AtStart.Clear();
    m_ResetWhileWaiting.clear();
    return SUCCESS;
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
        const KoraEventCode_T restored = Restore(FUNCTION_BACKUP, nullptr);
        if (restored != SUCCESS)
        {
            return restored;
        }
        const std::string reason =
            std::string("Restored ") + m_BackupRoots[m_RestoreSource] + " now that it could be, backups resume";
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_BACKUP, reason.c_str());
    }
    const char* backupRoot = m_BackupRoots[m_BackupIndex].c_str();
    KoraEventCode_T result = CheckForZeroLengthFiles(m_PersistedRoot.c_str());
    // Untagged before the first byte is copied and until the copy is
    // checked and on disk: a backup cut off anywhere is never taken for a
    // complete one.
    if (result == SUCCESS)
    {
        result = RemoveCurrentTag();
    }
    if (result == SUCCESS)
    {
        result = SyncFileSystem();
    }
    if (result == SUCCESS)
    {
        FileTreeOperations::RecordCopy_T copy;
        result = CopyDatabase(m_PersistedRoot.c_str(), backupRoot, FileTreeOperations::PRIVATE_DESTINATION, FUNCTION_BACKUP,
                              copy);
    }
    if (result == SUCCESS)
    {
        result = CheckForZeroLengthFiles(backupRoot);
    }
    if (result == SUCCESS)
    {
        result = SyncFileSystem();
    }
    if (result == SUCCESS)
    {
        result = WriteTagFile();
    }
    if (result == SUCCESS)
    {
        result = SyncTagFile();
    }
    if (result == SUCCESS)
    {
        ToggleBackup();
        NoteSuccess(m_Factory, BACKUP_SPELL);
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

KoraEventCode_T CDatabase::CopyDatabase(const char* From, const char* To,
                                        FileTreeOperations::RecordDestination_T Destination, const char* Function,
                                        FileTreeOperations::RecordCopy_T& Copy)
{
    // Only record files are copied: a link, FIFO or directory standing among
    // them is never copied, followed or opened, and never fails the copy.
    const KoraEventCode_T result = FileTreeOperations::CopyRecordTree(From, To, Destination, &Copy);
    // Met again at every backup: said once a spell of each tree copied.
    const auto note = [&](const std::vector<std::string>& Paths, int Level, const char* What) {
        const std::string key = std::string(Function) + " " + From + " " + What;
        if (Paths.empty())
        {
            NoteSuccess(m_Factory, key);
            return;
        }
        NoteFailure(m_Factory, key, Level, SUCCESS, Function, Listed(Paths, What).c_str());
    };
    note(Copy.m_Skipped, EVENT_LEVEL_WARNING, "entries that are not regular files were not copied");
    note(Copy.m_Empty, EVENT_LEVEL_INFORMATION, "records of 0 bytes, being made, were not copied");
    return result;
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
    m_Factory->SendEvent(EVENT_LEVEL_ERROR, code, Function, reason.c_str());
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
    if (result == SUCCESS)
    {
        result = m_Factory->RemoveFiles(path, EVERYTHING);
    }
    if (result == SUCCESS)
    {
        if (m_RestoreWaiting)
        {
            // Asked for after the start: the late restore leaves them reset.
            m_ResetWhileWaiting.push_back(path);
        }
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, FUNCTION_FACTORY_DEFAULTS,
                             "removed all vx_sounder persisted Ping Parameters ");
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
        result = m_Factory->RemoveFiles(systemData, EVERYTHING);
    }
    if (result != SUCCESS)
    {
        return result;
    }
    // The user's settings are given up: no restore waits for the backups.
    m_RestoreWaiting = false;
    m_AtStart.Clear();
    m_ResetWhileWaiting.clear();
    m_Factory->RemoveFiles(m_BackupRoots[0].c_str(), EVERYTHING);
    result = m_Factory->RemoveFiles(m_BackupRoots[1].c_str(), EVERYTHING);
    if (result != SUCCESS)
    {
        return result;
    }
    result = SyncFileSystem();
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
