#include "RecordFile.h"

#include "DecimalText.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "FileFaults.h"
#include "FileLockRegistry.h"
#include "FileOpen.h"
#include "FileRefusal.h"
#include "FileReplace.h"
#include "RecordCreationPass.h"
#include "RecordFileWrite.h"
#include "RecordLockWait.h"
#include "RetryIO.h"
#include "SerialNumberInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{

const char* const SERIAL_NUMBER_OVERRIDE_VARIABLE = "EMBEDDED_SERIAL_NUMBER_OVERRIDE";

// Longest piece of outside text quoted in a log line.
const int QUOTED_TEXT_LIMIT = 64;

// How long UpdateLocked, having shared its lock with readers while its
// replacement synced, waits for them to let it go before it gives the
// write up (-140, the record as it was): far past a read, and past a reader
// that a loaded machine puts aside a while.
const unsigned int UPDATE_RETAKE_WAIT_MS = 4 * CRecordLockWait::MOMENT_MS;

// Serialises locked updates between the threads of one process; the file
// lock serialises processes.
std::mutex& UpdateMutex()
{
    static std::mutex mutex;
    return mutex;
}

// True once the kernel has refused an open-file-description lock: the
// classic locks are taken, and let go, instead.
bool& OfdLocksUnsupported()
{
    static bool unsupported = false;
    return unsupported;
}

// Takes a whole-file write lock on Fd without blocking; true when held.
// An open-file-description lock is preferred: it is not dropped when some
// other descriptor of this process on the same file is closed (a reader in
// another thread), and it conflicts with the file object's locks.
bool TryWriteLock(int Fd, int& Error)
{
    struct flock lock;
#ifdef F_OFD_SETLK
    bool& ofdUnsupported = OfdLocksUnsupported();
    if (!ofdUnsupported)
    {
        std::memset(&lock, 0, sizeof(lock));
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (FileFaults::Lock(Fd, F_OFD_SETLK, lock) == 0)
        {
            return true;
        }
        if (errno != EINVAL)
        {
            Error = errno;
            return false;
        }
        ofdUnsupported = true;
    }
#endif
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (FileFaults::Lock(Fd, F_SETLK, lock) == 0)
    {
        return true;
    }
    Error = errno;
    return false;
}

// Turns the lock TryWriteLock took on Fd into one of Type (F_RDLCK,
// F_WRLCK, F_UNLCK) without waiting: 0 or the errno value.
int ChangeLock(int Fd, short Type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof(lock));
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (!OfdLocksUnsupported())
    {
        return FileFaults::Lock(Fd, F_OFD_SETLK, lock) == 0 ? 0 : errno;
    }
#endif
    return FileFaults::Lock(Fd, F_SETLK, lock) == 0 ? 0 : errno;
}

// Lets go of the write lock TryWriteLock took on Fd.
void ReleaseWriteLock(int Fd)
{
    ChangeLock(Fd, F_UNLCK);
}

// -1 (errno set) when a read failed, else the bytes read.
ssize_t ReadFully(int Fd, uint8_t* Data, size_t Size)
{
    int error = 0;
    const size_t done = RetryIO::Read(Fd, Data, Size, 0, error);
    if (error != 0)
    {
        errno = error;
        return -1;
    }
    return static_cast<ssize_t>(done);
}

}

bool ParseSerialNumberOverride(const char* Text, uint32_t& Value)
{
    return DecimalText::ParseUInt32(Text, Value);
}

CRecordFile::CRecordFile(IOSSFactory* Factory, const RecordDescription_T& Description, const std::string& FileName,
                         PayloadDefaults_T PayloadDefaults)
    : m_Factory(Factory),
      m_Description(Description),
      m_PayloadDefaults(std::move(PayloadDefaults)),
      m_Departures(),
      m_Image(Description.m_MessageSize, 0),
      m_ReadImage(Description.m_MessageSize, 0),
      m_Directory(),
      m_FileName(FileName),
      m_Path(),
      m_PathError(0),
      m_ErrorCode(0),
      m_SerialNumber(0),
      m_OverrideReported(false),
      m_LastReadAccepted(false),
      m_Held(Description.m_MessageSize, 0),
      m_HeldSize(0),
      m_HeldVersion(),
      m_Durable(RecordDirectoryIsDurable(Description.m_DirectoryVariable))
{
    InitialImage(m_Image);
    m_PathError = MakeRecordFilePath(m_Factory, m_Description.m_DirectoryVariable, m_FileName, m_Directory, m_Path);
}

void CRecordFile::InitialImage(std::vector<uint8_t>& Image) const
{
    std::fill(Image.begin(), Image.end(), 0);
    if (HasHeader())
    {
        Ruved4MessageHeader_T header = {m_Description.m_MessageId, 0, RUVED4_VERSION, 0};
        EncodeRuved4Header(header, Image.data(), Image.size());
    }
}

void CRecordFile::ReadOrCreate()
{
    if (m_Departures.m_UsesUnitSerialNumber)
    {
        GetUnitSerialNumber();
    }

    if (m_PathError != 0)
    {
        char reason[128];
        if (m_PathError == NO_ROOT_DIR_ENVVAR_PRESENT)
        {
            std::snprintf(reason, sizeof(reason), "%s not set",
                          m_Description.m_DirectoryVariable != nullptr ? m_Description.m_DirectoryVariable : "");
        }
        else
        {
            std::snprintf(reason, sizeof(reason), "%s", "invalid record file name");
        }
        LogFailure("constructor", EVENT_LEVEL_ERROR, m_PathError, " constructor", reason);
        if (m_Description.m_ReportsConstruction)
        {
            KeepError(m_PathError);
        }
        return;
    }

    KoraEventCode_T created = EEXIST;
    if (!RecordFileExists(m_Path))
    {
        SetDefaultValues();
        created = CreateFromDefaults();
        if (created != 0 && created != EEXIST && m_Description.m_ReportsConstruction)
        {
            LogFailure("constructor", EVENT_LEVEL_ERROR, created, " constructor", "failed to write to DB");
            KeepError(created);
        }
        else if (created == 0)
        {
            NoteWorked("constructor");
        }
    }
    // Found, or made meanwhile by another writer: read as it stands.
    if (created == EEXIST)
    {
        KoraEventCode_T result = readDB();
        if (!m_LastReadAccepted)
        {
            // Never a zero image: a file refused, kept for another unit or
            // locked leaves the record working from its defaults.
            SetDefaultValues();
        }
        if (result != 0 && m_Description.m_ReportsConstruction)
        {
            LogFailure("constructor", EVENT_LEVEL_ERROR, result, " constructor", "failed to read DB");
            KeepError(result);
        }
        else if (result == 0)
        {
            NoteWorked("constructor");
        }
    }
}

void CRecordFile::SetDefaultValues()
{
    if (HasHeader())
    {
        Set(Ruved4HeaderLayout::MESSAGE_LENGTH, m_Description.m_MessageSize);
        Set(Ruved4HeaderLayout::SERIAL_NUMBER, m_Departures.m_UsesUnitSerialNumber ? GetUnitSerialNumber() : 0u);
    }
    if (m_PayloadDefaults)
    {
        m_PayloadDefaults();
    }
}

uint32_t CRecordFile::GetUnitSerialNumber()
{
    if (m_SerialNumber != 0)
    {
        return m_SerialNumber;
    }
    uint32_t value = 0;
    const char* override = m_Factory != nullptr ? m_Factory->GetEnv(SERIAL_NUMBER_OVERRIDE_VARIABLE) : nullptr;
    if (override != nullptr && ParseSerialNumberOverride(override, value))
    {
        m_SerialNumber = value;
        return value;
    }
    if (override != nullptr && !m_OverrideReported)
    {
        // Said once per record: with no serial number file the fetch is
        // repeated at every use.
        m_OverrideReported = true;
        char reason[160];
        std::snprintf(reason, sizeof(reason), "%s is not an unsigned 32-bit decimal number: \"%.*s\"",
                      SERIAL_NUMBER_OVERRIDE_VARIABLE, QUOTED_TEXT_LIMIT, override);
        LogFailure("GetUnitSerialNumber", EVENT_LEVEL_WARNING, 0, "::GetUnitSerialNumber", reason);
    }
    VxSounder::CSerialNumberInfo info;
    unsigned number = 0;
    if (info.GetSerialNumber(&number))
    {
        value = static_cast<uint32_t>(number);
    }
    m_SerialNumber = value;
    return value;
}

KoraEventCode_T CRecordFile::CheckForFile()
{
    if (m_PathError != 0)
    {
        return m_PathError;
    }
    if (RecordFileExists(m_Path))
    {
        NoteWorked("CheckForFile");
        return 0;
    }
    KoraEventCode_T deferred = 0;
    if (!CRecordCreationPass::MayCreate(m_Path, &deferred))
    {
        // Left missing for the rest of the caller's pass: nothing new to
        // say (a failure of its own was said when it failed).
        return deferred;
    }
    if (m_Departures.m_RebuildMissing)
    {
        m_Departures.m_RebuildMissing();
    }
    else switch (m_Description.m_MissingFile)
    {
    case RECORD_MISSING_DEFAULTS_IN_MEMORY:
        SetDefaultValues();
        return 0;
    case RECORD_MISSING_WRITE_DEFAULTS:
        SetDefaultValues();
        break;
    case RECORD_MISSING_WRITE_IMAGE:
        break;
    }
    KoraEventCode_T result = CreateFromDefaults();
    if (result == EEXIST)
    {
        result = 0;  // made meanwhile by another writer: there now
    }
    if (result != 0)
    {
        std::string reason = m_Departures.m_CheckForFileFailReason;
        if (m_Departures.m_CheckForFileFailNamesPath)
        {
            reason += m_Path;
        }
        LogFailure("CheckForFile", m_Departures.m_CheckForFileFailLevel,
                   m_Departures.m_CheckForFileFailLogsCode ? result : 0, m_Departures.m_CheckForFileFailEnding,
                   reason.c_str());
        KeepError(result);
    }
    else
    {
        NoteWorked("CheckForFile");
    }
    return result;
}

KoraEventCode_T CRecordFile::readDB()
{
    const size_t size = m_Description.m_MessageSize;
    // The file's image is read aside (no allocation per read) and taken
    // only once whole and checked.
    std::vector<uint8_t>& local = m_ReadImage;
    m_LastReadAccepted = false;

    if (m_PathError != 0)
    {
        return m_PathError;
    }
    if (m_HeldSize == size && m_HeldVersion.StillAt(m_Path.c_str()))
    {
        std::memcpy(m_Image.data(), m_Held.data(), size);
        m_LastReadAccepted = true;
        return 0;
    }
    // The open says whether the file exists; only a missing file costs more.
    std::unique_ptr<IOSSFile> file;
    KoraEventCode_T result = OpenRecordFile(*m_Factory, m_Path, RECORD_READ_FLAGS | OSS_KEEP_OPEN, FAILED_TO_CREATE_FILE_POINTER,
                                            ReadClassName(), "::readDB", file);
    if (result == ENOENT)
    {
        result = CheckForFile();
        if (result != 0)
        {
            return result;
        }
        result = OpenRecordFile(*m_Factory, m_Path, RECORD_READ_FLAGS | OSS_KEEP_OPEN, FAILED_TO_CREATE_FILE_POINTER,
                                ReadClassName(), "::readDB", file);
    }
    if (result != 0)
    {
        return result;
    }
    FileLockRegistry::FileId_T readId{};
    bool regular = false;
    const bool identified = file->Identify(readId, regular);

    Buffer_Bytes_T buffer(local.data(), size);
    bool readOk = file->Read(&buffer);
    // What the file holds, as far as this record knows, for a later write
    // that fails: all of it only when the read reached its end.
    struct stat info;
    const bool whole = readOk && file->Status(info) && static_cast<off_t>(buffer.size()) == info.st_size;
    Hold(whole ? local.data() : nullptr, buffer.size());
    if (readOk && buffer.size() == size)
    {
        Ruved4MessageHeader_T header{};
        bool removeWanted = false;
        if (!HasHeader() || (DecodeRuved4Header(local.data(), size, header) && CheckHeader(header, &removeWanted)))
        {
            if (m_Departures.m_Accept && !m_Departures.m_Accept(local.data()))
            {
                const int code = file->GetErrorCode();
                file.reset();
                LogFailure("readDB", EVENT_LEVEL_ERROR, code, "::readDB", "Failed to read contents", ReadClassName());
                return FAILED_TO_READ_FILE_CONTENTS;
            }
            m_Image = local;
            m_LastReadAccepted = true;
            NoteWorked("readDB");
            const bool valid = !m_Departures.m_Validate || m_Departures.m_Validate();
            if (valid && whole && !removeWanted)
            {
                KeepVersion(info);
            }
            if (!valid)
            {
                file.reset();  // the read lock must go before the corrected image is written
                std::string reason = m_Departures.m_ReadReplacedReason != nullptr ? m_Departures.m_ReadReplacedReason
                                                                                  : m_Departures.m_ReplacedReason;
                if (m_Departures.m_ReadReplacedNamesPath)
                {
                    reason += m_Path;
                }
                // Said at the read that replaced them, within the burst
                // limit: a correction that cannot be written meets the same
                // values at the next read.
                LogEventOf("readDB validate", EVENT_LEVEL_INFORMATION, 0, "::readDB()", reason.c_str(),
                           ReadClassName());
                return writeDB();
            }
        }
        if (removeWanted)
        {
            file->NoLongerAtPath();
        }
        file.reset();
        if (removeWanted)
        {
            RemoveBadFile(identified ? &readId : nullptr);
        }
        return 0;
    }

    const int code = file->GetErrorCode();
    // A file that failed its read is not kept open: it may go.
    file->NoLongerAtPath();
    file.reset();
    LogFailure("readDB", EVENT_LEVEL_ERROR, code, "::readDB", "Failed to read contents", ReadClassName());
    if (readOk && !m_Departures.m_KeepShortFile)
    {
        LogFailure("readDB removal", EVENT_LEVEL_ERROR, code, "::readDB", "Removing File Possible Old Version Of Zuzad 4 ",
                   ReadClassName());
        RemoveBadFile(identified ? &readId : nullptr);
    }
    return FAILED_TO_READ_FILE_CONTENTS;
}

KoraEventCode_T CRecordFile::writeDB()
{
    return Write(false);
}

KoraEventCode_T CRecordFile::CreateFromDefaults()
{
    KoraEventCode_T refusal = 0;
    if (!CRecordCreationPass::MayCreate(m_Path, &refusal))
    {
        return refusal;
    }
    const CRecordCreationPass::Clock_T::time_point began = CRecordCreationPass::Clock_T::now();
    const KoraEventCode_T result = Write(true);
    CRecordCreationPass::Created(m_Path, result == EEXIST ? 0 : result, CRecordCreationPass::Clock_T::now() - began);
    return result;
}

KoraEventCode_T CRecordFile::Write(bool FromDefaults)
{
    if (!m_Departures.m_ValidateUnderLock)
    {
        ValidateForWrite();
    }
    if (m_PathError != 0)
    {
        return m_PathError;
    }
    if (HoldsKeptFileOfAnotherUnit())
    {
        LogFailure("writeDB", EVENT_LEVEL_WARNING, FILE_ACCESS_DENIED, "::writeDB",
                   "Unit serial number unknown, kept file not overwritten");
        return FILE_ACCESS_DENIED;
    }
    const size_t size = m_Description.m_MessageSize;
    int failCode = 0;
    RecordWrite_T write;
    write.m_Data = m_Image.data();
    write.m_Size = size;
    write.m_UnderLock = [this]() {
        if (m_Departures.m_ValidateUnderLock)
        {
            ValidateForWrite();
        }
        StampHeader(m_Image.data());
    };
    write.m_Held = m_HeldSize != 0 ? m_Held.data() : nullptr;
    write.m_HeldSize = m_HeldSize;
    write.m_Durable = m_Durable;
    write.m_FromDefaults = FromDefaults;
    // A failed write leaves the old image, or no file where there was none.
    KoraEventCode_T result = WriteWholeRecordFile(*m_Factory, m_Path, FAILED_TO_CREATE_FILE_POINTER,
                                                  m_Description.m_ClassName, "::writeDB", write, failCode);
    Hold(result == 0 ? m_Image.data() : nullptr, size);
    if (result == FAILED_TO_WRITE_FILE_CONTENTS)
    {
        LogFailure("writeDB", EVENT_LEVEL_ERROR, failCode, m_Departures.m_WriteFailEnding, m_Departures.m_WriteFailReason);
    }
    else if (result == 0)
    {
        NoteWorked("writeDB");
    }
    return result;
}

void CRecordFile::ValidateForWrite()
{
    if (!m_Departures.m_Validate)
    {
        return;
    }
    if (m_Departures.m_Validate())
    {
        return;
    }
    // The values of one message (a display's) replaced: said at the write.
    LogEventOf("validate", EVENT_LEVEL_INFORMATION, 0, m_Departures.m_WriteReplacedEnding,
               m_Departures.m_WriteReplacedReason != nullptr ? m_Departures.m_WriteReplacedReason
                                                             : m_Departures.m_ReplacedReason);
}

void CRecordFile::StampHeader(uint8_t* Image)
{
    const size_t size = m_Description.m_MessageSize;
    if (HasHeader())
    {
        ByteOrder::Put(Image, size, Ruved4HeaderLayout::MESSAGE_LENGTH, m_Description.m_MessageSize);
        ByteOrder::Put(Image, size, Ruved4HeaderLayout::RUVED4_VERSION_FIELD, RUVED4_VERSION);
        if (m_Departures.m_UsesUnitSerialNumber)
        {
            ByteOrder::Put(Image, size, Ruved4HeaderLayout::SERIAL_NUMBER, GetUnitSerialNumber());
        }
    }
}

bool CRecordFile::ConfirmRuved4Version(const Ruved4MessageHeader_T& Header)
{
    bool removeWanted = false;
    const bool confirmed = CheckHeader(Header, &removeWanted);
    if (removeWanted)
    {
        RemoveBadFile(nullptr);
    }
    return confirmed;
}

bool CRecordFile::CheckHeader(const Ruved4MessageHeader_T& Header, bool* RemoveWanted)
{
    bool confirmed = true;
    char reason[128];
    if (Header.Ruved4Version != RUVED4_VERSION)
    {
        std::snprintf(reason, sizeof(reason), "Old Zuzad 4 found V%u expected V%u",
                      static_cast<unsigned>(Header.Ruved4Version), static_cast<unsigned>(RUVED4_VERSION));
        LogFailure("header version", EVENT_LEVEL_ERROR, 0, "::ConfirmRuved4Version", reason);
        confirmed = false;
    }
    if (m_Description.m_HeaderCheck == RECORD_CHECKS_VERSION_AND_SERIAL)
    {
        const uint32_t own = GetUnitSerialNumber();
        if (Header.SerialNumber != own)
        {
            std::snprintf(reason, sizeof(reason), "Serial Number Mismatch found%u expected %u",
                          static_cast<unsigned>(Header.SerialNumber), static_cast<unsigned>(own));
            LogFailure("header serial", EVENT_LEVEL_ERROR, 0, "::ConfirmRuved4Version", reason);
            if (own == 0 && confirmed && RemoveWanted != nullptr)
            {
                // Without our own number the file cannot be judged foreign:
                // it is not used, but kept for when the number is known.
                LogFailure("header kept", EVENT_LEVEL_WARNING, 0, "::ConfirmRuved4Version",
                           "Unit serial number unknown, file kept");
            }
            confirmed = false;
        }
    }
    if (RemoveWanted != nullptr)
    {
        *RemoveWanted = FileIsBad(Header, m_Description.m_MessageSize);
    }
    if (confirmed)
    {
        NoteWorked("header version");
        NoteWorked("header serial");
        NoteWorked("header kept");
    }
    return confirmed;
}

bool IsWholeRecordImage(const RecordDescription_T& Description, const uint8_t* Image, size_t Size)
{
    if (Image == nullptr || Size != Description.m_MessageSize)
    {
        return false;
    }
    if (Description.m_HeaderCheck == RECORD_HAS_NO_HEADER)
    {
        return true;
    }
    Ruved4MessageHeader_T header{};
    return DecodeRuved4Header(Image, Size, header) && header.MessageId == Description.m_MessageId &&
           header.MessageLength == Description.m_MessageSize && header.Ruved4Version == RUVED4_VERSION;
}

bool CRecordFile::FileIsBad(const Ruved4MessageHeader_T& Header, size_t Count)
{
    if (Count < m_Description.m_MessageSize)
    {
        return !m_Departures.m_KeepShortFile;
    }
    if (!HasHeader())
    {
        return false;
    }
    if (Header.Ruved4Version != RUVED4_VERSION)
    {
        return true;
    }
    const uint32_t own =
        m_Description.m_HeaderCheck == RECORD_CHECKS_VERSION_AND_SERIAL ? GetUnitSerialNumber() : 0u;
    return own != 0 && Header.SerialNumber != own;
}

void CRecordFile::RemoveBadFile(const FileLockRegistry::FileId_T* Bad)
{
    if (m_PathError != 0)
    {
        return;
    }
    Hold(nullptr, 0);
    RemoveBadRecordFile(m_Path, Bad, m_Description.m_MessageSize, [this](const uint8_t* Data, size_t Count) {
        Ruved4MessageHeader_T header{};
        DecodeRuved4Header(Data, Count, header);
        return FileIsBad(header, Count);
    });
}

bool CRecordFile::HoldsKeptFileOfAnotherUnit()
{
    if (m_PathError != 0 || m_Description.m_HeaderCheck != RECORD_CHECKS_VERSION_AND_SERIAL ||
        !m_Departures.m_UsesUnitSerialNumber || GetUnitSerialNumber() != 0)
    {
        return false;
    }
    // Only a regular file is read: a FIFO there must not hold up the
    // write, a device must not be read.
    const FileIO::Opened_T opened = FileIO::Open(m_Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return false;
    }
    std::vector<uint8_t> image(m_Description.m_MessageSize);
    const ssize_t got = ReadFully(opened.m_Fd.Get(), image.data(), image.size());
    Ruved4MessageHeader_T header{};
    return got == static_cast<ssize_t>(image.size()) && DecodeRuved4Header(image.data(), image.size(), header) &&
           header.Ruved4Version == RUVED4_VERSION && header.SerialNumber != 0;
}

KoraEventCode_T CRecordFile::CheckIncomingMessage(const Buffer_Bytes_T* Buffer)
{
    const size_t size = m_Description.m_MessageSize;
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->size() < size)
    {
        return RECORD_MESSAGE_REFUSED;
    }
    if (!HasHeader())
    {
        return 0;
    }
    Ruved4MessageHeader_T header{};
    DecodeRuved4Header(Buffer->data(), Buffer->size(), header);
    char reason[160];
    if (m_Description.m_HeaderCheck == RECORD_CHECKS_VERSION_ONLY)
    {
        if (header.Ruved4Version == RUVED4_VERSION)
        {
            return 0;
        }
        std::snprintf(reason, sizeof(reason), "Error in incoming message exp S4V %u got  %u",
                      static_cast<unsigned>(RUVED4_VERSION), static_cast<unsigned>(header.Ruved4Version));
    }
    else
    {
        const uint32_t own = GetUnitSerialNumber();
        if (header.Ruved4Version == RUVED4_VERSION && header.SerialNumber == own)
        {
            return 0;
        }
        std::snprintf(reason, sizeof(reason), "Error in incoming message exp SN %u got  %uexp S4V %u got  %u",
                      static_cast<unsigned>(own), static_cast<unsigned>(header.SerialNumber),
                      static_cast<unsigned>(RUVED4_VERSION), static_cast<unsigned>(header.Ruved4Version));
    }
    // A sender's message: said at it.
    LogEventOf("incoming", EVENT_LEVEL_ERROR, 0, "::DecodeMessage", reason);
    return RECORD_MESSAGE_REFUSED;
}

void CRecordFile::AcceptImage(const uint8_t* Data)
{
    if (Data != nullptr)
    {
        std::memcpy(m_Image.data(), Data, m_Image.size());
    }
}

KoraEventCode_T CRecordFile::DecodeMessage(const Buffer_Bytes_T* Buffer)
{
    KoraEventCode_T result = CheckIncomingMessage(Buffer);
    if (result != 0)
    {
        return result;
    }
    AcceptImage(Buffer->data());
    return writeDB();
}

KoraEventCode_T CRecordFile::EncodeMessage(Buffer_Bytes_T* Buffer)
{
    const size_t size = m_Description.m_MessageSize;
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->capacity() < size)
    {
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    KoraEventCode_T result = readDB();
    if (result != 0)
    {
        return result;
    }
    return EncodeImage(Buffer);
}

KoraEventCode_T CRecordFile::EncodeImage(Buffer_Bytes_T* Buffer) const
{
    const size_t size = m_Description.m_MessageSize;
    if (Buffer == nullptr || Buffer->data() == nullptr || Buffer->capacity() < size)
    {
        return RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE;
    }
    std::memcpy(Buffer->data(), m_Image.data(), size);
    Buffer->size(size);
    return 0;
}

KoraEventCode_T CRecordFile::UpdateLocked(const Modify_T& Modify, const char* FunctionEnding, unsigned int LockAttempts)
{
    if (m_PathError != 0)
    {
        return m_PathError;
    }
    const size_t size = m_Description.m_MessageSize;
    // The lock is an open-file-description lock of file's own, outside the
    // process's registry: timed here, and said (where it was long) once the
    // mutex is let go, which an update of the error status by the line needs.
    FileLockRegistry::OwnHold hold;
    std::lock_guard<std::mutex> guard(UpdateMutex());

    FileIO::Descriptor file;
    KoraEventCode_T opened = OpenLockedForUpdate(file, hold, LockAttempts);
    for (unsigned int attempt = 0; opened == ENOENT && attempt < UPDATE_REOPEN_ATTEMPTS; ++attempt)
    {
        const KoraEventCode_T made = CreateForUpdate(Modify, FunctionEnding);
        if (made != EEXIST)
        {
            return made;
        }
        // Made meanwhile by another writer: updated in place under its lock.
        opened = OpenLockedForUpdate(file, hold, LockAttempts);
    }
    if (opened != 0)
    {
        return opened;
    }
    const int fd = file.Get();

    // The file as it is, put back should the write fail; its first N bytes
    // are the image when its header passes.
    struct stat info;
    const bool stated = FileFaults::Stat(fd, info) == 0;
    std::vector<uint8_t> before(stated ? static_cast<size_t>(info.st_size) : 0u);
    const ssize_t got = ReadFully(fd, before.data(), before.size());
    const bool haveBefore = got == static_cast<ssize_t>(before.size());
    std::vector<uint8_t> image(size);
    InitialImage(image);
    bool usable = haveBefore && before.size() >= size;
    if (usable)
    {
        std::memcpy(image.data(), before.data(), size);
    }
    if (usable && HasHeader())
    {
        Ruved4MessageHeader_T header{};
        DecodeRuved4Header(image.data(), size, header);
        usable = CheckHeader(header, nullptr);
    }
    if (!usable)
    {
        // Missing, short or foreign contents: start again from the defaults.
        SetDefaultValues();
        image = m_Image;
    }
    ModifyAndStamp(image, Modify);

    int replaced = 0;
    // Readers take the old image while the replacement syncs; writers wait
    // for the lock as they would for the write. Readers hold it for a read
    // each: the lock is taken whole again once they let it go.
    bool retakeRefused = false;
    const auto shareLock = [fd, &retakeRefused](bool Shared) -> int {
        if (Shared)
        {
            return ChangeLock(fd, F_RDLCK);
        }
        CRecordLockWait readers(UPDATE_RETAKE_WAIT_MS);
        retakeRefused =
            readers.Retry([fd]() { return ChangeLock(fd, F_WRLCK) == 0 ? 0 : FILE_ACCESS_DENIED; }) != 0;
        return retakeRefused ? EAGAIN : 0;
    };
    if (m_Durable && stated &&
        ReplaceWhereMarksCount(*m_Factory, m_Path, info, image.data(), size, replaced, nullptr, shareLock))
    {
        if (retakeRefused)
        {
            // Refused as a lock met at the start is: a caller that waits
            // out locks makes the whole write again.
            Hold(nullptr, 0);
            LogFailure(FunctionEnding, EVENT_LEVEL_WARNING, FILE_ACCESS_DENIED, FunctionEnding,
                       ("Gave the write up, the record left as it was: readers held its lock for more than " +
                        std::to_string(UPDATE_RETAKE_WAIT_MS) + " ms once its replacement was synced")
                           .c_str());
            return FILE_ACCESS_DENIED;
        }
        if (replaced != 0)
        {
            Hold(nullptr, 0);
            LogFailure(FunctionEnding, EVENT_LEVEL_ERROR, replaced, FunctionEnding, "Failed to write contents");
            return FAILED_TO_WRITE_FILE_CONTENTS;
        }
        m_Image = image;
        Hold(image.data(), size);
        NoteWorked(FunctionEnding);
        return 0;
    }
    // Room for the whole image first: a full disk fails before a byte changes.
    int error = size > before.size() ? FileFaults::Fallocate(fd, 0, static_cast<off_t>(size)) : 0;
    const bool reserved = error == 0;
    size_t reached = 0;
    if (reserved)
    {
        reached = RetryIO::Write(fd, image.data(), size, 0, error);
    }
    if (error == 0 && before.size() > size)
    {
        error = FileFaults::Truncate(fd, static_cast<off_t>(size));
    }
    if (error == 0)
    {
        m_Image = image;
        if (m_Durable)
        {
            // As writeDB does: the lock covers the bytes, not their way to
            // the disk. A sync that fails leaves the image whole, no longer
            // known durable.
            ReleaseWriteLock(fd);
            hold.GivenBack();
            error = FileFaults::Fsync(fd);
            if (error == 0)
            {
                TakeMarkBesideTheMarker(*m_Factory, m_Path, fd);
            }
        }
        Hold(error == 0 ? image.data() : nullptr, size);
        if (error != 0)
        {
            LogFailure(FunctionEnding, EVENT_LEVEL_ERROR, error, FunctionEnding, "Failed to write contents");
            return FAILED_TO_WRITE_FILE_CONTENTS;
        }
        NoteWorked(FunctionEnding);
        return 0;
    }
    Hold(nullptr, 0);
    // The old bytes stand on room the file had; only when even they cannot
    // be put back (at least as far as the write reached) is it emptied, so
    // no reader takes a mix.
    int putBack = haveBefore ? FileFaults::Truncate(fd, static_cast<off_t>(before.size())) : EIO;
    if (putBack == 0)
    {
        const size_t put = RetryIO::Write(fd, before.data(), before.size(), 0, putBack);
        putBack = put >= (reached < before.size() ? reached : before.size()) ? 0 : putBack != 0 ? putBack : EIO;
    }
    if (putBack != 0 && FileFaults::Truncate(fd, 0) != 0)
    {
        // Readers refuse a short image.
    }
    if (m_Durable)
    {
        FileFaults::Fsync(fd);
    }
    LogFailure(FunctionEnding, EVENT_LEVEL_ERROR, error, FunctionEnding, "Failed to write contents");
    return FAILED_TO_WRITE_FILE_CONTENTS;
}

void CRecordFile::ModifyAndStamp(std::vector<uint8_t>& Image, const Modify_T& Modify)
{
    if (Modify)
    {
        Modify(Image.data(), Image.size());
    }
    StampHeader(Image.data());
}

KoraEventCode_T CRecordFile::CreateForUpdate(const Modify_T& Modify, const char* FunctionEnding)
{
    const size_t size = m_Description.m_MessageSize;
    SetDefaultValues();
    std::vector<uint8_t> image = m_Image;
    ModifyAndStamp(image, Modify);
    bool began = false;
    // Modify's change is stored in it: a write, not the defaults alone.
    const int error = CreateWholeRecordFile(m_Path, image.data(), size, m_Durable, false, nullptr, began);
    if (error == 0)
    {
        m_Image = image;
        Hold(image.data(), size);
        NoteWorked(FunctionEnding);
        return 0;
    }
    Hold(nullptr, 0);
    if (error == EEXIST || !began)
    {
        return error;
    }
    LogFailure(FunctionEnding, EVENT_LEVEL_ERROR, error, FunctionEnding, "Failed to write contents");
    return FAILED_TO_WRITE_FILE_CONTENTS;
}

KoraEventCode_T CRecordFile::OpenLockedForUpdate(FileIO::Descriptor& File, FileLockRegistry::OwnHold& Hold,
                                                 unsigned int LockAttempts)
{
    const unsigned int attempts = LockAttempts > 0 ? LockAttempts : 1;
    for (unsigned int reopen = 0; reopen < UPDATE_REOPEN_ATTEMPTS; ++reopen)
    {
        FileIO::Opened_T opened = FileIO::Open(m_Path.c_str(), O_RDWR, 0, FileIO::KIND_REGULAR);
        CRefusalSpell refusals(m_Factory, m_Description.m_ClassName, RECORD_FILE_WHAT, FileIO::KIND_REGULAR, false);
        refusals.Note(m_Path.c_str(), opened.m_Error, "::UpdateLocked");
        if (!opened.Opened())
        {
            return opened.m_Error;
        }
        const int fd = opened.m_Fd.Get();
        int lockError = 0;
        bool locked = false;
        for (unsigned int attempt = 0; attempt < attempts; ++attempt)
        {
            if (TryWriteLock(fd, lockError))
            {
                locked = true;
                break;
            }
            if (attempt + 1 == attempts || (lockError != EAGAIN && lockError != EACCES && lockError != EINTR))
            {
                break;
            }
            struct timespec pause = {0, static_cast<long>(UPDATE_LOCK_RETRY_US) * 1000L};
            ::nanosleep(&pause, nullptr);
        }
        if (!locked)
        {
            return (lockError == EAGAIN || lockError == EACCES || lockError == EINTR) ? FILE_ACCESS_DENIED : lockError;
        }
        Hold.Taken(m_Path.c_str(), opened.m_Fd.Id(), FileLockRegistry::HOLD_WRITE);
        // While we waited, the file may have been removed as bad and the
        // path given to a new one: work on the file the path names now.
        struct stat now;
        if (FileIO::StillAtPath(fd, m_Path.c_str(), opened.m_Info, false, now))
        {
            File = std::move(opened.m_Fd);
            return 0;
        }
        // Closed at the end of this attempt, which drops the lock.
        Hold.GivenBack();
    }
    return FILE_ACCESS_DENIED;
}

void CRecordFile::KeepVersion(const struct stat& Info)
{
    // A file of another unit's serial number is judged by ours once known.
    if (m_HeldSize == m_Description.m_MessageSize &&
        (m_Description.m_HeaderCheck != RECORD_CHECKS_VERSION_AND_SERIAL || GetUnitSerialNumber() != 0))
    {
        m_HeldVersion.Took(Info);
    }
}

void CRecordFile::Hold(const uint8_t* Data, size_t Count)
{
    m_HeldVersion.Forget();
    m_HeldSize = Data != nullptr && Count <= m_Held.size() ? Count : 0;
    if (m_HeldSize != 0)
    {
        std::memcpy(m_Held.data(), Data, m_HeldSize);
    }
}

void CRecordFile::KeepError(KoraEventCode_T Code)
{
    if (m_ErrorCode == 0)
    {
        m_ErrorCode = Code;
    }
}

void CRecordFile::Log(int Level, int Code, const char* FunctionEnding, const char* Reason)
{
    LogAs(m_Description.m_ClassName, Level, Code, FunctionEnding, Reason);
}

const std::string& CRecordFile::SpellSubject() const
{
    // A record without a usable path is named by its class and file name.
    return m_Path.empty() ? m_FileName : m_Path;
}

void CRecordFile::LogFailure(const char* Operation, int Level, int Code, const char* FunctionEnding,
                             const char* Reason, const char* ClassName)
{
    const std::string function =
        std::string(ClassName != nullptr ? ClassName : m_Description.m_ClassName) + FunctionEnding;
    NoteFailure(m_Factory, SpellSubject() + " " + Operation, Level, Code, function.c_str(), Reason);
}

void CRecordFile::LogEventOf(const char* Operation, int Level, int Code, const char* FunctionEnding,
                             const char* Reason, const char* ClassName)
{
    const std::string function =
        std::string(ClassName != nullptr ? ClassName : m_Description.m_ClassName) + FunctionEnding;
    NoteEvent(m_Factory, SpellSubject() + " " + Operation, Level, Code, function.c_str(), Reason);
}

void CRecordFile::NoteWorked(const char* Operation) const
{
    NoteSuccess(m_Factory, SpellSubject(), Operation);
}

void CRecordFile::LogAs(const char* ClassName, int Level, int Code, const char* FunctionEnding, const char* Reason)
{
    if (m_Factory == nullptr)
    {
        return;
    }
    std::string function = std::string(ClassName != nullptr ? ClassName : "") + FunctionEnding;
    m_Factory->SendEvent(Level, Code, function.c_str(), Reason);
}

const char* CRecordFile::ReadClassName() const
{
    return m_Departures.m_ReadClassName != nullptr ? m_Departures.m_ReadClassName : m_Description.m_ClassName;
}
