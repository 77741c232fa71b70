// The merge of the two local bottoms into the master bottom record, as a
// table, through the record the task writes; the task's view of a ping
// task's writes on a clock the test drives.

#include "DatabaseLocalBottomRecord.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "MasterBottomTask.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace
{

const int32_t NONE = CDatabaseLocalBottomRecord::NO_DEPTH;

TEST(MasterBottomMergeTest, ShallowerPresentBottomPlusTheOffset)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.SetSerialNumberOverride("1000");
    vxtest::RecordingFactory factory;
    CDatabaseMasterBottomRecordMessage record(&factory);

    const struct
    {
        const char* m_Name;
        int32_t m_Secondary;
        uint8_t m_SecondaryState;
        int32_t m_Primary;
        uint8_t m_PrimaryState;
        int32_t m_Offset;
        int32_t m_Depth;
        uint8_t m_Sign;
    } rows[] = {
        {"both, primary shallower", 1500, 2, 1200, 2, -30, 1170, 1},
        {"both, secondary shallower", 1200, 2, 1500, 2, -30, 1170, 1},
        {"both at one depth", 800, 2, 800, 2, 0, 800, 0},
        {"secondary only", 900, 2, 400, 0, 25, 925, 2},
        {"secondary, primary state 1", 900, 2, 400, 1, 25, NONE, 2},
        {"secondary, primary token", 900, 2, 400, 255, 0, NONE, 0},
        {"primary only", 0, 0, 700, 2, 25, 725, 2},
        {"secondary state 1", 900, 1, 700, 2, 25, NONE, 2},
        {"neither", 900, 0, 700, 0, -5, NONE, 1},
        {"present without a depth", NONE, 2, 700, 0, 25, NONE, 2},
        {"sum saturates", INT32_MAX, 2, 0, 0, 300, INT32_MAX, 2},
        {"sum never reaches no depth", INT32_MIN + 10, 2, 0, 0, -300, INT32_MIN + 1, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        const int32_t merged = MasterBottomTask::MergeLocalBottoms(row.m_Secondary, row.m_SecondaryState,
                                                                   row.m_Primary, row.m_PrimaryState);
        record.SetMergedBottom(merged, row.m_Offset);
        EXPECT_EQ(row.m_Depth, record.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH));
        EXPECT_EQ(row.m_Sign, record.Get(CDatabaseMasterBottomRecordMessage::DEPTH_OFFSET_SIGN));
    }
}

// The primary ping task of a VX570 at 0.1 pings a second, its rate raised
// to 80 a second just after a ping: its pings come down to the new rate
// over several seconds apart, and its bottom stays in the master bottom
// throughout; once it stops at the new pace its bottom goes 5 s after its
// last write. (The secondary writes nothing: no bottom of its own.)
TEST(MasterBottomFreshnessTest, ALocalBottomStaysLiveWhileItsPingTaskComesDownToARaisedRate)
{
    const int32_t DEPTH_CM = 1621;
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.SetAllModelVariables();
    env.SetProduct("PRODUCT_ID_VX570");
    env.SetSerialNumberOverride("1000");
    env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", "_1");
    env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", "_0");
    const std::string pipe = tree.Path("masterbottom.fifo");
    ASSERT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
    env.Set("IPC_MASTER_BOTTOM_TASK", pipe);
    vxtest::RecordingFactory factory;
    const auto setRate = [&factory](uint16_t Rate) {
        CDatabaseSystemSettingsMessage settings(&factory);
        settings.Set(SystemSettingsLayout::PING_RATE, Rate);
        ASSERT_EQ(0, settings.writeDB());
    };
    ASSERT_NO_FATAL_FAILURE(setRate(1));

    int64_t now_ms = 0;
    CDatabaseLocalBottomRecord primary(&factory, "_1");
    MasterBottomTask task(&factory, [&now_ms]() { return now_ms; });
    CDatabaseMasterBottomRecordMessage master(&factory);
    time_t date = 1700000000;
    const struct
    {
        const char* m_Name;
        bool m_Write;  // the ping task writes its bottom; else the task only merges
        int64_t m_Now_ms;
        int32_t m_Depth_cm;
        uint16_t m_RateFromNow;  // 0: as it was
    } passes[] = {
        {"the file made before the first look: of unknown age", false, 0, NONE, 0},
        {"a ping", true, 1000, DEPTH_CM, 0},
        {"10 s on", true, 11000, DEPTH_CM, 0},
        {"10 s on again", true, 21000, DEPTH_CM, 0},
        {"raised to 80 a second", false, 21500, DEPTH_CM, 800},
        {"6 s after the last ping", false, 27000, DEPTH_CM, 0},
        {"6.25 s on", true, 27250, DEPTH_CM, 0},
        {"9.6 s: the next still awaited", false, 36849, DEPTH_CM, 0},
        {"and come", true, 36850, DEPTH_CM, 0},
        {"6.5 s on", true, 43350, DEPTH_CM, 0},
        {"4.35 s on", true, 47700, DEPTH_CM, 0},
        {"2.9 s on", true, 50600, DEPTH_CM, 0},
        {"1.9 s on", true, 52500, DEPTH_CM, 0},
        {"1.3 s on", true, 53800, DEPTH_CM, 0},
        {"a second on", true, 54800, DEPTH_CM, 0},
        {"a second on again", true, 55800, DEPTH_CM, 0},
        {"and again", true, 56800, DEPTH_CM, 0},
        {"stopped: 5 s on", false, 61800, DEPTH_CM, 0},
        {"gone after that", false, 61801, NONE, 0},
    };
    for (const auto& pass : passes)
    {
        SCOPED_TRACE(pass.m_Name);
        if (pass.m_RateFromNow != 0)
        {
            ASSERT_NO_FATAL_FAILURE(setRate(pass.m_RateFromNow));
        }
        now_ms = pass.m_Now_ms;
        if (pass.m_Write)
        {
            primary.SetBottomDepth(DEPTH_CM);
            primary.SetBottomState(CDatabaseLocalBottomRecord::STATE_BOTTOM_PRESENT);
            ASSERT_EQ(0, primary.writeDB());
            // Each write dated a second on: a new version whatever the
            // file system's clock tick.
            const struct timespec times[2] = {{date, 0}, {date, 0}};
            ++date;
            ASSERT_EQ(0, ::utimensat(AT_FDCWD, primary.GetDBFilePath(), times, AT_SYMLINK_NOFOLLOW));
        }
        ASSERT_EQ(0, task.SetMasterBottomRecord());
        ASSERT_EQ(0, master.readDB());
        EXPECT_EQ(pass.m_Depth_cm, master.Get(CDatabaseMasterBottomRecordMessage::BOTTOM_DEPTH));
    }
}

}
