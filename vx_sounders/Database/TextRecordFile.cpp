#include "TextRecordFile.h"

#include "EventCodes.h"
#include "RecordFileWrite.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

const char* const DIRECTORY_VARIABLE = "NONPERSISTED_DATABASE_ROOT";

}

CTextRecordWriter::CTextRecordWriter(IOSSFile* File)
    : m_File(File), m_Buffer(), m_Used(0), m_Succeeded(true), m_ErrorCode(0)
{
}

void CTextRecordWriter::Append(const char* Format, ...)
{
    char piece[PIECE_SIZE];
    va_list arguments;
    va_start(arguments, Format);
    int length = std::vsnprintf(piece, sizeof(piece), Format, arguments);
    va_end(arguments);
    if (length < 0)
    {
        m_Succeeded = false;
        if (m_ErrorCode == 0)
        {
            m_ErrorCode = EINVAL;
        }
        return;
    }
    size_t pieceLength = static_cast<size_t>(length) < sizeof(piece) ? static_cast<size_t>(length) : sizeof(piece) - 1;
    if (m_Used + pieceLength >= sizeof(m_Buffer))
    {
        Flush();
    }
    std::memcpy(m_Buffer + m_Used, piece, pieceLength);
    m_Used += pieceLength;
    m_Buffer[m_Used] = '\0';
}

bool CTextRecordWriter::Flush()
{
    if (m_Used > 0)
    {
        m_Buffer[m_Used] = '\0';
        if (m_File == nullptr || !m_File->WriteStream(m_Buffer))
        {
            if (m_Succeeded)
            {
                m_ErrorCode = m_File != nullptr ? m_File->GetErrorCode() : FILE_HANDLE_UNINITIALISED;
            }
            m_Succeeded = false;
        }
        m_Used = 0;
        m_Buffer[0] = '\0';
    }
    return m_Succeeded;
}

CTextRecordFile::CTextRecordFile(IOSSFactory* Factory, const char* ClassName, const std::string& FileName,
                                 KoraEventCode_T NoFileResult)
    : m_Factory(Factory),
      m_ClassName(ClassName != nullptr ? ClassName : ""),
      m_Directory(),
      m_FileName(FileName),
      m_Path(),
      m_PathError(0),
      m_NoFileResult(NoFileResult)
{
    m_PathError = MakeRecordFilePath(m_Factory, DIRECTORY_VARIABLE, m_FileName, m_Directory, m_Path);
}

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
    return m_PathError == 0 && RecordFileExists(m_Path);
}

KoraEventCode_T CTextRecordFile::CreateIfMissing(const std::function<KoraEventCode_T()>& WriteDB) const
{
    if (Exists())
    {
        return 0;
    }
    const KoraEventCode_T result = WriteDB();
    if (result != 0)
    {
        Log(EVENT_LEVEL_ERROR, result, " constructor", "failed to write to DB");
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
        Log(EVENT_LEVEL_ERROR, result, " constructor", "failed to read DB");
    }
    return result;
}

KoraEventCode_T CTextRecordFile::RewriteIfMissing(const std::function<KoraEventCode_T()>& WriteDB) const
{
    if (Exists())
    {
        return SUCCESS;
    }
    const KoraEventCode_T result = WriteDB();
    if (result != 0)
    {
        Log(EVENT_LEVEL_ERROR, result, " CheckForFile", "failed to write to DB");
    }
    return result;
}

void CTextRecordFile::ReportMissingDirectory() const
{
    if (m_PathError == NO_ROOT_DIR_ENVVAR_PRESENT)
    {
        Log(EVENT_LEVEL_ERROR, m_PathError, " constructor", "NONPERSISTED_DATABASE_ROOT not set");
    }
}

KoraEventCode_T CTextRecordFile::Write(const Compose_T& Compose) const
{
    int writerCode = 0;
    return WritePieces(
        [&Compose, &writerCode](IOSSFile& File) {
            CTextRecordWriter writer(&File);
            Compose(writer);
            const bool written = writer.Flush();
            writerCode = writer.GetErrorCode();
            return written;
        },
        writerCode);
}

KoraEventCode_T CTextRecordFile::WriteText(const WriteText_T& WriteText) const
{
    const int noWriterCode = 0;
    return WritePieces(WriteText, noWriterCode);
}

KoraEventCode_T CTextRecordFile::WritePieces(const WriteText_T& WriteText, const int& WriterCode) const
{
    if (m_PathError != 0)
    {
        return m_PathError;
    }
    int fileCode = 0;
    KoraEventCode_T result = WriteWholeRecordFile(
        *m_Factory, m_Path, m_NoFileResult, m_ClassName + "::writeDB()",
        [&WriteText](IOSSFile& File) -> long { return WriteText(File) ? File.Ftell() : -1; }, fileCode);
    if (result == FAILED_TO_WRITE_FILE_CONTENTS)
    {
        Log(EVENT_LEVEL_ERROR, WriterCode != 0 ? WriterCode : fileCode, "::writeDB()", "failed to write contents");
    }
    return result;
}

IOSSFile* CTextRecordFile::OpenForReading(KoraEventCode_T& Result) const
{
    if (m_PathError != 0)
    {
        Result = m_PathError;
        return nullptr;
    }
    std::unique_ptr<IOSSFile> file;
    Result = OpenRecordFile(*m_Factory, m_Path, RECORD_READ_FLAGS, FILE_HANDLE_UNINITIALISED,
                            m_ClassName + "::readDB()", file);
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
