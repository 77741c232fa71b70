#ifndef TEXT_RECORD_FILE_H
#define TEXT_RECORD_FILE_H

// The one file mechanism of the text records (ping metadata dumps, FPGA
// cache, VX570 ping metadata and algorithm settings): one text file under
// NONPERSISTED_DATABASE_ROOT, created when missing, written whole under the
// file object's write lock and truncated to what was written.

#include "EventCodes.h"
#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <functional>
#include <string>

// Collects the text of a record, formatted piece by piece, to be written
// whole in one write. A piece that cannot be formatted fails the text.
class CTextRecordWriter
{
public:
    static constexpr size_t PIECE_SIZE = 1024;  // including the terminator

    explicit CTextRecordWriter(std::string& Text);
    CTextRecordWriter(const CTextRecordWriter&) = delete;
    CTextRecordWriter& operator=(const CTextRecordWriter&) = delete;

    // One piece, formatted into at most PIECE_SIZE bytes.
    void Append(const char* Format, ...) __attribute__((format(printf, 2, 3)));
    // Text as it is, whatever its length.
    void AppendText(const std::string& Text);
    bool Succeeded() const { return m_ErrorCode == 0; }
    // The error of the first piece that could not be formatted (0 if none).
    int GetErrorCode() const { return m_ErrorCode; }

private:
    std::string& m_Text;
    int m_ErrorCode;
};

class CTextRecordFile
{
public:
    typedef std::function<void(CTextRecordWriter&)> Compose_T;

    // ClassName begins every log function text; FileName must be a plain
    // name (no "/" or ".."). NoFileResult is what a write returns when no
    // file object could be made.
    CTextRecordFile(IOSSFactory* Factory, const char* ClassName, const std::string& FileName,
                    KoraEventCode_T NoFileResult = FILE_HANDLE_UNINITIALISED);

    // Base, then Extension and ".txt" when an extension is given (the ping
    // task's file-name extension); Base alone for none.
    static std::string FileName(const char* Base, const char* Extension);
    CTextRecordFile(const CTextRecordFile&) = delete;
    CTextRecordFile& operator=(const CTextRecordFile&) = delete;

    const char* GetPath() const { return m_Path.c_str(); }
    const std::string& GetFileName() const { return m_FileName; }
    // Non-zero when no usable path could be built (directory variable unset,
    // bad file name); every file operation then returns it.
    KoraEventCode_T GetPathError() const { return m_PathError; }

    // True when a regular file of that name exists (not a link).
    bool Exists() const;

    // The owner's constructor, once its defaults are set: a missing file is
    // written by WriteDB; a failure is logged (" constructor", "failed to
    // write to DB") and returned (the path error when there is no usable
    // path). 0 when the file exists or was written.
    KoraEventCode_T CreateIfMissing(const std::function<KoraEventCode_T()>& WriteDB) const;

    // The owner's constructor for a text record that is read back: an
    // existing file is read by ReadDB (a failure logged " constructor",
    // "failed to read DB"), a missing one written as CreateIfMissing does.
    // 0 or the failure.
    KoraEventCode_T ReadOrCreate(const std::function<KoraEventCode_T()>& ReadDB,
                                 const std::function<KoraEventCode_T()>& WriteDB) const;

    // CheckForFile of a record that keeps its values in memory: a missing
    // file is written by WriteDB, a failure logged (" CheckForFile",
    // "failed to write to DB") and returned.
    KoraEventCode_T RewriteIfMissing(const std::function<KoraEventCode_T()>& WriteDB) const;

    // Logs the " constructor" line of an unset NONPERSISTED_DATABASE_ROOT
    // (for records that report it at once).
    void ReportMissingDirectory() const;

    // Writes what Compose appends as the whole file, in one write (see
    // WriteWholeRecordFile). The file object's error code when it could not
    // be opened (not logged); -142 with the "failed to write contents" line
    // when the text could not be formatted (nothing written) or a write
    // failed (the earlier text left as it was); else 0.
    KoraEventCode_T Write(const Compose_T& Compose) const;

    // Opens the file for reading. Null with Result set to the file
    // object's error code (-140 while a writer holds the lock). A refused
    // path is reported unless ReportRefusal is false (FileIO::RefusalOf
    // tells the caller that Result is a refusal).
    IOSSFile* OpenForReading(KoraEventCode_T& Result, bool ReportRefusal = true) const;

    // SendEvent with the class name followed by Ending as function text.
    void Log(int Level, int Code, const char* Ending, const char* Reason) const;
    // The same for a failure of Operation ("writeDB", ...) that can come
    // again at every pass: said once a spell (EventSpell.h), keyed by the
    // file's path and Operation; NoteWorked ends the spell.
    void LogFailure(const char* Operation, int Level, int Code, const char* Ending, const char* Reason) const;
    void NoteWorked(const char* Operation) const;

private:
    IOSSFactory* m_Factory;
    std::string m_ClassName;
    std::string m_Directory;
    std::string m_FileName;
    std::string m_Path;
    KoraEventCode_T m_PathError;
    KoraEventCode_T m_NoFileResult;
    // The text being written, and the text the file holds as this record
    // last wrote it (put back should a write fail); their room is kept
    // from write to write.
    mutable std::string m_Text;
    mutable std::string m_Held;
    mutable bool m_HeldKnown;
};

// A text record written whole for inspection and never read back (ping
// metadata dumps, FPGA caches): its file, the error kept from its
// construction and the part of the record interface that does not depend
// on the text. The record defines writeDB.
class CTextDumpRecord
{
public:
    KoraEventCode_T GetErrorCode() const { return m_ErrorCode; }
    // The dump is never read back.
    KoraEventCode_T readDB() { return 1; }
    const char* GetDBFilePath() const { return m_File.GetPath(); }

protected:
    CTextDumpRecord(IOSSFactory* Factory, const char* ClassName, const std::string& FileName,
                    KoraEventCode_T NoFileResult = FILE_HANDLE_UNINITIALISED)
        : m_File(Factory, ClassName, FileName, NoFileResult), m_ErrorCode(0)
    {
    }
    ~CTextDumpRecord() = default;
    CTextDumpRecord(const CTextDumpRecord&) = delete;
    CTextDumpRecord& operator=(const CTextDumpRecord&) = delete;

    // The record's constructor, once its defaults are set: a missing dump
    // is written by WriteDB; a failure is logged and kept as the error code.
    void CreateIfMissing(const std::function<KoraEventCode_T()>& WriteDB)
    {
        const KoraEventCode_T created = m_File.CreateIfMissing(WriteDB);
        if (created != 0)
        {
            m_ErrorCode = created;
        }
    }

    CTextRecordFile m_File;
    KoraEventCode_T m_ErrorCode;
};

#endif
