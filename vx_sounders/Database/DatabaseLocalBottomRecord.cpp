#include "DatabaseLocalBottomRecord.h"

#include "EventCodes.h"

#include <memory>

namespace
{

const char* const FILE_BASE = "LocalBottomState";
// The state is one byte; a larger number is no state of ours.
const unsigned int MAX_STATE = 255;

}

const char* const CDatabaseLocalBottomRecord::CLASS_NAME = "CDatabaseLocalBottomRecord";

CDatabaseLocalBottomRecord::CDatabaseLocalBottomRecord(IOSSFactory* Factory, const char* Extension)
    : m_Factory(Factory),
      m_BottomDepth_cm(NO_DEPTH),
      m_BottomState(STATE_NO_BOTTOM),
      m_File(Factory, CLASS_NAME, CTextRecordFile::FileName(FILE_BASE, Extension != nullptr ? Extension : "")),
      m_ErrorCode(0)
{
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
    // Both values or neither: a file cut short or edited by hand never
    // pairs a new depth with an old state.
    int depth = 0;
    unsigned int state = 0;
    if (!file->ReadStream(&depth) || !file->ReadStream(&state) || state > MAX_STATE)
    {
        m_File.Log(EVENT_LEVEL_ERROR, file->GetErrorCode(), "::readDB()", "failed to read contents");
        return FAILED_TO_READ_FILE_CONTENTS;
    }
    m_BottomDepth_cm = static_cast<int32_t>(depth);
    m_BottomState = static_cast<uint8_t>(state);
    return SUCCESS;
}
