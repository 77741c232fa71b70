#include "CalculatePingSettings.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX570PingMetaData.h"

namespace
{

const uint32_t NO_FIXED_DELAY = 0;

uint16_t SpeedCount(const CDatabaseSystemSettingsMessage* Settings)
{
    return Settings->Get(SystemSettingsLayout::SPEED_OF_SOUND);
}

uint8_t BottomStateOf(const CDatabaseMasterBottomRecordMessage* MasterBottom)
{
    return MasterBottom->Get(CDatabaseMasterBottomRecordMessage::BOTTOM_STATE);
}

}

CCalculatePingSettings::CCalculatePingSettings(IOSSFactory* Factory)
    : m_Factory(Factory),
      m_WorkingDepth(Factory)
{
}

CCalculatePingSettings::CCalculatePingSettings(IOSSFactory* Factory, MicrosecondClock_T Clock)
    : m_Factory(Factory),
      m_WorkingDepth(Factory, Clock)
{
}

CCalculatePingSettings::~CCalculatePingSettings() = default;

KoraEventCode_T CCalculatePingSettings::Calculate(CDatabaseHeartbeatMessage* Heartbeat,
                                                  CDatabaseSystemSettingsMessage* Settings,
                                                  CDatabaseTransducerIdMessage* Transducer,
                                                  CDatabaseMasterBottomRecordMessage* MasterBottom,
                                                  CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                                                  CDatabasePingMetaData* MetaData[CHANNEL_COUNT], bool Playback,
                                                  VXSounderType_T SounderType, int ConverterMode)
{
    return CalculateChannels(Heartbeat, Settings, Transducer, BottomStateOf(MasterBottom), Algorithm, BottomDepth,
                             MetaData, Playback, SounderType, ConverterMode);
}

KoraEventCode_T CCalculatePingSettings::Calculate(CDatabaseHeartbeatMessage* Heartbeat,
                                                  CDatabaseSystemSettingsMessage* Settings,
                                                  CDatabaseTransducerIdMessage* Transducer,
                                                  CDatabaseMasterBottomRecordMessage* MasterBottom,
                                                  CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                                                  CDatabaseLumekoPingMetaData* MetaData[CHANNEL_COUNT], bool Playback,
                                                  VXSounderType_T SounderType, int ConverterMode)
{
    return CalculateChannels(Heartbeat, Settings, Transducer, BottomStateOf(MasterBottom), Algorithm, BottomDepth,
                             MetaData, Playback, SounderType, ConverterMode);
}

void CCalculatePingSettings::CalculateChannel(const CDatabaseHeartbeatMessage* Heartbeat,
                                              const CDatabaseSystemSettingsMessage* Settings,
                                              const CDatabaseTransducerIdMessage* Transducer, uint8_t BottomState,
                                              const CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                                              CDatabasePingMetaData* MetaData, bool Playback,
                                              VXSounderType_T SounderType, int ConverterMode)
{
    const uint16_t speed = SpeedCount(Settings);
    m_WorkingDepth.Calculate(Heartbeat, Settings, BottomState, BottomDepth, MetaData, Playback, ConverterMode);
    m_DecimationRate.Calculate(MetaData);
    m_DistancePerSample.Calculate(MetaData);
    m_Frequencies.Calculate(Transducer, MetaData, SounderType, Algorithm, speed, m_Factory);
    m_BurstLength.Calculate(MetaData, speed, m_Factory);
    m_NumberOfSamples.Calculate(MetaData);
    m_StartSample.Calculate(MetaData);
    m_NumberOfSamplesToProcess.Calculate(MetaData);
    m_NumberOfSamplesToDisplay.Calculate(MetaData);
    m_Gain.Calculate(MetaData);
    m_ColourGain.Calculate(MetaData);
    m_BoostLevel.Calculate(MetaData);
    m_SteppedAnalogueGain.Calculate(MetaData);
    m_SampleDelay.Calculate(MetaData, speed, NO_FIXED_DELAY, m_Factory);
    m_CorrectionFactors.Calculate(MetaData, m_Factory);
    (void)MetaData->writeDB();  // an inspection dump; its result does not stop the ping
}

void CCalculatePingSettings::CalculateChannel(const CDatabaseHeartbeatMessage* Heartbeat,
                                              const CDatabaseSystemSettingsMessage* Settings,
                                              const CDatabaseTransducerIdMessage* Transducer, uint8_t BottomState,
                                              const CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                                              CDatabaseLumekoPingMetaData* MetaData, bool Playback,
                                              VXSounderType_T SounderType, int ConverterMode)
{
    const uint16_t speed = SpeedCount(Settings);
    m_WorkingDepth.Calculate(Heartbeat, Settings, BottomState, BottomDepth, MetaData, Playback, ConverterMode);
    m_NumberOfSamples.Calculate(MetaData);
    m_DecimationRate.Calculate(MetaData);
    m_DistancePerSample.Calculate(MetaData);
    m_Frequencies.Calculate(Transducer, MetaData, SounderType, Algorithm, speed, m_Factory);
    m_BurstLength.Calculate(MetaData, speed, m_Factory);
    m_StartSample.Calculate(MetaData);
    m_NumberOfSamplesToProcess.Calculate(MetaData);
    m_NumberOfSamplesToDisplay.Calculate(MetaData);
    m_BoostLevel.Calculate(MetaData);
    m_SteppedAnalogueGain.Calculate(MetaData);
    m_SampleDelay.Calculate(MetaData, speed, NO_FIXED_DELAY, m_Factory);
    m_BasebandFilter.Calculate(MetaData, m_Factory);
    m_CorrectionFactors.Calculate(MetaData, m_Factory);
    m_CorrelationFilter.Calculate(MetaData, m_Factory);
    m_ChirpTable.Calculate(MetaData, m_Factory);
    (void)MetaData->writeDB();  // an inspection dump; its result does not stop the ping
}

KoraEventCode_T CCalculatePingSettings::Calculate(CDatabaseHeartbeatMessage* Heartbeat,
                                                  CDatabaseSystemSettingsMessage* Settings,
                                                  CDatabaseTransducerIdMessage* Transducer,
                                                  CDatabasePingParametersMessage* Parameters,
                                                  CDatabaseAlgorithmSettings* Algorithm,
                                                  CDatabaseEnvironmentCache* Environment,
                                                  CDatabaseMasterBottomRecordMessage* MasterBottom, int BottomDepth,
                                                  VXSounderType_T SounderType, CDatabaseFPGACache* Cache,
                                                  int ConverterMode, unsigned char RecorderMode, int PlaybackDepth)
{
    const Ruved4PingParameters_T params = Parameters->GetPingParameters();
    const uint16_t speed = SpeedCount(Settings);
    const uint8_t heartbeatMode = Heartbeat->GetProductionTestOverride();
    int changed = m_WorkingDepth.Calculate(Heartbeat, Settings, params, Algorithm, BottomStateOf(MasterBottom),
                                           BottomDepth, Cache, RecorderMode, PlaybackDepth, ConverterMode);
    Cache->SetSettingsFlags(Settings->Get(SystemSettingsLayout::OPTION_FLAGS));
    changed |= m_ScalePercentages.Calculate(Cache);
    changed |= m_CachedFrequencies.Calculate(Settings, Transducer, params, Algorithm, SounderType, Cache, m_Factory);
    changed |= m_TransmitPower.Calculate(Environment, Transducer, Cache);
    changed |= m_BurstLength.Calculate(params, Algorithm, speed, Cache, m_Factory);
    changed |= m_ChirpTable.Calculate(params, Cache, m_Factory);
    changed |= m_CorrelationFilter.Calculate(Cache, m_Factory);
    changed |= m_TVGTable.Calculate(speed, params, Algorithm, ConverterMode, Cache);
    changed |= m_FilterDelay.Calculate(params, Cache, m_Factory);
    changed |= m_DisplayRange.Calculate(speed, Algorithm, Cache, m_Factory);
    changed |= m_NumberOfSamplesToProcess.Calculate(Cache);
    changed |= m_FilterSelection.Calculate(params, Cache);
    changed |= m_DriveLevel.Calculate(heartbeatMode, params, Transducer, ConverterMode, Cache);
    return changed != 0 ? Cache->writeDB() : 0;
}

KoraEventCode_T CCalculatePingSettings::Calculate(CDatabaseHeartbeatMessage* Heartbeat,
                                                  CDatabaseSystemSettingsMessage* Settings,
                                                  CDatabaseTransducerIdMessage* Transducer,
                                                  CDatabasePingParametersMessage* Parameters,
                                                  CDatabaseAlgorithmSettings* Algorithm,
                                                  CDatabaseEnvironmentCache* Environment, signed char BottomState,
                                                  int BottomDepth, VXSounderType_T, CDatabaseVX570PingMetaData* MetaData,
                                                  int ConverterMode, unsigned char RecorderMode, int PlaybackDepth)
{
    const Ruved4PingParameters_T params = Parameters->GetPingParameters();
    const uint16_t speed = SpeedCount(Settings);
    const uint8_t heartbeatMode = Heartbeat->GetProductionTestOverride();
    int changed = m_WorkingDepth.Calculate(Heartbeat, Settings, params, Algorithm, uint8_t(BottomState), BottomDepth,
                                           MetaData, RecorderMode, PlaybackDepth, ConverterMode);
    MetaData->SetSettingsFlags(Settings->Get(SystemSettingsLayout::OPTION_FLAGS));
    changed |= m_ScalePercentages.Calculate(MetaData);
    changed |= m_CachedFrequencies.Calculate(Settings, Transducer, params, Algorithm, MetaData, m_Factory);
    changed |= m_TransmitPower.Calculate(Environment, Transducer, MetaData);
    changed |= m_BurstLength.Calculate(params, Algorithm, speed, MetaData, m_Factory);
    changed |= m_ChirpTable.Calculate(params, MetaData, m_Factory);
    changed |= m_CorrelationFilter.Calculate(MetaData, m_Factory);
    changed |= m_TVGTable.Calculate(speed, params, Algorithm, MetaData);
    changed |= m_FilterDelay.Calculate(params, MetaData, m_Factory);
    changed |= m_DisplayRange.Calculate(speed, Algorithm, MetaData, m_Factory);
    changed |= m_NumberOfSamplesToProcess.Calculate(MetaData);
    changed |= m_FilterSelection.Calculate(params, MetaData);
    changed |= m_DriveLevel.Calculate(heartbeatMode, params, Transducer, ConverterMode, MetaData);
    return changed != 0 ? MetaData->writeDB() : 0;
}
