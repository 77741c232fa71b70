#include "DatabaseLocalBottomRecord.h"

#include "EventCodes.h"
#include "FileOpen.h"
#include "RecordFileWrite.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace
{

const char* const LOCAL_BOTTOM_RECORD_FILE_BASE = "LocalBottomState";
// The state is one byte; a larger number is no state of ours.
const unsigned int MAX_STATE = 255;

}

const char* const CDatabaseLocalBottomRecord::CLASS_NAME = "CDatabaseLocalBottomRecord";

CDatabaseLocalBottomRecord::CDatabaseLocalBottomRecord(IOSSFactory* Factory, const char* Extension, Access_T Access,
                                                       CRecordFreshness::Clock_T Clock,
                                                       CRecordFreshness::Interval_T PingInterval)
    : m_Factory(Factory),
      m_BottomDepth_cm(NO_DEPTH),
      m_BottomState(STATE_NO_BOTTOM),
      m_File(Factory, CLASS_NAME, CTextRecordFile::FileName(LOCAL_BOTTOM_RECORD_FILE_BASE, Extension != nullptr ? Extension : "")),
      m_ErrorCode(0),
      m_Access(Access),
      m_ReadFailing(false),
      m_Freshness(Clock, PingInterval)
{
    if (m_Access == ACCESS_READER)
    {
        // The first pass of the reader reads it; the file is the ping task's.
        m_ErrorCode = m_File.GetPathError();
        return;
    }
    if (m_File.Exists())
    {
        const KoraEventCode_T result = readDB();
        if (result != 0)
        {
            m_File.Log(EVENT_LEVEL_ERROR, result, " constructor", "failed to read DB");
            m_ErrorCode = result;
        }
        return;
    }
    m_BottomState = STATE_NO_BOTTOM;
    m_ErrorCode = m_File.CreateIfMissing([this]() { return writeDB(); });
}

CDatabaseLocalBottomRecord::~CDatabaseLocalBottomRecord()
{
    m_Factory = nullptr;
}

KoraEventCode_T CDatabaseLocalBottomRecord::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        Writer.Append("%d\n%d\n", static_cast<int>(m_BottomDepth_cm), static_cast<int>(m_BottomState));
    });
}

KoraEventCode_T CDatabaseLocalBottomRecord::CheckForFile()
{
    if (m_Access == ACCESS_READER)
    {
        return m_File.GetPathError();
    }
    const KoraEventCode_T result = m_File.RewriteIfMissing([this] {
        m_BottomDepth_cm = NO_DEPTH;
        m_BottomState = STATE_NO_BOTTOM;
        return writeDB();
    });
    if (result != 0)
    {
        m_ErrorCode = result;
    }
    return result;
}

KoraEventCode_T CDatabaseLocalBottomRecord::readDB()
{
    if (m_Access == ACCESS_READER)
    {
        return ReadAsReader();
    }
    KoraEventCode_T result = CheckForFile();
    if (result != 0)
    {
        return result;
    }
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result));
    if (!file)
    {
        return result;
    }
    result = ReadValues(*file);
    if (result != SUCCESS)
    {
        m_File.Log(EVENT_LEVEL_ERROR, file->GetErrorCode(), "::readDB()", "failed to read contents");
    }
    return result;
}

KoraEventCode_T CDatabaseLocalBottomRecord::ReadValues(IOSSFile& File)
{
    // Both values or neither: a file cut short or edited by hand never
    // pairs a new depth with an old state.
    int depth = 0;
    unsigned int state = 0;
    if (!File.ReadStream(&depth) || !File.ReadStream(&state) || state > MAX_STATE)
    {
        return FAILED_TO_READ_FILE_CONTENTS;
    }
    m_BottomDepth_cm = static_cast<int32_t>(depth);
    m_BottomState = static_cast<uint8_t>(state);
    return SUCCESS;
}

KoraEventCode_T CDatabaseLocalBottomRecord::ReadAsReader()
{
    if (m_File.GetPathError() != 0)
    {
        return m_File.GetPathError();
    }
    KoraEventCode_T result = SUCCESS;
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result, false));
    if (!file)
    {
        // A link, FIFO or directory someone put at the path costs one
        // report, not one a pass.
        if (FileIO::RefusalOf(FileIO::KIND_REGULAR, result) != FileIO::NOT_REFUSED && !m_ReadFailing)
        {
            m_File.Log(EVENT_LEVEL_ERROR, result, "::readDB()", NOT_A_REGULAR_FILE_REASON);
            m_ReadFailing = true;
        }
        // -140 while the ping task writes it: this pass keeps the values.
        return result;
    }
    result = ReadValues(*file);
    if (result != SUCCESS)
    {
        if (!m_ReadFailing)
        {
            m_File.Log(EVENT_LEVEL_ERROR, file->GetErrorCode(), "::readDB()", "failed to read contents");
            m_ReadFailing = true;
        }
        return result;
    }
    m_ReadFailing = false;
    NoteVersion(*file);
    return SUCCESS;
}

void CDatabaseLocalBottomRecord::NoteVersion(const IOSSFile& File)
{
    // Under the read lock: the version whose values were just taken.
    struct stat info;
    const int fd = File.GetFileDescriptor();
    if (fd >= 0 && ::fstat(fd, &info) == 0)
    {
        m_Freshness.Observe(info);
        return;
    }
    m_Freshness.ObservePath(m_File.GetPath());
}
