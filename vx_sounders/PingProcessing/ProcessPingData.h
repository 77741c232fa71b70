#ifndef PROCESS_PING_DATA_H
#define PROCESS_PING_DATA_H

// Turns the samples of one received ping into the bytes the displays show
// (0..255 a sample): interference from other sounders is removed by
// comparing each ping with the two before it, the VX200 smooths across
// pings, a filtered copy goes to the bottom search, the ping statistics
// run and the display gain, colour and clutter levels map each sample.
// One object per ping task, for its whole life: the histories it keeps
// from ping to ping are per ping configuration index.
//
// Memory: about 1.1 MB of histories made at construction; on the VX370,
// VX470 and VX570 two rows of 198656 floats per ping configuration index on
// its first ping (per interference pass), and two work rows that grow to
// the longest ping. No allocation per ping once those exist.

#include "DatabaseAlgorithmSettings.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabasePingMetaData.h"
#include "DatabasePotentialBottoms.h"
#include "DatabaseVX100PingStatistics.h"
#include "DatabaseRxParamCache.h"
#include "DatabaseVX370PingStatistics.h"
#include "DisplayLevels.h"
#include "InterferenceFilter.h"
#include "RunningMean.h"
#include "SounderInfo.h"
#include "TwoPingFilter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CProcessPingData
{
public:
    static constexpr size_t MEAN_BANKS = 3;
    static constexpr size_t ROW = 1024;                 // VX100 and Lumeko work rows, floats
    static constexpr size_t BOTTOM_PREFILTER_SLOTS = 2;  // ping configuration indexes 0 and 1

    CProcessPingData();
    ~CProcessPingData();
    CProcessPingData(const CProcessPingData&) = delete;
    CProcessPingData& operator=(const CProcessPingData&) = delete;

    // VX100 family (sounder types 2 to 6): both channels' processed
    // buffers. Always 0.
    int Process(const CDatabaseAlgorithmSettings& Settings, CDatabasePingMetaData* Channels[2],
                CDatabasePotentialBottoms& Bottoms, VXSounderType_T ProductType);
    // Lumeko family (sounder type 1). Always 0.
    int Process(const CDatabaseAlgorithmSettings& Settings, CDatabaseLumekoPingMetaData* Channels[2],
                CDatabasePotentialBottoms& Bottoms);
    // VX370, VX470 and VX570: the cache's ping when its data-ready flag is
    // set (then cleared), into Output, which has room for the ping's
    // samples to process. ConverterMode: the number after "_" of the last
    // "StartConverterMessages" command (1: the legacy display converter).
    // Always 0.
    int Process(const CDatabaseAlgorithmSettings& Settings, CDatabaseRxParamCache& Cache,
                CDatabasePotentialBottoms& Bottoms, uint8_t* Output, int ConverterMode, VXSounderType_T ProductType);

private:
    typedef RunningMean_T MeanBank_T[MEAN_BANKS][PING_CONFIGURATION_COUNT];

    struct Family_T;
    struct ChannelLevels_T
    {
        DisplayLevels::Level_T gain;
        DisplayLevels::Level_T colour;
        DisplayLevels::Level_T clutter;
    };
    struct Span_T
    {
        uint32_t start;  // first sample
        uint32_t count;  // samples from start on
    };

    template <typename RECORD>
    void ProcessChannels(const CDatabaseAlgorithmSettings& Settings, RECORD* Channels[2],
                         CDatabasePotentialBottoms& Bottoms, const Family_T& Family);
    template <typename RECORD>
    void ProcessChannel(const AlgorithmSettings_T& Values, RECORD& Channel, const Span_T& Span, float Base,
                        uint32_t GainSlopeSamples, const Family_T& Family);
    // Statistics of the channel and its display levels, written back to it.
    template <typename RECORD>
    ChannelLevels_T ChannelLevels(RECORD& Channel, float Base, uint32_t GainSlopeSamples, const Family_T& Family);
    // High-pass filtered and averaged copy of the bottom channel to the
    // bottom search; with the bottom view (line 6) it becomes the
    // channel's processed ping.
    template <typename RECORD>
    void BottomStage(const CDatabaseAlgorithmSettings& Settings, RECORD& Channel, const Span_T& Span, unsigned Slot,
                     CDatabasePotentialBottoms& Bottoms);

    // Where the transmit's ring-down ends as the ping itself shows it, never
    // before From (the first sample the search would take): the samples
    // from the transmit on stay above the ping's floor (the median of its
    // Count samples, or the top of its quietest stretch where that is
    // lower: a ring-down filling most of the ping) until it has died away,
    // however long the transducer rings; and past an echo that From cuts.
    // The ring-down carries on past the dips of a beating transducer.
    // *Rung, when given: where the ring-down first dies away,
    // From or not. *Quiet, when given: where it first falls within the
    // water's noise, From or not (to CUT_ECHO_FLOOR_RATIO times the floor,
    // which the noise reaches at every other sample, not over it: a noise
    // sample over the floor is not ring-down still, where a sample spans
    // metres and the ring-down one of them).
    // *Sounded, when given: past the last sample from From on, before the
    // ring-down first dies away, that stands over CUT_ECHO_FLOOR_RATIO times
    // the floor with the sample before it (the ring-down, or an echo it
    // sounded on through, not the water's noise, which reaches there in a
    // lone sample now and then); From or less where none does.
    uint32_t RingDownEnd(const float* Samples, uint32_t Count, uint32_t From, uint32_t* Rung = nullptr,
                         uint32_t* Quiet = nullptr, uint32_t* Sounded = nullptr);
    // The lowest and the highest of the QUIET_STRETCH_SAMPLES samples of
    // least mean.
    static constexpr uint32_t QUIET_STRETCH_SAMPLES = 32;
    static constexpr float CUT_ECHO_FLOOR_RATIO = 2.0f;
    static constexpr float RING_THROUGH_LEAST_RATIO = 0.5f;
    struct QuietStretch_T
    {
        float least;
        float top;
    };
    static QuietStretch_T QuietestStretch(const float* Samples, uint32_t Count);
    // The transmit's ring-down fills the whole ping: no stretch of it is
    // quiet water (the water's noise reaches down to nothing within a
    // stretch, its lowest sample a small part of its highest; a
    // ring-down's noise rides on the ring-down's own level), and the ping
    // starts louder than its quietest stretch. No bottom can be told from
    // such a ring-down: nothing of the ping is searched.
    static bool RingsThroughThePing(const float* Samples, uint32_t Count);

    void StatisticsVX(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache, const float* Row,
                      uint32_t Count);
    void BottomStageVX(const CDatabaseAlgorithmSettings& Settings, CDatabaseRxParamCache& Cache, float* Row,
                       uint32_t Count, CDatabasePotentialBottoms& Bottoms, uint8_t* Output,
                       VXSounderType_T ProductType);
    void DisplayMappingVX(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache, const float* Row,
                          uint32_t Count, CDatabasePotentialBottoms& Bottoms, uint8_t* Output, int ConverterMode);
    void MappingVariantA(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache, const float* Row,
                         uint32_t Count, CDatabasePotentialBottoms& Bottoms, uint8_t* Output, bool Legacy);
    void MappingVariantB(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache, const float* Row,
                         uint32_t Count, CDatabasePotentialBottoms& Bottoms, uint8_t* Output, bool Legacy);

    MeanBank_T m_GainMeans;    // VX100 and Lumeko, bank 0
    MeanBank_T m_ColourMeans;  // VX100 and Lumeko, bank 0
    CInterferenceHistory m_Interference;
    // The sampling of a ping (its metres per sample and first sample; 0 and
    // 0 before the first).
    struct Sampling_T
    {
        double m_MetresPerSample;
        int32_t m_First;
        // Of a ping after this one: true when it is sampled otherwise (the
        // range changed), so what was kept sample by sample is of another
        // spacing. Takes it as the last.
        bool Changes(double MetresPerSample, int32_t First);
    };
    // Per-sample means of the bottom search's copy, and the averaging length.
    std::vector<RunningMean_T> m_BottomMeans[BOTTOM_PREFILTER_SLOTS];
    double m_BottomAveragingLength[BOTTOM_PREFILTER_SLOTS];
    Sampling_T m_BottomSampling[BOTTOM_PREFILTER_SLOTS];
    CTwoPingFilter m_TwoPing;
    MeanBank_T m_VXGainMeans;    // banks 1 and 2
    MeanBank_T m_VXColourMeans;  // banks 1 and 2
    RunningMean_T m_ColourBaseMean;
    CInterferenceHistory m_SecondInterference;  // VX370 family, second pass
    // The sampling of the last ping of each index of the VX370 family: its
    // interference histories restart when a ping is sampled otherwise.
    std::vector<Sampling_T> m_VXSampling;

    // Work rows, made once.
    std::vector<float> m_Row1;
    std::vector<float> m_Row2;
    std::vector<float> m_BottomRow;
    std::vector<float> m_FloorRow;  // a ping's samples sorted for its floor
    std::vector<uint8_t> m_ByteRow;
    std::vector<float> m_VXRow1;  // grow to the longest VX370-family ping
    std::vector<float> m_VXRow2;
};

#endif
