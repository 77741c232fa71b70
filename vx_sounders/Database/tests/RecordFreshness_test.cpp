// Whether a file that another task rewrites is still being rewritten,
// looked at pass by pass on a clock the test drives, with real files whose
// dates the test sets: any date a write carries (an hour behind the
// reader's clock, ten years ahead, 1970) is only a new version, and ages
// count on the reader's own clock from when it saw each version arrive.

#include "RecordFreshness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace
{

const char* const WATCHED_FILE = "nonpersisted/Watched.txt";

// Dates a write can carry: only their differences from the last one seen count.
const time_t SOME_DAY = 1700000000;
const time_t HOUR_BEFORE = SOME_DAY - 3600;
const time_t TEN_YEARS_AHEAD = SOME_DAY + 10 * 365 * 24 * 3600;
const time_t EPOCH = 1;  // 1970

class RecordFreshnessTest : public ::testing::Test
{
public:
    enum Action_T
    {
        LOOK,    // the reader looks; nothing was written
        WRITE,   // the writer rewrites the file, dated Date, then the reader looks
        REMOVE,  // the file is removed, then the reader looks
    };

    struct Pass_T
    {
        const char* m_Name;
        Action_T m_Action;
        time_t m_Date;  // of a write; 0: a second after the last
        int64_t m_Now_ms;
        bool m_Current;
        bool m_ReportDue;
        // The interval the writer is set to from this pass on; NO_CHANGE:
        // as it was (0 at first: none but the pace seen).
        int64_t m_SetInterval_ms = NO_CHANGE;
    };
    static const int64_t NO_CHANGE = -1;

protected:
    std::string WatchedPath() const { return m_Tree.Path(WATCHED_FILE); }

    // The same text each time: only the file's version and date change.
    void Write(time_t Date) { m_Tree.ReplaceFile(WATCHED_FILE, "1621\n2\n", Date); }

    // The reader of most tables looks more often than its writer writes:
    // between two writes it has looked at least once and found the file
    // unchanged (just before the second, unless the table has such a look).
    // A reader that passes slower than its writer writes (ReaderLooksBetween
    // false) finds a new version at each look.
    void Walk(const Pass_T* Passes, size_t Count, bool ReaderLooksBetween = true)
    {
        for (size_t i = 0; i < Count; ++i)
        {
            const Pass_T& pass = Passes[i];
            SCOPED_TRACE(pass.m_Name);
            if (pass.m_SetInterval_ms != NO_CHANGE)
            {
                m_SetInterval_ms = pass.m_SetInterval_ms;
            }
            if (pass.m_Action == WRITE && ReaderLooksBetween && m_LastAction == WRITE)
            {
                m_Now_ms = pass.m_Now_ms - 1;
                m_Freshness.ObservePath(WatchedPath().c_str());
            }
            m_LastAction = pass.m_Action;
            if (pass.m_Action == WRITE)
            {
                m_Date = pass.m_Date != 0 ? pass.m_Date : m_Date + 1;
                ASSERT_NO_FATAL_FAILURE(Write(m_Date));
            }
            else if (pass.m_Action == REMOVE)
            {
                ASSERT_EQ(0, std::remove(WatchedPath().c_str()));
            }
            m_Now_ms = pass.m_Now_ms;
            m_Freshness.ObservePath(WatchedPath().c_str());
            EXPECT_EQ(pass.m_Current, m_Freshness.IsCurrent());
            const CRecordFreshness::Judgement_T judgement = m_Freshness.Judge();
            EXPECT_EQ(pass.m_Current, judgement.m_Current);
            EXPECT_EQ(pass.m_ReportDue, judgement.m_ReportDue);
        }
    }

    vxtest::TempTree m_Tree;
    Action_T m_LastAction = LOOK;
    int64_t m_Now_ms = 0;
    int64_t m_SetInterval_ms = 0;
    time_t m_Date = SOME_DAY;
    CRecordFreshness m_Freshness{[this]() { return m_Now_ms; }, [this]() { return m_SetInterval_ms; }};
};

TEST_F(RecordFreshnessTest, AVersionIsCurrentFromWhenItWasSeenArrivingWhateverItsDate)
{
    ASSERT_NO_FATAL_FAILURE(Write(SOME_DAY));
    const Pass_T passes[] = {
        {"there before the first look: its age is unknown", LOOK, 0, 0, false, false},
        {"unchanged within the bound", LOOK, 0, 4000, false, false},
        {"unchanged past the bound: reported", LOOK, 0, 5001, false, true},
        {"and reported once", LOOK, 0, 9000, false, false},
        {"rewritten, dated an hour before the reader's clock", WRITE, HOUR_BEFORE, 10000, true, false},
        {"at the bound", LOOK, 0, 15000, true, false},
        {"past the bound", LOOK, 0, 15001, false, true},
        {"rewritten, dated ten years ahead", WRITE, TEN_YEARS_AHEAD, 16000, true, false},
        {"rewritten, dated 1970", WRITE, EPOCH, 17000, true, false},
        {"the latest write counts", LOOK, 0, 22000, true, false},
        {"removed: nothing is current", REMOVE, 0, 22500, false, false},
        {"written again", WRITE, SOME_DAY, 23000, true, false},
        {"a minute without a write", LOOK, 0, 83000, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

TEST_F(RecordFreshnessTest, AFileMadeAfterTheFirstLookIsNew)
{
    const Pass_T passes[] = {
        {"nothing there at the first look", LOOK, 0, 0, false, false},
        {"still nothing, long after", LOOK, 0, 60000, false, true},
        {"made by its writer", WRITE, EPOCH, 61000, true, false},
        {"left alone past the bound", LOOK, 0, 66001, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// What a reader that holds the file open gives: the same versions.
TEST_F(RecordFreshnessTest, TheDescriptorAReadUsedShowsTheSameVersions)
{
    ASSERT_NO_FATAL_FAILURE(Write(SOME_DAY));
    const auto observeOpen = [this]() {
        const int fd = ::open(WatchedPath().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_LE(0, fd);
        struct stat info;
        ASSERT_EQ(0, ::fstat(fd, &info));
        ::close(fd);
        m_Freshness.Observe(info);
    };
    ASSERT_NO_FATAL_FAILURE(observeOpen());
    EXPECT_FALSE(m_Freshness.IsCurrent());
    m_Now_ms = 1000;
    ASSERT_NO_FATAL_FAILURE(Write(SOME_DAY + 1));
    ASSERT_NO_FATAL_FAILURE(observeOpen());
    EXPECT_TRUE(m_Freshness.IsCurrent());
    m_Now_ms = 6000;
    m_Freshness.ObservePath(WatchedPath().c_str());
    EXPECT_TRUE(m_Freshness.IsCurrent());
    m_Now_ms = 6001;
    EXPECT_FALSE(m_Freshness.IsCurrent());
}

// The bound follows the pace the writer keeps as well as the one it is set
// to. Each table is one writer as its reader sees it (ping rates in pings a
// second; at 80 a second the reader sees a new version at each look).

// Raised from 0.1 to 80 pings a second just after a ping: the pacing comes
// down to the new rate over several pings, 6.25, 9.6 and 6.5 s apart at
// first, and every one of them finds the bottom current; once the pings
// come each second the bound is 5 s again.
TEST_F(RecordFreshnessTest, ARaisedRateKeepsTheBoundOfThePaceUntilTheWriterComesDownToIt)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; a ping every 10 s", LOOK, 0, 0, false, false, 10000},
        {"the first ping", WRITE, 0, 1000, true, false},
        {"10 s on", WRITE, 0, 11000, true, false},
        {"10 s on again", WRITE, 0, 21000, true, false},
        {"raised to 80 a second", LOOK, 0, 21500, true, false, 12},
        {"the next ping not yet come, 6 s after the last", LOOK, 0, 27000, true, false},
        {"it comes 6.25 s after the last", WRITE, 0, 27250, true, false},
        {"9.6 s: the next is still awaited", LOOK, 0, 36849, true, false},
        {"and comes", WRITE, 0, 36850, true, false},
        {"6.5 s on", WRITE, 0, 43350, true, false},
        {"4.35 s on", WRITE, 0, 47700, true, false},
        {"2.9 s on", WRITE, 0, 50600, true, false},
        {"1.9 s on", WRITE, 0, 52500, true, false},
        {"1.3 s on", WRITE, 0, 53800, true, false},
        {"a second on", WRITE, 0, 54800, true, false},
        {"a second on again", WRITE, 0, 55800, true, false},
        {"and again: the bound is 5 s", WRITE, 0, 56800, true, false},
        {"the writer killed: current 5 s on", LOOK, 0, 61800, true, false},
        {"gone after that, reported", LOOK, 0, 61801, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// Lowered from 80 a second to 0.1: the pacing reaches the new interval over
// several pings (a third of each new error), every one current; once the
// writer stops, its values go after three of the intervals it is set to.
TEST_F(RecordFreshnessTest, ALoweredRateIsFollowedAtOnce)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second", LOOK, 0, 0, false, false, 12},
        {"seen each second", WRITE, 0, 1000, true, false},
        {"a second on", WRITE, 0, 2000, true, false},
        {"a second on again", WRITE, 0, 3000, true, false},
        {"lowered to a ping every 10 s", LOOK, 0, 3500, true, false, 10000},
        {"just before the first slower ping", LOOK, 0, 6329, true, false},
        {"3.33 s on", WRITE, 0, 6330, true, false},
        {"just before the next", LOOK, 0, 11879, true, false},
        {"5.55 s on", WRITE, 0, 11880, true, false},
        {"7.03 s on", WRITE, 0, 18910, true, false},
        {"8.02 s on", WRITE, 0, 26930, true, false},
        {"just before the next", LOOK, 0, 35609, true, false},
        {"8.68 s on", WRITE, 0, 35610, true, false},
        {"the writer killed: current 30 s on", LOOK, 0, 65610, true, false},
        {"gone after that, reported", LOOK, 0, 65611, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// A writer that stops for longer than its bound (killed and started again,
// a ping task told to stop pinging) has its values gone until it writes
// again; the gap is no pace of its own, so once it stops again its values
// go as soon as before.
TEST_F(RecordFreshnessTest, AGapLongerThanTheBoundIsNoPace)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second", LOOK, 0, 0, false, false, 12},
        {"seen each second", WRITE, 0, 1000, true, false},
        {"a second on", WRITE, 0, 2000, true, false},
        {"a second on again", WRITE, 0, 3000, true, false},
        {"stopped: gone 5 s on, reported", LOOK, 0, 8001, false, true},
        {"still stopped a minute on", LOOK, 0, 63000, false, false},
        {"writing again", WRITE, 0, 64000, true, false},
        {"a second on", WRITE, 0, 65000, true, false},
        {"stopped again: current 5 s on", LOOK, 0, 70000, true, false},
        {"gone after that, reported again", LOOK, 0, 70001, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// Two writes close together: the bound stays that of the longest of the
// last intervals, so the next interval of the writer's pace is still in it.
TEST_F(RecordFreshnessTest, OneShortIntervalDoesNotShortenTheBound)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second set", LOOK, 0, 0, false, false, 12},
        {"the first write", WRITE, 0, 1000, true, false},
        {"4 s on", WRITE, 0, 5000, true, false},
        {"4 s on again: the bound is 12 s", WRITE, 0, 9000, true, false},
        {"written again 100 ms on", WRITE, 0, 9100, true, false},
        {"6 s after the last write", LOOK, 0, 15100, true, false},
        {"the next write 8 s after the last", WRITE, 0, 17100, true, false},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// Gaps that keep growing, each within the bound then in force: the pace
// learnt stops at LONGEST_PACE_MS, so a writer that then dies is gone 30 s
// after its last write, however long its last gaps were.
TEST_F(RecordFreshnessTest, TheBoundOfAWriterWhoseGapsGrowStopsAtThirtySeconds)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second set", LOOK, 0, 0, false, false, 12},
        {"the first write", WRITE, 0, 1000, true, false},
        {"a second on", WRITE, 0, 2000, true, false},
        {"3 s on", WRITE, 0, 5000, true, false},
        {"9 s on", WRITE, 0, 14000, true, false},
        {"27 s on", WRITE, 0, 41000, true, false},
        {"30 s on", WRITE, 0, 71000, true, false},
        {"current 30 s on", LOOK, 0, 101000, true, false},
        {"gone after that, reported", LOOK, 0, 101001, false, true},
        {"81 s on", WRITE, 0, 152000, true, false},
        {"current 30 s on", LOOK, 0, 182000, true, false},
        {"gone after that, reported", LOOK, 0, 182001, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// A ping task at a deep range seen pinging 1.77 s apart at a fast rate.
const RecordFreshnessTest::Pass_T DEEP_RANGE_PACE[] = {
    {"nothing there at the first look; 80 a second", RecordFreshnessTest::LOOK, 0, 0, false, false, 12},
    {"the first ping seen", RecordFreshnessTest::WRITE, 0, 1000, true, false},
    {"1.77 s on", RecordFreshnessTest::WRITE, 0, 2770, true, false},
    {"1.77 s on again", RecordFreshnessTest::WRITE, 0, 4540, true, false},
    {"1.77 s on again: the bound is 5.31 s", RecordFreshnessTest::WRITE, 0, 6310, true, false},
};

// A whole unit's run, as eth_tx saw it: a ping task at a deep range,
// pinging 1.77 s apart at a fast rate, set to 0.1 a second for one ping and
// raised to 80 a second 0.3 s before that slow ping's bottom came, 5.9 s
// after the last; the pacing then took it 6.9 and 8.0 s apart. The slow
// rate was in force while the bottom in hand was current, and each slower
// ping shows the writer lives: no bottom of the run is given up, and once
// the writer dies its bottom goes after three of its own intervals.
TEST_F(RecordFreshnessTest, ALiveWriterSlowerThanTheBoundItLearntIsFollowed)
{
    ASSERT_NO_FATAL_FAILURE(Walk(DEEP_RANGE_PACE, sizeof(DEEP_RANGE_PACE) / sizeof(DEEP_RANGE_PACE[0])));
    const Pass_T passes[] = {
        {"set to 0.1 a second just after", LOOK, 0, 6600, true, false, 10000},
        {"5 s after the last ping", LOOK, 0, 11310, true, false},
        {"raised to 80 a second, 5.59 s after it", LOOK, 0, 11900, true, false, 12},
        {"the slow ping comes 5.9 s after the last", WRITE, 0, 12210, true, false},
        {"5.5 s on, the next not yet come", LOOK, 0, 17710, true, false},
        {"it comes 6.9 s after the last", WRITE, 0, 19110, true, false},
        {"7.5 s on, the next not yet come", LOOK, 0, 26610, true, false},
        {"it comes 8.0 s after the last", WRITE, 0, 27110, true, false},
        {"the writer killed: current three intervals on", LOOK, 0, 51110, true, false},
        {"gone after that, reported", LOOK, 0, 51111, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// The same pace, where the reader never saw the slow rate (it came and went
// between two looks): the first slow ping is late for the bound, and the
// bottom in hand goes until it comes. A second interval past the bound shows
// the writer keeps that pace, not a pause: from then on it is followed, and
// nothing is given up again. A pause, one interval past the bound with the
// pace before it resumed, is learnt not.
TEST_F(RecordFreshnessTest, TwoIntervalsInARowPastTheBoundAreLearntAsThePace)
{
    ASSERT_NO_FATAL_FAILURE(Walk(DEEP_RANGE_PACE, sizeof(DEEP_RANGE_PACE) / sizeof(DEEP_RANGE_PACE[0])));
    const Pass_T passes[] = {
        {"at the bound", LOOK, 0, 11620, true, false},
        {"past it: reported", LOOK, 0, 11621, false, true},
        {"the slow ping comes 5.9 s after the last", WRITE, 0, 12210, true, false},
        {"past the bound again", LOOK, 0, 17521, false, true},
        {"it comes 6.9 s after the last", WRITE, 0, 19110, true, false},
        {"7.9 s on, the next not yet come", LOOK, 0, 27010, true, false},
        {"it comes 8.0 s after the last", WRITE, 0, 27110, true, false},
        {"9.9 s on, the next not yet come", LOOK, 0, 37010, true, false},
        {"it comes 10 s after the last", WRITE, 0, 37110, true, false},
        {"the writer killed: current 30 s on", LOOK, 0, 67110, true, false},
        {"gone after that, reported", LOOK, 0, 67111, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

TEST_F(RecordFreshnessTest, APauseOfOneIntervalPastTheBoundIsNoPace)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second", LOOK, 0, 0, false, false, 12},
        {"seen each second", WRITE, 0, 1000, true, false},
        {"a second on", WRITE, 0, 2000, true, false},
        {"stopped: gone 5 s on, reported", LOOK, 0, 7001, false, true},
        {"going on 7 s after its last write", WRITE, 0, 9000, true, false},
        {"a second on", WRITE, 0, 10000, true, false},
        {"a second on again", WRITE, 0, 11000, true, false},
        {"stopped again: current 5 s on", LOOK, 0, 16000, true, false},
        {"gone after that, reported again", LOOK, 0, 16001, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// A reader that starts while the writer writes at its set pace, a ping every
// 10 s: before it has seen an interval the set one is the pace.
TEST_F(RecordFreshnessTest, AReaderJustStartedTakesTheSetInterval)
{
    ASSERT_NO_FATAL_FAILURE(Write(SOME_DAY));
    const Pass_T passes[] = {
        {"there before the first look: of unknown age", LOOK, 0, 0, false, false, 10000},
        {"the next ping", WRITE, 0, 4000, true, false},
        {"just before the one after", LOOK, 0, 13999, true, false},
        {"10 s on", WRITE, 0, 14000, true, false},
        {"the writer killed: current 30 s on", LOOK, 0, 44000, true, false},
        {"gone after that, reported", LOOK, 0, 44001, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]));
}

// A reader whose passes are slower than its writer's writes (eth_tx on a
// loaded machine, 4.51 s between passes, and a ping task at 80 a second)
// finds a new version at every pass: that shows the writer at least as
// quick as the reader, never the reader's pace as the writer's. Once the
// writer dies its values go at the first pass more than 5 s after the
// reader last saw a new version, not three of the reader's passes on.
TEST_F(RecordFreshnessTest, AReaderSlowerThanItsWriterLearnsNotItsOwnPace)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second", LOOK, 0, 0, false, false, 12},
        {"a new version at the next pass", WRITE, 0, 4510, true, false},
        {"and at the next", WRITE, 0, 9020, true, false},
        {"and at the next", WRITE, 0, 13530, true, false},
        {"and at the next", WRITE, 0, 18040, true, false},
        {"the writer killed: current one pass on", LOOK, 0, 22550, true, false},
        {"gone at the next, reported", LOOK, 0, 27060, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]), false);
}

// The writer's own pace, learnt while the reader looked between its writes
// (a ping every 3 s at a deep range), gives way once the writer is seen
// writing within each of the reader's slower passes: after three of them
// the bound is 5 s again.
TEST_F(RecordFreshnessTest, AWriterSeenWritingWithinEachSlowPassLeavesItsSlowerPaceBehind)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second", LOOK, 0, 0, false, false, 12},
        {"the first ping seen", WRITE, 0, 1000, true, false},
        {"a pass between pings", LOOK, 0, 2500, true, false},
        {"3 s on", WRITE, 0, 4000, true, false},
        {"a pass between pings", LOOK, 0, 5500, true, false},
        {"3 s on again", WRITE, 0, 7000, true, false},
        {"a pass between pings", LOOK, 0, 8500, true, false},
        {"3 s on again: the bound is 9 s", WRITE, 0, 10000, true, false},
        {"8 s on, the next not yet come", LOOK, 0, 18000, true, false},
        {"pinging quicker, seen at a pass 4.51 s after the last", WRITE, 0, 22510, true, false},
        {"a new version at the next pass", WRITE, 0, 27020, true, false},
        {"and at the next", WRITE, 0, 31530, true, false},
        {"and at the next", WRITE, 0, 36040, true, false},
        {"the writer killed: current one pass on", LOOK, 0, 40550, true, false},
        {"gone at the next, reported", LOOK, 0, 45060, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]), false);
}

// A writer slower than its slow reader (a ping every 8 s, looked at every
// 4 s): the reader looks between its writes, so its pace is learnt and
// followed, and once it dies its values go after three of its intervals.
TEST_F(RecordFreshnessTest, AWriterSlowerThanASlowReaderIsFollowedAtItsOwnPace)
{
    const Pass_T passes[] = {
        {"nothing there at the first look; 80 a second", LOOK, 0, 0, false, false, 12},
        {"the first ping seen", WRITE, 0, 1000, true, false},
        {"a pass 4 s on", LOOK, 0, 5000, true, false},
        {"past the bound at the next pass: reported", LOOK, 0, 9000, false, true},
        {"it comes 8 s after the last", WRITE, 0, 9001, true, false},
        {"a pass 4 s on", LOOK, 0, 13001, true, false},
        {"past the bound again", LOOK, 0, 17000, false, true},
        {"it comes 8 s after the last: its pace", WRITE, 0, 17001, true, false},
        {"a pass 4 s on", LOOK, 0, 21001, true, false},
        {"the next ping", WRITE, 0, 25001, true, false},
        {"the writer killed: current 24 s on", LOOK, 0, 49001, true, false},
        {"gone past three of its intervals, reported", LOOK, 0, 49005, false, true},
    };
    Walk(passes, sizeof(passes) / sizeof(passes[0]), false);
}

TEST(RecordFreshnessBoundTest, FiveSecondsOrThreeWriteIntervalsWhereLonger)
{
    const struct
    {
        uint16_t m_PingRate;  // 0.1 pings per second
        int64_t m_Bound_ms;
    } rows[] = {
        {800, 5000}, {300, 5000}, {6, 5000}, {5, 6000}, {2, 15000}, {1, 30000}, {0, 30000},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.m_Bound_ms, CRecordFreshness::BoundMs(CRecordFreshness::PingIntervalMs(row.m_PingRate)))
            << row.m_PingRate;
    }
    EXPECT_EQ(5000, CRecordFreshness::BoundMs(1000));
    EXPECT_EQ(30000, CRecordFreshness::BoundMs(10000));
}

}
