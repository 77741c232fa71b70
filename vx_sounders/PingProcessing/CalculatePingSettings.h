#ifndef CALCULATE_PING_SETTINGS_H
#define CALCULATE_PING_SETTINGS_H

// The FPGA settings of the coming ping, computed once per ping in a fixed
// step order per product family from the ping parameters, the records and
// the tracked depth, and left in the ping metadata records for the FPGA
// programming step.

#include "CalculateChirpTable.h"
#include "CalculateCorrelationFilter.h"
#include "CalculateWorkingDepth.h"
#include "FrequencySteps.h"
#include "GainSteps.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "SamplingSteps.h"
#include "SounderInfo.h"

class CDatabaseAlgorithmSettings;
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

    CCalculateWorkingDepth& WorkingDepth() { return m_WorkingDepth; }

private:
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
    CCalculateChirpTable m_ChirpTable;
    CCalculateCorrelationFilter m_CorrelationFilter;
    CCalculateBasebandFilter m_BasebandFilter;
};

#endif
