#include "RecordFreshness.h"

#include "FileFaults.h"

#include <time.h>

namespace
{

// A nominal ping interval is this many ms divided by the rate in tenths of
// a ping per second.
const int64_t MS_PER_TENTH_PING = 10000;

}

int64_t CRecordFreshness::MonotonicMilliseconds()
{
    struct timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t CRecordFreshness::BoundMs(int64_t WriteInterval_ms)
{
    const int64_t intervals_ms = BOUND_INTERVALS * WriteInterval_ms;
    return intervals_ms > LEAST_BOUND_MS ? intervals_ms : LEAST_BOUND_MS;
}

int64_t CRecordFreshness::PingIntervalMs(uint16_t PingRate)
{
    return MS_PER_TENTH_PING / (PingRate != 0 ? PingRate : 1);
}

CRecordFreshness::CRecordFreshness(Clock_T Clock, Interval_T SetInterval)
    : m_Clock(Clock != nullptr ? Clock : Clock_T(&MonotonicMilliseconds)),
      m_SetInterval(SetInterval),
      m_Looked(false),
      m_Present(false),
      m_Version(),
      m_Dated(false),
      m_LookedSince(false),
      m_SeenAt_ms(0),
      m_SetSinceVersion_ms(0),
      m_PastBound_ms(0),
      m_StaleReported(false),
      m_Intervals_ms(),
      m_NextInterval(0),
      m_IntervalCount(0)
{
}

void CRecordFreshness::Observe(const struct stat& Info)
{
    Note(true, FileVersion_T::Of(Info));
}

void CRecordFreshness::ObservePath(const char* Path)
{
    struct stat info;
    if (Path != nullptr && FileFaults::StatPath(Path, info) == 0)
    {
        Observe(info);
        return;
    }
    Note(false, Version_T());
}

void CRecordFreshness::Note(bool Present, const Version_T& Version)
{
    const int64_t now_ms = m_Clock();
    if (!m_Looked)
    {
        m_Looked = true;
        m_Present = Present;
        m_Version = Version;
        m_Dated = false;
        m_LookedSince = false;
        m_SeenAt_ms = now_ms;
        AskSetInterval();
        return;
    }
    if (Present == m_Present && (!Present || Version.Same(m_Version)))
    {
        m_LookedSince = true;
        AskSetInterval();
        return;
    }
    // Only between two versions seen arriving: the one there at the first
    // look was written at an unknown time.
    if (Present && m_Present && m_Dated && m_LookedSince)
    {
        TakeInterval(now_ms - m_SeenAt_ms);
    }
    else if (Present && m_Present && m_Dated)
    {
        // A new version at two looks in a row: the writer wrote at least
        // once within the reader's own gap between them, which is all it
        // shows. Taken as the gap, a reader slower than its writer would
        // learn its own pace and keep a dead writer's values for three of
        // its passes; the writer is as quick as the least bound allows.
        LearnInterval(0);
        m_PastBound_ms = 0;
    }
    else
    {
        m_PastBound_ms = 0;
    }
    m_Present = Present;
    m_Version = Version;
    m_Dated = Present;
    m_LookedSince = false;
    m_SeenAt_ms = now_ms;
    m_SetSinceVersion_ms = 0;
    AskSetInterval();
}

void CRecordFreshness::TakeInterval(int64_t Interval_ms)
{
    if (WithinBound(Interval_ms))
    {
        LearnInterval(Interval_ms);
        m_PastBound_ms = 0;
        return;
    }
    if (Interval_ms > LONGEST_PACE_MS)
    {
        m_PastBound_ms = 0;
        return;
    }
    // Past the bound: a pause, or a writer slower than its bound. A second
    // such interval in a row shows the writer keeps that pace: both are
    // learnt. One followed by the pace before was a pause.
    if (m_PastBound_ms != 0)
    {
        LearnInterval(m_PastBound_ms);
        LearnInterval(Interval_ms);
        m_PastBound_ms = 0;
        return;
    }
    m_PastBound_ms = Interval_ms;
}

void CRecordFreshness::LearnInterval(int64_t Interval_ms)
{
    m_Intervals_ms[m_NextInterval] = Interval_ms;
    m_NextInterval = (m_NextInterval + 1) % PACE_INTERVALS;
    if (m_IntervalCount < PACE_INTERVALS)
    {
        ++m_IntervalCount;
    }
}

int64_t CRecordFreshness::AskSetInterval() const
{
    if (m_SetInterval != nullptr)
    {
        const int64_t set_ms = m_SetInterval();
        m_SetSinceVersion_ms = set_ms > m_SetSinceVersion_ms ? set_ms : m_SetSinceVersion_ms;
    }
    return m_SetSinceVersion_ms;
}

int64_t CRecordFreshness::CurrentBoundMs() const
{
    int64_t pace_ms = 0;
    for (int i = 0; i < m_IntervalCount; ++i)
    {
        pace_ms = m_Intervals_ms[i] > pace_ms ? m_Intervals_ms[i] : pace_ms;
    }
    pace_ms = pace_ms < LONGEST_PACE_MS ? pace_ms : LONGEST_PACE_MS;
    const int64_t set_ms = AskSetInterval();
    return BoundMs(set_ms > pace_ms ? set_ms : pace_ms);
}

bool CRecordFreshness::WithinBound(int64_t Age_ms) const
{
    return Age_ms <= LEAST_BOUND_MS || Age_ms <= CurrentBoundMs();
}

bool CRecordFreshness::IsCurrent() const
{
    return m_Dated && m_Present && WithinBound(m_Clock() - m_SeenAt_ms);
}

CRecordFreshness::Judgement_T CRecordFreshness::Judge()
{
    Judgement_T judgement = {false, false};
    const bool within = WithinBound(m_Clock() - m_SeenAt_ms);
    if (m_Dated && m_Present && within)
    {
        m_StaleReported = false;
        judgement.m_Current = true;
        return judgement;
    }
    if (!m_Looked || m_StaleReported || within)
    {
        return judgement;
    }
    m_StaleReported = true;
    judgement.m_ReportDue = true;
    return judgement;
}
