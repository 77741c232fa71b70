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
const int64_t BOUND_MS = 5000;

// Dates a write can carry: only their differences from the last one seen count.
const time_t SOME_DAY = 1700000000;
const time_t HOUR_BEFORE = SOME_DAY - 3600;
const time_t TEN_YEARS_AHEAD = SOME_DAY + 10 * 365 * 24 * 3600;
const time_t EPOCH = 1;  // 1970

class RecordFreshnessTest : public ::testing::Test
{
protected:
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
        time_t m_Date;
        int64_t m_Now_ms;
        bool m_Current;
        bool m_ReportDue;
    };

    std::string WatchedPath() const { return m_Tree.Path(WATCHED_FILE); }

    // The same text each time: only the file's version and date change.
    void Write(time_t Date) { m_Tree.ReplaceFile(WATCHED_FILE, "1621\n2\n", Date); }

    void Walk(const Pass_T* Passes, size_t Count)
    {
        for (size_t i = 0; i < Count; ++i)
        {
            const Pass_T& pass = Passes[i];
            SCOPED_TRACE(pass.m_Name);
            if (pass.m_Action == WRITE)
            {
                ASSERT_NO_FATAL_FAILURE(Write(pass.m_Date));
            }
            else if (pass.m_Action == REMOVE)
            {
                ASSERT_EQ(0, std::remove(WatchedPath().c_str()));
            }
            m_Now_ms = pass.m_Now_ms;
            m_Freshness.ObservePath(WatchedPath().c_str());
            EXPECT_EQ(pass.m_Current, m_Freshness.IsCurrent(BOUND_MS));
            EXPECT_EQ(pass.m_ReportDue, m_Freshness.StaleReportDue(BOUND_MS));
        }
    }

    vxtest::TempTree m_Tree;
    int64_t m_Now_ms = 0;
    CRecordFreshness m_Freshness{[this]() { return m_Now_ms; }};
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
    EXPECT_FALSE(m_Freshness.IsCurrent(BOUND_MS));
    m_Now_ms = 1000;
    ASSERT_NO_FATAL_FAILURE(Write(SOME_DAY + 1));
    ASSERT_NO_FATAL_FAILURE(observeOpen());
    EXPECT_TRUE(m_Freshness.IsCurrent(BOUND_MS));
    m_Now_ms = 6000;
    m_Freshness.ObservePath(WatchedPath().c_str());
    EXPECT_TRUE(m_Freshness.IsCurrent(BOUND_MS));
    m_Now_ms = 6001;
    EXPECT_FALSE(m_Freshness.IsCurrent(BOUND_MS));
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
        EXPECT_EQ(row.m_Bound_ms, CRecordFreshness::PingBoundMs(row.m_PingRate)) << row.m_PingRate;
    }
    EXPECT_EQ(5000, CRecordFreshness::BoundMs(1000));
    EXPECT_EQ(30000, CRecordFreshness::BoundMs(10000));
}

}
