#include "DatabasePingMetaData.h"

#include "EventCodes.h"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

const int LOG_ERROR = 3;

// Unsigned fields printed with "%d" show as signed numbers (all ones as -1).
int32_t AsSigned(uint32_t Value)
{
    return Value >= 0x80000000u ? -static_cast<int32_t>(0xFFFFFFFFu - Value) - 1 : static_cast<int32_t>(Value);
}

}

CDatabasePingMetaData::CDatabasePingMetaData(IOSSFactory* Factory, unsigned ChannelIndex)
    : m_Factory(Factory),
      m_Active(0),
      m_RawPingDataState(0),
      m_Channel(NO_CHANNEL),
      m_Coefs(),
      m_TiderunInterface(nullptr),
      m_PingParams(),
      m_PingStatistics(nullptr),
      m_RawPingData(),
      m_ProcessedPingData(),
      m_Path(),
      m_Status(0)
{
    std::memset(&m_PingParams, 0, sizeof(m_PingParams));
    SetNumberOfSamples(MAX_SAMPLES);
    SetDecimationRate(0xFFFFFFFFu);
    SetWorkingDepth(NO_DEPTH);
    SetRequestedDepth(NO_DEPTH);
    SetNumberOfSamplesToProcess(MAX_SAMPLES);
    SetNumberOfSamplesToDisplay(MAX_SAMPLES);
    SetPreviousDepth(NO_DEPTH);

    if (m_Factory == nullptr)
    {
        m_Status = NO_FACTORY_PRESENT;
        return;
    }
    const std::string fileName = "PingMetaData" + std::to_string(ChannelIndex) + ".txt";
    const char* directory = m_Factory->GetEnv("NONPERSISTED_DATABASE_ROOT");
    if (directory == nullptr)
    {
        m_Status = NO_ROOT_DIR_ENVVAR_PRESENT;
        m_Factory->SendEvent(LOG_ERROR, m_Status, "CDatabasePingMetaData constructor",
                             "NONPERSISTED_DATABASE_ROOT not set");
        return;
    }
    m_Path = std::string(directory) + "/" + fileName;
    if (!m_Factory->CheckForFile(directory, fileName.c_str()))
    {
        KoraEventCode_T result = writeDB();
        if (result != 0)
        {
            m_Factory->SendEvent(LOG_ERROR, result, "CDatabasePingMetaData constructor", "failed to write to DB");
            m_Status = result;
        }
    }
}

CDatabasePingMetaData::~CDatabasePingMetaData()
{
    m_Factory = nullptr;
}

std::string CDatabasePingMetaData::FormatDump() const
{
    char text[TEXT_BUFFER_SIZE] = {};
    // Colour gain is dumped before gain.
    std::snprintf(text, sizeof(text),
                  "%d\n%d\n%" PRIu32 "\n%f\n%f\n%" PRId32 "\n%" PRId32 "\n%" PRId32 "\n%" PRId32 "\n%f\n%" PRId32
                  "\n%f\n%f\n%" PRIu32 "\n%d\n%f\n%d\n%f\n%d\n%f\n%d\n%f\n%d\n%d\n%d\n%" PRIu32 "\n%" PRIu32
                  "\n%f\n%f\n%f\n%" PRId32 "\n",
                  static_cast<int>(m_Active), static_cast<int>(m_Channel), GetNumberOfSamples(), GetStartFreq(),
                  GetEndFreq(), AsSigned(GetNumberOfFullCycles()), AsSigned(GetDecimationRate()), GetWorkingDepth(),
                  GetRequestedDepth(), GetDistancePerSample(), AsSigned(GetStartSample()), GetColourGain(), GetGain(),
                  GetNumberOfSamplesToProcess(), static_cast<int>(GetCurrentGainLevelPercent()),
                  static_cast<double>(Get(Layout::CURRENT_GAIN_LEVEL)),
                  static_cast<int>(GetCurrentColourGainLevelPercent()),
                  static_cast<double>(Get(Layout::CURRENT_COLOUR_GAIN_LEVEL)),
                  static_cast<int>(GetCurrentClutterLevelPercent()),
                  static_cast<double>(Get(Layout::CURRENT_CLUTTER_LEVEL)),
                  static_cast<int>(GetCurrentBandwidthPercent()),
                  static_cast<double>(GetCurrentBurstLengthValueInSec()),
                  static_cast<int>(GetCalculatedSteppedAnalogueGain()), static_cast<int>(GetCalculatedBoostLevel()),
                  static_cast<int>(GetCurrentBurstLengthAsPercent()), GetNumberOfSamplesToDisplay(), GetSampleDelay(),
                  static_cast<double>(GetCorrectionFactor()), static_cast<double>(GetBurstLengthCorrectionFactor()),
                  static_cast<double>(GetSteppedGainCorrectionFactor()), GetPreviousDepth());
    return text;
}

KoraEventCode_T CDatabasePingMetaData::writeDB()
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    if (m_Path.empty())
    {
        return NO_ROOT_DIR_ENVVAR_PRESENT;
    }
    std::unique_ptr<IOSSFile> file(m_Factory->CreateFile(m_Path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, 0640));
    if (!file)
    {
        return FAILED_TO_CREATE_FILE_POINTER;
    }
    if (file->GetErrorCode() != 0)
    {
        return file->GetErrorCode();
    }
    const std::string text = FormatDump();
    if (file->WriteStream(text.c_str()))
    {
        file->Ftruncate(file->Ftell());
        return 0;
    }
    const int code = file->GetErrorCode();
    file->Ftruncate(0);  // no half dump mixed with an older one
    m_Factory->SendEvent(LOG_ERROR, code, "CDatabasePingMetaData::writeDB()", "failed to write contents");
    return FAILED_TO_WRITE_FILE_CONTENTS;
}
