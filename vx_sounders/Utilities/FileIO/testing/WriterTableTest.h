#ifndef WRITER_TABLE_TEST_H
#define WRITER_TABLE_TEST_H

// The two writer tables as test cases of one writer: a file that has a row
// instantiates them for it,
//   struct ServiceFileWriter { static WriterTables::WriterRow_T<Unit> Row(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(ServiceFile, WriterTableTest, ServiceFileWriter);
// and gets "FailedWritesLeaveNoFileTorn" and "PowerCutsLeaveEveryFileWhole".

#include "WriterTables.h"

#include <gtest/gtest.h>

template <typename WRITER>
class WriterTableTest : public ::testing::Test
{
protected:
    void TearDown() override { FileFaults::Disarm(); }
};

TYPED_TEST_SUITE_P(WriterTableTest);

TYPED_TEST_P(WriterTableTest, FailedWritesLeaveNoFileTorn)
{
    const auto row = TypeParam::Row();
    const WriterTables::Report_T report = WriterTables::FailedWrites(row);
    EXPECT_TRUE(report.m_Wrong.empty()) << row.m_Name << ": " << report.Text();
}

TYPED_TEST_P(WriterTableTest, PowerCutsLeaveEveryFileWhole)
{
    const auto row = TypeParam::Row();
    const WriterTables::Report_T report = WriterTables::PowerCuts(row);
    EXPECT_TRUE(report.m_Wrong.empty()) << row.m_Name << ": " << report.Text();
}

REGISTER_TYPED_TEST_SUITE_P(WriterTableTest, FailedWritesLeaveNoFileTorn, PowerCutsLeaveEveryFileWhole);

#endif
