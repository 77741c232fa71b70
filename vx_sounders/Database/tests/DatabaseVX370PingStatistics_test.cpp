// Sector statistics of the VX370, VX470 and VX570 ping tasks: how samples
// are divided into sectors, the quiet and loud sectors, the read-back
// queries, inputs outside the limits, and the file written at construction.

#include "DatabaseVX370PingStatistics.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// The 5 is the number passed to each constructor in these tests; it is also the first line of the
// file.
const char* const VX370_PING_STATISTICS_FILE = "nonpersisted/PingStatistics5.txt";

// Float samples behind a byte view, as the ping processing hands them over.
class SampleBuffer
{
public:
    // m_Bytes has to be declared before m_View, because the view is built from its address and
    // members are initialized in declaration order. The samples are copied in afterwards, and
    // m_Bytes is never resized, so the address stays valid.
    explicit SampleBuffer(const std::vector<float>& Samples)
        : m_Bytes(Samples.size() * sizeof(float)), m_View(m_Bytes.data(), m_Bytes.size())
    {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!Samples.empty())
        {
            std::memcpy(m_Bytes.data(), Samples.data(), m_Bytes.size());
        }
    }
    // The reference is valid as long as the SampleBuffer lives, so the tests keep the buffer in a
    // named variable.
    const Buffer_Bytes_T& View() const { return m_View; }

private:
    std::vector<uint8_t> m_Bytes;
    Buffer_Bytes_T m_View;
};

class VX370PingStatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

std::vector<float> Ones(unsigned Count)
{
    return std::vector<float>(Count, 1.0f);
}

// The samples taken are (samples - start) / step, and each sector gets taken / wanted of them,
// rounded down. With step 3 from 10 that is 90 / 3 = 30 and 30 / 4 = 7, and the last of the 28
// used samples is at 10 + 27 x 3 = 91.
TEST_F(VX370PingStatisticsTest, SamplesAreDividedIntoSectors)
{
    const struct
    {
        unsigned Samples;
        unsigned Start;
        unsigned Step;
        unsigned Wanted;
        unsigned Sectors;
        float PerSector;
        // An index into the whole buffer, so it includes the start and the step.
        uint32_t LastIndexOfLast;
    } rows[] = {
        {1000, 0, 1, 30, 30, 33.0f, 989},  // samples 990..999 are not taken
        {100, 0, 1, 200, 1, 100.0f, 99},   // more sectors than samples: one
        {1000, 0, 1, 7, 7, 142.0f, 993},
        {100, 10, 3, 4, 4, 7.0f, 91},      // every third sample from 10
        {14, 0, 1, 5, 7, 2.0f, 13},        // a remainder of 4 adds two sectors of 2
    };
    for (const auto& row : rows)
    {
        // Joins both numbers into one label: 14 samples and 5 wanted sectors give 14005.
        SCOPED_TRACE(row.Samples * 1000 + row.Wanted);
        DatabaseVX370PingStatistics statistics(&m_Factory, 5);
        const SampleBuffer buffer(Ones(row.Samples));
        statistics.ProcessData(buffer.View(), row.Start, row.Step, 1.0, row.Wanted);
        ASSERT_EQ(row.Sectors, statistics.GetSectorCount());
        ASSERT_EQ(row.Sectors, statistics.GetSectors().size());
        // The full size of the buffer is reported, including samples that no sector took.
        EXPECT_EQ(row.Samples, statistics.GetBufferSamples());
        for (const SectorStatistics_T& sector : statistics.GetSectors())
        {
            EXPECT_EQ(row.PerSector, sector.sampleCount);
        }
        EXPECT_EQ(row.LastIndexOfLast, statistics.GetSectors().back().lastIndex);
    }
}

// Checks each value by hand on four small sectors. The noise floor is the mean plus the factor
// (here 2) times the standard deviation: 4, 40, -1 and 5 for the four sectors.
TEST_F(VX370PingStatisticsTest, SectorValuesQuietAndLoudSectors)
{
    DatabaseVX370PingStatistics statistics(&m_Factory, 5);
    // Four sectors of four: quiet, loud, all negative, medium.
    const SampleBuffer buffer({1, 3, 1, 3, 10, 30, 10, 30, -4, -2, -4, -2, 5, 5, 5, 5});
    statistics.ProcessData(buffer.View(), 0, 1, 2.0, 4);

    const std::vector<SectorStatistics_T>& s = statistics.GetSectors();
    ASSERT_EQ(4u, s.size());
    EXPECT_EQ(3u, s[0].lastIndex);
    EXPECT_FLOAT_EQ(2.0f, s[0].mean);
    EXPECT_DOUBLE_EQ(1.0, s[0].standardDeviation);
    // The mean of the squares 1 and 9 is 5.
    EXPECT_FLOAT_EQ(std::sqrt(5.0f), s[0].rms);
    EXPECT_FLOAT_EQ(4.0f, s[0].noiseFloor);  // 2 + 1 x 2
    EXPECT_FLOAT_EQ(1.0f, s[0].min);
    EXPECT_FLOAT_EQ(3.0f, s[0].max);
    EXPECT_FLOAT_EQ(0.0f, s[2].max);  // negative samples never become the maximum
    EXPECT_FLOAT_EQ(-4.0f, s[2].min);
    EXPECT_DOUBLE_EQ(0.0, s[3].standardDeviation);

    // Sector 2 has the lowest floor, -1, but a floor that is not positive cannot win, so sector 0
    // with 4 is the quiet one. Sectors are identified here by their last sample index, 3 and 7.
    EXPECT_EQ(3u, statistics.GetQuietSector().lastIndex);
    EXPECT_FLOAT_EQ(4.0f, statistics.GetQuietSectorNoiseFloor());
    EXPECT_EQ(7u, statistics.GetLoudSector().lastIndex);
    // The largest RMS belongs to sector 1: (100 + 900) / 2 = 500 under the root.
    EXPECT_FLOAT_EQ(std::sqrt(500.0f), statistics.GetMaxRmsInWaterColumn());
    EXPECT_FLOAT_EQ(30.0f, statistics.GetMaxReturnInWaterColumn());
    EXPECT_FLOAT_EQ((1.0f + 10.0f - 4.0f + 5.0f) / 4, statistics.GetAvgMinValue());
    // The all-negative sector counts as 0 and not as -2, because its maximum never rose above its
    // starting value. The average is 38 / 4 = 9.5.
    EXPECT_FLOAT_EQ((3.0f + 30.0f + 0.0f + 5.0f) / 4, statistics.GetAvgMaxValue());

    EXPECT_FLOAT_EQ(std::sqrt(5.0f), statistics.GetSectorRms(0));
    // The argument is a sample index, not a sector number: sample 5 lies in sector 1 (4 to 7).
    EXPECT_FLOAT_EQ(std::sqrt(500.0f), statistics.GetSectorRms(5));
    EXPECT_FLOAT_EQ(5.0f, statistics.GetSectorRms(16));  // past the end: the last sector
    EXPECT_FLOAT_EQ(4.0f, statistics.GetSectorNoiseFloor(2));
    EXPECT_FLOAT_EQ(s[2].noiseFloor, statistics.GetSectorNoiseFloor(13));
    // From the quiet sector (index 3: sector 0) up to sample 12: sectors 0..2.
    EXPECT_NEAR((s[0].noiseFloor + s[1].noiseFloor + s[2].noiseFloor) / 3.0, statistics.GetAverageNoiseFloor(12),
                1e-4);
    // Sample 3 is the end of the quiet sector itself, so the average is that sector's own floor.
    EXPECT_FLOAT_EQ(4.0f, static_cast<float>(statistics.GetAverageNoiseFloor(3)));
}

TEST_F(VX370PingStatisticsTest, WaterColumnAndTies)
{
    // One object goes through all three calls on purpose: the last step checks what is left over
    // from the second.
    DatabaseVX370PingStatistics statistics(&m_Factory, 5);
    // Equal sectors: the first of equal noise floors and RMS values stays.
    const SampleBuffer equal({2, 4, 2, 4, 2, 4, 2, 4});
    // Both sectors have mean 3 and deviation 1, so floor 4 and the same RMS. A later sector must
    // be strictly better to take over.
    statistics.ProcessData(equal.View(), 0, 1, 1.0, 2);
    EXPECT_EQ(3u, statistics.GetQuietSector().lastIndex);
    EXPECT_EQ(3u, statistics.GetLoudSector().lastIndex);

    // The water column starts after the first sector: only the second counts.
    statistics.SetWaterColumnStart(4);
    const SampleBuffer loudFirst({50, 50, 50, 50, 2, 4, 2, 4});
    // The first sector, with its 50s, would win on RMS and on maximum, but it ends at sample 3,
    // before the water column starts at 4.
    statistics.ProcessData(loudFirst.View(), 0, 1, 1.0, 2);
    EXPECT_EQ(7u, statistics.GetLoudSector().lastIndex);
    EXPECT_FLOAT_EQ(4.0f, statistics.GetMaxReturnInWaterColumn());

    // Beyond every sector: maxima 0, the loud sector keeps the previous copy.
    statistics.SetWaterColumnStart(100);
    statistics.ProcessData(loudFirst.View(), 0, 1, 1.0, 2);
    EXPECT_FLOAT_EQ(0.0f, statistics.GetMaxRmsInWaterColumn());
    EXPECT_FLOAT_EQ(0.0f, statistics.GetMaxReturnInWaterColumn());
    EXPECT_EQ(7u, statistics.GetLoudSector().lastIndex);
}

// The floors are -1 and 0, and neither is above zero. The quiet sector then keeps FLT_MAX, the
// mark for "not found", and callers of the getter must expect that value.
TEST_F(VX370PingStatisticsTest, NoPositiveNoiseFloorLeavesTheQuietSectorUnset)
{
    DatabaseVX370PingStatistics statistics(&m_Factory, 5);
    const SampleBuffer buffer({-1, -1, -1, -1, 0, 0, 0, 0});
    statistics.ProcessData(buffer.View(), 0, 1, 1.0, 2);
    EXPECT_EQ(FLT_MAX, statistics.GetQuietSectorNoiseFloor());
    EXPECT_EQ(static_cast<double>(FLT_MAX), statistics.GetAverageNoiseFloor(0));
    // A range past the unset quiet sector averages what is there.
    EXPECT_DOUBLE_EQ(-0.5, statistics.GetAverageNoiseFloor(8));
}

// Equal samples whose float mean squared exceeds the double mean square
// would make the variance negative and the deviation NaN.
TEST_F(VX370PingStatisticsTest, EqualSamplesNeverGiveNaN)
{
    // Decimal fractions such as 0.1 have no exact float form, so rounding can make the squared
    // mean and the mean square differ slightly although all samples are equal.
    const float values[] = {0.1f, 0.3f, 1.1f, 3.3f, 1234.567f, 7.77e-3f, 98765.43f};
    for (float value : values)
    {
        SCOPED_TRACE(value);
        DatabaseVX370PingStatistics statistics(&m_Factory, 5);
        const SampleBuffer buffer(std::vector<float>(999, value));
        // 999 samples in 9 sectors give 111 equal samples each.
        statistics.ProcessData(buffer.View(), 0, 1, 3.0, 9);
        for (const SectorStatistics_T& sector : statistics.GetSectors())
        {
            EXPECT_FALSE(std::isnan(sector.standardDeviation));
            EXPECT_GE(sector.standardDeviation, 0.0);
            // A NaN deviation would spread through mean + 3 x deviation into the floor, and from
            // there into the average checked below.
            EXPECT_FALSE(std::isnan(sector.noiseFloor));
        }
        EXPECT_FALSE(std::isnan(statistics.GetAverageNoiseFloor(999)));
    }
}

// Each row must end with an empty sector list, and the getters must still answer: 0 for the RMS
// and the floor, FLT_MAX for the average because no quiet sector was found. Step 0 would otherwise
// be a division by zero.
TEST_F(VX370PingStatisticsTest, InputsOutsideTheLimitsGiveNoSectors)
{
    const struct
    {
        const char* Name;
        unsigned Samples;
        unsigned Start;
        unsigned Step;
        unsigned Wanted;
    } rows[] = {
        {"empty buffer", 0, 0, 1, 4},
        {"step 0", 100, 0, 0, 4},
        {"start at the end", 100, 100, 1, 4},
        {"start past the end", 100, 500, 1, 4},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Name);
        DatabaseVX370PingStatistics statistics(&m_Factory, 5);
        const SampleBuffer buffer(Ones(row.Samples));
        statistics.ProcessData(buffer.View(), row.Start, row.Step, 1.0, row.Wanted);
        EXPECT_EQ(0u, statistics.GetSectorCount());
        EXPECT_TRUE(statistics.GetSectors().empty());
        EXPECT_EQ(0.0f, statistics.GetSectorRms(0));
        EXPECT_EQ(0.0f, statistics.GetSectorNoiseFloor(7));
        EXPECT_EQ(static_cast<double>(FLT_MAX), statistics.GetAverageNoiseFloor(50));
        // Averaging over zero sectors must not become 0 / 0, which is NaN.
        EXPECT_FALSE(std::isnan(statistics.GetAvgMaxValue()));
    }
    // No sectors wanted with samples: one sector.
    DatabaseVX370PingStatistics statistics(&m_Factory, 5);
    const SampleBuffer buffer(Ones(10));
    // 0 wanted sectors must not be used as a divisor; the ten samples form a single sector.
    statistics.ProcessData(buffer.View(), 0, 1, 1.0, 0);
    EXPECT_EQ(1u, statistics.GetSectorCount());
}

// Construction writes the file when it is missing. Later results reach it through writeDB, so the
// test calls that after ProcessData and before reading the text.
TEST_F(VX370PingStatisticsTest, FileIsWrittenWhenMissingAndKeptWhenPresent)
{
    {
        DatabaseVX370PingStatistics statistics(&m_Factory, 5);
        EXPECT_EQ(0, statistics.GetErrorCode());
        EXPECT_EQ(m_Tree.Path(VX370_PING_STATISTICS_FILE), statistics.GetDBFilePath());
        EXPECT_EQ(28u, statistics.MessageSize_Bytes());
        EXPECT_EQ("5\n0\n0\n0\n0\n"
                  "MaxRmsInwaterColumn [0]\n"
                  "quietSector Index       [0]\n"
                  "quietSector Noise Floor [0]\n"
                  "loudSector Index       [0]\n"
                  "loudSector Noise Floor [0]\n"
                  "loudSector Max RMS     [0]\n"
                  "loudSector Max Return  [0]\n"
                  "avgMinValue            [0]\n"
                  "avgMaxValue            [0]\n",
                  m_Tree.ReadFile(VX370_PING_STATISTICS_FILE));
        // Before the first ping the getter returns FLT_MAX, while the file written by the
        // constructor shows 0 for the same floor.
        EXPECT_EQ(FLT_MAX, statistics.GetQuietSectorNoiseFloor());

        const SampleBuffer buffer({1, 3, 1, 3, 10, 30, 10, 30});
        statistics.ProcessData(buffer.View(), 0, 1, 2.0, 2);
        ASSERT_EQ(0, statistics.writeDB());
        const std::string text = m_Tree.ReadFile(VX370_PING_STATISTICS_FILE);
        // The 2 and the 8 in the head are the sector and sample counts. The second floor is 20 + 2
        // x 10 = 40, and 22.3607 is the root of 500.
        EXPECT_NE(std::string::npos,
                  text.find("5\n0\n1\n2\n8\n"
                            "NumSamples[4.00] Start[3]Min[1.00]Max[3.00]SD[1.00]Avg[2.00]NF[4.00]\n"
                            "NumSamples[4.00] Start[7]Min[10.00]Max[30.00]SD[10.00]Avg[20.00]NF[40.00]\n"
                            "MaxRmsInwaterColumn [22.3607]\n"
                            "quietSector Index       [3]\n"
                            "quietSector Noise Floor [4]\n"))
            << text;
    }
    m_Tree.WriteFile(VX370_PING_STATISTICS_FILE, "kept\n");
    // The second object finds the file in place and must not overwrite it with its own zeroes.
    DatabaseVX370PingStatistics again(&m_Factory, 5);
    EXPECT_EQ(0, again.GetErrorCode());
    EXPECT_EQ("kept\n", m_Tree.ReadFile(VX370_PING_STATISTICS_FILE));
    EXPECT_TRUE(m_Factory.Events().empty());
}

}
