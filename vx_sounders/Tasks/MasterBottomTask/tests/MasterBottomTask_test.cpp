// The merge of the two local bottoms into the master bottom record, as a
// table, through the record the task writes.

#include "DatabaseLocalBottomRecord.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "MasterBottomTask.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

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

}
