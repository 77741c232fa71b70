/*
 * Composes a text record in memory and writes it out as one whole file under a directory taken
 * from the environment. The path is built once, at construction, and an error from that step is
 * kept and returned by later reads and writes. Owners hand in their read and write steps as
 * callbacks, and each outcome is noted under an operation name so that a repeated failure is
 * logged once a spell. Write is const but changes mutable buffers without a lock of its own, so
 * calls on one object must not overlap.
 */
#include "TextRecordFile.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "RecordFileWrite.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

// Used both to build the path and to ask whether the directory is durable, so the two must keep
// naming the same variable.
const char* const DIRECTORY_VARIABLE = "NONPERSISTED_DATABASE_ROOT";

}

// Only a reference is kept, so Text must outlive the writer; whatever it already holds stays in
// front of the new pieces.
CTextRecordWriter::CTextRecordWriter(std::string& Text) : m_Text(Text), m_ErrorCode(0) {}

void CTextRecordWriter::Append(const char* Format, ...)
{
    char piece[PIECE_SIZE];
    va_list arguments;
    va_start(arguments, Format);
    const int length = std::vsnprintf(piece, sizeof(piece), Format, arguments);
    va_end(arguments);
    if (length < 0)
    {
        // Later pieces are still appended after a failure, but the kept error makes Write drop the
        // whole text.
        if (m_ErrorCode == 0)
        {
            m_ErrorCode = EINVAL;
        }
        return;
    }
    // vsnprintf returns the length the full piece would have had, not what fitted: a piece of 1500
    // characters adds its first 1023, one of 200 adds all 200.
    m_Text.append(piece, static_cast<size_t>(length) < sizeof(piece) ? static_cast<size_t>(length) : sizeof(piece) - 1);
}

void CTextRecordWriter::AppendText(const std::string& Text)
{
    m_Text += Text;
}

CTextRecordFile::CTextRecordFile(IOSSFactory* Factory, const char* ClassName, const std::string& FileName,
                                 KoraEventCode_T NoFileResult)
    : m_Factory(Factory),
      m_ClassName(ClassName != nullptr ? ClassName : ""),
      m_Directory(),
      m_FileName(FileName),
      m_Path(),
      m_PathError(0),
      m_NoFileResult(NoFileResult),
      m_Text(),
      m_Held(),
      m_HeldKnown(false)
{
    m_PathError = MakeRecordFilePath(m_Factory, DIRECTORY_VARIABLE, m_FileName, m_Directory, m_Path);
}

// "ping" with "_1" gives "ping_1.txt" and with an empty extension "ping.txt"; only a null
// extension leaves "ping" bare.
std::string CTextRecordFile::FileName(const char* Base, const char* Extension)
{
    std::string name = Base != nullptr ? Base : "";
    if (Extension != nullptr)
    {
        name += Extension;
        name += ".txt";
    }
    return name;
}

bool CTextRecordFile::Exists() const
{
    // A path error counts as missing, which sends the create methods on to WriteDB, where Write
    // returns that error.
    return m_PathError == 0 && RecordFileExists(m_Path);
}

KoraEventCode_T CTextRecordFile::CreateIfMissing(const std::function<KoraEventCode_T()>& WriteDB) const
{
    if (Exists())
    {
        NoteWorked("constructor");
        return 0;
    }
    const KoraEventCode_T result = WriteDB();
    if (result != 0)
    {
        LogFailure("constructor", EVENT_LEVEL_ERROR, result, " constructor", "failed to write to DB");
    }
    else
    {
        NoteWorked("constructor");
    }
    return result;
}

KoraEventCode_T CTextRecordFile::ReadOrCreate(const std::function<KoraEventCode_T()>& ReadDB,
                                              const std::function<KoraEventCode_T()>& WriteDB) const
{
    if (!Exists())
    {
        return CreateIfMissing(WriteDB);
    }
    const KoraEventCode_T result = ReadDB();
    if (result != 0)
    {
        LogFailure("constructor", EVENT_LEVEL_ERROR, result, " constructor", "failed to read DB");
    }
    else
    {
        NoteWorked("constructor");
    }
    return result;
}

KoraEventCode_T CTextRecordFile::RewriteIfMissing(const std::function<KoraEventCode_T()>& WriteDB) const
{
    if (Exists())
    {
        NoteWorked("CheckForFile");
        return SUCCESS;
    }
    const KoraEventCode_T result = WriteDB();
    if (result != 0)
    {
        LogFailure("CheckForFile", EVENT_LEVEL_ERROR, result, " CheckForFile", "failed to write to DB");
    }
    else
    {
        NoteWorked("CheckForFile");
    }
    return result;
}

void CTextRecordFile::ReportMissingDirectory() const
{
    // Other path errors are not logged here; they stay available through GetPathError.
    if (m_PathError == NO_ROOT_DIR_ENVVAR_PRESENT)
    {
        LogFailure("constructor", EVENT_LEVEL_ERROR, m_PathError, " constructor", "NONPERSISTED_DATABASE_ROOT not set");
    }
}

KoraEventCode_T CTextRecordFile::Write(const Compose_T& Compose) const
{
    if (m_PathError != 0)
    {
        return m_PathError;
    }
    m_Text.clear();
    CTextRecordWriter writer(m_Text);
    // Composing comes before any file is touched, so a formatting failure leaves the existing file
    // as it was.
    Compose(writer);
    if (!writer.Succeeded())
    {
        LogFailure("writeDB", EVENT_LEVEL_ERROR, writer.GetErrorCode(), "::writeDB()", "failed to write contents");
        return FAILED_TO_WRITE_FILE_CONTENTS;
    }
    RecordWrite_T write;
    write.m_Data = reinterpret_cast<const uint8_t*>(m_Text.data());
    write.m_Size = m_Text.size();
    // Before the first successful write, and after a failed one, the file's content is not known
    // here, so null is passed instead of an earlier text.
    write.m_Held = m_HeldKnown ? reinterpret_cast<const uint8_t*>(m_Held.data()) : nullptr;
    write.m_HeldSize = m_Held.size();
    write.m_Durable = RecordDirectoryIsDurable(DIRECTORY_VARIABLE);
    int fileCode = 0;
    const KoraEventCode_T result =
        WriteWholeRecordFile(*m_Factory, m_Path, m_NoFileResult, m_ClassName.c_str(), "::writeDB()", write, fileCode);
    // The swap has to wait until the write is over, because write points into both buffers. It
    // makes the new text the held one and leaves the old buffer to be reused by the next call.
    m_HeldKnown = result == 0;
    if (m_HeldKnown)
    {
        m_Held.swap(m_Text);
    }
    // Other errors are returned without a log line here, and without NoteWorked, so a running
    // failure spell goes on.
    if (result == FAILED_TO_WRITE_FILE_CONTENTS)
    {
        LogFailure("writeDB", EVENT_LEVEL_ERROR, fileCode, "::writeDB()", "failed to write contents");
    }
    else if (result == 0)
    {
        NoteWorked("writeDB");
    }
    return result;
}

IOSSFile* CTextRecordFile::OpenForReading(KoraEventCode_T& Result, bool ReportRefusal) const
{
    if (m_PathError != 0)
    {
        Result = m_PathError;
        return nullptr;
    }
    std::unique_ptr<IOSSFile> file;
    Result = OpenRecordFile(*m_Factory, m_Path, RECORD_READ_FLAGS, FILE_HANDLE_UNINITIALISED,
                            ReportRefusal ? m_ClassName.c_str() : nullptr, "::readDB()", file);
    // On success the caller takes ownership of the file object and must delete it; on failure the
    // unique_ptr disposes of anything that was opened.
    return Result == 0 ? file.release() : nullptr;
}

void CTextRecordFile::Log(int Level, int Code, const char* Ending, const char* Reason) const
{
    if (m_Factory == nullptr)
    {
        return;
    }
    std::string function = m_ClassName + (Ending != nullptr ? Ending : "");
    m_Factory->SendEvent(Level, Code, function.c_str(), Reason);
}

void CTextRecordFile::LogFailure(const char* Operation, int Level, int Code, const char* Ending,
                                 const char* Reason) const
{
    const std::string function = m_ClassName + (Ending != nullptr ? Ending : "");
    // A file without a usable path is named by its class and file name.
    const std::string& subject = m_Path.empty() ? m_FileName : m_Path;
    NoteFailure(m_Factory, subject + " " + Operation, Level, Code, function.c_str(), Reason);
}

// Subject and operation must match those given to LogFailure, otherwise the spell would not end.
void CTextRecordFile::NoteWorked(const char* Operation) const
{
    NoteSuccess(m_Factory, m_Path.empty() ? m_FileName : m_Path, Operation);
}
