#include "DatabaseLocalBottomRecord.h"

#include "EventCodes.h"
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

CDatabaseLocalBottomRecord::CDatabaseLocalBottomRecord(IOSSFactory* Factory, const char* Extension, Access_T Access)
    : m_Factory(Factory),
      m_BottomDepth_cm(NO_DEPTH),
      m_BottomState(STATE_NO_BOTTOM),
      m_File(Factory, CLASS_NAME, CTextRecordFile::FileName(LOCAL_BOTTOM_RECORD_FILE_BASE, Extension != nullptr ? Extension : "")),
      m_ErrorCode(0),
      m_Access(Access),
      m_ReadFailing(false),
      m_UpdatesSeen(0),
      m_HasStamp(false),
      m_Stamp(),
      m_ModificationTime()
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
    // Looked at before opening, so that a FIFO or a directory someone put
    // at the path costs one report, not one a pass. The open refuses it
    // as well (without blocking) should it appear in between.
    struct stat info;
    if (::lstat(m_File.GetPath(), &info) != 0)
    {
        return errno != 0 ? errno : ENOENT;
    }
    if (!S_ISREG(info.st_mode))
    {
        if (!m_ReadFailing)
        {
            m_File.Log(EVENT_LEVEL_ERROR, EINVAL, "::readDB()", NOT_A_REGULAR_FILE_REASON);
            m_ReadFailing = true;
        }
        return EINVAL;
    }
    KoraEventCode_T result = SUCCESS;
    std::unique_ptr<IOSSFile> file(m_File.OpenForReading(result));
    if (!file)
    {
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
    NoteStamp(*file);
    return SUCCESS;
}

void CDatabaseLocalBottomRecord::NoteStamp(const IOSSFile& File)
{
    struct stat info;
    const int fd = File.GetFileDescriptor();
    if (fd < 0 || ::fstat(fd, &info) != 0)
    {
        ++m_UpdatesSeen;
        m_HasStamp = false;
        ::clock_gettime(CLOCK_REALTIME, &m_ModificationTime);
        return;
    }
    const Stamp_T stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    const bool same = m_HasStamp && stamp.m_Device == m_Stamp.m_Device && stamp.m_Inode == m_Stamp.m_Inode &&
                      stamp.m_Size == m_Stamp.m_Size && stamp.m_Modified.tv_sec == m_Stamp.m_Modified.tv_sec &&
                      stamp.m_Modified.tv_nsec == m_Stamp.m_Modified.tv_nsec &&
                      stamp.m_Changed.tv_sec == m_Stamp.m_Changed.tv_sec &&
                      stamp.m_Changed.tv_nsec == m_Stamp.m_Changed.tv_nsec;
    if (!same)
    {
        ++m_UpdatesSeen;
    }
    m_HasStamp = true;
    m_Stamp = stamp;
    m_ModificationTime = info.st_mtim;
}
