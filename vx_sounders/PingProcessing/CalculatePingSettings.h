#ifndef CALCULATE_PING_SETTINGS_H
#define CALCULATE_PING_SETTINGS_H

// The FPGA settings of the coming ping, computed once per ping in a fixed
// step order per product family from the ping parameters, the records and
// the tracked depth, and left in the ping metadata records for the FPGA
// programming step.

#include "CachedSamplingSteps.h"
#include "CachedTransmitSteps.h"
#include "CalculateChirpTable.h"
#include "CalculateCorrelationFilter.h"
#include "CalculateTVGTable.h"
#include "CalculateWorkingDepth.h"
#include "FrequencySteps.h"
#include "GainSteps.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "SamplingSteps.h"
#include "SounderInfo.h"

class CDatabaseAlgorithmSettings;
class CDatabaseEnvironmentCache;
class CDatabaseFPGACache;
class CDatabasePingParametersMessage;
class CDatabaseVX570PingMetaData;
class CDatabaseHeartbeatMessage;
class CDatabaseLumekoPingMetaData;
class CDatabaseMasterBottomRecordMessage;
class CDatabasePingMetaData;
class CDatabaseSystemSettingsMessage;
class CDatabaseTransducerIdMessage;

class CCalculatePingSettings
{
public:
    static constexpr int CHANNEL_COUNT = 2;

    explicit CCalculatePingSettings(IOSSFactory* Factory);
    // Clock replaces the monotonic clock of the range following (tests).
    CCalculatePingSettings(IOSSFactory* Factory, MicrosecondClock_T Clock);
    ~CCalculatePingSettings();
    CCalculatePingSettings(const CCalculatePingSettings&) = delete;
    CCalculatePingSettings& operator=(const CCalculatePingSettings&) = delete;

    // VX100 family: channel 0, then channel 1, each when active. Returns 0.
    KoraEventCode_T Calculate(CDatabaseHeartbeatMessage* Heartbeat, CDatabaseSystemSettingsMessage* Settings,
                              CDatabaseTransducerIdMessage* Transducer, CDatabaseMasterBottomRecordMessage* MasterBottom,
                              CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                              CDatabasePingMetaData* MetaData[CHANNEL_COUNT], bool Playback,
                              VXSounderType_T SounderType, int ConverterMode);
    // Lumeko family: as above on the Lumeko metadata. Returns 0.
    KoraEventCode_T Calculate(CDatabaseHeartbeatMessage* Heartbeat, CDatabaseSystemSettingsMessage* Settings,
                              CDatabaseTransducerIdMessage* Transducer, CDatabaseMasterBottomRecordMessage* MasterBottom,
                              CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                              CDatabaseLumekoPingMetaData* MetaData[CHANNEL_COUNT], bool Playback,
                              VXSounderType_T SounderType, int ConverterMode);

    // VX370 and VX470: the fourteen steps on the cache slot of the ping's
    // configuration; the dump is rewritten (and its result returned) only
    // when a step changed a value, else 0.
    KoraEventCode_T Calculate(CDatabaseHeartbeatMessage* Heartbeat, CDatabaseSystemSettingsMessage* Settings,
                              CDatabaseTransducerIdMessage* Transducer, CDatabasePingParametersMessage* Parameters,
                              CDatabaseAlgorithmSettings* Algorithm, CDatabaseEnvironmentCache* Environment,
                              CDatabaseMasterBottomRecordMessage* MasterBottom, int BottomDepth,
                              VXSounderType_T SounderType, CDatabaseFPGACache* Cache, int ConverterMode,
                              unsigned char RecorderMode, int PlaybackDepth);
    // VX570: the same steps on the element's metadata.
    KoraEventCode_T Calculate(CDatabaseHeartbeatMessage* Heartbeat, CDatabaseSystemSettingsMessage* Settings,
                              CDatabaseTransducerIdMessage* Transducer, CDatabasePingParametersMessage* Parameters,
                              CDatabaseAlgorithmSettings* Algorithm, CDatabaseEnvironmentCache* Environment,
                              signed char BottomState, int BottomDepth, VXSounderType_T SounderType,
                              CDatabaseVX570PingMetaData* MetaData, int ConverterMode, unsigned char RecorderMode,
                              int PlaybackDepth);

    CCalculateWorkingDepth& WorkingDepth() { return m_WorkingDepth; }

private:
    // Channel 0, then channel 1, each when active.
    template <typename RECORD>
    KoraEventCode_T CalculateChannels(const CDatabaseHeartbeatMessage* Heartbeat,
                                      const CDatabaseSystemSettingsMessage* Settings,
                                      const CDatabaseTransducerIdMessage* Transducer, uint8_t BottomState,
                                      const CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                                      RECORD* MetaData[CHANNEL_COUNT], bool Playback, VXSounderType_T SounderType,
                                      int ConverterMode)
    {
        for (int channel = 0; channel < CHANNEL_COUNT; ++channel)
        {
            if (MetaData[channel] != nullptr && MetaData[channel]->GetActive())
            {
                CalculateChannel(Heartbeat, Settings, Transducer, BottomState, Algorithm, BottomDepth,
                                 MetaData[channel], Playback, SounderType, ConverterMode);
            }
        }
        return 0;
    }
    void CalculateChannel(const CDatabaseHeartbeatMessage* Heartbeat, const CDatabaseSystemSettingsMessage* Settings,
                          const CDatabaseTransducerIdMessage* Transducer, uint8_t BottomState,
                          const CDatabaseAlgorithmSettings* Algorithm, int BottomDepth, CDatabasePingMetaData* MetaData,
                          bool Playback, VXSounderType_T SounderType, int ConverterMode);
    void CalculateChannel(const CDatabaseHeartbeatMessage* Heartbeat, const CDatabaseSystemSettingsMessage* Settings,
                          const CDatabaseTransducerIdMessage* Transducer, uint8_t BottomState,
                          const CDatabaseAlgorithmSettings* Algorithm, int BottomDepth,
                          CDatabaseLumekoPingMetaData* MetaData, bool Playback, VXSounderType_T SounderType,
                          int ConverterMode);

    IOSSFactory* m_Factory;  // not owned
    // In the order of construction the family steps rely on.
    CCalculateWorkingDepth m_WorkingDepth;
    CCalculateDecimationRate m_DecimationRate;
    CCalculateDistancePerSample m_DistancePerSample;
    CCalculateFrequencies m_Frequencies;
    CCalculateBurstLength m_BurstLength;
    CCalculateNumberOfSamples m_NumberOfSamples;
    CCalculateStartSample m_StartSample;
    CCalculateNumberOfSamplesToProcess m_NumberOfSamplesToProcess;
    CCalculateNumberOfSamplesToDisplay m_NumberOfSamplesToDisplay;
    CCalculateGain m_Gain;
    CCalculateColourGain m_ColourGain;
    CCalculateBoostLevel m_BoostLevel;
    CCalculateSteppedAnalogueGain m_SteppedAnalogueGain;
    CCalculateSampleDelay m_SampleDelay;
    CCalculateCorrectionFactors m_CorrectionFactors;
    CCalculateScalePercentages m_ScalePercentages;
    CCalculateFrequencies m_CachedFrequencies;  // the element choice of the cached models
    CCalculateTransmitPower m_TransmitPower;
    CCalculateChirpTable m_ChirpTable;
    CCalculateCorrelationFilter m_CorrelationFilter;
    CCalculateFilterSelection m_FilterSelection;
    CCalculateDriveLevel m_DriveLevel;
    CCalculateFilterDelay m_FilterDelay;
    CCalculateBasebandFilter m_BasebandFilter;
    CCalculateTVGTable m_TVGTable;
    CCalculateDisplayRange m_DisplayRange;
};

#endif
