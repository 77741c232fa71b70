#ifndef DATABASE_POTENTIAL_BOTTOMS_H
#define DATABASE_POTENTIAL_BOTTOMS_H

// Where the bottom may be: echoes found in each filtered ping are merged
// into a list of candidates kept over many pings, so a bottom that returns
// ping after ping gains hits and a single echo (fish, wake, interference)
// fades away. The ping task asks for the shallowest and the strongest
// candidate with enough hits; the search of the next ping is narrowed to a
// window around the last bottom found. The list is mirrored after every
// ping to NONPERSISTED_DATABASE_ROOT/PotentialBottoms<ext>.txt for
// inspection:
//   line 1  number of candidates
//   line 2  selected bottom, cm (-2147483648: none)
//   then per candidate "threshold,start,end,energy,hits,peak,selected,"

#include "ByteBuffer.h"
#include "DatabaseAlgorithmSettings.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "TextRecordFile.h"

#include <cstdint>
#include <vector>

class CDatabasePotentialBottoms : public CTextDumpRecord
{
public:
    static const char* const CLASS_NAME;
    static constexpr int32_t NO_DEPTH = INT32_MIN;  // 0x80000000: no depth, no window

    // Hits a new candidate starts with, and the cap of the fixed-threshold
    // search (the adaptive search caps at its minimum hits plus line 54).
    static constexpr uint32_t NEW_CANDIDATE_HITS = 2;
    static constexpr uint32_t FIXED_SEARCH_MAX_HITS = 30;
    // Sample level an echo must reach in the fixed-threshold search.
    static constexpr float FIXED_DETECTION_THRESHOLD = 20.0f;
    // Neither search looks shallower than this (transmit ring-down), m.
    static constexpr double MINIMUM_SEARCH_START_M = 0.66;
    // The first sample past the transmit: past its pulse of
    // BurstLengthInSamples and the ring-down after it, counted in samples
    // of DistancePerSample (m), so that however much a sample spans, no
    // sample of the pulse or its ring-down is searched; at least 1.
    static unsigned FirstSampleAfterTransmit(int BurstLengthInSamples, double DistancePerSample);
    // Half-width of the search window in percent of the last bottom.
    static constexpr uint8_t WINDOW_PERCENT_MIN = 10;
    static constexpr uint8_t WINDOW_PERCENT_MAX = 100;

    struct Candidate_T
    {
        int32_t m_Start_cm;   // depth of the first sample of the echo
        int32_t m_End_cm;     // depth of the last sample
        double m_Energy;      // sum of the sample values over the echo
        uint32_t m_Hits;      // confidence
        float m_Peak;         // highest sample value
        float m_Threshold;    // local threshold at the first sample; 0 in the fixed search
        bool m_Selected;      // chosen by the last SelectShallowestBottom
        uint32_t m_MaxHits;   // cap of m_Hits
        // Measured at another sampling than the last ping's (the range
        // changed): its depths are not the sampling's own. It is not
        // answered, and the next echo that meets it gives it that echo's
        // depths, not an average with them; its hits stay only when that
        // echo starts where it did, within two samples of the new sampling
        // and 1 % (SameDepth), else the echo earns its own.
        bool m_OtherSampling;
        // The last ping that held its echo could not tell it from another
        // return of its shape at its double or triple, or at its half or
        // third, of a level that is not its multiple's: either may be the
        // bottom. It is not
        // answered while that lasts, and is again as soon as the other goes.
        bool m_Unclear;
        // It was the shallower of two such returns, the deeper one a
        // candidate the list holds with more than the minimum hits (not its
        // own multiple, found in the one ping its echo was weaker), or a
        // return over a stronger one the list holds as a bottom: it stays
        // unclear until its echo has gone (a layer passing over the bottom is never
        // answered in the bottom's place, however it fades, nor while the
        // bottom's echo weakens for a ping or two).
        bool m_UnclearReturn;
        // SelectShallowestBottom chose it once at this sampling.
        bool m_Answered;
        // The last ping that held its echo found it a multiple (kept
        // unclear through that ping).
        bool m_LastMultiple;
        // Where that ping found a stronger return beneath it (NO_DEPTH:
        // none), cm, and how many pings in a row that held its echo did.
        int32_t m_LastBeneath_cm;
        uint8_t m_OverStrongerPings;
        // That return's peak then (0: none), and the pings in a row since
        // that found it there dipped (ReturnBelow_T::m_BeneathStays, under
        // three quarters of that peak): it is kept through
        // BENEATH_STAYS_PINGS of them.
        float m_LastBeneathPeak;
        uint8_t m_BeneathStaysPings;
        // An echo of the ping being searched met it where it starts
        // (SameDepth): another echo of that ping that meets it is another
        // return, not its echo moved.
        bool m_MetHere = false;
        // The last ping that held its echo showed its half within the
        // ring-down (a bottom there would ring unseen).
        bool m_HalfHidden = false;
    };

    // The last six depths a query found, averaged so the answer moves
    // smoothly; cleared when the query finds nothing.
    struct DepthAverage_T
    {
        static constexpr unsigned SLOTS = 6;
        int32_t m_Position = 0;
        uint32_t m_Count = 0;
        double m_Slots[SLOTS] = {};
    };
    // Which half of the searched samples the adaptive search's local
    // threshold was last taken from, and that threshold.
    struct LocalThreshold_T
    {
        enum Half_T { NO_HALF, FIRST_HALF, SECOND_HALF };
        Half_T m_Half = NO_HALF;
        float m_Threshold = 0.0f;
    };

    // Extension: the ping task's file-name extension (null: none).
    CDatabasePotentialBottoms(IOSSFactory* Factory, const char* Extension);
    ~CDatabasePotentialBottoms();
    CDatabasePotentialBottoms(const CDatabasePotentialBottoms&) = delete;
    CDatabasePotentialBottoms& operator=(const CDatabasePotentialBottoms&) = delete;

    // Fixed-threshold search of one ping (VX100 family, Lumeko). Ping is a
    // view of float samples (its size / 4 of them), DistancePerSample in m,
    // the transmit pulse BurstLengthInSamples long; nothing shallower than
    // 0.66 m or FirstSampleAfterTransmit is searched, nor than RingDownCm
    // when it is known. RingDownCm as in the adaptive search below: a
    // candidate whose half lies shallower is not answered. SoundedToCm,
    // when not negative: where the ring-down (or an echo it sounded on
    // through) last stood over the water's noise in the samples this ping's
    // search passed over for it; a candidate whose echo lies past it and
    // whose half lies shallower is not answered either. Merges, prunes
    // and writes the file; a failed write is logged and returned, the list
    // in memory stays and the next ping writes again.
    KoraEventCode_T AddData(const CDatabaseAlgorithmSettings& Settings, int BurstLengthInSamples,
                            const Buffer_Bytes_T& Ping, double DistancePerSample, int RingDownCm = -1,
                            int SoundedToCm = -1);
    // Adaptive-threshold search (VX370, VX470, VX570): a local threshold of
    // the ping's mean per half plus ThresholdOffset, a rise flag (sample
    // above the mean of the 100 before it plus Rise), candidates closed
    // below threshold minus Hysteresis; nothing shallower than NearZoneCm
    // or twice the burst. RingDownCm: where the ping's samples show its
    // transmit and ring-down end, from which returns at a candidate's half
    // are sought (negative: unknown, the pulse's and MINIMUM_SEARCH_START_M's
    // reach is taken); a candidate whose half lies shallower is not
    // answered, as a bottom there would not be seen.
    KoraEventCode_T AddData(const CDatabaseAlgorithmSettings& Settings, int BurstLengthInSamples,
                            const Buffer_Bytes_T& Ping, double DistancePerSample, float ThresholdOffset,
                            float Rise, float Hysteresis, int NearZoneCm, bool AutoRange, int RingDownCm = -1);

    // The shallowest candidate with more than the minimum hits, averaged
    // over the last six calls that found one at its depth (within two
    // samples and 1 %), cm; NO_DEPTH when none. Marks
    // it selected and moves the search window.
    int SelectShallowestBottom();
    // The candidate of most energy with more than the minimum hits,
    // averaged as SelectShallowestBottom's answer is, cm; NO_DEPTH.
    int GetStrongestBottom();
    // Start of the candidate the last SelectShallowestBottom chose, not
    // averaged, cm; NO_DEPTH.
    int GetSelectedBottom() const { return m_SelectedBottom_cm; }
    // The search window of the next ping, cm: start 0 and end the range of
    // the last ping while there is no window.
    int GetSearchWindowStart() const;
    int GetSearchWindowEnd() const;

    // Drops every candidate, the averages and the search window, so the
    // bottom is sought afresh (a VX570 task taking over a ping index the
    // other element pinged). The file follows with the next ping.
    void Forget();
    // Writes the list as the whole file: 0, the file's error code (-140
    // while another process holds its lock) or -142.
    KoraEventCode_T writeDB();

    // State as the last call left it.
    const std::vector<Candidate_T>& GetCandidates() const { return m_Candidates; }
    uint8_t GetMinimumHits() const { return m_MinimumHits; }
    uint8_t GetWindowPercentage() const { return m_WindowPercentage; }
    int GetRangeOfLastPing() const { return m_RangeOfLastPing_cm; }
    int GetLastBottom() const { return m_LastBottom_cm; }

private:
    // The float samples of a ping and where to search them.
    struct SearchPing_T
    {
        const float* m_Samples;  // none when the view holds no float storage
        unsigned m_Count;
        double m_DistancePerSample;  // m
        double m_Range_m;
        double m_Start_m;  // the window when it is set and within the range,
        double m_End_m;    // else 0 and the range
    };
    // Sample indexes of the adaptive search: the threshold is taken over
    // m_First..m_Last - 1, echoes are sought strictly between m_WindowFirst
    // and m_WindowLast.
    struct AdaptiveInterval_T
    {
        unsigned m_First;
        unsigned m_Last;
        unsigned m_WindowFirst;
        unsigned m_WindowLast;
        double m_NearZone_cm;  // shallower, an echo needs level and rise
    };
    struct AdaptiveLevels_T
    {
        float m_ThresholdOffset;
        float m_Rise;
        float m_Hysteresis;
    };
    // Keeps the ping's range (in cm, as the range of the last ping) and
    // fills Search. False, with a range of 0, when the distance per sample
    // is not a positive number: nothing can be searched.
    bool StartPing(const Buffer_Bytes_T& Ping, double DistancePerSample, SearchPing_T& Search);
    // Earliest: the first sample past the transmit and any ring-down known.
    void SearchFixed(const AlgorithmSettings_T& Settings, const SearchPing_T& Ping, unsigned Earliest);
    AdaptiveInterval_T AdaptiveInterval(const AlgorithmSettings_T& Settings, const SearchPing_T& Ping,
                                        int BurstLengthInSamples, int NearZoneCm) const;
    void SearchAdaptive(const AlgorithmSettings_T& Settings, const SearchPing_T& Ping,
                        const AdaptiveInterval_T& Interval, const AdaptiveLevels_T& Levels);
    // An echo longer than MinimumLength_cm is merged; shorter ones are
    // dropped. RiseStart_cm (NO_DEPTH: none): where its rise begins, when
    // before its first sample at the threshold; it is merged starting there.
    void CloseEcho(const Candidate_T& Echo, uint32_t MinimumLength_cm, int32_t RiseStart_cm = NO_DEPTH);
    // Folds a closed echo into the list (the listed candidate whose centre
    // is nearest, among those it overlaps) or appends it. An echo that
    // starts where the candidate does (SameDepth) is averaged with it; one
    // that starts elsewhere gives it its own depths, energy and peak (the
    // candidate keeps its hits and marks). An echo that starts deeper,
    // within the candidate's echo, is no move of that echo where it peaks
    // under half the candidate's peak (the candidate becomes that echo,
    // with a new echo's hits and marks), nor where an echo of the same ping
    // met the candidate where it starts (it is appended, and the prune
    // folds it into the candidate).
    void Merge(const Candidate_T& Echo);
    // Echo starts deeper than Listed, within Listed's echo.
    static bool StartsWithin(const Candidate_T& Listed, const Candidate_T& Echo);
    void Prune();
    // Echo, measured at the last ping's sampling, starts where Carried (of
    // another sampling, or a listed candidate) did: within two samples and
    // 1 % of its depth.
    bool SameDepth(const Candidate_T& Carried, const Candidate_T& Echo) const;
    // Candidate has more than the minimum hits, earned at this sampling: the
    // list holds it as a bottom (answered unless unclear).
    bool HeldAsBottom(const Candidate_T& Candidate) const;
    // That tolerance at Depth_cm, cm: two samples of the last ping's
    // sampling and 1 % of the depth. An answer averaged over several pings
    // stays within it of the depth the last of them measured.
    double SameDepthTolerance(int32_t Depth_cm) const;
    // Window around Bottom_cm, whose echo is EchoLength_cm long; NO_DEPTH:
    // around the last bottom, if any. It reaches a few samples past the
    // echo on either side, however narrow its percentage, and reaches
    // m_WindowReach_cm as well, by as much past it.
    void SetSearchWindow(int Bottom_cm, int32_t EchoLength_cm = 0);
    // Candidate starts within the search window (there is one).
    bool InWindow(const Candidate_T& Candidate) const;
    // Prune and write; a failed write is logged.
    KoraEventCode_T FinishPing();
    // A ping at another sampling than the last: the candidates it leaves
    // behind are marked so, and the averages of depths measured at the old
    // sampling are cleared, so no bottom answered at the new one holds them.
    void NoteSampling(double DistancePerSample);
    // Drops every candidate that is a multiple of a return in Ping (a
    // second or third echo: the return, at its half or third, is of its
    // shape and MULTIPLE_LEAST_RATIO times as strong at least); the search
    // window moves to that return, so the bottom at it is searched instead,
    // and reaches the candidate still (m_WindowReach_cm); but a bottom
    // answered before that the last ping left unclear stays, unclear, while
    // that return is there (one ping in which its echo is weaker tells no
    // more than the pings before), and one never answered through one such
    // ping (its echo dipping one ping in a few under a layer shown first).
    // A candidate with such a return of a level between (a layer at a half
    // or third of the bottom's depth as strong as the bottom) is marked
    // unclear, and so is every candidate at that return; an unclear one
    // whose echo this ping lacks is dropped (the other return went with
    // it, and the bottom is answered in its place). A candidate with a
    // return at its double or triple stronger than its multiple can be is
    // not answered while it is there, wherever the window lies: the bottom
    // may be that return; where that return is a bottom the list holds
    // with more than the minimum hits, the candidate stays unclear until
    // its own echo has gone (a layer over an established bottom is not
    // answered in its place for the pings that bottom's echo, moving or
    // fading, is weaker), as it does once it has been over a stronger
    // return OVER_STRONGER_PINGS pings in a row (the return beneath may be
    // one the search passes over, after the candidate's own echo; a ping
    // in which the candidate's echo builds up is not counted, nor ends the
    // row: a bottom risen to its half is under its second echo then); it
    // stays unclear through a ping in which that return is there but
    // weaker, and through two in a row where it dipped (a bottom's echo
    // dipping, and coming back over the next ping) (ReturnBelow_T::
    // m_BeneathStays); the window, when it holds
    // the candidate, reaches that return as well.
    // EarliestSample: the first sample past the
    // transmit, where a return may be looked for (a near zone the search
    // passes over may hold a bottom whose second echo lies beyond it).
    // HiddenIsUnclear: EarliestSample is where the ping shows its ring-down
    // end, and a candidate whose half lies wholly before it (or that starts
    // before it itself) is unclear. A candidate with a longer return at its
    // half or third, as much stronger as its source would be, is unclear
    // while that return is there (ReturnBelow_T::m_UnderLongerSource).
    // SoundedTo: where the ring-down last stood over the water's noise in
    // the samples the search passed over for it (EarliestSample or later);
    // while HiddenIsUnclear, a candidate whose echo lies past it and whose
    // half lies wholly before it is unclear as well.
    void DropMultiples(const SearchPing_T& Ping, unsigned EarliestSample, bool HiddenIsUnclear,
                       unsigned SoundedTo = 0);
    // The first sample of Ping a return may be looked for in: past the
    // transmit's pulse and ring-down and MINIMUM_SEARCH_START_M.
    static unsigned EarliestReturn(const SearchPing_T& Ping, int BurstLengthInSamples);
    // DropMultiples from where the ping shows its ring-down end (RingDownCm,
    // known when not negative; a sample of Ping, 1 at least), a candidate
    // whose half lies shallower unclear; else from EarliestReturn. The
    // ring-down's samples are the ping's: a short one leaves those within
    // MINIMUM_SEARCH_START_M readable.
    // SoundedToCm (when not negative): as DropMultiples' SoundedTo.
    void DropMultiplesPast(const SearchPing_T& Ping, int BurstLengthInSamples, int RingDownCm,
                           int SoundedToCm = -1);
    // A return of Candidate's shape at its half or third in Ping: its depth
    // (cm; NO_DEPTH when there is none) and whether it is strong enough for
    // Candidate to be its multiple; whether Candidate's own echo is missing
    // from Ping; and whether a return at its double or triple is too strong
    // to be its multiple. Returns are sought from EarliestSample on.
    struct ReturnBelow_T
    {
        int32_t m_Depth_cm;
        int32_t m_End_cm;  // of its last sample
        bool m_Multiple;
        bool m_Absent;
        // A return of its shape at its double or triple is stronger than
        // its multiple can be, or a longer one there (no multiple of it) as
        // strong as a bottom under a layer can be, or one of its shape or
        // longer anywhere beneath MULTIPLE_LEAST_RATIO times as strong (a
        // layer above the bottom, a soft bottom's echo lasting longer than
        // the layer's).
        bool m_BeneathIsStronger;
        // That return's first and last sample, cm (while m_BeneathIsStronger).
        int32_t m_Beneath_cm = NO_DEPTH;
        int32_t m_BeneathEnd_cm = NO_DEPTH;
        // Its peak (while m_BeneathIsStronger or m_BeneathStays).
        float m_BeneathPeak = 0.0f;
        // Not so, but the stronger return a ping found beneath it
        // (Candidate_T::m_LastBeneath_cm) is there, weaker (a bottom whose
        // echo dips for a ping, and comes back over the next): those pings
        // tell no more than the others.
        bool m_BeneathStays = false;
        // At its half or third starts a return longer than its shape, as
        // much stronger as a return whose multiple it is (a soft bottom's
        // long echo over its short second echo): it may be that multiple,
        // and is not answered while that return is there. The return is
        // not made unclear by it: it is the bottom, or a layer the search
        // would answer before the candidate anyway, being shallower.
        bool m_UnderLongerSource = false;
        // Its echo in Ping peaks above the level the list holds for it by
        // BUILDING_UP_RATIO: a return that came a ping or two ago, whose
        // level the means take in over pings.
        bool m_BuildsUp = false;
        // Its half lies within the ring-down this ping shows (m_Depth_cm
        // is that half).
        bool m_Hidden = false;
    };
    ReturnBelow_T ReturnBelow(const SearchPing_T& Ping, unsigned EarliestSample, const Candidate_T& Candidate,
                              bool HiddenIsUnclear, unsigned SoundedTo) const;

    std::vector<Candidate_T> m_Candidates;
    uint8_t m_MinimumHits;
    float m_DetectionThreshold;
    uint8_t m_WindowPercentage;  // WINDOW_PERCENT_MIN..WINDOW_PERCENT_MAX
    int32_t m_WindowStart_cm;
    int32_t m_SelectedBottom_cm;
    int32_t m_WindowEnd_cm;
    int32_t m_RangeOfLastPing_cm;
    int32_t m_LastBottom_cm;
    // A return seen beneath the window's bottom, cm (NO_DEPTH: none): the
    // bottom the window moved off for a shallower return at its half or
    // third, or a stronger return beneath the window's bottom. The window
    // reaches it too, so that it is searched for as soon as the return
    // above goes, until a bottom as deep is answered or the window opens.
    int32_t m_WindowReach_cm;
    int32_t m_LastEchoLength_cm;  // of the last bottom's echo
    double m_LastDistancePerSample;  // m; 0 before the first ping
    // The object's own, as its list is: one task's pings, whatever else
    // the process holds.
    DepthAverage_T m_ShallowAverage;
    DepthAverage_T m_StrongAverage;
    LocalThreshold_T m_LocalThreshold;
};

#endif
