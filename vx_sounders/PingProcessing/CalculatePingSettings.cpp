#include "CalculatePingSettings.h"

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"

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
    const uint8_t bottomState = BottomStateOf(MasterBottom);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        if (MetaData[channel] != nullptr && MetaData[channel]->GetActive())
        {
            CalculateChannel(Heartbeat, Settings, Transducer, bottomState, Algorithm, BottomDepth, MetaData[channel],
                             Playback, SounderType, ConverterMode);
        }
    }
    return 0;
}

KoraEventCode_T CCalculatePingSettings::Calculate(CDatabaseHeartbeatMessage* Heartbeat,
                                                  CDatabaseSystemSettingsMessage* Settings,
                                                  CDatabaseTransducerIdMessage* Transducer,
                                                  CDatabaseMasterBottomRecordMessage* MasterBottom,
                                                  CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                                                  CDatabaseLumekoPingMetaData* MetaData[CHANNEL_COUNT], bool Playback,
                                                  VXSounderType_T SounderType, int ConverterMode)
{
    const uint8_t bottomState = BottomStateOf(MasterBottom);
    for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
    {
        if (MetaData[channel] != nullptr && MetaData[channel]->GetActive())
        {
            CalculateChannel(Heartbeat, Settings, Transducer, bottomState, Algorithm, BottomDepth, MetaData[channel],
                             Playback, SounderType, ConverterMode);
        }
    }
    return 0;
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
    m_CorrectionFactors.Calculate(MetaData);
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
    m_CorrectionFactors.Calculate(MetaData);
    m_CorrelationFilter.Calculate(MetaData, m_Factory);
    m_ChirpTable.Calculate(MetaData, m_Factory);
    (void)MetaData->writeDB();  // an inspection dump; its result does not stop the ping
}
