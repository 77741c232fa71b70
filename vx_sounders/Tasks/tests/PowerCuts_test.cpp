// Every writer of the unit's files, run in a child whose power is cut at
// its 1st, 2nd, ... step through the file layer until it gets through:
// what was not made durable is lost (unsynced bytes of a file, a name
// change whose directory was not synced). After each cut every record is
// whole (old or new), no torn file is listed, backups can be used, and the
// next start finds nothing it would take for whole that is not; what a
// durable writer wrote survives a cut right after it returned. A writer
// that takes no step through the file layer fails as not exercised.

#include "WriterRows.h"

#include <gtest/gtest.h>

namespace
{

class PowerCutsTest : public ::testing::TestWithParam<sounderwriters::Row_T>
{
protected:
    void TearDown() override { FileFaults::Disarm(); }
};

TEST_P(PowerCutsTest, EveryRecordIsOldOrNewWholeAtTheNextStart)
{
    const WriterTables::Report_T report = WriterTables::PowerCuts(GetParam());
    EXPECT_TRUE(report.m_Wrong.empty()) << GetParam().m_Name << ": " << report.Text();
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, PowerCutsTest, ::testing::ValuesIn(sounderwriters::Rows()),
                         sounderwriters::RowName);

}
