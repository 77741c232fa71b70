#include "DatabaseLumekoPingMetaData.h"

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

CDatabaseLumekoPingMetaData::CDatabaseLumekoPingMetaData(IOSSFactory* Factory, unsigned ChannelIndex)
    : m_Factory(Factory),
      m_Active(0),
      m_RawPingDataState(0),
      m_Channel(NO_CHANNEL),
      m_Coefs(),
      m_CorrelationTable(),
      m_FPGAInterface(nullptr),
      m_PingParams(),
      m_PingStatistics(nullptr),
      m_RawPingData(),
      m_ProcessedPingData(),
      m_Path(),
      m_Status(0)
{
    std::memset(&m_PingParams, 0, sizeof(m_PingParams));
    m_CorrelationTable.m_DownShift = 0;
    m_CorrelationTable.m_ScaleFactor = 0.0;
    m_CorrelationTable.m_Scaling = 0;
    SetNumberOfSamples(MAX_SAMPLES);
    SetStartFreq(NO_FREQUENCY);
    SetEndFreq(NO_FREQUENCY);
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
        m_Factory->SendEvent(LOG_ERROR, m_Status, "CDatabaseLumekoPingMetaData constructor",
                             "NONPERSISTED_DATABASE_ROOT not set");
        return;
    }
    m_Path = std::string(directory) + "/" + fileName;
    if (!m_Factory->CheckForFile(directory, fileName.c_str()))
    {
        KoraEventCode_T result = writeDB();
        if (result != 0)
        {
            m_Factory->SendEvent(LOG_ERROR, result, "CDatabaseLumekoPingMetaData constructor",
                                 "failed to write to DB");
            m_Status = result;
        }
    }
}

CDatabaseLumekoPingMetaData::~CDatabaseLumekoPingMetaData()
{
    m_Factory = nullptr;
}

void CDatabaseLumekoPingMetaData::SetCorrelationTable(const CorrelationFilterSettings_T& Value)
{
    m_CorrelationTable.m_Coefficients = Value.m_Coefficients;
    m_CorrelationTable.m_DownShift = Value.m_DownShift;
    m_CorrelationTable.m_ScaleFactor = Value.m_ScaleFactor;
    m_CorrelationTable.m_Scaling = Value.m_Scaling;
}

std::string CDatabaseLumekoPingMetaData::FormatValues() const
{
    char text[TEXT_BUFFER_SIZE] = {};
    std::snprintf(text, sizeof(text),
                  "%d\n%d\n%" PRIu32 "\n%d\n%" PRId32 "\n%" PRIu32 "\n%d\n%d\n%" PRId32 "\n%" PRId32 "\n%" PRId32
                  "\n%" PRIu32 "\n%" PRId32 "\n%" PRId32 "\n%f\n%" PRIu32 "\n%" PRIu32
                  "\n%d\n%f\n%d\n%f\n%d\n%f\n%d\n%f\n%d\n%d\n%" PRIu32 "\n%" PRIu32 "\n%f\n%f\n%f\n%" PRId32
                  "\n%d\n%d\n",
                  static_cast<int>(m_Active), static_cast<int>(m_Channel), GetNumberOfSamples(),
                  static_cast<int>(GetCalculatedSteppedAnalogueGain()), AsSigned(GetBasebandCentreFreq()),
                  GetSubSampleRate(), static_cast<int>(GetStartFreq()), static_cast<int>(GetEndFreq()),
                  AsSigned(GetChirpStartFreq()), AsSigned(GetChirpEndFreq()), AsSigned(GetChirpIncrement()),
                  GetBurstLengthInFullCycles(), GetWorkingDepth(), GetRequestedDepth(), GetDistancePerSample(),
                  GetStartSample(), GetNumberOfSamplesToProcess(), static_cast<int>(GetCurrentGainLevelPercent()),
                  static_cast<double>(Get(Layout::CURRENT_GAIN_LEVEL)),
                  static_cast<int>(GetCurrentColourGainLevelPercent()),
                  static_cast<double>(Get(Layout::CURRENT_COLOUR_GAIN_LEVEL)),
                  static_cast<int>(GetCurrentClutterLevelPercent()),
                  static_cast<double>(Get(Layout::CURRENT_CLUTTER_LEVEL)),
                  static_cast<int>(GetCurrentBandwidthPercent()),
                  static_cast<double>(GetCurrentBurstLengthValueInSec()), static_cast<int>(GetCalculatedBoostLevel()),
                  static_cast<int>(GetCurrentBurstLengthAsPercent()), GetNumberOfSamplesToDisplay(), GetSampleDelay(),
                  static_cast<double>(GetCorrectionFactor()), static_cast<double>(GetBurstLengthCorrectionFactor()),
                  static_cast<double>(GetSteppedGainCorrectionFactor()), GetPreviousDepth(),
                  static_cast<int>(m_CorrelationTable.m_Scaling), static_cast<int>(m_CorrelationTable.m_DownShift));
    return text;
}

KoraEventCode_T CDatabaseLumekoPingMetaData::WriteFailed(IOSSFile& File)
{
    const int code = File.GetErrorCode();
    File.Ftruncate(0);  // no half dump mixed with an older one
    m_Factory->SendEvent(LOG_ERROR, code, "CDatabaseLumekoPingMetaData::writeDB()", "failed to write contents");
    return FAILED_TO_WRITE_FILE_CONTENTS;
}

KoraEventCode_T CDatabaseLumekoPingMetaData::writeDB()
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
    if (!file->WriteStream(FormatValues().c_str()))
    {
        return WriteFailed(*file);
    }
    char text[TEXT_BUFFER_SIZE] = {};
    const CorrelationFilterCoefficients_T& coefficients = m_CorrelationTable.m_Coefficients;
    std::snprintf(text, sizeof(text), "Lumeko Channel %d CorrelationFilterTable Size = %" PRIu32 " \n",
                  static_cast<int>(m_Channel), static_cast<uint32_t>(coefficients.size()));
    if (!file->WriteStream(text))
    {
        return WriteFailed(*file);
    }
    for (const CorrelationFilterCoefficientSet_T& entry : coefficients)
    {
        std::snprintf(text, sizeof(text), "%d,%d, ", static_cast<int>(entry.m_I), static_cast<int>(entry.m_Q));
        if (!file->WriteStream(text))
        {
            return WriteFailed(*file);
        }
    }
    if (!file->WriteStream("\n"))
    {
        return WriteFailed(*file);
    }
    file->Ftruncate(file->Ftell());
    return 0;
}
