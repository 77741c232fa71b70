#include "ProcessPingData.h"

#include "PingMath.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{

// Bottom search copy of the VX100 and Lumeko families: a first-order
// high-pass (float arithmetic), then a per-sample running mean over pings.
const float HIGH_PASS_GAIN = 0.99686825f;
const float HIGH_PASS_FEEDBACK = 0.9937365f;
const double BOTTOM_AVERAGING_LENGTH = 3.0;
// No bottom is looked for in the transmit ring-down, m.
// The speed of sound the VX100 and Lumeko sample spacing is reckoned at, m/s.
const double NOMINAL_SPEED_OF_SOUND = 1500.0;

// Bottom view marks: the search window, then the bottom found.
const float BOTTOM_VIEW_WINDOW = 180.0f;
const float BOTTOM_VIEW_BOTTOM = 255.0f;

// VX100 family (other than the VX200) and Lumeko: level base and the
// first statistics block (the first 256 samples are left out).
const float VX100_GAIN_BASE = 6.0f;
const unsigned VX100_FIRST_STATISTICS_BLOCK = 2;
const unsigned VX200_FIRST_STATISTICS_BLOCK = 0;
const uint8_t LEVEL_AUTOMATIC = 1;
// Algorithm settings in tenths.
const double TENTHS = 0.1;

// VX370 family: 16-bit samples scaled to 0..255 (255 / 65535).
const double VX_SAMPLE_SCALE = 0.00389105;
// Bit 1 of the system-settings flag byte: samples shown without levels.
const uint8_t SETTINGS_FLAG_RAW_SAMPLES = 0x02;
const int LEGACY_CONVERTER_MODE = 1;
// Interference level of the second pass; line 19 of 0 means this near zone.
const uint8_t SECOND_PASS_LEVEL = 3;
const int DEFAULT_NEAR_ZONE_CM = 66;
// Statistics sectors: one per 10 m of range, plus this many.
const unsigned EXTRA_SECTORS = 20;

// Rise, threshold offset and hysteresis of the adaptive bottom search, by
// product (VX370; VX470 and VX570) and element (not 0; 0).
struct AdaptiveSearch_T
{
    int32_t AlgorithmSettings_T::*rise;
    int32_t AlgorithmSettings_T::*offset;
    int32_t AlgorithmSettings_T::*hysteresis;
};
const AdaptiveSearch_T ADAPTIVE_SEARCH[2][2] = {
    {{&AlgorithmSettings_T::m_BottomSearchSet1First, &AlgorithmSettings_T::m_BottomSearchSet1Second,
      &AlgorithmSettings_T::m_BottomSearchSet1Third},
     {&AlgorithmSettings_T::m_BottomSearchSet2First, &AlgorithmSettings_T::m_BottomSearchSet2Second,
      &AlgorithmSettings_T::m_BottomSearchSet2Third}},
    {{&AlgorithmSettings_T::m_BottomSearchSet3First, &AlgorithmSettings_T::m_BottomSearchSet3Second,
      &AlgorithmSettings_T::m_BottomSearchSet3Third},
     {&AlgorithmSettings_T::m_BottomSearchSet4First, &AlgorithmSettings_T::m_BottomSearchSet4Second,
      &AlgorithmSettings_T::m_BottomSearchSet4Third}},
};

// The depth of a sample, cm, rounded up.
int SampleDepthCm(uint32_t Sample, double DistancePerSample)
{
    const double cm = std::ceil(Sample * DistancePerSample * 100.0);
    return cm < INT_MAX ? static_cast<int>(cm) : INT_MAX;
}

// A depth as a sample index; no depth is sample 0.
uint32_t DepthToSample(int32_t Depth_cm, double DistancePerSample)
{
    return Depth_cm == INT32_MIN ? 0 : PingMath::ToUnsigned(Depth_cm * 0.01 / DistancePerSample);
}

// Value over samples Index - 2 x Width .. Index + Width - 1 (when Index is
// past Width), within Count samples.
template <typename T>
void MarkDepth(T* Row, uint32_t Count, uint32_t Index, uint32_t Width, T Value)
{
    if (Index <= Width)
    {
        return;
    }
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(Index) - 2 * static_cast<int64_t>(Width), 0);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(Index) + Width, Count);
    for (int64_t i = first; i < end; ++i)
    {
        Row[i] = Value;
    }
}

// The bottom view: the search window and the shallowest bottom marked on
// the ping.
template <typename T>
void MarkBottomView(T* Row, uint32_t Count, uint32_t Width, CDatabasePotentialBottoms& Bottoms,
                    double DistancePerSample, T Window, T Bottom)
{
    const int shallow = Bottoms.SelectShallowestBottom();
    MarkDepth(Row, Count, DepthToSample(Bottoms.GetSearchWindowStart(), DistancePerSample), Width, Window);
    MarkDepth(Row, Count, DepthToSample(Bottoms.GetSearchWindowEnd(), DistancePerSample), Width, Window);
    MarkDepth(Row, Count, DepthToSample(shallow, DistancePerSample), Width, Bottom);
}

uint8_t ClampToByte(float Sample)
{
    return PingMath::ToByte(std::min(std::max(Sample, 0.0f), 255.0f));
}

// Low 8 bits of the sample as an unsigned number (negative: 0).
uint8_t LowByte(float Sample)
{
    return static_cast<uint8_t>(PingMath::ToUnsigned(Sample) & 0xFFu);
}

Buffer_Bytes_T FloatView(float* Row, uint32_t Count)
{
    return Buffer_Bytes_T(reinterpret_cast<uint8_t*>(Row), static_cast<size_t>(Count) * sizeof(float));
}

template <typename RECORD>
bool IsActive(const RECORD* Channel)
{
    return Channel != nullptr && Channel->GetActive();
}

// The channel's samples to process from its start sample, within the work
// rows and the record's buffers.
template <typename RECORD>
uint32_t ClampedStart(const RECORD& Channel)
{
    return std::min<uint32_t>(Channel.GetStartSample(), RECORD::MAX_SAMPLES);
}

}

struct CProcessPingData::Family_T
{
    bool lumeko;
    bool vx200;
    double gainSlopeFactor;  // d: VX200 gain slope per metre
    bool twoPingEnabled;
    unsigned firstStatisticsBlock;
    float base;  // added to the noise level of the automatic gain
};

CProcessPingData::CProcessPingData()
    : m_GainMeans(),
      m_ColourMeans(),
      m_Interference(),
      m_BottomMeans(),
      m_BottomAveragingLength(),
      m_BottomSampling(),
      m_TwoPing(),
      m_VXGainMeans(),
      m_VXColourMeans(),
      m_ColourBaseMean(),
      m_SecondInterference(),
      m_VXSampling(PING_CONFIGURATION_COUNT, Sampling_T{0.0, 0}),
      m_Row1(ROW, 0.0f),
      m_Row2(ROW, 0.0f),
      m_BottomRow(ROW, 0.0f),
      m_ByteRow(CInterferenceHistory::BYTE_ROW, 0),
      m_VXRow1(),
      m_VXRow2()
{
    for (unsigned slot = 0; slot < BOTTOM_PREFILTER_SLOTS; ++slot)
    {
        m_BottomMeans[slot].resize(ROW);
        m_BottomAveragingLength[slot] = BOTTOM_AVERAGING_LENGTH;
    }
}

CProcessPingData::~CProcessPingData() = default;

bool CProcessPingData::Sampling_T::Changes(double MetresPerSample, int32_t First)
{
    const bool changes = m_MetresPerSample != 0.0 && (MetresPerSample != m_MetresPerSample || First != m_First);
    m_MetresPerSample = MetresPerSample;
    m_First = First;
    return changes;
}

int CProcessPingData::Process(const CDatabaseAlgorithmSettings& Settings, CDatabasePingMetaData* Channels[2],
                              CDatabasePotentialBottoms& Bottoms, VXSounderType_T ProductType)
{
    const AlgorithmSettings_T& values = Settings.Settings();
    Family_T family = {false, false, 0.0, false, VX100_FIRST_STATISTICS_BLOCK, VX100_GAIN_BASE};
    if (ProductType == PRODUCT_TYPE_VX200)
    {
        const float scale = static_cast<float>(values.m_VX200FilterFactor * TENTHS);
        family.vx200 = true;
        family.gainSlopeFactor = values.m_VX200GainValue1 * TENTHS;
        family.twoPingEnabled = scale > 0.0f;
        if (family.twoPingEnabled)
        {
            m_TwoPing.SetScale(scale);
        }
        family.firstStatisticsBlock = VX200_FIRST_STATISTICS_BLOCK;
        family.base = static_cast<float>(values.m_VX200GainValue2);
    }
    ProcessChannels(Settings, Channels, Bottoms, family);
    return 0;
}

int CProcessPingData::Process(const CDatabaseAlgorithmSettings& Settings, CDatabaseLumekoPingMetaData* Channels[2],
                              CDatabasePotentialBottoms& Bottoms)
{
    const Family_T family = {true, false, 0.0, false, VX100_FIRST_STATISTICS_BLOCK, VX100_GAIN_BASE};
    ProcessChannels(Settings, Channels, Bottoms, family);
    return 0;
}

template <typename RECORD>
void CProcessPingData::ProcessChannels(const CDatabaseAlgorithmSettings& Settings, RECORD* Channels[2],
                                       CDatabasePotentialBottoms& Bottoms, const Family_T& Family)
{
    const AlgorithmSettings_T& values = Settings.Settings();
    const unsigned bottomChannel = IsActive(Channels[0]) ? 0 : 1;
    float base = Family.base;
    for (unsigned i = 0; i < 2; ++i)
    {
        RECORD* channel = Channels[i];
        if (!IsActive(channel))
        {
            continue;
        }
        const uint8_t pci = channel->GetPingParams().PCI;
        if (pci >= PING_CONFIGURATION_COUNT)
        {
            // No ping configuration to keep histories for.
            continue;
        }
        const uint32_t start = ClampedStart(*channel);
        const Span_T span = {start, std::min<uint32_t>({channel->GetNumberOfSamplesToProcess(),
                                                         static_cast<uint32_t>(ROW), RECORD::MAX_SAMPLES - start})};
        uint32_t gainSlopeSamples = span.count;
        if (Family.vx200)
        {
            // Beyond the near limit the gain base changes, for this and the next channel.
            const uint32_t nearLimit =
                PingMath::ToUnsigned(values.m_VX200NearRange_m / channel->GetDistancePerSample());
            if (span.count > nearLimit)
            {
                base = static_cast<float>(values.m_VX200NearGainValue);
                gainSlopeSamples = nearLimit;
            }
        }
        if (i == bottomChannel)
        {
            BottomStage(Settings, *channel, span, pci < BOTTOM_PREFILTER_SLOTS ? pci : i, Bottoms);
        }
        if (values.m_DiagnosticDisplay)
        {
            continue;
        }
        ProcessChannel(values, *channel, span, base, gainSlopeSamples, Family);
    }
}

template <typename RECORD>
CProcessPingData::ChannelLevels_T CProcessPingData::ChannelLevels(RECORD& Channel, float Base,
                                                                  uint32_t GainSlopeSamples, const Family_T& Family)
{
    const Ruved4PingParameters_T params = Channel.GetPingParams();
    const double distancePerSample = Channel.GetDistancePerSample();
    CDatabaseVX100PingStatistics* statistics = Channel.GetPingStatistics();
    CDatabaseVX100PingStatistics::Selection_T quietest = {0, 0.0f, 0.0f};
    CDatabaseVX100PingStatistics::Selection_T peak = {0, 0.0f, 0.0f};
    if (statistics != nullptr)
    {
        const unsigned count = std::min<uint32_t>(Channel.GetNumberOfSamples(), RECORD::MAX_SAMPLES);
        if (Family.lumeko)
        {
            statistics->ProcessBlocks(count, Family.firstStatisticsBlock, Channel.GetRawPingDataPtr(),
                                      Channel.GetCorrectionFactor());
        }
        else
        {
            statistics->ProcessData(count, Family.firstStatisticsBlock, Channel.GetRawPingDataPtr(),
                                    Channel.GetCorrectionFactor());
        }
        // Both hold the correction factor already.
        quietest = statistics->GetQuietestBlock();
        peak = statistics->GetPeak();
    }

    const DisplayLevels::GainInputs_T gainIn = {params.AutoGain == LEVEL_AUTOMATIC, params.ManualGain,
                                                distancePerSample, Family.gainSlopeFactor, Base, quietest.Mean,
                                                GainSlopeSamples, Family.vx200};
    ChannelLevels_T levels;
    levels.gain = DisplayLevels::Gain(gainIn, m_GainMeans[0][params.PCI]);
    const DisplayLevels::ColourInputs_T colourIn = {params.AutoColourGain == LEVEL_AUTOMATIC, params.ManualColourGain,
                                                    distancePerSample, peak.Max, peak.FirstSample};
    levels.colour = DisplayLevels::ColourGain(levels.gain.level, colourIn, m_ColourMeans[0][params.PCI]);
    levels.clutter = DisplayLevels::Clutter(levels.colour, params.AutoTVG, params.ManualTVG, Channel.GetNumberOfSamples());
    Channel.SetCurrentGainLevelPercentage(levels.gain.percentage);
    Channel.SetCurrentGainLevel(levels.gain.level);
    Channel.SetCurrentColourGainLevel(levels.colour.level);
    Channel.SetCurrentColourGainLevelPercentage(levels.colour.percentage);
    Channel.SetCurrentClutterLevel(levels.clutter.level);
    Channel.SetCurrentClutterLevelPercentage(levels.clutter.percentage);
    return levels;
}

template <typename RECORD>
void CProcessPingData::ProcessChannel(const AlgorithmSettings_T& Values, RECORD& Channel, const Span_T& Span,
                                      float Base, uint32_t GainSlopeSamples, const Family_T& Family)
{
    const ChannelLevels_T levels = ChannelLevels(Channel, Base, GainSlopeSamples, Family);
    const Ruved4PingParameters_T params = Channel.GetPingParams();
    const uint8_t pci = params.PCI;
    const float correction = Channel.GetCorrectionFactor();
    const float* raw = Channel.GetRawPingDataPtr();
    const float* in = raw + Span.start;
    uint8_t* processed = Channel.GetProcessedPingDataPtr() + Span.start;
    if (Values.m_RawDataDisplay)
    {
        for (uint32_t j = 0; j < Span.count; ++j)
        {
            processed[j] = LowByte(in[j]);
        }
        return;
    }

    // A new requested depth (or the channel's first ping) restarts the histories.
    const bool reset = Channel.GetPreviousDepth() != Channel.GetRequestedDepth();
    const InterferenceSetting_T interference = GetInterferenceSetting(params);
    if (Family.lumeko)
    {
        DisplayLevels::MapSamples(in, Span.count, correction, levels.gain, levels.colour, levels.clutter, Span.count,
                                  m_ByteRow.data());
        m_Interference.Filter(pci, interference, reset, m_ByteRow.data(), processed, Span.count);
        Channel.SetPreviousDepth(Channel.GetRequestedDepth());
        return;
    }
    m_Interference.Filter(pci, interference, reset, in, m_Row1.data(), Span.count);
    Channel.SetPreviousDepth(Channel.GetRequestedDepth());
    m_TwoPing.Filter(pci, reset, Family.twoPingEnabled, m_Row1.data(), m_Row2.data(), Span.count);
    DisplayLevels::MapSamples(m_Row2.data(), Span.count, correction, levels.gain, levels.colour, levels.clutter,
                              GainSlopeSamples, processed);
}

template <typename RECORD>
void CProcessPingData::BottomStage(const CDatabaseAlgorithmSettings& Settings, RECORD& Channel, const Span_T& Span,
                                   unsigned Slot, CDatabasePotentialBottoms& Bottoms)
{
    const AlgorithmSettings_T& values = Settings.Settings();
    const double distancePerSample = Channel.GetDistancePerSample();
    const float* raw = Channel.GetRawPingDataPtr() + Span.start;
    float* f = m_BottomRow.data();
    const uint32_t n = Span.count;
    // The pulse in samples, rounded up; the filter starts past it and its
    // ring-down, where the search does, so that the fall of the ring-down
    // does not carry on in the filter over the echoes after it.
    const int burst = static_cast<int>(std::min<uint32_t>(
        PingMath::ToUnsigned(std::ceil(Channel.GetCurrentBurstLengthValueInSec() * NOMINAL_SPEED_OF_SOUND * 0.5 /
                                       distancePerSample)),
        n));
    // Where the ring-down first fell within the water's noise, which the
    // search is told: a candidate whose half lies shallower may be the
    // second echo of a bottom ringing unseen there.
    uint32_t quiet = n;
    uint32_t sounded = n;
    const uint32_t from =
        std::min<uint32_t>(CDatabasePotentialBottoms::FirstSampleAfterTransmit(burst, distancePerSample), n);
    const uint32_t ringDown = RingsThroughThePing(raw, n) ? n : RingDownEnd(raw, n, from, nullptr, &quiet, &sounded);
    std::fill(f, f + ringDown, 0.0f);

    std::vector<RunningMean_T>& means = m_BottomMeans[Slot];
    if (m_BottomSampling[Slot].Changes(distancePerSample, static_cast<int32_t>(Span.start)))
    {
        // The means of another spacing would hold its echoes at other
        // depths for pings (an echo kept at sample 300 of a range lay at
        // half the bottom's depth on the next range, of half the spacing),
        // and hide the bottom where the ping has it: each takes its next
        // sample as it is.
        for (RunningMean_T& mean : means)
        {
            mean.reset = true;
        }
    }
    const double length = m_BottomAveragingLength[Slot] = BOTTOM_AVERAGING_LENGTH;
    for (uint32_t j = ringDown; j < n; ++j)
    {
        // The filter starts at rest on its first sample: the sample before
        // is the pulse's or its ring-down's, whose step would hold the
        // output below zero over the echoes after it.
        const float previousIn = j > ringDown ? raw[j - 1] : raw[j];
        const float previousOut = j > ringDown ? f[j - 1] : 0.0f;
        f[j] = HIGH_PASS_GAIN * raw[j] - HIGH_PASS_GAIN * previousIn + HIGH_PASS_FEEDBACK * previousOut;
        if (j > 0)
        {
            RunningMean_T& mean = means[j - 1];
            mean.divisor = length;
            mean.weight = length - 1.0;
            // The means smooth an echo's coming (a single ping's spike
            // counts a third), never its going: a sample that falls takes
            // its new level at once. Else an echo that has left the ping
            // (a bottom that moved) stays in the means for pings (a full
            // echo about six), and its candidate, refreshed by them, is
            // answered that much longer than its fade allows.
            const double value = std::max(f[j - 1], 0.0f);
            mean.reset = mean.reset || value < mean.mean;
            f[j - 1] = static_cast<float>(mean.Update(value));
        }
    }
    // The search starts past the ring-down's samples, blanked above: a
    // candidate whose half lies where the ring-down sounded on over the
    // water's noise before it first died away, its own echo past the
    // blanked samples, may be the second echo of a bottom the ring-down
    // sounded on through (the water's noise alone over the floor there
    // hides none, nor do the beats of a ring-down that died away first).
    Bottoms.AddData(Settings, burst, FloatView(f, n), distancePerSample, SampleDepthCm(quiet, distancePerSample),
                    SampleDepthCm(sounded > from ? std::max(quiet, sounded) : quiet, distancePerSample));

    if (values.m_DiagnosticDisplay)
    {
        MarkBottomView(f, n, values.m_MinimumBottomLength / 2, Bottoms, distancePerSample, BOTTOM_VIEW_WINDOW,
                       BOTTOM_VIEW_BOTTOM);
        uint8_t* processed = Channel.GetProcessedPingDataPtr() + Span.start;
        for (uint32_t j = 0; j < n; ++j)
        {
            processed[j] = LowByte(f[j]);
        }
    }
}

int CProcessPingData::Process(const CDatabaseAlgorithmSettings& Settings, CDatabaseRxParamCache& Cache,
                              CDatabasePotentialBottoms& Bottoms, uint8_t* Output, int ConverterMode,
                              VXSounderType_T ProductType)
{
    if (Cache.GetPingDataReady() == 0)
    {
        return 0;
    }
    const Ruved4PingParameters_T params = Cache.GetPingParams();
    if (params.PCI >= PING_CONFIGURATION_COUNT)
    {
        // A cache no ping was put into: nothing to process, and nothing to look histories up by.
        Cache.SetPingDataReady(0);
        return 0;
    }
    const AlgorithmSettings_T& values = Settings.Settings();
    const uint32_t maxSamples = CDatabaseRxParamCache::MAX_SAMPLES;
    const uint32_t first = static_cast<uint32_t>(std::min<int64_t>(std::max<int32_t>(Cache.GetRxParam1(), 0), maxSamples));
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(std::max<int32_t>(Cache.GetRxParam2(), 0), maxSamples - first));

    const uint16_t* raw = Cache.GetRawPingDataPtr() + first;
    float* work = Cache.GetWorkBufferPtr() + first;
    for (uint32_t j = 0; j < n; ++j)
    {
        work[j] = static_cast<float>(raw[j] * VX_SAMPLE_SCALE);
    }

    if (m_VXRow1.size() < n)
    {
        m_VXRow1.resize(n);
    }
    const InterferenceSetting_T interference = GetInterferenceSetting(params);
    // The histories hold the index's last pings sample by sample; a ping
    // sampled otherwise (the range changed) restarts them, so it is never
    // shown or searched as the rows of another sampling (a 15 m echo of
    // a 500 m ping, read at the spacing of a 20 m ping, lay at 7.5 m).
    const bool resampled = m_VXSampling[params.PCI].Changes(Cache.GetRxParam12(), Cache.GetRxParam1());
    m_Interference.FilterLarge(params.PCI, interference, resampled, work, m_VXRow1.data(), n);
    float* row = m_VXRow1.data();
    if (params.ManualInterference == SECOND_PASS_LEVEL && params.AutoInterference == 0 &&
        values.m_StatisticsExtraPass)
    {
        if (m_VXRow2.size() < n)
        {
            m_VXRow2.resize(n);
        }
        m_SecondInterference.FilterLarge(params.PCI, interference, resampled, row, m_VXRow2.data(), n);
        row = m_VXRow2.data();
    }

    StatisticsVX(values, Cache, row, n);
    BottomStageVX(Settings, Cache, row, n, Bottoms, Output, ProductType);
    DisplayMappingVX(values, Cache, row, n, Bottoms, Output, ConverterMode);
    Cache.SetPingDataReady(0);
    return 0;
}

CProcessPingData::QuietStretch_T CProcessPingData::QuietestStretch(const float* Samples, uint32_t Count)
{
    const uint32_t span = std::min(QUIET_STRETCH_SAMPLES, Count);
    double sum = 0.0;
    for (uint32_t j = 0; j < span; ++j)
    {
        sum += Samples[j];
    }
    double least = sum;
    uint32_t quietest = 0;
    for (uint32_t j = span; j < Count; ++j)
    {
        sum += Samples[j] - Samples[j - span];
        if (sum < least)
        {
            least = sum;
            quietest = j + 1 - span;
        }
    }
    const auto extremes = std::minmax_element(Samples + quietest, Samples + quietest + span);
    return QuietStretch_T{*extremes.first, *extremes.second};
}

bool CProcessPingData::RingsThroughThePing(const float* Samples, uint32_t Count)
{
    if (Count < QUIET_STRETCH_SAMPLES)
    {
        return false;
    }
    const QuietStretch_T quiet = QuietestStretch(Samples, Count);
    // A ring-down sounds loudest at the transmit; a ping as level from its
    // start as in its quietest stretch holds no ring-down to judge.
    const float start = *std::max_element(Samples, Samples + QUIET_STRETCH_SAMPLES);
    return quiet.least > RING_THROUGH_LEAST_RATIO * quiet.top && start > quiet.top;
}

uint32_t CProcessPingData::RingDownEnd(const float* Samples, uint32_t Count, uint32_t From,
                                        uint32_t* Rung, uint32_t* Quiet, uint32_t* Sounded)
{
    if (From >= Count)
    {
        if (Rung != nullptr)
        {
            *Rung = Count;
        }
        if (Quiet != nullptr)
        {
            *Quiet = Count;
        }
        if (Sounded != nullptr)
        {
            *Sounded = Count;
        }
        return From;
    }
    m_FloorRow.assign(Samples, Samples + Count);
    std::nth_element(m_FloorRow.begin(), m_FloorRow.begin() + Count / 2, m_FloorRow.end());
    // The ping's median is its quiet water's level while the ring-down
    // fills less than half of it; a longer ring-down lifts the median to
    // its own level, whose dips would end it early. The top of the ping's
    // quietest stretch (its water's noise, or the ring-down's own end where
    // it rings through the whole ping) is the floor then.
    const float floor = std::min(m_FloorRow[Count / 2], QuietestStretch(Samples, Count).top);
    // The ring-down sounds from the transmit on without a break; a sample
    // at the floor is past it (an echo after it starts from the floor).
    uint32_t end = 0;
    while (end < Count && Samples[end] > floor)
    {
        ++end;
    }
    if (Rung != nullptr)
    {
        *Rung = end;
    }
    if (Quiet != nullptr)
    {
        uint32_t quiet = 0;
        while (quiet < end && Samples[quiet] > CUT_ECHO_FLOOR_RATIO * floor)
        {
            ++quiet;
        }
        *Quiet = quiet;
    }
    // An echo that the search's start cuts (a bottom within the pulse's
    // reach) shows only its end, which would be taken for its start: it is
    // passed over whole. Twice the floor tells it from the water's noise,
    // which is over the median at every other sample.
    const uint32_t died = end;
    end = std::max(end, From);
    while (end < Count && Samples[end] > CUT_ECHO_FLOOR_RATIO * floor)
    {
        ++end;
    }
    // A ringing transducer's modes beat: its level dips to the floor and
    // rises again, each rise no louder than the ring-down was before the
    // dip (it only dies away). A rise over the noise that follows a dip
    // shorter than itself and is no louder than the ring-down over as many
    // samples before the dip (from where it first died away and from the
    // search's start on: never the transmit's own level, which the samples
    // within the pulse's reach may hold past a first dip) is the ring-down
    // still; a louder one is an echo. Water's noise between them is passed
    // over.
    uint32_t cursor = end;
    while (cursor < Count)
    {
        uint32_t rise = cursor;
        while (rise < Count && Samples[rise] <= floor)
        {
            ++rise;
        }
        uint32_t fall = rise;
        float peak = floor;
        while (fall < Count && Samples[fall] > floor)
        {
            peak = std::max(peak, Samples[fall]);
            ++fall;
        }
        if (fall == rise)
        {
            break;
        }
        if (peak <= CUT_ECHO_FLOOR_RATIO * floor)
        {
            cursor = fall;  // the water's noise
            continue;
        }
        const uint32_t length = fall - rise;
        if (rise - end >= length)
        {
            break;  // quiet water before it: not a dip of the ring-down
        }
        const uint32_t first = std::max({died, From, end > length ? end - length : 0u});
        float before = floor;
        for (uint32_t i = first; i < end; ++i)
        {
            before = std::max(before, Samples[i]);
        }
        if (peak > before + floor)
        {
            break;
        }
        end = cursor = fall;
    }
    // Where the ring-down last sounded over twice the floor before it first
    // died away: a sample over it alone amid the noise is the water's
    // noise, which reaches there now and then; the ring-down stands over
    // it for a run of samples.
    if (Sounded != nullptr)
    {
        const float sounding = CUT_ECHO_FLOOR_RATIO * floor;
        uint32_t sounded = died;
        while (sounded > From && (Samples[sounded - 1] <= sounding || sounded < 2 || Samples[sounded - 2] <= sounding))
        {
            --sounded;
        }
        *Sounded = sounded;
    }
    return end;
}

void CProcessPingData::StatisticsVX(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache, const float* Row,
                                    uint32_t Count)
{
    DatabaseVX370PingStatistics* statistics = Cache.GetPingStatistics();
    if (statistics == nullptr)
    {
        return;
    }
    const bool fm = Cache.GetPingParams().FM != 0;
    // The extra threshold grows with the requested depth up to line 53 (cm).
    const int32_t fullWeightDepth = Values.m_StatisticsWindowScale;
    const int32_t requested = Cache.GetRxParam22();
    const double weight =
        fullWeightDepth > 0 && requested < fullWeightDepth ? static_cast<double>(requested) / fullWeightDepth : 1.0;
    const int32_t extra = fm ? Values.m_StatisticsWindowSpan1
                             : (Cache.GetRxParam6() == 0 ? Values.m_StatisticsWindowSpan2 : Values.m_StatisticsWindowSpan3);
    const double threshold = (fm ? Values.m_StatisticsWindowBase1 : Values.m_StatisticsWindowBase2) + weight * extra;
    const unsigned sectors = PingMath::ToUnsigned(Count * 0.1 * Cache.GetRxParam12()) + EXTRA_SECTORS;
    statistics->ProcessData(FloatView(const_cast<float*>(Row), Count), 0, 1, threshold, sectors);
}

void CProcessPingData::BottomStageVX(const CDatabaseAlgorithmSettings& Settings, CDatabaseRxParamCache& Cache,
                                     float* Row, uint32_t Count, CDatabasePotentialBottoms& Bottoms, uint8_t* Output,
                                     VXSounderType_T ProductType)
{
    const AlgorithmSettings_T& values = Settings.Settings();
    const AdaptiveSearch_T& search =
        ADAPTIVE_SEARCH[ProductType == PRODUCT_TYPE_VX370 ? 0 : 1][Cache.GetRxParam6() != 0 ? 0 : 1];
    int nearZone_cm = values.m_BottomSearchStart != 0 ? values.m_BottomSearchStart : DEFAULT_NEAR_ZONE_CM;
    // Where the ping shows its transmit and ring-down end: returns at the
    // half of a candidate are sought from there (-1: not known).
    int ringDown_cm = -1;
    const double distancePerSample = Cache.GetRxParam12();
    // The search starts past the ring-down the ping shows, where it rings
    // on beyond the near zone and the pulse, through the dips of a beating
    // transducer: a rise of the beat past its first dip is no echo, and
    // would pull a bottom's candidate held close by onto it.
    if (distancePerSample > 0.0)
    {
        const double start_m =
            std::max(nearZone_cm * 0.01, 2.0 * Cache.GetRxParam20() * distancePerSample);
        const uint32_t from = std::min<uint32_t>(PingMath::ToUnsigned(start_m / distancePerSample), Count);
        uint32_t rung = 0;
        const uint32_t end = RingDownEnd(Row, Count, from, &rung);
        if (end > from)
        {
            nearZone_cm = SampleDepthCm(end, distancePerSample);
        }
        ringDown_cm = SampleDepthCm(rung, distancePerSample);
    }
    Bottoms.AddData(Settings, Cache.GetRxParam20(), FloatView(Row, Count), distancePerSample,
                    static_cast<float>(values.*search.offset), static_cast<float>(values.*search.rise),
                    static_cast<float>(values.*search.hysteresis), nearZone_cm, Cache.GetPingParams().AutoRange != 0,
                    ringDown_cm);
    if (values.m_DiagnosticDisplay)
    {
        for (uint32_t i = 0; i < Count; ++i)
        {
            Output[i] = ClampToByte(Row[i]);
        }
        MarkBottomView<uint8_t>(Output, Count, values.m_MinimumBottomLength, Bottoms, distancePerSample,
                                static_cast<uint8_t>(BOTTOM_VIEW_WINDOW), static_cast<uint8_t>(BOTTOM_VIEW_BOTTOM));
    }
}

void CProcessPingData::DisplayMappingVX(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache,
                                        const float* Row, uint32_t Count, CDatabasePotentialBottoms& Bottoms,
                                        uint8_t* Output, int ConverterMode)
{
    if (Values.m_DiagnosticDisplay)
    {
        return;  // the bottom view is the output
    }
    if ((Cache.GetRxParam14() & SETTINGS_FLAG_RAW_SAMPLES) != 0)
    {
        for (uint32_t i = 0; i < Count; ++i)
        {
            Output[i] = ClampToByte(Row[i]);
        }
        return;
    }
    const bool legacy = ConverterMode == LEGACY_CONVERTER_MODE;
    if (Values.m_GainAlgorithm != 0)
    {
        MappingVariantB(Values, Cache, Row, Count, Bottoms, Output, legacy);
    }
    else
    {
        MappingVariantA(Values, Cache, Row, Count, Bottoms, Output, legacy);
    }
}

namespace
{

// What the VX370-family levels read of the ping statistics; all 0 without them.
float AvgMax(const DatabaseVX370PingStatistics* S) { return S != nullptr ? S->GetAvgMaxValue() : 0.0f; }
float QuietFloor(const DatabaseVX370PingStatistics* S) { return S != nullptr ? S->GetQuietSectorNoiseFloor() : 0.0f; }
float SurfaceRms(const DatabaseVX370PingStatistics* S) { return S != nullptr ? S->GetSectorRms(0) : 0.0f; }
float MaxRms(const DatabaseVX370PingStatistics* S) { return S != nullptr ? S->GetMaxRmsInWaterColumn() : 0.0f; }
double FloorTo(const DatabaseVX370PingStatistics* S, uint32_t End) { return S != nullptr ? S->GetAverageNoiseFloor(End) : 0.0; }

// A bottom shallower than the requested depth.
bool AboveRequested(int Bottom_cm, int32_t Requested_cm)
{
    return Bottom_cm != INT32_MIN && Bottom_cm < Requested_cm;
}

// Level change per sample from a slope in hundredths per metre.
double SlopePerSample(int32_t Hundredths, double DistancePerSample)
{
    return DistancePerSample * std::max(Hundredths * 0.01, 0.0);
}

DisplayLevels::VXLevelInputs_T GainInputs(const Ruved4PingParameters_T& Params, bool Legacy, double Slope)
{
    return {Params.AutoGain, Params.ManualGain, Params.AutoGainAdjust, Legacy, Slope};
}

DisplayLevels::VXLevelInputs_T ColourInputs(const Ruved4PingParameters_T& Params, bool Legacy, double Slope)
{
    return {Params.AutoColourGain, Params.ManualColourGain, Params.AutoColourGainAdjust, Legacy, Slope};
}

}

void CProcessPingData::MappingVariantA(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache,
                                       const float* Row, uint32_t Count, CDatabasePotentialBottoms& Bottoms,
                                       uint8_t* Output, bool Legacy)
{
    DatabaseVX370PingStatistics* statistics = Cache.GetPingStatistics();
    const Ruved4PingParameters_T params = Cache.GetPingParams();
    const double distancePerSample = Cache.GetRxParam12();
    const double colourBasePercent = Values.m_AlternativeGainStatisticPercent * 0.01;

    const int shallow = Bottoms.SelectShallowestBottom();
    const uint32_t bottomIndex =
        AboveRequested(shallow, Cache.GetRxParam22()) ? DepthToSample(shallow, distancePerSample) : 0;
    const float colourBase = static_cast<float>(m_ColourBaseMean.Update(AvgMax(statistics) * colourBasePercent));
    if (statistics != nullptr)
    {
        statistics->SetWaterColumnStart(bottomIndex);
    }

    const DisplayLevels::Level_T clutter =
        DisplayLevels::VXClutter(params.AutoClutter, params.ManualClutter, Legacy, static_cast<float>(Values.m_GainLevel),
                                 Values.m_GainLevelMode, static_cast<uint32_t>(std::max<int32_t>(Cache.GetRxParam2(), 0)));
    const DisplayLevels::VXLevelInputs_T gainIn =
        GainInputs(params, Legacy, SlopePerSample(Values.m_SpareValue4, distancePerSample));
    const DisplayLevels::Level_T gain = DisplayLevels::VXGain(gainIn, static_cast<float>(Values.m_AlternativeGainValue1),
                                                              QuietFloor(statistics), m_VXGainMeans[1][params.PCI]);
    Cache.SetRxParam5(gain.percentage);
    const DisplayLevels::VXLevelInputs_T colourIn =
        ColourInputs(params, Legacy, SlopePerSample(Values.m_SpareValue5, distancePerSample));
    const DisplayLevels::Level_T colour =
        DisplayLevels::VXColourGain(colourIn, Values.m_AlternativeGainValue3, colourBase, gain.level,
                                    m_VXColourMeans[1][params.PCI]);
    Cache.SetRxParam4(colour.percentage);
    DisplayLevels::MapSamplesVX(Row, Count, gain, colour, clutter, Legacy, Output);
}

void CProcessPingData::MappingVariantB(const AlgorithmSettings_T& Values, CDatabaseRxParamCache& Cache,
                                       const float* Row, uint32_t Count, CDatabasePotentialBottoms& Bottoms,
                                       uint8_t* Output, bool Legacy)
{
    DatabaseVX370PingStatistics* statistics = Cache.GetPingStatistics();
    const Ruved4PingParameters_T params = Cache.GetPingParams();
    const double distancePerSample = Cache.GetRxParam12();
    const double colourBasePercent = Values.m_AlternativeGainStatisticPercent * 0.01;

    double colourBase = colourBasePercent * SurfaceRms(statistics);
    const int shallow = Bottoms.SelectShallowestBottom();
    uint32_t rampSamples = Count;  // to the bottom, or the whole ping without one
    uint32_t bottomIndex = 0;
    if (shallow != INT32_MIN)
    {
        rampSamples = DepthToSample(shallow, distancePerSample);
        if (AboveRequested(shallow, Cache.GetRxParam22()))
        {
            bottomIndex = rampSamples;
            colourBase = colourBasePercent * MaxRms(statistics);
        }
    }
    colourBase = m_ColourBaseMean.Update(colourBase);
    if (statistics != nullptr)
    {
        statistics->SetWaterColumnStart(bottomIndex);
    }

    const int32_t top = params.FM != 0 ? Values.m_AlternativeGainValue1 : Values.m_AlternativeGainValue2;
    const DisplayLevels::VXLevelInputs_T gainIn = GainInputs(params, Legacy, 0.0);
    const DisplayLevels::Ramp_T gain =
        DisplayLevels::VXGainRamp(gainIn, static_cast<float>(top), QuietFloor(statistics),
                                  static_cast<float>(FloorTo(statistics, rampSamples)), m_VXGainMeans[1][params.PCI],
                                  m_VXGainMeans[2][params.PCI]);
    Cache.SetRxParam5(gain.percentage);
    const DisplayLevels::VXLevelInputs_T colourIn = ColourInputs(params, Legacy, 0.0);
    const DisplayLevels::Ramp_T colour =
        DisplayLevels::VXColourRamp(colourIn, Values.m_AlternativeGainValue3, static_cast<float>(colourBase), gain,
                                    m_VXColourMeans[1][params.PCI], m_VXColourMeans[2][params.PCI]);
    Cache.SetRxParam4(colour.percentage);
    DisplayLevels::MapSamplesVXRamp(Row, Count, gain, colour, rampSamples, Legacy, Output);
}
