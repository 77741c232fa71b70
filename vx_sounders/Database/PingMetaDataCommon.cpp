#include "PingMetaDataCommon.h"

#include "EventCodes.h"
#include "RecordFileWrite.h"

namespace
{

const char* const DIRECTORY_VARIABLE = "NONPERSISTED_DATABASE_ROOT";

}

namespace PingMetaDataText
{

int32_t AsSigned(uint32_t Value)
{
    return Value >= 0x80000000u ? -static_cast<int32_t>(0xFFFFFFFFu - Value) - 1 : static_cast<int32_t>(Value);
}

std::string Cut(const std::string& Text)
{
    return Text.size() < TEXT_BUFFER_SIZE ? Text : Text.substr(0, TEXT_BUFFER_SIZE - 1);
}

}

CPingMetaDataDump::CPingMetaDataDump(IOSSFactory* Factory, const char* ClassName, unsigned ChannelIndex)
    : m_Factory(Factory),
      m_ClassName(ClassName != nullptr ? ClassName : ""),
      m_Directory(),
      m_FileName("PingMetaData" + std::to_string(ChannelIndex) + ".txt"),
      m_Path(),
      m_Status(0)
{
    m_Status = MakeRecordFilePath(m_Factory, DIRECTORY_VARIABLE, m_FileName, m_Directory, m_Path);
    if (m_Status == NO_ROOT_DIR_ENVVAR_PRESENT)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, m_Status, (m_ClassName + " constructor").c_str(),
                             "NONPERSISTED_DATABASE_ROOT not set");
    }
}

void CPingMetaDataDump::CreateIfMissing(const std::function<KoraEventCode_T()>& WriteDB)
{
    if (m_Status != 0 || m_Factory->CheckForFile(m_Directory.c_str(), m_FileName.c_str()))
    {
        return;
    }
    KoraEventCode_T result = WriteDB();
    if (result != 0)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, (m_ClassName + " constructor").c_str(), "failed to write to DB");
        m_Status = result;
    }
}

KoraEventCode_T CPingMetaDataDump::Write(const WriteText_T& WriteText) const
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    if (m_Path.empty())
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    int failCode = 0;
    KoraEventCode_T result = WriteWholeRecordFile(
        *m_Factory, m_Path, FAILED_TO_CREATE_FILE_POINTER, m_ClassName + "::writeDB()",
        [&WriteText](IOSSFile& File) -> long { return WriteText(File) ? File.Ftell() : -1; }, failCode);
    if (result == FAILED_TO_WRITE_FILE_CONTENTS)
    {
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, failCode, (m_ClassName + "::writeDB()").c_str(), "failed to write contents");
    }
    return result;
}
