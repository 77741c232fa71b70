// Block statistics of the VX100 and fishfinder ping tasks: the block table,
// the selection of quietest, loudest and peak, and the file it writes.

#include "DatabaseVX100PingStatistics.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// The digit before the extension is the channel number given to the constructor, here 3.
const char* const VX100_PING_STATISTICS_FILE = "nonpersisted/PingStatistics3.txt";

class VX100PingStatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// Samples of Count with every block b at level 10 + b, its maximum 100 + b.
std::vector<float> Ramp(unsigned Count)
{
    // Blocks are 128 samples long and the sample at offset 5 holds the maximum. For example, index
    // 901 is 7 x 128 + 5, so it gets 107, while its neighbours get 17. A Count that is not a
    // multiple of 128 leaves a partial block at the end.
    std::vector<float> samples(Count);
    for (unsigned i = 0; i < Count; ++i)
    {
        const unsigned block = i / 128;
        samples[i] = (i % 128 == 5) ? 100.0f + block : 10.0f + block;
    }
    return samples;
}

// The expected text is the channel, a 0, eight "mean,max" lines for the blocks and three "first
// sample,mean,max" lines for the selections.
TEST_F(VX100PingStatisticsTest, MissingFileIsCreatedWithZeroes)
{
    CDatabaseVX100PingStatistics record(&m_Factory, 3);

    EXPECT_EQ(0, record.GetErrorCode());
    EXPECT_EQ(m_Tree.Path(VX100_PING_STATISTICS_FILE), record.GetDBFilePath());
    EXPECT_EQ(104u, record.MessageSize_Bytes());
    EXPECT_EQ("3\n0\n0,0\n0,0\n0,0\n0,0\n0,0\n0,0\n0,0\n0,0\n0,0,0,\n0,0,0,\n0,0,0,\n", m_Tree.ReadFile(VX100_PING_STATISTICS_FILE));
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(VX100PingStatisticsTest, BlocksAndSelectionsAreWrittenAfterEveryPing)
{
    CDatabaseVX100PingStatistics record(&m_Factory, 3);
    std::vector<float> samples = Ramp(1024);
    // Index 200 lies in block 1 (128 to 255). If the comparison did not start at block 2, this
    // sample would become the peak.
    samples[200] = 500.0f;  // a loud block 1 is ignored from block 2 on

    record.ProcessBlocks(1024, 2, samples.data(), 0.5f);

    for (unsigned b = 0; b < 8; ++b)
    {
        SCOPED_TRACE(b);
        const float base = 10.0f + b;
        // The 126 plain samples, the maximum at offset 5 and one more sample, which is 500 in
        // block 1. The offset of 0.5 is not part of the block means; it appears in the selections,
        // as in 107 + 0.5 = 107.5.
        const float expectedMean = (base * 126 + 100.0f + b + (b == 1 ? 500.0f : base)) / 128;
        EXPECT_FLOAT_EQ(expectedMean, record.GetBlock(b).Mean);
    }
    // Positions are sample numbers: 256 is the start of block 2 and 896 the start of block 7.
    EXPECT_EQ(256u, record.GetQuietestBlock().FirstSample);
    EXPECT_EQ(896u, record.GetLoudestBlock().FirstSample);
    EXPECT_EQ(896u, record.GetPeak().FirstSample);
    EXPECT_FLOAT_EQ(107.5f, record.GetPeak().Max);
    const std::string text = m_Tree.ReadFile(VX100_PING_STATISTICS_FILE);
    // The middle line is the quietest block: (12 x 127 + 102) / 128 = 12.7031, plus the offset
    // 0.5, gives 13.2031. The lines around it both describe block 7.
    EXPECT_NE(std::string::npos, text.find("\n896,18.2031,107.5,\n256,13.2031,102.5,\n896,18.2031,107.5,\n"))
        << text;
}

// Covers the samples left over after the last full block, and inputs that select nothing. For a
// tail sample the peak position is the sample's own index, not the start of a block.
TEST_F(VX100PingStatisticsTest, EdgeCases)
{
    struct Row
    {
        const char* Name;
        unsigned Count;
        unsigned FirstBlock;
        float Offset;
        unsigned TailIndex;  // a sample set to 1000 (0 for none)
        uint32_t PeakIndex;
        float PeakMax;
        uint32_t Quietest;
    };
    // With 1000 samples the tail starts at 896. In "ramp tail" the 107 at index 901 beats the 106
    // of block 6. In "negative offset" the largest value is 107 - 2000 = -1893, so the peak stays
    // at 0.
    const Row rows[] = {
        // blocks 0..6 full; a tail sample above every block moves the peak only
        {"tail peak", 1000, 0, 0.0f, 950, 950, 1000.0f, 0},
        {"ramp tail", 1000, 0, 0.0f, 0, 901, 107.0f, 0},
        // fewer samples than the first compared block: only the tail counts
        {"below first block", 200, 2, 0.0f, 150, 150, 1000.0f, 0},
        // every value negative: nothing becomes the peak
        {"negative offset", 1024, 0, -2000.0f, 0, 0, 0.0f, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.Name);
        // A new record for each row, so no selection is carried over from the row before.
        CDatabaseVX100PingStatistics record(&m_Factory, 3);
        std::vector<float> samples = Ramp(row.Count);
        if (row.TailIndex != 0)
        {
            samples[row.TailIndex] = 1000.0f;
        }
        record.ProcessBlocks(row.Count, row.FirstBlock, samples.data(), row.Offset);
        EXPECT_EQ(row.PeakIndex, record.GetPeak().FirstSample);
        EXPECT_FLOAT_EQ(row.PeakMax, record.GetPeak().Max);
        EXPECT_EQ(row.Quietest, record.GetQuietestBlock().FirstSample);
    }
}

// All means and maxima are 7, so a later block must be strictly better to replace an earlier one.
// The first compared block is 2, hence 256 for all three selections.
TEST_F(VX100PingStatisticsTest, EqualMeansSelectTheFirstComparedBlock)
{
    CDatabaseVX100PingStatistics record(&m_Factory, 3);
    std::vector<float> samples(1024, 7.0f);
    record.ProcessBlocks(1024, 2, samples.data(), 0.0f);
    EXPECT_EQ(256u, record.GetQuietestBlock().FirstSample);
    EXPECT_EQ(256u, record.GetLoudestBlock().FirstSample);
    EXPECT_EQ(256u, record.GetPeak().FirstSample);
}

// Fills the block table directly and calls ProcessData, which selects from the table as it is. The
// samples are all zero, so a table computed from them would fail the checks.
TEST_F(VX100PingStatisticsTest, FpgaBlockTableIsSelectedWithoutSamples)
{
    CDatabaseVX100PingStatistics record(&m_Factory, 3);
    CDatabaseVX100PingStatistics::Block_T* blocks = record.GetBlocks();
    for (unsigned b = 0; b < 8; ++b)
    {
        // Mean, then maximum. Both fall with the block number: block 0 is the loudest with 4000
        // and has the peak 4095, block 7 is the quietest with 3300.
        blocks[b] = {static_cast<float>(4000 - 100 * b), static_cast<float>(4095 - b)};
    }
    // Count beyond the table: selection stops at the eighth block.
    std::vector<float> samples(2048, 0.0f);
    // 2048 samples would make 16 blocks, twice what the table holds.
    record.ProcessData(2048, 0, samples.data(), 0.0f);
    EXPECT_EQ(896u, record.GetQuietestBlock().FirstSample);
    EXPECT_EQ(0u, record.GetLoudestBlock().FirstSample);
    EXPECT_FLOAT_EQ(4095.0f, record.GetPeak().Max);
}

// The constructor leaves a present file alone, even one whose text is not in the record's format,
// and reports no error. Channel 4 then creates a file of its own.
TEST_F(VX100PingStatisticsTest, ExistingFileIsKeptAndEachChannelHasItsOwn)
{
    m_Tree.WriteFile(VX100_PING_STATISTICS_FILE, "anything\n");
    {
        CDatabaseVX100PingStatistics record(&m_Factory, 3);
        EXPECT_EQ(0, record.GetErrorCode());
        EXPECT_EQ("anything\n", m_Tree.ReadFile(VX100_PING_STATISTICS_FILE));
    }
    CDatabaseVX100PingStatistics other(&m_Factory, 4);
    EXPECT_EQ(0, other.GetErrorCode());
    EXPECT_EQ("4\n0\n", m_Tree.ReadFile("nonpersisted/PingStatistics4.txt").substr(0, 4));
}

}

namespace
{

// After the file is deleted, readDB writes it again from the values in memory: 256 samples of 2
// give two blocks with mean and maximum 2. The text is compared before CheckForFile runs, so the
// rewrite is the work of readDB.
TEST_F(VX100PingStatisticsTest, RemovedFileIsRewrittenByCheckForFileAndRead)
{
    CDatabaseVX100PingStatistics record(&m_Factory, 3);
    std::vector<float> samples(256, 2.0f);
    record.ProcessBlocks(256, 0, samples.data(), 0.0f);
    ASSERT_EQ(0, ::unlink(m_Tree.Path(VX100_PING_STATISTICS_FILE).c_str()));

    EXPECT_EQ(0, record.readDB());
    EXPECT_EQ("3\n0\n2,2\n2,2\n", m_Tree.ReadFile(VX100_PING_STATISTICS_FILE).substr(0, 12));
    EXPECT_EQ(0, record.CheckForFile());
    EXPECT_TRUE(m_Factory.Events().empty());
}

}
