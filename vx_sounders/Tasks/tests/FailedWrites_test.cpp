// Every writer of the unit's files, run with one file operation failing:
// the Nth open, write (also a short write followed by ENOSPC), fsync,
// rename, reservation, directory fsync or link of the file layer fails
// with ENOSPC, EIO or EFBIG, for every N from 1 until the writer gets
// through without reaching it. After each run no file is torn, none is
// empty where there was none, nothing incomplete is listed, the earlier
// contents are intact (or their loss is reported), and the next run
// without a fault succeeds. A writer that never makes an operation it
// declares fails as not exercised.

#include "WriterRows.h"

#include <gtest/gtest.h>

namespace
{

class FailedWritesTest : public ::testing::TestWithParam<sounderwriters::Row_T>
{
protected:
    void TearDown() override { FileFaults::Disarm(); }
};

TEST_P(FailedWritesTest, NoFileIsTornOrEmptiedAndTheNextRunSucceeds)
{
    const WriterTables::Report_T report = WriterTables::FailedWrites(GetParam());
    EXPECT_TRUE(report.m_Wrong.empty()) << GetParam().m_Name << ": " << report.Text();
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, FailedWritesTest, ::testing::ValuesIn(sounderwriters::Rows()),
                         sounderwriters::RowName);

}
