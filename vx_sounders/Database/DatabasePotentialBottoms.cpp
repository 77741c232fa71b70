#include "DatabasePotentialBottoms.h"

#include "EventCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace
{

const char* const POTENTIAL_BOTTOMS_FILE_BASE = "PotentialBottoms";

// Room for the list of a busy ping, so steady pinging does not allocate.
constexpr size_t RESERVED_CANDIDATES = 256;

// The rise test compares a sample with the mean of this many before it.
constexpr unsigned RISE_SPAN = 100;
// Fewer searched samples than RISE_SPAN before a sample (a coarse sampling
// puts a shallow bottom there): its rise is over those, when there are this
// many at least.
constexpr unsigned SHORT_RISE_SPAN_MIN = 16;
// The near zone reaches at least this far beyond the search start, cm.
constexpr double NEAR_ZONE_MARGIN_MIN_CM = 300.0;

// A candidate is looked at as the second and the third echo of a return
// at its half and its third: sound that went down and up that many times.
constexpr unsigned MAX_MULTIPLE = 3;
// Where that return starts, around the candidate's start divided by the
// multiple: within a few samples and a share of the depth (the transducer
// lies below the surface that reflects the multiple). It is sought where it
// reaches the candidate's level, up to the candidate's length further on.
constexpr double MULTIPLE_TOLERANCE_SAMPLES = 3.0;
constexpr double MULTIPLE_TOLERANCE_SHARE = 0.05;
// Of the same shape: each of the two lasts at most this many times the
// other, plus a couple of samples for where the sampling cuts them.
constexpr double SAME_SHAPE_RATIO = 2.0;
constexpr double SAME_SHAPE_SLACK_SAMPLES = 2.0;
// A multiple is weaker than its return: sound that met the bottom, the
// surface and the bottom again. A return at a half or third of a candidate
// of this many times the candidate's level at least is its source; one
// about as strong as the candidate (UNCLEAR_LEAST_SHARE of it up to that)
// may be a layer above the bottom or the bottom below a layer, which one
// ping cannot tell. A weaker one is a fish or a layer over the bottom.
constexpr float MULTIPLE_LEAST_RATIO = 1.6f;
constexpr float UNCLEAR_LEAST_SHARE = 0.75f;
// A return this many pings in a row over a stronger one beneath is a layer
// over the bottom for as long as its echo lasts: a ping or two in which
// the return beneath is weaker (it moved, and the means take its new
// samples in slowly) tells no more.
constexpr uint8_t OVER_STRONGER_PINGS = 3;
// A ping whose echo of a candidate peaks this many times above the level
// the list holds for it finds that echo building up (a return that just
// came, which the bottom stage's means take in over pings): under a return
// beneath, that ping does not count towards OVER_STRONGER_PINGS.
constexpr float BUILDING_UP_RATIO = 1.1f;
// A return a ping found stronger beneath a candidate than its multiple
// can be is still that return in a ping that finds it weaker, down to this
// share of the level it was found at (an echo dips to 60 % of its level
// for a ping now and then). Where it dipped (under UNCLEAR_LEAST_SHARE of
// that level) it is so for this many pings in a row: the fixed search's
// means take an echo's rise in over pings, and hold it weaker for the ping
// after its dip as well. Those pings tell no more than the one that found
// it stronger.
constexpr float BENEATH_STAYS_SHARE = 0.5f;
constexpr uint8_t BENEATH_STAYS_PINGS = 2;

// The search window reaches at least this many samples shallower than the
// bottom and deeper than its echo's end.
constexpr double WINDOW_EDGE_SAMPLES = 4.0;

typedef CDatabasePotentialBottoms::Candidate_T Candidate_T;

typedef CDatabasePotentialBottoms::DepthAverage_T DepthAverage_T;
typedef CDatabasePotentialBottoms::LocalThreshold_T LocalThreshold_T;

double MeanDepth(const DepthAverage_T& Average)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < Average.m_Count; ++i)
    {
        sum += Average.m_Slots[i];
    }
    return Average.m_Count == 0 ? 0.0 : sum / Average.m_Count;
}

// The depth of Echo into the average. Depths of another echo (the average
// farther from Echo's start than Tolerance_cm, two samples and 1 % of its
// depth) are dropped first: an average of two echoes is a depth that
// neither is at, and an answer is always within that tolerance of the
// depth its ping measured.
int PushDepth(DepthAverage_T& Average, const Candidate_T& Echo, double Tolerance_cm)
{
    const int32_t Depth_cm = Echo.m_Start_cm;
    if (Average.m_Count > 0 && std::fabs(MeanDepth(Average) - Depth_cm) > Tolerance_cm)
    {
        Average = DepthAverage_T();
    }
    Average.m_Slots[Average.m_Position] = Depth_cm;
    Average.m_Position = static_cast<int32_t>((Average.m_Position + 1) % DepthAverage_T::SLOTS);
    if (Average.m_Count < DepthAverage_T::SLOTS)
    {
        ++Average.m_Count;
    }
    // The mean of int32 depths stays within int32.
    return static_cast<int>(MeanDepth(Average));
}

void ClearDepths(DepthAverage_T& Average)
{
    Average = DepthAverage_T();
}

bool ValidDistance(double DistancePerSample)
{
    return DistancePerSample > 0.0 && std::isfinite(DistancePerSample);
}

// (int)(Metres x 100), held inside int32 above the NO_DEPTH sentinel.
int32_t ToCentimetres(double Metres)
{
    const double cm = Metres * 100.0;
    if (!(cm > -2147483647.0))
    {
        return -2147483647;
    }
    if (cm >= 2147483647.0)
    {
        return 2147483647;
    }
    return static_cast<int32_t>(cm);
}

int32_t DepthOfSample(unsigned Index, double DistancePerSample)
{
    return ToCentimetres(static_cast<double>(Index) * DistancePerSample);
}

// (unsigned)(Metres / DistancePerSample), never beyond the ping's samples.
unsigned SampleIndex(double Metres, double DistancePerSample, unsigned SampleCount)
{
    const double index = Metres / DistancePerSample;
    if (!(index > 0.0))
    {
        return 0;
    }
    if (index >= static_cast<double>(SampleCount))
    {
        return SampleCount;
    }
    return static_cast<unsigned>(index);
}

// The listed candidate and the echo overlap: the echo's start or end lies
// within the listed one, or the echo covers it.
bool Overlaps(const Candidate_T& Listed, const Candidate_T& Echo)
{
    const bool startWithin = Echo.m_Start_cm >= Listed.m_Start_cm && Echo.m_Start_cm <= Listed.m_End_cm;
    const bool endWithin = Echo.m_End_cm >= Listed.m_Start_cm && Echo.m_End_cm <= Listed.m_End_cm;
    const bool covers = Echo.m_Start_cm <= Listed.m_Start_cm && Echo.m_End_cm >= Listed.m_End_cm;
    return startWithin || endWithin || covers;
}

uint32_t CappedHits(uint32_t First, uint32_t Second, uint32_t Cap)
{
    const uint64_t sum = static_cast<uint64_t>(First) + Second + CDatabasePotentialBottoms::NEW_CANDIDATE_HITS;
    return sum < Cap ? static_cast<uint32_t>(sum) : Cap;
}

// The prune's order: start, then end, then hits, then energy.
bool SortsBefore(const Candidate_T& A, const Candidate_T& B)
{
    if (A.m_Start_cm != B.m_Start_cm)
    {
        return A.m_Start_cm < B.m_Start_cm;
    }
    if (A.m_End_cm != B.m_End_cm)
    {
        return A.m_End_cm < B.m_End_cm;
    }
    if (A.m_Hits != B.m_Hits)
    {
        return A.m_Hits < B.m_Hits;
    }
    return A.m_Energy < B.m_Energy;
}

// Stable, allocation-free and fast on the list, which the last prune left
// sorted apart from the merged and appended entries.
void SortCandidates(std::vector<Candidate_T>& List)
{
    for (size_t i = 1; i < List.size(); ++i)
    {
        const Candidate_T entry = List[i];
        size_t j = i;
        while (j > 0 && SortsBefore(entry, List[j - 1]))
        {
            List[j] = List[j - 1];
            --j;
        }
        List[j] = entry;
    }
}

Candidate_T NoEcho(uint32_t MaxHits)
{
    return Candidate_T{CDatabasePotentialBottoms::NO_DEPTH,
                       CDatabasePotentialBottoms::NO_DEPTH,
                       0.0,
                       CDatabasePotentialBottoms::NEW_CANDIDATE_HITS,
                       0.0f,
                       0.0f,
                       false,
                       MaxHits,
                       false,
                       false,
                       false,
                       false,
                       false,
                       CDatabasePotentialBottoms::NO_DEPTH,
                       0,
                       0.0f,
                       0};
}

// An echo in a ping's samples: the run of samples at or above half its
// peak, around the sample Index.
struct EchoRun_T
{
    unsigned m_First;
    unsigned m_Last;
    float m_Peak;
};

// The run around Index, within Floor..Count - 1: forward while the samples
// keep at or above half the highest so far, then back from Index.
EchoRun_T RunAround(const float* Samples, unsigned Count, unsigned Index, unsigned Floor)
{
    EchoRun_T run = {Index, Index, Samples[Index]};
    while (run.m_Last + 1 < Count && Samples[run.m_Last + 1] >= 0.5f * run.m_Peak)
    {
        ++run.m_Last;
        run.m_Peak = std::max(run.m_Peak, Samples[run.m_Last]);
    }
    while (run.m_First > Floor && Samples[run.m_First - 1] >= 0.5f * run.m_Peak)
    {
        --run.m_First;
    }
    return run;
}

bool IsOpen(const Candidate_T& Echo)
{
    return Echo.m_Start_cm != CDatabasePotentialBottoms::NO_DEPTH;
}

void AddSample(Candidate_T& Echo, float Sample)
{
    Echo.m_Energy += Sample;
    if (Sample > Echo.m_Peak)
    {
        Echo.m_Peak = Sample;
    }
}

double MeanOf(const float* Samples, unsigned Begin, unsigned End)
{
    if (Begin >= End)
    {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sum = 0.0;
    for (unsigned i = Begin; i < End; ++i)
    {
        sum += Samples[i];
    }
    return sum / (End - Begin);
}

// The adaptive search's threshold for sample Index of the samples First to
// Last - 1: the mean of the half it lies in plus Offset, taken when the
// search enters that half and kept until it enters the other.
float LocalThreshold(LocalThreshold_T& State, const float* Samples, unsigned First, unsigned Last, unsigned Index,
                     float Offset)
{
    // Index <= First + (Last - First) / 2 without rounding the half.
    const bool firstHalf = 2ull * (Index - First) <= static_cast<unsigned long long>(Last - First);
    const LocalThreshold_T::Half_T half = firstHalf ? LocalThreshold_T::FIRST_HALF : LocalThreshold_T::SECOND_HALF;
    if (half != State.m_Half)
    {
        const unsigned middle = First + (Last - First) / 2;
        const double mean = firstHalf ? MeanOf(Samples, First, middle) : MeanOf(Samples, middle, Last);
        State.m_Threshold = static_cast<float>(mean + Offset);
        State.m_Half = half;
    }
    return State.m_Threshold;
}

// The rise flag of consecutive samples: the sample stands more than Rise
// above the mean of the RISE_SPAN samples before it. The mean comes from a
// running sum, or is summed afresh while a sample that is not a finite
// number lies in the span (a running sum would carry it on). Within the
// first RISE_SPAN samples the span is the searched samples before it (from
// First, past the pulse), SHORT_RISE_SPAN_MIN of them at least: else the
// near zone could take no echo there, and a coarse sampling puts a bottom
// of many metres there.
class CRiseTest
{
public:
    CRiseTest(const float* Samples, float Rise, unsigned First)
        : m_Samples(Samples), m_Rise(Rise), m_First(First), m_Next(0), m_Sum(0.0), m_NonFinite(0), m_Started(false)
    {
    }

    // Enough samples lie before Index for its rise to be told: within
    // the first RISE_SPAN samples, SHORT_RISE_SPAN_MIN searched ones.
    bool Judges(unsigned Index) const { return Index > RISE_SPAN || Index >= m_First + SHORT_RISE_SPAN_MIN; }

    bool At(unsigned Index)
    {
        if (!(m_Rise > 0.0f) || !Judges(Index))
        {
            return false;
        }
        if (Index <= RISE_SPAN)
        {
            return m_Samples[Index] > MeanOf(m_Samples, m_First, Index) + m_Rise;
        }
        if (!m_Started || Index != m_Next)
        {
            m_Sum = 0.0;
            m_NonFinite = 0;
            for (unsigned i = Index - RISE_SPAN; i < Index; ++i)
            {
                Enter(m_Samples[i]);
            }
            m_Started = true;
        }
        else
        {
            Enter(m_Samples[Index - 1]);
            Leave(m_Samples[Index - 1 - RISE_SPAN]);
        }
        m_Next = Index + 1;
        const double mean = m_NonFinite == 0 ? m_Sum / RISE_SPAN : MeanOf(m_Samples, Index - RISE_SPAN, Index);
        return m_Samples[Index] > mean + m_Rise;
    }

private:
    void Enter(float Sample)
    {
        if (std::isfinite(Sample))
        {
            m_Sum += Sample;
        }
        else
        {
            ++m_NonFinite;
        }
    }
    void Leave(float Sample)
    {
        if (std::isfinite(Sample))
        {
            m_Sum -= Sample;
        }
        else
        {
            --m_NonFinite;
        }
    }

    const float* m_Samples;
    float m_Rise;
    unsigned m_First;
    unsigned m_Next;  // the index whose span m_Sum holds
    double m_Sum;     // the finite samples of the span
    unsigned m_NonFinite;
    bool m_Started;
};

}

const char* const CDatabasePotentialBottoms::CLASS_NAME = "CDatabasePotentialBottoms";

CDatabasePotentialBottoms::CDatabasePotentialBottoms(IOSSFactory* Factory, const char* Extension)
    : CTextDumpRecord(Factory, CLASS_NAME, CTextRecordFile::FileName(POTENTIAL_BOTTOMS_FILE_BASE, Extension != nullptr ? Extension : "")),
      m_Candidates(),
      m_MinimumHits(5),
      m_DetectionThreshold(FIXED_DETECTION_THRESHOLD),
      m_WindowPercentage(WINDOW_PERCENT_MAX),
      m_WindowStart_cm(NO_DEPTH),
      m_SelectedBottom_cm(NO_DEPTH),
      m_WindowEnd_cm(NO_DEPTH),
      m_RangeOfLastPing_cm(NO_DEPTH),
      m_LastBottom_cm(NO_DEPTH),
      m_WindowReach_cm(NO_DEPTH),
      m_LastEchoLength_cm(0),
      m_LastDistancePerSample(0.0),
      m_ShallowAverage(),
      m_StrongAverage(),
      m_LocalThreshold()
{
    m_Candidates.reserve(RESERVED_CANDIDATES);
    CreateIfMissing([this]() { return writeDB(); });
}

CDatabasePotentialBottoms::~CDatabasePotentialBottoms() = default;

bool CDatabasePotentialBottoms::StartPing(const Buffer_Bytes_T& Ping, double DistancePerSample,
                                          SearchPing_T& Search)
{
    // The view's size / 4 samples, when it points at float storage.
    const uint8_t* data = Ping.data();
    const bool floats = data != nullptr && reinterpret_cast<uintptr_t>(data) % alignof(float) == 0;
    Search.m_Samples = floats ? reinterpret_cast<const float*>(data) : nullptr;
    Search.m_Count = floats ? static_cast<unsigned>(Ping.size() / sizeof(float)) : 0;
    for (Candidate_T& candidate : m_Candidates)
    {
        candidate.m_MetHere = false;
    }
    const bool valid = ValidDistance(DistancePerSample);
    Search.m_DistancePerSample = DistancePerSample;
    Search.m_Range_m = valid ? DistancePerSample * Search.m_Count : 0.0;
    m_RangeOfLastPing_cm = ToCentimetres(Search.m_Range_m);
    if (valid)
    {
        NoteSampling(DistancePerSample);
    }

    Search.m_Start_m = 0.0;
    Search.m_End_m = Search.m_Range_m;
    if (m_WindowStart_cm != NO_DEPTH && m_WindowEnd_cm != NO_DEPTH)
    {
        const double start = m_WindowStart_cm * 0.01;
        const double end = m_WindowEnd_cm * 0.01;
        if (Search.m_Range_m >= start && Search.m_Range_m >= end)
        {
            Search.m_Start_m = start;
            Search.m_End_m = end;
        }
    }
    return valid;
}

unsigned CDatabasePotentialBottoms::FirstSampleAfterTransmit(int BurstLengthInSamples, double DistancePerSample)
{
    // Sample 0 is taken at the transmit; the ring-down fades over
    // MINIMUM_SEARCH_START_M beyond the pulse's end (its samples counted as
    // the search's start is), and takes one sample at least, however much
    // a sample spans.
    const double ringDown =
        ValidDistance(DistancePerSample) ? std::floor(MINIMUM_SEARCH_START_M / DistancePerSample) : 1.0;
    const double first = std::max(BurstLengthInSamples, 0) + std::max(ringDown, 1.0);
    return first < static_cast<double>(std::numeric_limits<unsigned>::max()) ? static_cast<unsigned>(first)
                                                                            : std::numeric_limits<unsigned>::max();
}

unsigned CDatabasePotentialBottoms::EarliestReturn(const SearchPing_T& Ping, int BurstLengthInSamples)
{
    return std::max(SampleIndex(MINIMUM_SEARCH_START_M, Ping.m_DistancePerSample, Ping.m_Count),
                    FirstSampleAfterTransmit(BurstLengthInSamples, Ping.m_DistancePerSample));
}

KoraEventCode_T CDatabasePotentialBottoms::AddData(const CDatabaseAlgorithmSettings& Settings,
                                                   int BurstLengthInSamples, const Buffer_Bytes_T& Ping,
                                                   double DistancePerSample, int RingDownCm, int SoundedToCm)
{
    m_MinimumHits = Settings.Settings().m_BottomCandidateLevel;
    SearchPing_T ping;
    if (StartPing(Ping, DistancePerSample, ping))
    {
        // Never a sample of the pulse or its ring-down, which 0.66 m alone
        // leaves searched where the pulse is long or a sample spans more:
        // the pulse, and any echo joined to it, would be the shallowest
        // bottom. Nor one of a longer ring-down the ping shows.
        unsigned earliest = EarliestReturn(ping, BurstLengthInSamples);
        if (RingDownCm >= 0)
        {
            earliest = std::max(earliest, SampleIndex(RingDownCm * 0.01, ping.m_DistancePerSample, ping.m_Count));
        }
        SearchFixed(Settings.Settings(), ping, earliest);
        DropMultiplesPast(ping, BurstLengthInSamples, RingDownCm, SoundedToCm);
    }
    return FinishPing();
}

void CDatabasePotentialBottoms::DropMultiplesPast(const SearchPing_T& Ping, int BurstLengthInSamples, int RingDownCm,
                                                  int SoundedToCm)
{
    if (RingDownCm >= 0)
    {
        const unsigned ringDownEnd =
            std::max(SampleIndex(RingDownCm * 0.01, Ping.m_DistancePerSample, Ping.m_Count), 1u);
        const unsigned soundedTo =
            SoundedToCm >= 0
                ? std::max(SampleIndex(SoundedToCm * 0.01, Ping.m_DistancePerSample, Ping.m_Count), ringDownEnd)
                : ringDownEnd;
        DropMultiples(Ping, ringDownEnd, true, soundedTo);
    }
    else
    {
        DropMultiples(Ping, EarliestReturn(Ping, BurstLengthInSamples), false);
    }
}

void CDatabasePotentialBottoms::SearchFixed(const AlgorithmSettings_T& Settings, const SearchPing_T& Ping,
                                            unsigned Earliest)
{
    double start = Ping.m_Start_m;
    double end = Ping.m_End_m;
    if (Settings.m_BottomSearchStartPercent != 0)
    {
        start = Ping.m_Range_m * Settings.m_BottomSearchStartPercent * 0.01;
        end = Ping.m_Range_m;
    }
    if (start < MINIMUM_SEARCH_START_M)
    {
        start = MINIMUM_SEARCH_START_M;
    }
    const double dps = Ping.m_DistancePerSample;
    const unsigned first = std::max(SampleIndex(start, dps, Ping.m_Count), Earliest);
    const unsigned last = SampleIndex(end, dps, Ping.m_Count);

    // After an echo the samples of its tail are passed over.
    const uint32_t blankedSamples = Settings.m_BottomSearchValue2;
    Candidate_T echo = NoEcho(FIXED_SEARCH_MAX_HITS);
    // An echo the window's start falls within (past the transmit) starts
    // shallower, or is the tail of one that does: the part the window holds
    // does not start where it does (a bottom that went shallower would be
    // answered at the window's start, or at its tail, deeper than it is).
    // It is followed as an echo is, its tail passed over, and not kept. So
    // is an echo the blanking of the one before ends within (its last
    // blanked sample at or above the threshold as well): it began in the
    // blanked samples (a bottom close beneath a layer or a fish, or that
    // echo's own tail), and the blanking's end is no depth it starts at.
    bool cut = first > Earliest && first < last && Ping.m_Samples[first] >= m_DetectionThreshold;
    bool blanking = false;
    uint32_t blanked = 0;
    // An echo starts where its rise does: the samples just before its first
    // one at the threshold that rise towards it from half the threshold up.
    // The bottom stage's means take an echo's coming in over pings, and a
    // ping in which it dips sets its weaker leading samples back at once,
    // so a weak echo's first sample at the threshold may lie a sample or
    // two past where it starts (metres at a deep range's sampling). The
    // rise is sought within the samples examined (past the search's start,
    // or past a blanking): one that reaches the first of them may have
    // begun before it, and the echo is measured from its first sample at
    // the threshold as before, never from where the search or the blanking
    // stops.
    unsigned examined = first;
    int32_t riseStart_cm = NO_DEPTH;
    const auto close = [&](unsigned LastSample) {
        echo.m_End_cm = DepthOfSample(LastSample, dps);
        if (!cut)
        {
            CloseEcho(echo, Settings.m_MinimumBottomLength, riseStart_cm);
        }
        cut = false;
        echo = NoEcho(FIXED_SEARCH_MAX_HITS);
    };
    for (unsigned i = first; i < last; ++i)
    {
        if (blanking)
        {
            if (++blanked > blankedSamples)
            {
                blanking = false;
                blanked = 0;
                cut = i + 1 < last && Ping.m_Samples[i] >= m_DetectionThreshold &&
                      Ping.m_Samples[i + 1] >= m_DetectionThreshold;
                examined = i + 1;
            }
            continue;
        }
        const float x = Ping.m_Samples[i];
        if (x >= m_DetectionThreshold)
        {
            if (!IsOpen(echo))
            {
                echo.m_Start_cm = DepthOfSample(i, dps);
                unsigned rise = i;
                while (rise > examined && Ping.m_Samples[rise - 1] >= 0.5f * m_DetectionThreshold &&
                       Ping.m_Samples[rise - 1] < Ping.m_Samples[rise])
                {
                    --rise;
                }
                riseStart_cm = rise > examined ? DepthOfSample(rise, dps) : NO_DEPTH;
            }
            AddSample(echo, x);
        }
        else if (IsOpen(echo) && x < 0.5f * echo.m_Peak)
        {
            close(i - 1);
            blanking = true;
        }
    }
    if (IsOpen(echo))
    {
        close(last - 1);
    }
}

KoraEventCode_T CDatabasePotentialBottoms::AddData(const CDatabaseAlgorithmSettings& Settings,
                                                   int BurstLengthInSamples, const Buffer_Bytes_T& Ping,
                                                   double DistancePerSample, float ThresholdOffset, float Rise,
                                                   float Hysteresis, int NearZoneCm, bool AutoRange, int RingDownCm)
{
    const AlgorithmSettings_T& settings = Settings.Settings();
    m_MinimumHits = AutoRange ? settings.m_BottomCandidateLevelVX370 : settings.m_BottomCandidateLevelNoAutoRange;
    SearchPing_T ping;
    if (StartPing(Ping, DistancePerSample, ping))
    {
        const AdaptiveLevels_T levels = {ThresholdOffset, Rise, Hysteresis};
        const AdaptiveInterval_T interval = AdaptiveInterval(settings, ping, BurstLengthInSamples, NearZoneCm);
        SearchAdaptive(settings, ping, interval, levels);
        // Returns are looked for past the transmit, not only past the near
        // zone: a shallow bottom there has its second echo beyond it.
        DropMultiplesPast(ping, BurstLengthInSamples, RingDownCm);
    }
    return FinishPing();
}

CDatabasePotentialBottoms::AdaptiveInterval_T CDatabasePotentialBottoms::AdaptiveInterval(
    const AlgorithmSettings_T& Settings, const SearchPing_T& Ping, int BurstLengthInSamples, int NearZoneCm) const
{
    double start = Ping.m_Start_m;
    double end = Ping.m_End_m;
    if (Settings.m_BottomSearchStart != 0)
    {
        const double percentStart = Settings.m_BottomSearchStart * 0.01 * Ping.m_Range_m;
        if (percentStart > start)
        {
            start = percentStart;
        }
    }
    const double dps = Ping.m_DistancePerSample;
    double minStart = NearZoneCm * 0.01;
    const double burstClearance = 2.0 * BurstLengthInSamples * dps;
    if (burstClearance > minStart)
    {
        minStart = burstClearance;
    }
    if (minStart > start)
    {
        start = minStart;
    }
    if (end <= start)
    {
        end = Ping.m_Range_m;
    }
    double margin_cm = Settings.m_BottomSearchMarginPercent * 0.01 * m_RangeOfLastPing_cm;
    if (margin_cm < NEAR_ZONE_MARGIN_MIN_CM)
    {
        margin_cm = NEAR_ZONE_MARGIN_MIN_CM;
    }
    AdaptiveInterval_T interval;
    interval.m_First = SampleIndex(minStart, dps, Ping.m_Count);
    interval.m_Last = SampleIndex(Ping.m_Range_m, dps, Ping.m_Count);
    interval.m_WindowFirst = SampleIndex(start, dps, Ping.m_Count);
    interval.m_WindowLast = SampleIndex(end, dps, Ping.m_Count);
    interval.m_NearZone_cm = minStart * 100.0 + margin_cm;
    return interval;
}

void CDatabasePotentialBottoms::SearchAdaptive(const AlgorithmSettings_T& Settings, const SearchPing_T& Ping,
                                               const AdaptiveInterval_T& Interval, const AdaptiveLevels_T& Levels)
{
    // A negative line 54 below the minimum caps at 0 rather than wrapping.
    const int64_t cap = static_cast<int64_t>(m_MinimumHits) + Settings.m_BottomCandidateLevelOffset;
    const uint32_t maxHits = cap > 0 ? static_cast<uint32_t>(cap) : 0u;
    const uint32_t minimumLength_cm = Settings.m_MinimumBottomLengthVX370;
    const double dps = Ping.m_DistancePerSample;

    CRiseTest riseTest(Ping.m_Samples, Levels.m_Rise, Interval.m_First);
    Candidate_T echo = NoEcho(maxHits);
    // An echo starts only at the first sample of a run at or above
    // threshold that the search saw begin: never within one already there
    // at the window's first sample (which is not searched, but tells
    // that), nor within one that began where the near zone could not take
    // it, its rise not yet told (too few samples before it). The part the
    // search holds does not start where the echo does: a bottom there would
    // be answered deeper than it lies (at the near zone's edge, where its
    // rise can first be told). Such a run is passed over whole. Where the
    // window starts past the search's own first sample (around a bottom),
    // it goes on until a sample where an echo would close: a soft bottom's
    // tail hovers about the threshold, and its samples that rise back over
    // it after one just under are no echo that starts there (the tail went
    // on above the closing level, as an echo open there would have). At the
    // search's own start, twice the pulse out, the pulse's tail lies above
    // the closing level and under the threshold, and a bottom just past it
    // would be passed over with it: there the run ends at the first sample
    // below the threshold.
    const bool windowPastStart = Interval.m_WindowFirst > Interval.m_First;
    bool cut = true;
    for (unsigned i = Interval.m_First; i < Interval.m_Last; ++i)
    {
        const float threshold =
            LocalThreshold(m_LocalThreshold, Ping.m_Samples, Interval.m_First, Interval.m_Last, i, Levels.m_ThresholdOffset);
        const bool rise = riseTest.At(i);
        if (i < Interval.m_WindowFirst || i >= Interval.m_WindowLast)
        {
            continue;
        }
        const float x = Ping.m_Samples[i];
        // It ends below the threshold less the hysteresis, or at the
        // ping's mean (the threshold less its offset) at the latest: a
        // hysteresis larger than the offset reaches below the water's own
        // noise in a quiet ping, where the first echo would never end.
        const float closeBelow = std::max(threshold - Levels.m_Hysteresis, threshold - Levels.m_ThresholdOffset);
        const bool runGoesOn = x >= (windowPastStart ? std::min(threshold, closeBelow) : threshold);
        if (i == Interval.m_WindowFirst)
        {
            cut = runGoesOn;
            continue;
        }
        const int32_t depth = DepthOfSample(i, dps);
        // Close in, an echo needs both the level and the rise.
        const bool accepted = depth < Interval.m_NearZone_cm ? (x >= threshold && rise) : (x >= threshold || rise);
        cut = cut ? runGoesOn : (x >= threshold && !accepted && !riseTest.Judges(i));
        if (accepted)
        {
            if (!cut)
            {
                if (!IsOpen(echo))
                {
                    echo.m_Start_cm = depth;
                    echo.m_Threshold = threshold;
                }
                AddSample(echo, x);
            }
            continue;
        }
        if (IsOpen(echo) && x < closeBelow)
        {
            echo.m_End_cm = DepthOfSample(i - 1, dps);
            CloseEcho(echo, minimumLength_cm);
            echo = NoEcho(maxHits);
        }
    }
    if (IsOpen(echo))
    {
        echo.m_End_cm = DepthOfSample(Interval.m_WindowLast - 1, dps);
        CloseEcho(echo, minimumLength_cm);
    }
}

void CDatabasePotentialBottoms::CloseEcho(const Candidate_T& Echo, uint32_t MinimumLength_cm, int32_t RiseStart_cm)
{
    // Unsigned as the depths' difference wraps, so an echo ending before
    // it starts counts as long.
    const uint32_t length_cm = static_cast<uint32_t>(Echo.m_End_cm) - static_cast<uint32_t>(Echo.m_Start_cm);
    if (length_cm > MinimumLength_cm)
    {
        Candidate_T echo = Echo;
        if (RiseStart_cm != NO_DEPTH && RiseStart_cm < echo.m_Start_cm)
        {
            echo.m_Start_cm = RiseStart_cm;
        }
        Merge(echo);
    }
}

void CDatabasePotentialBottoms::Merge(const Candidate_T& Echo)
{
    Candidate_T* nearest = nullptr;
    int64_t nearestDistance = 0;
    const int64_t echoCentre = static_cast<int64_t>(Echo.m_Start_cm) + Echo.m_End_cm;
    for (Candidate_T& listed : m_Candidates)
    {
        if (!Overlaps(listed, Echo))
        {
            continue;
        }
        const int64_t distance = std::llabs(echoCentre - (static_cast<int64_t>(listed.m_Start_cm) + listed.m_End_cm));
        if (nearest == nullptr || distance < nearestDistance)
        {
            nearest = &listed;
            nearestDistance = distance;
        }
    }
    if (nearest == nullptr)
    {
        m_Candidates.push_back(Echo);
        return;
    }
    if (nearest->m_OtherSampling)
    {
        // Its depths become this sampling's; its confidence stays only
        // where this echo lies where it was measured.
        // So does what it was known to be: a return over a stronger one
        // beneath, which a shorter range may no longer reach.
        const bool same = SameDepth(*nearest, Echo);
        const uint32_t hits = same ? CappedHits(nearest->m_Hits, Echo.m_Hits, Echo.m_MaxHits) : Echo.m_Hits;
        const bool unclearReturn = same && nearest->m_UnclearReturn;
        const bool selected = nearest->m_Selected;
        const uint32_t maxHits = nearest->m_MaxHits;
        *nearest = Echo;
        nearest->m_Hits = hits;
        nearest->m_UnclearReturn = unclearReturn;
        nearest->m_Selected = selected;
        nearest->m_MaxHits = maxHits;
        nearest->m_MetHere = same;
        return;
    }
    const bool same = SameDepth(*nearest, Echo);
    if (!same && StartsWithin(*nearest, Echo) && nearest->m_MetHere)
    {
        // This ping's echo of the candidate was merged already: this one
        // is another return within its echo, never the candidate's echo
        // moved off it (a soft bottom's tail broken into pieces, as the
        // interference filter leaves it where the bottom moves in the ping
        // after its echo dipped).
        m_Candidates.push_back(Echo);
        return;
    }
    if (!same && StartsWithin(*nearest, Echo) && Echo.m_Peak < 0.5f * nearest->m_Peak)
    {
        // No move of the candidate's echo (a bottom that moves keeps its
        // level; its echo is the run at or above half its peak): a return
        // where its tail lay, its own peak gone - the second echo of a
        // shallower bottom whose first echo this ping lacks. It earns its
        // hits afresh, as a new echo does: the candidate's were earned at
        // another depth.
        *nearest = Echo;
        return;
    }
    if (!same)
    {
        // An echo that starts elsewhere (the candidate's echo moved, or
        // another return met it) gives it its own measure: the average of
        // two depths is a depth that neither echo is at. One that starts
        // where the stronger return beneath the candidate's echo was is
        // that return, the candidate's own gone (a layer whose echo ran on
        // into the bottom's, at a coarse sampling, left the bottom's echo
        // in its candidate): what was known of the echo that went (a
        // return over another) is not that return's. Nor is it of a longer
        // return that starts shallower and holds the candidate's whole echo
        // (a soft bottom come up over where a layer lay): no echo moves so,
        // and the layer's mark would keep the bottom unanswered for as
        // long as its echo lasts.
        const bool beneath = nearest->m_LastBeneath_cm != NO_DEPTH &&
                             std::fabs(static_cast<double>(nearest->m_LastBeneath_cm) - Echo.m_Start_cm) <=
                                 SameDepthTolerance(Echo.m_Start_cm);
        const bool holdsIt = Echo.m_Start_cm < nearest->m_Start_cm && Echo.m_End_cm >= nearest->m_End_cm;
        const uint32_t hits = CappedHits(nearest->m_Hits, Echo.m_Hits, Echo.m_MaxHits);
        nearest->m_Start_cm = Echo.m_Start_cm;
        nearest->m_End_cm = Echo.m_End_cm;
        nearest->m_Energy = Echo.m_Energy;
        nearest->m_Peak = Echo.m_Peak;
        nearest->m_Threshold = Echo.m_Threshold;
        nearest->m_Hits = hits;
        if (beneath || holdsIt)
        {
            nearest->m_UnclearReturn = false;
            nearest->m_LastBeneath_cm = NO_DEPTH;
            nearest->m_OverStrongerPings = 0;
            nearest->m_LastBeneathPeak = 0.0f;
            nearest->m_BeneathStaysPings = 0;
        }
        return;
    }
    nearest->m_Start_cm = static_cast<int32_t>((static_cast<int64_t>(nearest->m_Start_cm) + Echo.m_Start_cm) / 2);
    nearest->m_End_cm = static_cast<int32_t>((static_cast<int64_t>(nearest->m_End_cm) + Echo.m_End_cm) / 2);
    nearest->m_Energy = (nearest->m_Energy + Echo.m_Energy) / 2.0;
    nearest->m_Peak = (nearest->m_Peak + Echo.m_Peak) / 2.0f;
    nearest->m_Threshold = Echo.m_Threshold;
    nearest->m_Hits = CappedHits(nearest->m_Hits, Echo.m_Hits, Echo.m_MaxHits);
    nearest->m_MetHere = true;
}

bool CDatabasePotentialBottoms::StartsWithin(const Candidate_T& Listed, const Candidate_T& Echo)
{
    return Echo.m_Start_cm > Listed.m_Start_cm && Echo.m_Start_cm <= Listed.m_End_cm;
}

bool CDatabasePotentialBottoms::HeldAsBottom(const Candidate_T& Candidate) const
{
    return Candidate.m_Hits > m_MinimumHits && !Candidate.m_OtherSampling;
}

bool CDatabasePotentialBottoms::SameDepth(const Candidate_T& Carried, const Candidate_T& Echo) const
{
    return std::fabs(static_cast<double>(Carried.m_Start_cm) - Echo.m_Start_cm) <= SameDepthTolerance(Echo.m_Start_cm);
}

double CDatabasePotentialBottoms::SameDepthTolerance(int32_t Depth_cm) const
{
    // Two of this sampling's samples and 1 % of the depth.
    return 2.0 * m_LastDistancePerSample * 100.0 + 0.01 * std::fabs(static_cast<double>(Depth_cm));
}

void CDatabasePotentialBottoms::Prune()
{
    SortCandidates(m_Candidates);
    // Kept candidates are compacted to the front; the last kept one is the
    // predecessor of the next.
    size_t kept = 0;
    for (size_t i = 0; i < m_Candidates.size(); ++i)
    {
        Candidate_T candidate = m_Candidates[i];
        if (kept > 0 && Overlaps(m_Candidates[kept - 1], candidate))
        {
            Candidate_T& predecessor = m_Candidates[kept - 1];
            // Hits earned at another sampling count only for an echo this
            // sampling measured where they were earned.
            const bool lends = predecessor.m_OtherSampling == candidate.m_OtherSampling ||
                               SameDepth(predecessor.m_OtherSampling ? predecessor : candidate,
                                         predecessor.m_OtherSampling ? candidate : predecessor);
            if (predecessor.m_OtherSampling && !candidate.m_OtherSampling)
            {
                // Only the depths this sampling measured are kept.
                const uint32_t hits = lends ? CappedHits(predecessor.m_Hits, candidate.m_Hits, candidate.m_MaxHits)
                                            : candidate.m_Hits;
                const bool unclearReturn = candidate.m_UnclearReturn || (lends && predecessor.m_UnclearReturn);
                predecessor = candidate;
                predecessor.m_Hits = hits;
                predecessor.m_UnclearReturn = unclearReturn;
            }
            else if (lends)
            {
                predecessor.m_Hits = CappedHits(predecessor.m_Hits, candidate.m_Hits, candidate.m_MaxHits);
            }
            continue;
        }
        if (candidate.m_Hits == 0)
        {
            continue;
        }
        --candidate.m_Hits;
        m_Candidates[kept++] = candidate;
    }
    m_Candidates.resize(kept);
}

KoraEventCode_T CDatabasePotentialBottoms::FinishPing()
{
    Prune();
    const KoraEventCode_T result = writeDB();
    if (result != 0)
    {
        m_File.Log(EVENT_LEVEL_WARNING, result, "::AddData",
                   "Failed to write PotentialBottom database, will try again next Ping");
    }
    return result;
}

int CDatabasePotentialBottoms::SelectShallowestBottom()
{
    Candidate_T* shallowest = nullptr;
    for (Candidate_T& candidate : m_Candidates)
    {
        candidate.m_Selected = false;
        if (HeldAsBottom(candidate) && !candidate.m_Unclear &&
            (shallowest == nullptr || candidate.m_Start_cm < shallowest->m_Start_cm))
        {
            shallowest = &candidate;
        }
    }
    m_SelectedBottom_cm = NO_DEPTH;

    if (shallowest != nullptr)
    {
        shallowest->m_Selected = true;
        shallowest->m_Answered = true;
        m_SelectedBottom_cm = shallowest->m_Start_cm;
        const int result = PushDepth(m_ShallowAverage, *shallowest, SameDepthTolerance(shallowest->m_Start_cm));
        if (m_WindowReach_cm != NO_DEPTH && result >= m_WindowReach_cm - SameDepthTolerance(m_WindowReach_cm))
        {
            m_WindowReach_cm = NO_DEPTH;
        }
        if (m_WindowPercentage > WINDOW_PERCENT_MIN)
        {
            --m_WindowPercentage;
        }
        const int64_t length_cm = static_cast<int64_t>(shallowest->m_End_cm) - shallowest->m_Start_cm;
        SetSearchWindow(result, static_cast<int32_t>(std::min<int64_t>(length_cm, INT32_MAX)));
        return result;
    }

    ClearDepths(m_ShallowAverage);
    if (m_LastBottom_cm > m_RangeOfLastPing_cm)
    {
        m_WindowPercentage = WINDOW_PERCENT_MAX;
    }
    else if (m_WindowPercentage < WINDOW_PERCENT_MAX)
    {
        ++m_WindowPercentage;
    }
    SetSearchWindow(NO_DEPTH);
    return NO_DEPTH;
}

void CDatabasePotentialBottoms::SetSearchWindow(int Bottom_cm, int32_t EchoLength_cm)
{
    if (Bottom_cm == NO_DEPTH)
    {
        if (m_LastBottom_cm == NO_DEPTH)
        {
            return;
        }
        Bottom_cm = m_LastBottom_cm;
        EchoLength_cm = m_LastEchoLength_cm;
    }
    else
    {
        m_LastBottom_cm = Bottom_cm;
        m_LastEchoLength_cm = std::max(EchoLength_cm, 0);
        EchoLength_cm = m_LastEchoLength_cm;
    }
    if (m_RangeOfLastPing_cm <= Bottom_cm || m_WindowPercentage > WINDOW_PERCENT_MAX - 1)
    {
        m_WindowStart_cm = NO_DEPTH;
        m_WindowEnd_cm = NO_DEPTH;
        m_LastBottom_cm = NO_DEPTH;
        m_WindowReach_cm = NO_DEPTH;
        return;
    }
    // However narrow the percentage makes it, the window holds the
    // bottom's echo whole with a few samples either side: an edge within
    // the echo (at a deep range a tenth of a shallow bottom is a sample or
    // two) cuts it, and a cut echo is passed over, so the bottom in plain
    // view would be lost every few pings.
    const int64_t half = static_cast<int64_t>(m_WindowPercentage * 0.01 * Bottom_cm);
    const int64_t edge = ToCentimetres(WINDOW_EDGE_SAMPLES * m_LastDistancePerSample);
    const int64_t above = std::max(half, edge);
    const int64_t below = std::max(half, static_cast<int64_t>(EchoLength_cm) + edge);
    m_WindowStart_cm = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(Bottom_cm) - above, 0));
    m_WindowEnd_cm =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Bottom_cm) + below, m_RangeOfLastPing_cm));
    if (m_WindowReach_cm != NO_DEPTH && m_WindowReach_cm > Bottom_cm)
    {
        // As far past the return beneath as the window reaches past its bottom.
        const int64_t reach =
            static_cast<int64_t>(m_WindowReach_cm) + static_cast<int32_t>(m_WindowPercentage * 0.01 * m_WindowReach_cm);
        m_WindowEnd_cm = static_cast<int32_t>(
            std::max<int64_t>(m_WindowEnd_cm, std::min<int64_t>(reach, m_RangeOfLastPing_cm)));
    }
}

int CDatabasePotentialBottoms::GetStrongestBottom()
{
    const Candidate_T* strongest = nullptr;
    double energy = 0.0;
    for (const Candidate_T& candidate : m_Candidates)
    {
        if (HeldAsBottom(candidate) && !candidate.m_Unclear && candidate.m_Energy > energy)
        {
            strongest = &candidate;
            energy = candidate.m_Energy;
        }
    }
    if (strongest == nullptr)
    {
        ClearDepths(m_StrongAverage);
        return NO_DEPTH;
    }
    return PushDepth(m_StrongAverage, *strongest, SameDepthTolerance(strongest->m_Start_cm));
}

void CDatabasePotentialBottoms::NoteSampling(double DistancePerSample)
{
    if (DistancePerSample == m_LastDistancePerSample)
    {
        return;
    }
    if (m_LastDistancePerSample != 0.0)
    {
        for (Candidate_T& candidate : m_Candidates)
        {
            candidate.m_OtherSampling = true;
            candidate.m_Answered = false;
        }
        ClearDepths(m_ShallowAverage);
        ClearDepths(m_StrongAverage);
    }
    m_LastDistancePerSample = DistancePerSample;
}

namespace
{

// A return of an echo's shape (Length samples) that starts at sample At,
// within Tolerance, and reaches Least at one sample at least; sought from
// Floor up to Length past where it may start and before Before. Its run; a
// peak of 0 when none. A run that reaches back to Floor where the return
// may start is cut by the transmit (where it starts and its shape are not
// seen): *Cut is set and that run is given. OrLonger: a longer return,
// one that lasts up to Before as well, is taken too (a soft bottom's echo
// fades over metres, beyond the ping's end perhaps).
EchoRun_T ReturnOfShape(const float* Samples, unsigned Count, double At, double Tolerance, double Length,
                        float Least, unsigned Floor, unsigned Before, bool* Cut, bool OrLonger = false)
{
    const EchoRun_T NONE_RUN = {0, 0, 0.0f};
    *Cut = false;
    const double from = std::max(static_cast<double>(Floor), At - Tolerance);
    const double to = std::min(std::min(At + Tolerance + Length, static_cast<double>(Before)), static_cast<double>(Count));
    if (!(from >= 0.0) || !(from < to))
    {
        return NONE_RUN;
    }
    for (unsigned i = static_cast<unsigned>(from); i < static_cast<unsigned>(to); ++i)
    {
        if (!(Samples[i] >= Least))
        {
            continue;
        }
        const EchoRun_T run = RunAround(Samples, std::min(Before, Count), i, Floor);
        const double span = run.m_Last - run.m_First + 1.0;
        if (run.m_First == Floor && run.m_Last + 1 < Before && std::fabs(run.m_First - At) <= Tolerance)
        {
            *Cut = true;
            return run;
        }
        if (run.m_First > Floor && (OrLonger || run.m_Last + 1 < Before) && std::fabs(run.m_First - At) <= Tolerance &&
            (OrLonger || span <= SAME_SHAPE_RATIO * Length + SAME_SHAPE_SLACK_SAMPLES) &&
            Length <= SAME_SHAPE_RATIO * span + SAME_SHAPE_SLACK_SAMPLES)
        {
            return run;
        }
        i = run.m_Last;
    }
    return NONE_RUN;
}

double MultipleTolerance(double At)
{
    return MULTIPLE_TOLERANCE_SAMPLES + MULTIPLE_TOLERANCE_SHARE * At;
}

}

CDatabasePotentialBottoms::ReturnBelow_T CDatabasePotentialBottoms::ReturnBelow(const SearchPing_T& Ping,
                                                                                unsigned EarliestSample,
                                                                                const Candidate_T& Candidate,
                                                                                bool HiddenIsUnclear,
                                                                                unsigned SoundedTo) const
{
    const ReturnBelow_T NONE = {NO_DEPTH, NO_DEPTH, false, false, false};
    const double dps = Ping.m_DistancePerSample;
    const float* samples = Ping.m_Samples;
    const unsigned first = SampleIndex(Candidate.m_Start_cm * 0.01, dps, Ping.m_Count);
    const unsigned last = SampleIndex(Candidate.m_End_cm * 0.01, dps, Ping.m_Count);
    if (first >= Ping.m_Count)
    {
        // Beyond the ping (a shorter range at the same spacing): its echo
        // is not in it.
        return ReturnBelow_T{NO_DEPTH, NO_DEPTH, false, true, false};
    }
    if (last < first)
    {
        return NONE;
    }
    if (first <= EarliestSample)
    {
        // It starts within the transmit and ring-down this ping shows, so
        // its half lies there too: a bottom there, of which it may be the
        // second echo, would not be seen. It is unclear, as one whose half
        // alone lies there is: where the ring-down ends a little later in
        // some pings than in others, those pings do not clear it.
        if (HiddenIsUnclear)
        {
            const int32_t hidden_cm = DepthOfSample(first / 2, dps);
            ReturnBelow_T hidden = {hidden_cm, hidden_cm, false, false, false};
            hidden.m_Hidden = true;
            return hidden;
        }
        return NONE;
    }
    // The candidate's echo in this ping, measured as its return is: none
    // here, nothing to compare.
    unsigned peakAt = first;
    for (unsigned i = first; i <= last && i < Ping.m_Count; ++i)
    {
        peakAt = samples[i] > samples[peakAt] ? i : peakAt;
    }
    const EchoRun_T echo = RunAround(samples, Ping.m_Count, peakAt, EarliestSample);
    if (!(echo.m_Peak > 0.0f) || !(echo.m_Peak >= 0.5f * Candidate.m_Peak))
    {
        return ReturnBelow_T{NO_DEPTH, NO_DEPTH, false, true, false};
    }
    const double length = echo.m_Last - echo.m_First + 1.0;
    const double start = echo.m_First;
    ReturnBelow_T found = NONE;
    // Its half lies wholly within the transmit and ring-down (and its
    // third with it): a bottom there, of which it is the second echo, would
    // not be seen. So where its half lies wholly before the ring-down last
    // stood over the water's noise in the samples the search passed over
    // for it, its own echo past them (a ring-down that sounds on through an
    // echo rising as it falls): no return there can be found.
    const double half = start / 2;
    const unsigned hiddenBefore = echo.m_First > SoundedTo ? std::max(EarliestSample, SoundedTo) : EarliestSample;
    if (HiddenIsUnclear && half + MultipleTolerance(half) < hiddenBefore)
    {
        const int32_t hidden_cm = DepthOfSample(static_cast<unsigned>(half), dps);
        found = ReturnBelow_T{hidden_cm, hidden_cm, false, false, false};
        found.m_Hidden = true;
    }
    for (unsigned multiple = 2; multiple <= MAX_MULTIPLE && found.m_Depth_cm == NO_DEPTH; ++multiple)
    {
        const double at = start / multiple;
        // The return ends before the candidate's echo begins: it is not it.
        bool cut = false;
        const EchoRun_T below = ReturnOfShape(samples, Ping.m_Count, at, MultipleTolerance(at), length,
                                              UNCLEAR_LEAST_SHARE * echo.m_Peak, EarliestSample, echo.m_First, &cut);
        // A return the transmit cuts may be the bottom of which the
        // candidate is the multiple, or not: unclear, never dropped.
        if (below.m_Peak > 0.0f)
        {
            found = ReturnBelow_T{DepthOfSample(below.m_First, dps), DepthOfSample(below.m_Last, dps),
                                  !cut && below.m_Peak >= MULTIPLE_LEAST_RATIO * echo.m_Peak, false, false};
        }
        else if (!found.m_UnderLongerSource)
        {
            // None of its shape, but a longer one that starts there and is
            // as much stronger as its source would be: a soft bottom, whose
            // echo fades on over metres while its second echo is a short
            // peak over the noise.
            bool longerCut = false;
            const EchoRun_T longer =
                ReturnOfShape(samples, Ping.m_Count, at, MultipleTolerance(at), length, MULTIPLE_LEAST_RATIO * echo.m_Peak,
                              EarliestSample, echo.m_First, &longerCut, true);
            found.m_UnderLongerSource = longer.m_Peak > 0.0f && !longerCut;
        }
    }
    // A whole return beneath stronger than its multiple can be, when there is one.
    const auto noteBeneath = [&found, dps](const EchoRun_T& Beneath, bool Cut) {
        found.m_BeneathIsStronger = Beneath.m_Peak > 0.0f && !Cut;
        if (found.m_BeneathIsStronger)
        {
            found.m_Beneath_cm = DepthOfSample(Beneath.m_First, dps);
            found.m_BeneathEnd_cm = DepthOfSample(Beneath.m_Last, dps);
            found.m_BeneathPeak = Beneath.m_Peak;
        }
    };
    // A return of its shape at its double or triple that is stronger than
    // a multiple of it can be: sound went on through it to something that
    // answers as well, so it may be a layer above the bottom.
    for (unsigned multiple = 2; multiple <= MAX_MULTIPLE && !found.m_BeneathIsStronger; ++multiple)
    {
        const double at = static_cast<double>(echo.m_First) * multiple;
        bool cut = false;
        const EchoRun_T beneath = ReturnOfShape(samples, Ping.m_Count, at, MultipleTolerance(at), length,
                                                echo.m_Peak / MULTIPLE_LEAST_RATIO, echo.m_Last + 1, Ping.m_Count, &cut);
        noteBeneath(beneath, cut);
    }
    // A longer return at its double or triple (a soft bottom, whose echo
    // fades over metres) is no multiple of it, whatever its level: as
    // strong as a bottom under a layer can be at least, sound went on
    // through it to that return, so it may be a layer above the bottom.
    for (unsigned multiple = 2; multiple <= MAX_MULTIPLE && !found.m_BeneathIsStronger; ++multiple)
    {
        const double at = static_cast<double>(echo.m_First) * multiple;
        bool cut = false;
        const EchoRun_T beneath =
            ReturnOfShape(samples, Ping.m_Count, at, MultipleTolerance(at), length,
                          UNCLEAR_LEAST_SHARE / MULTIPLE_LEAST_RATIO * echo.m_Peak, echo.m_Last + 1, Ping.m_Count, &cut,
                          true);
        if (beneath.m_Last - beneath.m_First + 1.0 > SAME_SHAPE_RATIO * length + SAME_SHAPE_SLACK_SAMPLES)
        {
            noteBeneath(beneath, cut);
        }
    }
    // Anywhere beneath it, a return of its shape or longer (a soft bottom,
    // whose echo may last to the ping's end) MULTIPLE_LEAST_RATIO times as
    // strong at least: nothing past a bottom answers more than the bottom,
    // so it is a layer (a thermocline, a school of fish) above it.
    if (!found.m_BeneathIsStronger && echo.m_Last + 1 < Ping.m_Count)
    {
        const double from = echo.m_Last + 1.0;
        const double span = Ping.m_Count - from;
        bool cut = false;
        const EchoRun_T beneath = ReturnOfShape(samples, Ping.m_Count, from + span / 2, span / 2 + 1.0, length,
                                                echo.m_Peak * MULTIPLE_LEAST_RATIO, echo.m_Last + 1, Ping.m_Count, &cut, true);
        noteBeneath(beneath, cut);
    }
    // The stronger return a ping found beneath it, still there at
    // BENEATH_STAYS_SHARE of the level it was found at, only weaker.
    if (!found.m_BeneathIsStronger && Candidate.m_LastBeneath_cm != NO_DEPTH)
    {
        const double at = Candidate.m_LastBeneath_cm * 0.01 / dps;
        bool cut = false;
        const EchoRun_T beneath =
            ReturnOfShape(samples, Ping.m_Count, at, MultipleTolerance(at), length,
                          BENEATH_STAYS_SHARE * Candidate.m_LastBeneathPeak, echo.m_Last + 1, Ping.m_Count, &cut, true);
        found.m_BeneathStays = beneath.m_Peak > 0.0f && !cut;
        found.m_BeneathPeak = found.m_BeneathStays ? beneath.m_Peak : 0.0f;
    }
    found.m_BuildsUp = echo.m_Peak > BUILDING_UP_RATIO * Candidate.m_Peak;
    return found;
}

void CDatabasePotentialBottoms::DropMultiples(const SearchPing_T& Ping, unsigned EarliestSample, bool HiddenIsUnclear,
                                              unsigned SoundedTo)
{
    if (Ping.m_Samples == nullptr)
    {
        return;
    }
    int32_t moveWindowTo = NO_DEPTH;
    // The deepest return beneath the window's bottom this ping shows.
    int32_t reach = m_WindowReach_cm;
    // Returns left unclear, and the start of the candidate whose half or
    // third each lies at.
    std::vector<std::pair<int32_t, ReturnBelow_T>> unclearReturns;
    // Kept candidates (their index) with a stronger return beneath, and it.
    std::vector<std::pair<size_t, ReturnBelow_T>> overStronger;
    size_t kept = 0;
    for (size_t i = 0; i < m_Candidates.size(); ++i)
    {
        Candidate_T candidate = m_Candidates[i];
        const ReturnBelow_T below = ReturnBelow(Ping, EarliestSample, candidate, HiddenIsUnclear, SoundedTo);
        if (candidate.m_UnclearReturn && below.m_Absent)
        {
            continue;
        }
        // A candidate that the last ping that held it left unclear, as it
        // could not tell whether it or another return is the bottom: a ping
        // in which its return at a half or third is as much stronger as a
        // source (its echo weaker for a ping or two as it moves, or dipping
        // one ping in a few) tells no more. A bottom answered at this
        // sampling stays, unclear, while that return is there, and is
        // answered as soon as it goes; one never answered (the return
        // above it shown first) stays so through one such ping, not two in
        // a row: the bottom is the stronger in most pings, a multiple in
        // most of them is none. The window stays with it, and the return is
        // not marked by it. Any other candidate is dropped the first time
        // it is a multiple: an echo that is one ping after ping (the tail
        // of one, a second echo) gathers no hits so.
        const bool stillUnclear =
            below.m_Multiple && candidate.m_Unclear &&
            ((candidate.m_Answered && HeldAsBottom(candidate)) || !candidate.m_LastMultiple);
        // One never answered that the ring-down hid the half of stays so
        // through one ping that shows its half clear, not two in a row: a
        // ping sampled as the ring-down stops may show the ring-down ending
        // short while it holds the candidate's echo of the pings before
        // (the interference filter passes the last ping's samples but
        // where they stand over both neighbours).
        const bool stillHidden = candidate.m_HalfHidden && !candidate.m_Answered;
        // A ping that lacks the candidate's echo (a ping the interference
        // filter took it from, say) tells nothing of its return: what the
        // last ping that held it told stands.
        if (!below.m_Absent)
        {
            candidate.m_Unclear =
                stillUnclear || stillHidden || (below.m_Depth_cm != NO_DEPTH && !below.m_Multiple);
            candidate.m_HalfHidden = below.m_Hidden;
            candidate.m_LastMultiple = below.m_Multiple;
            const bool dipped =
                below.m_BeneathStays && below.m_BeneathPeak < UNCLEAR_LEAST_SHARE * candidate.m_LastBeneathPeak;
            candidate.m_BeneathStaysPings =
                dipped ? static_cast<uint8_t>(std::min(candidate.m_BeneathStaysPings + 1, 255)) : 0;
            if (below.m_BeneathIsStronger)
            {
                candidate.m_LastBeneath_cm = below.m_Beneath_cm;
                candidate.m_LastBeneathPeak = below.m_BeneathPeak;
            }
            else if (!dipped || candidate.m_BeneathStaysPings >= BENEATH_STAYS_PINGS)
            {
                candidate.m_LastBeneath_cm = NO_DEPTH;
                candidate.m_LastBeneathPeak = 0.0f;
            }
            // A ping in which its own echo still builds up (a bottom that
            // rose to its half, under its second echo where it lay, which
            // the means left at its level at once) tells no more of a layer
            // over a stronger return than its being weaker that ping: it
            // holds the count.
            const int counted = below.m_BuildsUp ? 0 : 1;
            candidate.m_OverStrongerPings =
                below.m_BeneathIsStronger
                    ? static_cast<uint8_t>(std::min(candidate.m_OverStrongerPings + counted, 255))
                    : 0;
            candidate.m_UnclearReturn =
                candidate.m_UnclearReturn || candidate.m_OverStrongerPings >= OVER_STRONGER_PINGS;
        }
        if (!below.m_Multiple || stillUnclear)
        {
            // Its return is left unclear for as long as its echo lasts only
            // by a candidate the list holds as a bottom (as a return over a
            // stronger one is): one just found, or found again in the one
            // ping its source's echo was weaker (the bottom's own second
            // echo, dropped in every other ping), is no reason to doubt a
            // bottom beyond that ping.
            if (candidate.m_Unclear && below.m_Depth_cm != NO_DEPTH && !below.m_Multiple &&
                HeldAsBottom(candidate))
            {
                unclearReturns.emplace_back(candidate.m_Start_cm, below);
            }
            candidate.m_Unclear =
                candidate.m_Unclear || below.m_BeneathIsStronger || below.m_BeneathStays || below.m_UnderLongerSource;
            if (below.m_BeneathIsStronger)
            {
                overStronger.emplace_back(kept, below);
                if (InWindow(candidate))
                {
                    reach = std::max(reach, below.m_Beneath_cm);
                }
            }
            // A bottom the window held, kept unclear under a return at its
            // half or third: the window, which may move to that return,
            // reaches it still.
            if (stillUnclear && InWindow(candidate))
            {
                reach = std::max(reach, candidate.m_Start_cm);
            }
            m_Candidates[kept++] = candidate;
            continue;
        }
        // The multiple the window found: the search goes to its return,
        // and reaches it still.
        if (InWindow(candidate))
        {
            moveWindowTo = below.m_Depth_cm;
            reach = std::max(reach, candidate.m_Start_cm);
        }
    }
    m_Candidates.resize(kept);
    // The return shallower than an unclear candidate is as unclear, and
    // stays so while its echo lasts.
    const int32_t slack_cm = ToCentimetres(MULTIPLE_TOLERANCE_SAMPLES * Ping.m_DistancePerSample);
    // So is a return over an established bottom stronger than it: the
    // bottom's echo may weaken for a ping or two (it moved, and the means
    // take its new samples in slowly), and the return is no more the
    // bottom then than before.
    for (const std::pair<size_t, ReturnBelow_T>& over : overStronger)
    {
        for (size_t j = 0; j < m_Candidates.size(); ++j)
        {
            const Candidate_T& bottom = m_Candidates[j];
            if (j != over.first && HeldAsBottom(bottom) &&
                static_cast<int64_t>(bottom.m_Start_cm) - slack_cm <= over.second.m_BeneathEnd_cm &&
                static_cast<int64_t>(bottom.m_End_cm) + slack_cm >= over.second.m_Beneath_cm)
            {
                m_Candidates[over.first].m_UnclearReturn = true;
            }
        }
    }
    for (Candidate_T& candidate : m_Candidates)
    {
        for (const std::pair<int32_t, ReturnBelow_T>& unclear : unclearReturns)
        {
            // Only a return shallower than the candidate it is the half or
            // third of: a few samples from the transmit, the slack reaches
            // that candidate itself, which would stay unclear for as long
            // as its echo lasts by its own return.
            const ReturnBelow_T& other = unclear.second;
            if (candidate.m_Start_cm < unclear.first &&
                static_cast<int64_t>(candidate.m_Start_cm) - slack_cm <= other.m_End_cm &&
                static_cast<int64_t>(candidate.m_End_cm) + slack_cm >= other.m_Depth_cm)
            {
                candidate.m_UnclearReturn = true;
            }
        }
        candidate.m_Unclear = candidate.m_Unclear || candidate.m_UnclearReturn;
    }
    if (reach != m_WindowReach_cm || moveWindowTo != NO_DEPTH)
    {
        m_WindowReach_cm = reach;
        SetSearchWindow(moveWindowTo);
    }
}

bool CDatabasePotentialBottoms::InWindow(const Candidate_T& Candidate) const
{
    return m_WindowStart_cm != NO_DEPTH && m_WindowEnd_cm != NO_DEPTH && Candidate.m_Start_cm >= m_WindowStart_cm &&
           Candidate.m_Start_cm <= m_WindowEnd_cm;
}

void CDatabasePotentialBottoms::Forget()
{
    m_Candidates.clear();
    m_WindowPercentage = WINDOW_PERCENT_MAX;
    m_WindowStart_cm = NO_DEPTH;
    m_WindowEnd_cm = NO_DEPTH;
    m_SelectedBottom_cm = NO_DEPTH;
    m_LastBottom_cm = NO_DEPTH;
    m_WindowReach_cm = NO_DEPTH;
    ClearDepths(m_ShallowAverage);
    ClearDepths(m_StrongAverage);
}

int CDatabasePotentialBottoms::GetSearchWindowStart() const
{
    return m_WindowStart_cm == NO_DEPTH ? 0 : m_WindowStart_cm;
}

int CDatabasePotentialBottoms::GetSearchWindowEnd() const
{
    return m_WindowEnd_cm == NO_DEPTH ? m_RangeOfLastPing_cm : m_WindowEnd_cm;
}

KoraEventCode_T CDatabasePotentialBottoms::writeDB()
{
    return m_File.Write([this](CTextRecordWriter& Writer) {
        Writer.Append("%u\n%d\n", static_cast<unsigned>(m_Candidates.size()), static_cast<int>(m_SelectedBottom_cm));
        for (const Candidate_T& candidate : m_Candidates)
        {
            // The default stream formatting of floating values (6 digits).
            Writer.Append("%g,%d,%d,%g,%u,%g,%d,\n", static_cast<double>(candidate.m_Threshold),
                          static_cast<int>(candidate.m_Start_cm), static_cast<int>(candidate.m_End_cm),
                          candidate.m_Energy, static_cast<unsigned>(candidate.m_Hits),
                          static_cast<double>(candidate.m_Peak), candidate.m_Selected ? 1 : 0);
        }
    });
}
