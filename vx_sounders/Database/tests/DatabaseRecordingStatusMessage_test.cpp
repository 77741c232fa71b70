/*
 * Checks an 85-byte status record that holds how full the recording store is, together with a
 * short status text. The shared record cases reach it through a traits struct, while the fixture
 * tests build records in a temporary tree and compare figures, text and raw image bytes. Store
 * statistics come either from a fake statfs, whose globals have to be set before the refresh that
 * reads them, or from a real directory. The file tests then follow the record through writing,
 * deletion, rereading, a refused foreign file and a directory that does not exist.
 */
#include "DatabaseRecordingStatusMessage.h"
#include "RecordPatternCases.h"
#include "StatusRecordTestHelpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using dbtest::Bytes_T;
using statustest::Concat;
using statustest::HeaderBytes;
using statustest::Repeat;

namespace
{

constexpr const char* RECORDING_STATUS_FILE = "nonpersisted/RecordingStatus.bin";

struct RecordingStatusTraits
{
    typedef CDatabaseRecordingStatusMessage Record;
    static constexpr const char* CLASS_NAME = "CDatabaseRecordingStatusMessage";
    static constexpr const char* FILE = RECORDING_STATUS_FILE;
    static constexpr uint32_t SIZE = 85;

    static Bytes_T DefaultImage(uint32_t Serial)
    {
        // 16 header bytes and 69 zeros make up the 85 of SIZE, so a default record has zero store
        // figures and an empty text.
        return Concat({HeaderBytes(0x0027010E, 85, Serial), Repeat(69, 0)});
    }
    static KoraEventCode_T WriteMarker(Record& R)
    {
        // 250 of 1000 blocks available means 75 percent used, so the marker differs from the
        // all-zero default body in the figures as well as in the text.
        R.SetStoreFigures(true, FileSystemBlocks_T{1000, 250});
        R.SetStatusText("saved rec0001.bin 512 kB 12 s\nmode 1");
        return R.writeDB();
    }
};

// statfs results given without a file system behind them.
struct statfs g_StatfsResult;
// An errno value that FakeStatfs fails with; 0 lets it succeed.
int g_StatfsError = 0;
std::string g_StatfsPath;

int FakeStatfs(const char* Path, struct statfs* Result)
{
    // Noted before the error branch, so a test can check the path of a failing call too.
    g_StatfsPath = Path;
    if (g_StatfsError != 0)
    {
        errno = g_StatfsError;
        return -1;
    }
    *Result = g_StatfsResult;
    return 0;
}

void SetFakeStatfs(uint64_t Total, uint64_t Available)
{
    // The other statfs members become zero, so nothing is carried over from an earlier row. The
    // error is cleared at the end, which means a test that wants a failure must set g_StatfsError
    // after this call.
    std::memset(&g_StatfsResult, 0, sizeof(g_StatfsResult));
    g_StatfsResult.f_blocks = static_cast<fsblkcnt_t>(Total);
    g_StatfsResult.f_bavail = static_cast<fsblkcnt_t>(Available);
    g_StatfsResult.f_bfree = static_cast<fsblkcnt_t>(Available);
    g_StatfsError = 0;
}

}

INSTANTIATE_TYPED_TEST_SUITE_P(RecordingStatus, RecordPatternTest, ::testing::Types<RecordingStatusTraits>);

TEST(FileSystemUsage, UsedPercentRule)
{
    struct Row
    {
        uint64_t m_Total;
        uint64_t m_Available;
        uint8_t m_Percent;
    };
    // Any use at all shows as at least 1 percent: 1 used block of 1000 is 0.1 percent and gives 1.
    // Above that a fraction is not rounded up, as 11 used of 1000 gives 1 and not 2. No blocks, or
    // more available than there are in total, gives 0. The UINT64_MAX rows would overflow a plain
    // 64-bit multiplication of the used blocks by 100.
    const Row rows[] = {
        {1000, 999, 1},   {1000, 0, 100},  {1000, 1000, 0}, {1000, 500, 50}, {1000, 994, 1},
        {1000, 989, 1},   {1000, 980, 2},  {0, 0, 0},       {0, 5, 0},       {10, 20, 0},
        {UINT64_MAX, 0, 100},  {UINT64_MAX, UINT64_MAX / 2, 50},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.m_Percent, UsedPercentOfBlocks(FileSystemBlocks_T{row.m_Total, row.m_Available}))
            << row.m_Total << " " << row.m_Available;
    }
}

// Sizes of a real file system differ between machines, so relations are checked here instead of
// exact numbers.
TEST(FileSystemUsage, RealStatfsOfATemporaryDirectory)
{
    vxtest::TempTree tree;
    FileSystemBlocks_T blocks = {0, 0};
    ASSERT_TRUE(QueryFileSystemBlocks(tree.Root().c_str(), blocks));
    EXPECT_GT(blocks.m_TotalBlocks, 0u);
    EXPECT_LE(blocks.m_AvailableBlocks, blocks.m_TotalBlocks);
    EXPECT_LE(UsedPercentOfBlocks(blocks), 100);
    EXPECT_FALSE(QueryFileSystemBlocks(tree.Path("missing/dir").c_str(), blocks));
}

class RecordingStatusTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::UseRecordEnvironment(m_Env, m_Tree, false);
        m_Env.Set("RECORDED_DATA_STORE", m_Tree.MakeDir("recordings"));
    }

    Bytes_T Image(const CDatabaseRecordingStatusMessage& R) const
    {
        return Bytes_T(R.GetMessageImage(), R.GetMessageImage() + 85);
    }

    // Members are destroyed in reverse order, so the environment guard goes before the tree its
    // variables point into.
    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

TEST_F(RecordingStatusTest, StoreFiguresFromTheStoresStatistics)
{
    struct Row
    {
        const char* m_Name;
        int m_Error;  // statfs fails with this errno when non-zero
        uint64_t m_Total;
        uint64_t m_Available;
        uint8_t m_Percent;
        uint32_t m_Blocks;
    };
    const Row rows[] = {
        {"one block of 1000 in use", 0, 1000, 999, 1, 1000},
        {"full", 0, 1000, 0, 100, 1000},
        {"empty", 0, 1000, 1000, 0, 1000},
        {"file system reporting no blocks", 0, 0, 0, 0, 0},
        {"statistics cannot be read", ENOENT, 1000, 10, 0, 0},
        {"block count beyond 32 bits", 0, UINT64_C(0x100000000) * 2, 0, 100, UINT32_MAX},
    };
    // One record serves all rows, so every refresh has to replace the figures of the row before
    // it.
    CDatabaseRecordingStatusMessage record(&m_Factory);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // With a 32-bit fsblkcnt_t the cast in SetFakeStatfs would cut 0x200000000 down to 0, and
        // the row would test an empty file system instead of a block count limited to UINT32_MAX.
        if (sizeof(fsblkcnt_t) < 8 && row.m_Total > UINT32_MAX)
        {
            continue;
        }
        SetFakeStatfs(row.m_Total, row.m_Available);
        g_StatfsError = row.m_Error;
        EXPECT_EQ(row.m_Error == 0, record.RefreshStoreFigures(FakeStatfs));
        EXPECT_EQ(m_Tree.Path("recordings"), g_StatfsPath);
        EXPECT_EQ(row.m_Percent, record.Get(CDatabaseRecordingStatusMessage::STORE_USED_PERCENT));
        EXPECT_EQ(row.m_Blocks, record.Get(CDatabaseRecordingStatusMessage::STORE_SIZE_BLOCKS));
    }
}

TEST_F(RecordingStatusTest, StoreFiguresOfARealDirectoryAndOfAnUnsetStore)
{
    CDatabaseRecordingStatusMessage record(&m_Factory);
    ASSERT_TRUE(record.RefreshStoreFigures());
    EXPECT_GT(record.Get(CDatabaseRecordingStatusMessage::STORE_SIZE_BLOCKS), 0u);
    EXPECT_LE(record.Get(CDatabaseRecordingStatusMessage::STORE_USED_PERCENT), 100);

    // The record holds a non-zero block count at this point, so the zeros below show that a failed
    // refresh clears old figures.
    m_Env.Unset("RECORDED_DATA_STORE");
    EXPECT_FALSE(record.RefreshStoreFigures());
    EXPECT_EQ(0, record.Get(CDatabaseRecordingStatusMessage::STORE_USED_PERCENT));
    EXPECT_EQ(0u, record.Get(CDatabaseRecordingStatusMessage::STORE_SIZE_BLOCKS));
}

TEST_F(RecordingStatusTest, StatusTextIsCopiedWithItsNulAndABound)
{
    CDatabaseRecordingStatusMessage record(&m_Factory);
    record.SetStatusText("abcdef");
    record.SetStatusText("XY");
    // The text starts at byte 21. Writing "XY" replaces three bytes, the two letters and the NUL,
    // so "def" and the NUL of the longer text stay behind it.
    const Bytes_T expected = {'X', 'Y', 0, 'd', 'e', 'f', 0};
    EXPECT_EQ(expected, Bytes_T(record.GetMessageImage() + 21, record.GetMessageImage() + 28));
    EXPECT_EQ("XY", record.GetStatusText());

    const std::string longText(100, 'L');
    record.SetStatusText(longText.c_str());
    // The text field has 64 bytes, 21 to 84: 100 characters are cut to 63 and byte 84 keeps the
    // NUL.
    EXPECT_EQ(std::string(63, 'L'), record.GetStatusText());
    EXPECT_EQ(0, record.GetMessageImage()[84]);

    record.SetStatusText(nullptr);
    EXPECT_EQ("", record.GetStatusText());
}

TEST_F(RecordingStatusTest, ReadAfterTheFileIsDeletedResetsTheFiguresAndCreatesNothing)
{
    CDatabaseRecordingStatusMessage record(&m_Factory);
    ASSERT_EQ(0, RecordingStatusTraits::WriteMarker(record));
    ASSERT_EQ(0, ::unlink(record.GetDBFilePath()));
    // Drops what construction and writing may have logged, so the later check speaks for the read
    // alone.
    m_Factory.ClearEvents();

    EXPECT_EQ(ENOENT, record.readDB());
    EXPECT_FALSE(m_Tree.Exists(RECORDING_STATUS_FILE));
    EXPECT_EQ(0, record.Get(CDatabaseRecordingStatusMessage::STORE_USED_PERCENT));
    EXPECT_EQ(0u, record.Get(CDatabaseRecordingStatusMessage::STORE_SIZE_BLOCKS));
    EXPECT_EQ("", record.GetStatusText());
    // Only the first text byte is cleared.
    EXPECT_EQ('a', record.GetMessageImage()[22]);
    EXPECT_TRUE(m_Factory.Events().empty());

    // The missing file leaves the record usable: the next write creates it again.
    EXPECT_EQ(0, record.writeDB());
    EXPECT_TRUE(m_Tree.Exists(RECORDING_STATUS_FILE));
}

TEST_F(RecordingStatusTest, ForeignFileAtConstructionIsRemovedAndNoErrorIsKept)
{
    m_Tree.WriteFile(RECORDING_STATUS_FILE, dbtest::AsString(dbtest::ForeignSerialFile(
                                    RecordingStatusTraits::DefaultImage(dbtest::OWN_SERIAL))));
    // The foreign file must be in place before this line, because the constructor is what examines
    // and removes it.
    CDatabaseRecordingStatusMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_FALSE(m_Tree.Exists(RECORDING_STATUS_FILE));
    // Never a zero image: the refused file leaves the record on its defaults.
    EXPECT_EQ(RecordingStatusTraits::DefaultImage(dbtest::OWN_SERIAL), Image(record));
    ASSERT_EQ(1u, m_Factory.Events().size());
    EXPECT_EQ("CDatabaseRecordingStatusMessage::ConfirmRuved4Version", m_Factory.Events()[0].Function);
}

TEST_F(RecordingStatusTest, ConstructionThatCannotCreateTheFileKeepsNoError)
{
    // The root points to a directory that was not made, so the first write has nowhere to go; the
    // record still ends up with its defaults in memory.
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("missing-dir"));
    CDatabaseRecordingStatusMessage record(&m_Factory);
    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(RecordingStatusTraits::DefaultImage(dbtest::OWN_SERIAL), Image(record));
}
