#ifndef RECORD_FILE_H
#define RECORD_FILE_H

#include "ByteBuffer.h"
#include "ByteOrder.h"
#include "EventCodes.h"
#include "FileLockRegistry.h"
#include "FileOpen.h"
#include "FileVersion.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "Ruved4MessageHeader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

// Result of a record's refusal of a received message.
constexpr KoraEventCode_T RECORD_MESSAGE_REFUSED = 7;

// Which header checks a record makes on its file and on received messages.
enum RecordHeaderCheck_T
{
    RECORD_CHECKS_VERSION_AND_SERIAL,  // most records
    RECORD_CHECKS_VERSION_ONLY,        // command, heartbeat: any sender's serial number
    RECORD_HAS_NO_HEADER               // service and unit information
};

// What CheckForFile does when the record file is missing.
enum RecordMissingFile_T
{
    RECORD_MISSING_WRITE_DEFAULTS,   // SetDefaultValues, then writeDB
    RECORD_MISSING_WRITE_IMAGE,      // writeDB of the image as it stands
    RECORD_MISSING_DEFAULTS_IN_MEMORY  // SetDefaultValues only; nothing written, result 0
};

// What a record class states about itself; everything else is shared.
struct RecordDescription_T
{
    const char* m_ClassName;          // start of every log function text
    uint32_t m_MessageId;
    uint32_t m_MessageSize;           // N: the image and the file, header included
    const char* m_DirectoryVariable;  // environment variable naming the record's directory
    RecordHeaderCheck_T m_HeaderCheck;
    RecordMissingFile_T m_MissingFile;
    bool m_ReportsConstruction;       // constructor logs a failure and keeps it as the error code
};

// Optional departures from the common pattern, for the few records that
// have them; the defaults are the pattern's behaviour.
struct RecordDepartures_T
{
    // Range checks on the image in memory; false when a value was replaced.
    // writeDB applies them before it opens the file, so even a write that
    // meets a lock leaves only checked values in the image; readDB applies
    // them to an accepted file and then stores the corrected image. A
    // replacement is logged at level 6 under "::writeDB()" / "::readDB()".
    std::function<bool()> m_Validate;
    const char* m_ReplacedReason = "Invalid data Values being replaced";
    // Checks on a file's image that refuse it rather than correct it
    // (a value no field may hold): false makes readDB return -141 with the
    // "Failed to read contents" line, keeping the image in memory and the file.
    std::function<bool(const uint8_t* Image)> m_Accept;
    // writeDB checks the image only once it holds the write lock, so a
    // write that meets a lock changes nothing.
    bool m_ValidateUnderLock = false;
    // The replacement lines, where a record's own texts differ: writeDB's
    // function ending and reason, readDB's reason (null: m_ReplacedReason),
    // followed by the file's path when m_ReadReplacedNamesPath.
    const char* m_WriteReplacedEnding = "::writeDB()";
    const char* m_WriteReplacedReason = nullptr;
    const char* m_ReadReplacedReason = nullptr;
    bool m_ReadReplacedNamesPath = false;
    // Class name on every readDB line, for a record whose log filters
    // expect another spelling there; null: the description's.
    const char* m_ReadClassName = nullptr;
    // Rebuilds the image in memory when the file is missing; the result is
    // written (in place of the RecordMissingFile_T rule).
    std::function<void()> m_RebuildMissing;
    // False for records that store the sender's serial number (command,
    // heartbeat): nothing is fetched, defaults hold 0 and writes keep the
    // header's serial number as it stands.
    bool m_UsesUnitSerialNumber = true;
    // A short file is reported but not removed.
    bool m_KeepShortFile = false;
    int m_CheckForFileFailLevel = EVENT_LEVEL_ERROR;
    const char* m_CheckForFileFailEnding = " CheckForFile";
    const char* m_CheckForFileFailReason = "failed to write to DB";
    bool m_CheckForFileFailNamesPath = false;  // the path follows the reason
    bool m_CheckForFileFailLogsCode = true;    // false: the line carries code 0
    const char* m_WriteFailEnding = "::writeDB";
    const char* m_WriteFailReason = "Failed to write contents";
};

// Image (Size bytes, a file's whole content) is a whole record of
// Description: its size, and where it has a header its message identifier,
// length and protocol version. A record cut short, run on or written over
// with other bytes is not.
bool IsWholeRecordImage(const RecordDescription_T& Description, const uint8_t* Image, size_t Size);

// Parses EMBEDDED_SERIAL_NUMBER_OVERRIDE: unsigned 32-bit decimal digits,
// optionally surrounded by blanks. False (Value untouched) for anything
// else: no digits, a sign, other characters, or a value above 4294967295.
bool ParseSerialNumberOverride(const char* Text, uint32_t& Value);

// The file-backed record mechanism that every record class holds as a
// member and drives with its own description: it owns the N-byte image
// (header first, byte for byte what goes on the wire), the file path, the
// kept error code and the cached unit serial number, and does the read,
// write, header checks, message checks and their log lines.
//
// A record constructs it in its member list and calls ReadOrCreate at the
// end of its own constructor, once the members its defaults depend on are
// set. PayloadDefaults sets the record's payload fields in the image; the
// header part of the defaults is done here.
class CRecordFile
{
public:
    typedef std::function<void()> PayloadDefaults_T;
    // Changes the payload of an image of Size bytes in place.
    typedef std::function<void(uint8_t* Image, size_t Size)> Modify_T;

    // How long UpdateLocked keeps trying for the write lock before -140.
    static const unsigned int UPDATE_LOCK_ATTEMPTS = 500;
    static const unsigned int UPDATE_LOCK_RETRY_US = 1000;
    // Opens of a path whose file was replaced while UpdateLocked waited.
    static const unsigned int UPDATE_REOPEN_ATTEMPTS = 3;

    CRecordFile(IOSSFactory* Factory, const RecordDescription_T& Description, const std::string& FileName,
                PayloadDefaults_T PayloadDefaults);
    CRecordFile(const CRecordFile&) = delete;
    CRecordFile& operator=(const CRecordFile&) = delete;

    // Set before ReadOrCreate.
    void SetDepartures(const RecordDepartures_T& Departures) { m_Departures = Departures; }
    // For a record that finds its own name unusable (Code, e.g. EINVAL for a
    // ping index out of range): every file operation then returns Code.
    void RefusePath(KoraEventCode_T Code) { m_PathError = Code; }
    // Non-zero when no usable path could be built (or RefusePath was called).
    KoraEventCode_T GetPathError() const { return m_PathError; }

    // The constructor's work: fetch the serial number, then read the file
    // when it exists or write the defaults when it does not.
    void ReadOrCreate();

    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    unsigned MessageSize_Bytes() const { return m_Description.m_MessageSize; }
    const char* GetDBFilePath() const { return m_Path.c_str(); }
    const char* GetClassName() const { return m_Description.m_ClassName; }

    // The file's image, taken, checked and held. A file whose settled
    // version is still the one this record last took (CHeldFileVersion) is
    // not opened again: its image is the one held.
    KoraEventCode_T readDB();
    // True when the last readDB took the file's image (a full read whose
    // header passed the checks); false after any other outcome.
    bool LastReadAccepted() const { return m_LastReadAccepted; }
    KoraEventCode_T writeDB();
    // A missing file is made from the defaults (or the rebuilt image), only
    // where nothing stands and carrying RECORD_DEFAULTS_TIME; a file made
    // meanwhile by another writer is kept, and read. Within a pass of the
    // caller's (CRecordCreationPass) it may be left missing instead.
    KoraEventCode_T CheckForFile();
    // CheckIncomingMessage, then the first N bytes become the image and are written.
    KoraEventCode_T DecodeMessage(const Buffer_Bytes_T* Buffer);
    // readDB, then EncodeImage; -113 (buffer untouched, nothing read) when
    // the buffer's capacity is below N.
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer);
    // The image as it stands (no read) into Buffer; -113 as above.
    KoraEventCode_T EncodeImage(Buffer_Bytes_T* Buffer) const;
    // Header checks with their log lines; the file is removed (safely, see
    // RemoveBadFile) when it is bad.
    bool ConfirmRuved4Version(const Ruved4MessageHeader_T& Header);
    // The same checks and log lines without removing anything; RemoveWanted
    // (when not null) tells whether the file that holds Header is bad: wrong
    // version, or another unit's serial number while ours is known.
    bool CheckHeader(const Ruved4MessageHeader_T& Header, bool* RemoveWanted);
    // Removes the record file found bad (Bad: the file that was read; null:
    // whatever the path names), only under a write lock on that very file
    // and only while it is still bad, so a good file that a writer put at
    // the path meanwhile survives.
    void RemoveBadFile(const FileLockRegistry::FileId_T* Bad);
    // True while the unit's serial number is unknown and the file holds a
    // full image of another unit: kept, and not to be overwritten.
    bool HoldsKeptFileOfAnotherUnit();
    void SetDefaultValues();
    uint32_t GetUnitSerialNumber();

    // 0 when Buffer holds an acceptable message for this record, 7 (with
    // the "Error in incoming message" line for a bad header) otherwise.
    // Records that validate payload fields call this, then AcceptImage.
    KoraEventCode_T CheckIncomingMessage(const Buffer_Bytes_T* Buffer);
    // Copies the first N bytes of Data (at least N long) into the image.
    void AcceptImage(const uint8_t* Data);

    // Read-modify-write of the file under one write lock held from the
    // read to the end of the write, so concurrent updates of different
    // fields by several processes (or threads) all survive. The file's
    // image is used when its header passes the checks, the defaults
    // otherwise; Modify changes it; the result is written, truncated to N
    // and becomes the record's image. Waits briefly for the lock (-140
    // after LockAttempts tries, 1 ms apart); -142 after a short write (the
    // file is then emptied). A durable record is fsynced once the lock is
    // let go, as writeDB does. A missing file is made from the defaults
    // changed by Modify: a write, which does not carry
    // RECORD_DEFAULTS_TIME. Function names the caller for the log lines.
    KoraEventCode_T UpdateLocked(const Modify_T& Modify, const char* FunctionEnding,
                                 unsigned int LockAttempts = UPDATE_LOCK_ATTEMPTS);

    // For departures done in the record itself: a log line with this
    // record's class name before FunctionEnding, and an error kept for
    // GetErrorCode (the first one kept stays).
    void LogEvent(int Level, int Code, const char* FunctionEnding, const char* Reason)
    {
        Log(Level, Code, FunctionEnding, Reason);
    }
    void KeepErrorCode(KoraEventCode_T Code) { KeepError(Code); }

    uint8_t* Image() { return m_Image.data(); }
    const uint8_t* Image() const { return m_Image.data(); }

    template <typename T, ByteOrder::FieldOrder_T ORDER>
    T Get(ByteOrder::Field_T<T, ORDER> Field) const
    {
        T value = 0;
        ByteOrder::Get(m_Image.data(), m_Image.size(), Field, value);
        return value;
    }

    template <typename T, ByteOrder::FieldOrder_T ORDER>
    bool Set(ByteOrder::Field_T<T, ORDER> Field, typename std::common_type<T>::type Value)
    {
        return ByteOrder::Put(m_Image.data(), m_Image.size(), Field, Value);
    }

private:
    bool HasHeader() const { return m_Description.m_HeaderCheck != RECORD_HAS_NO_HEADER; }
    void InitialImage(std::vector<uint8_t>& Image) const;
    // Length N, version 116 and the unit's serial number, so that what is
    // written passes this record's own next read.
    void StampHeader(uint8_t* Image);
    // The image written whole; FromDefaults: as the defaults of a missing
    // file (RecordWrite_T::m_FromDefaults; EEXIST when one stands).
    KoraEventCode_T Write(bool FromDefaults);
    KoraEventCode_T CreateFromDefaults();
    // The m_Validate departure before a write, with its line.
    void ValidateForWrite();
    // A file with this header whose read gave Count bytes is to be removed.
    bool FileIsBad(const Ruved4MessageHeader_T& Header, size_t Count);
    // The existing record file opened read-write under UpdateLocked's write
    // lock, taken in at most LockAttempts tries (ENOENT when there is none).
    // Its hold is timed in Hold (FileLockRegistry::OwnHold).
    KoraEventCode_T OpenLockedForUpdate(FileIO::Descriptor& File, FileLockRegistry::OwnHold& Hold,
                                        unsigned int LockAttempts);
    // Modify's change, then the header stamped.
    void ModifyAndStamp(std::vector<uint8_t>& Image, const Modify_T& Modify);
    // UpdateLocked of a missing file: the defaults changed by Modify, made
    // whole (CreateWholeRecordFile); EEXIST when a file was made meanwhile.
    KoraEventCode_T CreateForUpdate(const Modify_T& Modify, const char* FunctionEnding);
    // Keeps the Count bytes at Data as what the file holds (unknown: null).
    void Hold(const uint8_t* Data, size_t Count);
    // After a read that took the file's image: its version (Info, the
    // status of the file read), where a later readDB may take the held
    // image for the file's.
    void KeepVersion(const struct stat& Info);

    // The class name of the readDB lines (see RecordDepartures_T::m_ReadClassName).
    const char* ReadClassName() const;
    void LogAs(const char* ClassName, int Level, int Code, const char* FunctionEnding, const char* Reason);
    void KeepError(KoraEventCode_T Code);
    void Log(int Level, int Code, const char* FunctionEnding, const char* Reason);
    // The line of a failure of Operation ("readDB", "writeDB", ...), which
    // meets the same failure again at every pass (a full disk, a kept file
    // of another unit): said once a spell (EventSpell.h), keyed by this
    // record's path and Operation, whichever record object meets it; under
    // ClassName (null: the description's) and FunctionEnding.
    void LogFailure(const char* Operation, int Level, int Code, const char* FunctionEnding, const char* Reason,
                    const char* ClassName = nullptr);
    // The line of an event about one message (a display's values
    // replaced, a sender refused): said at it, within the burst limit
    // (EventSpell.h); worded as LogFailure.
    void LogEventOf(const char* Operation, int Level, int Code, const char* FunctionEnding, const char* Reason,
                    const char* ClassName = nullptr);
    // Operation went well: a spell of its failures ends.
    void NoteWorked(const char* Operation) const;
    // What the spells of this record's failures are keyed by.
    const std::string& SpellSubject() const;

    IOSSFactory* m_Factory;
    RecordDescription_T m_Description;
    PayloadDefaults_T m_PayloadDefaults;
    RecordDepartures_T m_Departures;
    std::vector<uint8_t> m_Image;
    std::vector<uint8_t> m_ReadImage;  // readDB's image of the file, before it is taken
    std::string m_Directory;
    std::string m_FileName;
    std::string m_Path;
    // Non-zero when no usable path could be built; every file operation returns it.
    KoraEventCode_T m_PathError;
    KoraEventCode_T m_ErrorCode;
    uint32_t m_SerialNumber;  // 0: not yet known
    bool m_OverrideReported;
    bool m_LastReadAccepted;
    // What the file holds as this record last read or wrote it (the first
    // m_HeldSize bytes; 0: not known), put back should a write fail.
    std::vector<uint8_t> m_Held;
    size_t m_HeldSize;
    // The version of the file that the held image is, when known and settled.
    CHeldFileVersion m_HeldVersion;
    bool m_Durable;  // writes are fsynced: the record must survive a power cut
};

// The public record interface of a record class that holds a CRecordFile as
// its member m_Record: one-line forwards, written once here so that every
// record offers them alike. A record derives from CRecordInterface<itself>,
// makes it a friend, and declares by hand only the operations it does
// itself (those hide the forwards of the same name).
template <typename RECORD>
class CRecordInterface
{
public:
    KoraEventCode_T GetErrorCode() const { return File().GetErrorCode(); }
    unsigned MessageSize_Bytes() const { return File().MessageSize_Bytes(); }
    const char* GetDBFilePath() const { return File().GetDBFilePath(); }

    KoraEventCode_T readDB() { return File().readDB(); }
    KoraEventCode_T writeDB() { return File().writeDB(); }
    KoraEventCode_T CheckForFile() { return File().CheckForFile(); }

    KoraEventCode_T DecodeMessage(Buffer_Bytes_T* Buffer) { return File().DecodeMessage(Buffer); }
    KoraEventCode_T EncodeMessage(Buffer_Bytes_T* Buffer) { return File().EncodeMessage(Buffer); }
    KoraEventCode_T EncodeImage(Buffer_Bytes_T* Buffer) const { return File().EncodeImage(Buffer); }

    bool ConfirmRuved4Version(const Ruved4MessageHeader_T& Header) { return File().ConfirmRuved4Version(Header); }
    void SetDefaultValues() { File().SetDefaultValues(); }
    uint32_t GetUnitSerialNumber() { return File().GetUnitSerialNumber(); }

    // The image held in memory (N bytes), as last read, decoded or set.
    const uint8_t* GetMessageImage() const { return File().Image(); }

    // Typed field access to the image in memory (Field_T constants of the layout).
    template <typename T, ByteOrder::FieldOrder_T ORDER>
    T Get(ByteOrder::Field_T<T, ORDER> Field) const
    {
        return File().Get(Field);
    }
    template <typename T, ByteOrder::FieldOrder_T ORDER>
    void Set(ByteOrder::Field_T<T, ORDER> Field, typename std::common_type<T>::type Value)
    {
        File().Set(Field, Value);
    }

protected:
    CRecordInterface() = default;
    ~CRecordInterface() = default;

private:
    CRecordFile& File() { return static_cast<RECORD*>(this)->m_Record; }
    const CRecordFile& File() const { return static_cast<const RECORD*>(this)->m_Record; }
};

#endif
