// The RX parameter cache of the VX370, VX470 and VX570 ping tasks: its
// file, its initial state, the 59-byte receive parameter image and the
// hand-over of a ping from a receive thread.

#include "DatabaseRxParamCache.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The ready flag comes first, followed by the 24 receive parameters in setter order, 25 values in
// all. Parameter 6 starts at 2, parameter 14 at 4 and parameters 16 to 18 at 100. The last three,
// INT32_MIN and twice 65535, mark a depth and two frequencies that are not set.
const char* const INITIAL_LINE =
    "0,0,0,0.000000,0,0,2,0,0,0,0,0,0.000000,0,4,0,100,100,100,0,0,0,-2147483648,65535,65535\n";

class RxParamCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Env.UseTree(m_Tree); }

    // The cache is over 1 MB: never on the stack of a test.
    std::unique_ptr<CDatabaseRxParamCache> MakeCache(int Index, const char* Extension)
    {
        // The cache gets a plain pointer to m_Factory, so it must be gone before the fixture is.
        // Test-local unique_ptrs see to that.
        return std::unique_ptr<CDatabaseRxParamCache>(new CDatabaseRxParamCache(&m_Factory, Index, Extension));
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

std::vector<uint8_t> Image(const RxParameters_T& Parameters)
{
    // The filler 0xEE makes a byte that the encoder skipped stand out, since a skipped zero field
    // would go unnoticed in a buffer that started at zero.
    std::vector<uint8_t> image(RX_PARAMETERS_SIZE, 0xEE);
    EXPECT_TRUE(EncodeRxParameters(Parameters, image.data(), image.size()));
    return image;
}

TEST_F(RxParamCacheTest, NewCacheWritesItsInitialLineUnderItsName)
{
    const struct
    {
        int Index;
        const char* Extension;
        const char* FileName;
    } rows[] = {
        {0, "_1", "RXParam_Cache_10.txt"},
        {1, "_1", "RXParam_Cache_11.txt"},
        {1, "", "RXParam_Cache1.txt"},
        {0, nullptr, "RXParam_Cache"},
    };
    // The file name is the fixed stem, then the extension, then the index: index 0 with "_1" ends
    // in "_10". An empty extension still gets the index, while a null one leaves the bare stem
    // with no index at all.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.FileName);
        std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(row.Index, row.Extension);
        EXPECT_EQ(0, cache->GetErrorCode());
        EXPECT_EQ(m_Tree.Path(std::string("nonpersisted/") + row.FileName), cache->GetDBFilePath());
        EXPECT_EQ(INITIAL_LINE, m_Tree.ReadFile(std::string("nonpersisted/") + row.FileName));
    }
    // Creating the file is a normal start and logs nothing.
    EXPECT_TRUE(m_Factory.Events().empty());
}

TEST_F(RxParamCacheTest, NewCacheHoldsNoPingAndNoConfigurationIndex)
{
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");

    EXPECT_EQ(0, cache->GetPingDataReady());
    EXPECT_EQ(CDatabaseRxParamCache::NO_PING_CONFIGURATION, cache->GetPingConfigurationIndex());
    EXPECT_EQ(32, cache->GetPingParams().PCI);
    EXPECT_FALSE(cache->HasPingConfiguration());
    EXPECT_EQ(nullptr, cache->GetPingStatistics());
    EXPECT_EQ(RxParameters_T(), cache->GetRxParams());
    // Both buffers are walked to their last sample, because a new cache has to start with zeroed
    // memory. ASSERT stops at the first wrong sample instead of printing a line for each one.
    for (uint32_t i = 0; i < CDatabaseRxParamCache::MAX_SAMPLES; ++i)
    {
        ASSERT_EQ(0, cache->GetRawPingDataPtr()[i]) << i;
        ASSERT_EQ(0.0f, cache->GetWorkBufferPtr()[i]) << i;
    }

    Ruved4PingParameters_T params = cache->GetPingParams();
    // 0 and 31 are tried as the lowest and highest index that count as a configuration; the
    // initial 32 lies just past them and stands for none. An index of 0 must therefore not be
    // taken for "not set".
    for (uint8_t pci : {0, 31})
    {
        params.PCI = pci;
        cache->SetPingParams(params);
        EXPECT_TRUE(cache->HasPingConfiguration()) << int(pci);
    }
}

TEST_F(RxParamCacheTest, ExistingFileIsLeftAsItIs)
{
    // The content is deliberately no valid parameter line: the constructor neither rewrites it nor
    // reports an error for it.
    m_Tree.WriteFile("nonpersisted/RXParam_Cache_10.txt", "kept\n");

    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");

    EXPECT_EQ(0, cache->GetErrorCode());
    EXPECT_EQ("kept\n", m_Tree.ReadFile("nonpersisted/RXParam_Cache_10.txt"));
}

TEST_F(RxParamCacheTest, FailedFirstWriteIsLoggedAndKeptAsTheStatus)
{
    // The directory does not exist, so opening the file for the first write fails with ENOENT, and
    // that errno becomes the status of the object.
    m_Env.Set("NONPERSISTED_DATABASE_ROOT", m_Tree.Path("absent"));

    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");

    EXPECT_EQ(ENOENT, cache->GetErrorCode());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].Level);
    EXPECT_EQ("CDatabaseRxParamCache constructor", events[0].Function);
    EXPECT_EQ("failed to write to DB", events[0].Text);
}

TEST_F(RxParamCacheTest, WriteShowsTheFlagAndEveryField)
{
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");
    // The setters change memory only; the file keeps the initial line until writeDB is called.
    CDatabaseRxParamCache& c = *cache;
    c.SetPingDataReady(1);
    c.SetRxParam1(12);
    c.SetRxParam2(6032);
    c.SetRxParam3(0.5);
    c.SetRxParam4(40);
    c.SetRxParam5(60);
    c.SetRxParam6(1);
    c.SetRxParam7(3);
    c.SetRxParam8(25);
    c.SetRxParam9(80);
    c.SetRxParam10(90);
    c.SetRxParam11(70);
    c.SetRxParam12(0.0125);
    c.SetRxParam13(6100);
    c.SetRxParam14(0x42);
    c.SetRxParam15(200);
    c.SetRxParam16(99);
    c.SetRxParam17(98);
    c.SetRxParam18(97);
    c.SetRxParam19(65535);
    c.SetRxParam20(-3);
    c.SetRxParam21(2);
    c.SetRxParam22(15000);
    c.SetRxParam23(1900);
    c.SetRxParam24(2100);

    ASSERT_EQ(0, c.writeDB());

    // Doubles are printed with six decimals, so 0.0125 becomes 0.012500, and the flags byte 0x42
    // appears as decimal 66. The signed and unsigned limits show up here as well: 65535 must not
    // print as -1, and -3 must keep its sign.
    EXPECT_EQ("1,12,6032,0.500000,40,60,1,3,25,80,90,70,0.012500,6100,66,200,99,98,97,65535,-3,2,15000,1900,2100\n",
              m_Tree.ReadFile("nonpersisted/RXParam_Cache_10.txt"));
}

TEST_F(RxParamCacheTest, WriteWhileAnotherProcessHoldsTheFileReturnsTheLockCode)
{
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");
    // The lock is held for the whole test, so the write below cannot get its own. It has to give
    // up before it touches the file, which is why the initial line is still there afterwards.
    vxtest::LockHolder holder(cache->GetDBFilePath(), vxtest::LockHolder::WRITE_LOCK);
    ASSERT_TRUE(holder.Held());

    EXPECT_EQ(-140, cache->writeDB());
    EXPECT_EQ(INITIAL_LINE, m_Tree.ReadFile("nonpersisted/RXParam_Cache_10.txt"));
}

// Each setter changes its own field of the image and nothing else.
TEST_F(RxParamCacheTest, EachSetterWritesItsOwnFieldOfTheImage)
{
    typedef std::function<void(CDatabaseRxParamCache&)> Set_T;
    const struct
    {
        int Field;
        // Offsets are packed without padding: the two-byte field 19 starts at 41 and the four-byte
        // field 20 follows at 43. Field 24 ends at 57 + 2 = 59, the size of the image.
        size_t Offset;
        size_t Width;
        Set_T Set;
        // The values differ from the initial ones, or a setter that did nothing would pass. That
        // is why field 6, which starts at 2, is set to 0. Wider fields use bytes that reveal a
        // swapped order, such as 0x1234 stored as 0x34, 0x12.
        std::vector<uint8_t> Bytes;  // little-endian
    } rows[] = {
        {1, 0, 4, [](CDatabaseRxParamCache& c) { c.SetRxParam1(0x01020304); }, {4, 3, 2, 1}},
        {2, 4, 4, [](CDatabaseRxParamCache& c) { c.SetRxParam2(198656); }, {0x00, 0x08, 0x03, 0x00}},
        {3, 8, 8, [](CDatabaseRxParamCache& c) { c.SetRxParam3(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {4, 16, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam4(41); }, {41}},
        {5, 17, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam5(51); }, {51}},
        {6, 18, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam6(0); }, {0}},
        {7, 19, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam7(7); }, {7}},
        {8, 20, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam8(8); }, {8}},
        {9, 21, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam9(9); }, {9}},
        {10, 22, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam10(10); }, {10}},
        {11, 23, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam11(11); }, {11}},
        {12, 24, 8, [](CDatabaseRxParamCache& c) { c.SetRxParam12(-2.0); }, {0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {13, 32, 4, [](CDatabaseRxParamCache& c) { c.SetRxParam13(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
        {14, 36, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam14(0x40); }, {0x40}},
        {15, 37, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam15(15); }, {15}},
        {16, 38, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam16(16); }, {16}},
        {17, 39, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam17(17); }, {17}},
        {18, 40, 1, [](CDatabaseRxParamCache& c) { c.SetRxParam18(18); }, {18}},
        {19, 41, 2, [](CDatabaseRxParamCache& c) { c.SetRxParam19(0x1234); }, {0x34, 0x12}},
        {20, 43, 4, [](CDatabaseRxParamCache& c) { c.SetRxParam20(300); }, {0x2C, 0x01, 0, 0}},
        {21, 47, 4, [](CDatabaseRxParamCache& c) { c.SetRxParam21(2); }, {2, 0, 0, 0}},
        {22, 51, 4, [](CDatabaseRxParamCache& c) { c.SetRxParam22(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {23, 55, 2, [](CDatabaseRxParamCache& c) { c.SetRxParam23(1900); }, {0x6C, 0x07}},
        {24, 57, 2, [](CDatabaseRxParamCache& c) { c.SetRxParam24(2100); }, {0x34, 0x08}},
    };
    std::unique_ptr<CDatabaseRxParamCache> fresh = MakeCache(0, "_1");
    const std::vector<uint8_t> initial = Image(fresh->GetRxParams());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.Field);
        // A new cache for each row keeps the change of one setter out of the comparison for the
        // next.
        std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");
        row.Set(*cache);
        std::vector<uint8_t> expected = initial;
        ASSERT_EQ(row.Width, row.Bytes.size());
        // The expected image is the initial one with just this field laid over it, so a setter
        // that also hits a neighbour fails. The width check above keeps a mistyped row from
        // covering the wrong number of bytes.
        std::copy(row.Bytes.begin(), row.Bytes.end(), expected.begin() + row.Offset);
        EXPECT_EQ(expected, Image(cache->GetRxParams()));
    }
}

TEST(RxParametersImage, InitialImageAndRoundTrip)
{
    // The groups add up to 4 + 4 + 8 + 8 + 8 + 4 + 5 + 2 + 4 + 4 + 4 + 4 = 59 bytes. Numbers are
    // little-endian, so INT32_MIN ends in 0x80.
    const std::vector<uint8_t> initial = {
        0, 0, 0, 0,                // sample delay
        0, 0, 0, 0,                // samples to process
        0, 0, 0, 0, 0, 0, 0, 0,    // correlation scale factor
        0, 0, 2, 0, 0, 0, 0, 0,    // percentages, element 2
        0, 0, 0, 0, 0, 0, 0, 0,    // distance per sample
        0, 0, 0, 0,                // samples to receive
        4, 0, 100, 100, 100,       // flags, TVG level, scales
        0, 0,                      // impedance
        0, 0, 0, 0,                // burst length in samples
        0, 0, 0, 0,                // baseband filter selection
        0, 0, 0, 0x80,             // requested depth: none
        0xFF, 0xFF, 0xFF, 0xFF,    // start and end frequency: none
    };
    ASSERT_EQ(RX_PARAMETERS_SIZE, initial.size());
    EXPECT_EQ(initial, Image(RxParameters_T()));

    RxParameters_T p;
    p.SampleDelay = -7;
    // 0.1 and 0.003 have no exact binary form, so the exact comparisons below hold only if all
    // eight bytes of a double survive the trip.
    p.CorrelationScaleFactor = 0.1;
    p.DistancePerSample_m = 3.0e-3;
    p.RequestedDepth_cm = INT32_MAX;
    p.TransducerImpedance = 50;
    p.EndFreq = 1;
    const std::vector<uint8_t> image = Image(p);
    RxParameters_T back;
    ASSERT_TRUE(DecodeRxParameters(image.data(), image.size(), back));
    EXPECT_EQ(p, back);
    EXPECT_EQ(0.1, back.CorrelationScaleFactor);
    EXPECT_EQ(3.0e-3, back.DistancePerSample_m);
}

TEST(RxParametersImage, ShortBuffersAreRefusedAndLeftAlone)
{
    // One byte too few, 58 instead of 59, is the closest size that must be refused. The 0xAB
    // filler shows that the encoder checks the size before it writes anything.
    std::vector<uint8_t> image(RX_PARAMETERS_SIZE - 1, 0xAB);
    EXPECT_FALSE(EncodeRxParameters(RxParameters_T(), image.data(), image.size()));
    EXPECT_EQ(std::vector<uint8_t>(RX_PARAMETERS_SIZE - 1, 0xAB), image);

    RxParameters_T p;
    // A marker value: had a refused decode written into its target, 77 would have been replaced by
    // the 0xAB filler or by a default.
    p.GainPercent = 77;
    EXPECT_FALSE(DecodeRxParameters(image.data(), image.size(), p));
    EXPECT_FALSE(DecodeRxParameters(nullptr, RX_PARAMETERS_SIZE, p));
    EXPECT_EQ(77, p.GainPercent);
}

// A receive thread writes the samples and then raises the flag; whoever
// sees the flag sees every sample.
TEST_F(RxParamCacheTest, ReadySampledByTheTaskThreadComesWithTheWholePing)
{
    std::unique_ptr<CDatabaseRxParamCache> cache = MakeCache(0, "_1");
    const uint32_t count = CDatabaseRxParamCache::MAX_SAMPLES;
    std::thread worker([&cache, count]() {
        uint16_t* raw = cache->GetRawPingDataPtr();
        for (uint32_t i = 0; i < count; ++i)
        {
            // The cast wraps the value at 65536. Neighbouring samples always differ by 7, so a
            // shifted or stale sample is noticed.
            raw[i] = static_cast<uint16_t>(i * 7u + 1u);
        }
        // This has to be the last step. Raising the flag must publish the sample writes before it;
        // if it came earlier, the other thread could read samples that are still zero.
        cache->SetPingDataReady(1);
    });
    // The flag is the sole signal between the two threads while the samples are being compared.
    while (cache->GetPingDataReady() == 0)
    {
        std::this_thread::yield();
    }
    const uint16_t* raw = cache->GetRawPingDataPtr();
    for (uint32_t i = 0; i < count; ++i)
    {
        ASSERT_EQ(static_cast<uint16_t>(i * 7u + 1u), raw[i]) << i;
    }
    // Joining comes after the comparison on purpose of ordering: a join before it would itself
    // make the writes visible, and the test would no longer say anything about the flag.
    worker.join();
    // Lowering the flag hands the buffer back for the next ping.
    cache->SetPingDataReady(0);
    EXPECT_EQ(0, cache->GetPingDataReady());
}

}
