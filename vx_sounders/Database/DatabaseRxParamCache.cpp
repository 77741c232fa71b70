#include "DatabaseRxParamCache.h"

#include <cstring>
#include <string>

namespace
{

const char* const RX_PARAM_CACHE_FILE_BASE = "RXParam_Cache";

std::string CacheFileName(int Index, const char* Extension)
{
    if (Extension == nullptr)
    {
        return CTextRecordFile::FileName(RX_PARAM_CACHE_FILE_BASE, nullptr);
    }
    return CTextRecordFile::FileName(RX_PARAM_CACHE_FILE_BASE, (std::string(Extension) + std::to_string(Index)).c_str());
}

}

const char* const CDatabaseRxParamCache::CLASS_NAME = "CDatabaseRxParamCache";

CDatabaseRxParamCache::CDatabaseRxParamCache(IOSSFactory* Factory, int Index, const char* Extension)
    : m_Factory(Factory),
      m_File(Factory, CLASS_NAME, CacheFileName(Index, Extension)),
      m_ErrorCode(0),
      m_PingDataReady(0),
      m_RawPingData(MAX_SAMPLES, 0),
      m_WorkBuffer(MAX_SAMPLES, 0.0f),
      m_PingStatistics(nullptr),
      m_PingParams(),
      m_RxParams()
{
    std::memset(&m_PingParams, 0, sizeof(m_PingParams));
    m_PingParams.PCI = NO_PING_CONFIGURATION;
    m_ErrorCode = m_File.CreateIfMissing([this]() { return writeDB(); });
}

CDatabaseRxParamCache::~CDatabaseRxParamCache()
{
    m_Factory = nullptr;
}

KoraEventCode_T CDatabaseRxParamCache::writeDB()
{
    const RxParameters_T& p = m_RxParams;
    return m_File.Write([this, &p](CTextRecordWriter& Writer) {
        Writer.Append("%d,%d,%d,%f,%d,%d,%d,%d,%d,%d,%d,%d,%f,%d,%d,%d,%u,%u,%u,%u,%d,%d,%d,%d,%d\n",
                      static_cast<int>(GetPingDataReady()), static_cast<int>(p.SampleDelay),
                      static_cast<int>(p.SamplesToProcess), p.CorrelationScaleFactor,
                      static_cast<int>(p.ColourGainPercent), static_cast<int>(p.GainPercent),
                      static_cast<int>(p.SelectedElement), static_cast<int>(p.FilterSelection),
                      static_cast<int>(p.FrequencyPercent), static_cast<int>(p.BandwidthPercent),
                      static_cast<int>(p.TransmitPowerPercent), static_cast<int>(p.BurstLengthPercent),
                      p.DistancePerSample_m, static_cast<int>(p.SamplesToReceive), static_cast<int>(p.SettingsFlags),
                      static_cast<int>(p.TVGGainLevel), static_cast<unsigned>(p.AuxScalePercent),
                      static_cast<unsigned>(p.PowerScalePercent), static_cast<unsigned>(p.BurstLengthScalePercent),
                      static_cast<unsigned>(p.TransducerImpedance), static_cast<int>(p.BurstLengthInSamples),
                      static_cast<int>(p.BasebandFilterSelection), static_cast<int>(p.RequestedDepth_cm),
                      static_cast<int>(p.StartFreq), static_cast<int>(p.EndFreq));
    });
}
