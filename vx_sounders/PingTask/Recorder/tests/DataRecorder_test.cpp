// The recorder's modes, what it writes for each family, and how the chunk
// reader takes recordings apart and refuses damaged ones.

#include "FileFaults.h"
#include "RecorderTestSupport.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <limits>
#include <regex>

using namespace rectest;

namespace
{

// The caller owns the object returned; the tests put it in a unique_ptr at once. The flag is set
// directly in the settings, so no algorithm file has to exist.
CDatabaseAlgorithmSettings* NewAlgorithmSettings(IOSSFactory* Factory, bool RecordPingData)
{
    CDatabaseAlgorithmSettings* settings = new CDatabaseAlgorithmSettings(Factory, nullptr);
    settings->Settings().m_RecordPingData = RecordPingData;
    return settings;
}

}

// The argument is a plain number, so values beyond the three modes can arrive, up to 255. They
// must give a fixed text rather than run past a table of names.
TEST_F(RecorderTest, ModeNames)
{
    EXPECT_STREQ("Normal", CDataRecorder::ModeName(0));
    EXPECT_STREQ("Recording", CDataRecorder::ModeName(1));
    EXPECT_STREQ("Playback", CDataRecorder::ModeName(2));
    EXPECT_STREQ("unknown?", CDataRecorder::ModeName(3));
    EXPECT_STREQ("unknown?", CDataRecorder::ModeName(255));
}

// The rows fix the order of precedence. Without present hardware the mode is Playback whatever
// else is asked; then the trigger file, then a requested 2, give Playback; then a requested 1
// gives Recording. Any other request, such as 0, 3 or 200, leaves the choice between Recording and
// Normal to the setting.
TEST_F(RecorderTest, SelectModeFromHardwareTriggerRequestAndSetting)
{
    const struct
    {
        // Unset, "0" and "x1" all count as no hardware, while "1" and "2" count as present: the
        // text has to start as a non-zero number.
        const char* m_Hardware;  // null: unset
        bool m_Trigger;
        // Numbers that name no mode are ignored rather than refused: 3 with the setting on
        // records, 200 with it off stays Normal.
        uint8_t m_Requested;
        bool m_Setting;
        RecorderMode_T m_Expected;
    } rows[] = {
        {nullptr, false, 1, true, RECORDER_MODE_PLAYBACK}, {"0", false, 1, false, RECORDER_MODE_PLAYBACK},
        {"x1", false, 0, true, RECORDER_MODE_PLAYBACK},    {"1", true, 1, true, RECORDER_MODE_PLAYBACK},
        {"1", false, 2, true, RECORDER_MODE_PLAYBACK},     {"1", false, 1, false, RECORDER_MODE_RECORDING},
        {"1", false, 0, true, RECORDER_MODE_RECORDING},    {"1", false, 0, false, RECORDER_MODE_NORMAL},
        {"1", false, 3, true, RECORDER_MODE_RECORDING},    {"2", false, 200, false, RECORDER_MODE_NORMAL},
    };
    for (const auto& row : rows)
    {
        // Set or unset for each row, because the variable would otherwise keep the value of the
        // row before.
        row.m_Hardware != nullptr ? m_Env.Set("HARDWARE_PRESENT", row.m_Hardware) : m_Env.Unset("HARDWARE_PRESENT");
        if (row.m_Trigger)
        {
            m_Tree.WriteFile("trigger/playrecorddata", "");
        }
        // A new settings object and a new recorder for each row: the status check below counts on
        // a recorder that starts in Normal mode with an empty status.
        std::unique_ptr<CDatabaseAlgorithmSettings> settings(NewAlgorithmSettings(&m_Factory, row.m_Setting));
        CDataRecorder recorder(&m_Factory);
        EXPECT_EQ(row.m_Expected, recorder.SelectMode(row.m_Requested, *settings))
            << (row.m_Hardware ? row.m_Hardware : "unset") << " " << row.m_Trigger << " "
            << static_cast<int>(row.m_Requested) << " " << row.m_Setting;
        EXPECT_EQ(row.m_Expected, recorder.GetMode());
        // The status names a mode only when it changed from Normal.
        EXPECT_EQ(row.m_Expected == RECORDER_MODE_NORMAL ? "" : CDataRecorder::ModeName(row.m_Expected),
                  recorder.GetStatusText());
        ::unlink(m_Tree.Path("trigger/playrecorddata").c_str());
    }
}

// One recorder is kept through the whole test, so each change of mode must come from a new look at
// the directory and not from an answer remembered from the first call.
TEST_F(RecorderTest, TriggerFileIsLookedForOnEveryCall)
{
    std::unique_ptr<CDatabaseAlgorithmSettings> settings(NewAlgorithmSettings(&m_Factory, true));
    CDataRecorder recorder(&m_Factory);
    EXPECT_EQ(RECORDER_MODE_RECORDING, recorder.SelectMode(0, *settings));
    m_Tree.WriteFile("trigger/playrecorddata", "");
    // The setting still asks for recording and the request is still 0; the file alone turns the
    // mode to Playback.
    EXPECT_EQ(RECORDER_MODE_PLAYBACK, recorder.SelectMode(0, *settings));
    EXPECT_EQ("Playback", recorder.GetStatusText());
    ASSERT_EQ(0, ::unlink(m_Tree.Path("trigger/playrecorddata").c_str()));
    // With the file gone the setting decides again, so Playback started by the trigger does not
    // stick.
    EXPECT_EQ(RECORDER_MODE_RECORDING, recorder.SelectMode(0, *settings));
    EXPECT_EQ("Recording", recorder.GetStatusText());

    // Only a regular file of exactly that name counts; no variable, no trigger.
    m_Tree.MakeDir("trigger/playrecorddata");
    // The name only begins like the trigger's, so a match on the prefix would wrongly give
    // Playback here.
    m_Tree.WriteFile("trigger/playrecorddata2", "");
    EXPECT_EQ(RECORDER_MODE_RECORDING, recorder.SelectMode(0, *settings));
    m_Env.Unset(CDataRecorder::TRIGGER_DIRECTORY_VARIABLE);
    EXPECT_EQ(RECORDER_MODE_RECORDING, recorder.SelectMode(0, *settings));
    // A trigger that is missing, is a directory or has no variable to find it by is an ordinary
    // state, and none of these calls may report an event.
    EXPECT_TRUE(m_Factory.Events().empty());
}

// The 3 could be taken for a mode number, for which there is no name. Read as a flag it turns the
// setting on, and the setting then selects Recording although the requested mode is 0.
TEST_F(RecorderTest, AnAlgorithmFileLineOfThreeIsReadAsRecording)
{
    // Line 1 is read as a flag: any non-zero value records.
    std::string lines = "3\n";
    for (unsigned line = 2; line <= CDatabaseAlgorithmSettings::LINE_COUNT; ++line)
    {
        lines += "0\n";
    }
    CDatabaseAlgorithmSettings settings(&m_Factory, nullptr);
    const std::string path = settings.GetDBFilePath();
    // WriteFile() takes a path relative to the tree, so the root and the slash after it (the + 1)
    // are cut from the full path.
    m_Tree.WriteFile(path.substr(m_Tree.Root().size() + 1), lines);
    ASSERT_EQ(0, settings.readDB());
    ASSERT_TRUE(settings.Settings().m_RecordPingData);
    CDataRecorder recorder(&m_Factory);
    EXPECT_EQ(RECORDER_MODE_RECORDING, recorder.SelectMode(0, settings));
}

// Compares the whole file byte for byte, so a change in the order of chunks, in a size or in the
// rounding of one value shows up here. The values are picked at the edges of the conversion from
// float to 8 and 16 bits.
TEST_F(RecorderTest, VX100OneChannelRecordingMatchesTheLayout)
{
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    // Chunk 2 carries the 7 and 30 given here, but chunk 6 carries 1, the place of the channel in
    // the table. Using different numbers keeps the two from being mixed up.
    recfix::FillChannel(channels.m_Second, 7, 30, 10, 0.0f);
    // The fraction is cut, negative values and NaN give 0, values too big for 32 bits stop at the
    // 32-bit maximum, and the low byte is kept. So 1.9 gives 1, 256 gives 0, 300.7 gives 300 - 256
    // = 44, and 1e20 and 4294967296 both give 255.
    const float samples[] = {0.0f, 1.9f, 255.0f, 256.0f, 300.7f, -3.5f,
                             std::numeric_limits<float>::quiet_NaN(), 1e20f, 4294967296.0f, 65.5f};
    for (unsigned i = 0; i < 10; ++i)
    {
        // Must come after FillChannel(), which puts its own counting samples in the same place.
        channels.m_Second.GetRawPingDataPtr()[i] = samples[i];
    }
    // Eight blocks of two floats become sixteen 16-bit values. They follow the rule of the samples
    // with the low 16 bits kept: 70000 gives 70000 - 65536 = 4464, 65536 gives 0, and 1e10 stops
    // at the 32-bit maximum and gives 65535.
    CDatabaseVX100PingStatistics::Block_T* blocks = channels.m_SecondStatistics.GetBlocks();
    blocks[0] = {70000.0f, -1.0f};
    blocks[1] = {std::numeric_limits<float>::quiet_NaN(), 4095.0f};
    blocks[2] = {12.9f, 65535.0f};
    blocks[3] = {65536.0f, 1e10f};
    // The other blocks get plain values, a different pair in each, so that swapped blocks or
    // swapped halves would show.
    for (unsigned i = 4; i < 8; ++i)
    {
        blocks[i] = {static_cast<float>(i), static_cast<float>(100 * i)};
    }

    EXPECT_EQ(0, RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_SECOND));

    // The statistics are big-endian, unlike the 32-bit numbers in chunks 1 and 5, which are
    // little-endian.
    const Bytes_T statistics = Cat({BE16(4464), BE16(0), BE16(0), BE16(4095), BE16(12), BE16(65535), BE16(0),
                                    BE16(65535), BE16(4), BE16(400), BE16(5), BE16(500), BE16(6), BE16(600), BE16(7),
                                    BE16(700)});
    // The count in chunk 5 is 1 with the top bit set as well; the Lumeko recording in the next
    // test has a plain 2 there. A reader has to leave the top bit out before it checks the count
    // against 31.
    const Bytes_T expected = Cat({StartOf(47), Chunk(5, LE32(0x80000001u)), Chunk(6, {1}),
                                  Chunk(2, AsBytes(recfix::PingParameterBytes(7, 30))),
                                  Chunk(7, CoefficientBytes(115, 30, 10)), Chunk(14, AsBytes(recfix::MasterBottom())),
                                  Chunk(10, {0, 1, 255, 0, 44, 0, 0, 255, 255, 65}), Chunk(8, statistics)});
    EXPECT_EQ(expected, Recording());
    // 16 values of 2 bytes make 32, and the 6 bytes of the chunk header make 38.
    EXPECT_EQ(38u, Chunk(8, statistics).size());
    EXPECT_EQ(RECORDER_MODE_RECORDING, recorder.GetMode());
    // The size and the seconds depend on the run, so only the form of the text is checked.
    EXPECT_TRUE(std::regex_match(recorder.GetStatusText(), std::regex("Recording [0-9]+kB [0-9]+s")))
        << recorder.GetStatusText();
    struct stat info;
    ASSERT_EQ(0, ::stat(TempPath().c_str(), &info));
    // The owner may write, the group may read, and others get nothing. The mask leaves the file
    // type bits out of the comparison.
    EXPECT_EQ(0640u, info.st_mode & 0777);
}

// The Lumeko layout differs from the VX100 one in three ways: the coefficients are chunk 9 with
// 135 bytes instead of chunk 7 with 115, no statistics chunk follows the samples, and the count in
// chunk 5 has no top bit. The master bottom appears once, within the first channel, although two
// channels are recorded.
TEST_F(RecorderTest, LumekoTwoChannelRecordingMatchesTheLayout)
{
    m_Env.SetProduct("PRODUCT_ID_LUMEKO4tr");
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabaseLumekoPingMetaData> channels(&m_Factory);
    recfix::FillChannel(channels.m_First, 3, 50, 5, 10.0f);
    // More samples than the record holds: only its 2048 are recorded.
    recfix::FillChannel(channels.m_Second, 4, 60, 3000, 0.0f);

    EXPECT_EQ(0, RecordLumeko(recorder, channels, CDataRecorder::CHANNEL_SELECTION_BOTH));

    // The second channel's coefficients still say 3000 while its chunk 10 has 2048 samples, so the
    // size of the samples must be taken from chunk 10 and not from the coefficients.
    const Bytes_T expected =
        Cat({StartOf(64), Chunk(5, LE32(2)), Chunk(6, {0}), Chunk(2, AsBytes(recfix::PingParameterBytes(3, 50))),
             Chunk(9, CoefficientBytes(135, 50, 5)), Chunk(14, AsBytes(recfix::MasterBottom())),
             Chunk(10, CountingSamples(5, 10)), Chunk(6, {1}), Chunk(2, AsBytes(recfix::PingParameterBytes(4, 60))),
             Chunk(9, CoefficientBytes(135, 60, 3000)), Chunk(10, CountingSamples(2048, 0))});
    EXPECT_EQ(expected, Recording());
}

namespace
{

// Encodes the parameters the buffer holds at this moment. A test that fills the buffer again for
// the next ping must call this first, or it gets the bytes of the later ping.
Bytes_T RxBytes(const CDatabaseRxParamCache& Buffer)
{
    Bytes_T bytes(59);
    EncodeRxParameters(Buffer.GetRxParams(), bytes.data(), bytes.size());
    return bytes;
}

// The samples the fixtures put in a VX370 buffer, as the receive worker
// stored them: 16-bit little-endian values.
Bytes_T Samples16(uint32_t Count, uint16_t First)
{
    Bytes_T bytes;
    for (uint32_t i = 0; i < Count; ++i)
    {
        // The sum is cut to 16 bits, so a run that goes past 0xFFFF carries on from 0.
        const Bytes_T sample = LE16(static_cast<uint16_t>(First + i));
        bytes.insert(bytes.end(), sample.begin(), sample.end());
    }
    return bytes;
}

// The default seeds give the same heartbeat and the same bottom at each call. A test therefore
// sees chunk 12 or 14 come back within a recording only where it passes another seed itself.
KoraEventCode_T RecordVX370(CDataRecorder& Recorder, CDatabaseRxParamCache& Buffer, uint8_t HeartbeatSeed = 12,
                            uint8_t BottomSeed = 14)
{
    return Recorder.WriteVX370Ping(&Buffer, recfix::SystemSettings(), recfix::Heartbeat(HeartbeatSeed),
                                   recfix::MasterBottom(BottomSeed));
}

}

// Three pings share one buffer, which is filled again between them with another index, ping number
// and sample count. There is no chunk 5 in this family: each ping begins with chunk 6, or with
// chunk 12 when the heartbeat has changed.
TEST_F(RecorderTest, VX370RecordingMatchesTheLayout)
{
    m_Env.SetProduct("PRODUCT_ID_VX370");
    CDataRecorder recorder(&m_Factory);
    CDatabaseRxParamCache buffer(&m_Factory, 0, nullptr);

    recfix::FillBuffer(buffer, 5, 70, 5, 0x1234);
    // Taken before the buffer is filled for the second ping, since the expected bytes are put
    // together only at the end.
    const Bytes_T firstRx = RxBytes(buffer);
    EXPECT_EQ(0, RecordVX370(recorder, buffer));
    recfix::FillBuffer(buffer, 6, 71, 3, 0xFFF0);
    const Bytes_T secondRx = RxBytes(buffer);
    RecordVX370(recorder, buffer);
    recfix::FillBuffer(buffer, 7, 72, 1, 9);
    const Bytes_T thirdRx = RxBytes(buffer);
    // Only the heartbeat seed changes, from 12 to 13, so this ping gets a chunk 12 in front of its
    // chunk 6 and still no chunk 14.
    RecordVX370(recorder, buffer, 13);

    // The first ping starts with the heartbeat; later ones carry it when it
    // changed. No heartbeat at the start of the recording.
    const Bytes_T expected = Cat({Chunk(1, Cat({{1}, LE32(69)})), Chunk(11, AsBytes(recfix::SystemSettings())),
                                  Chunk(12, AsBytes(recfix::Heartbeat(12))), Chunk(6, {5}),
                                  Chunk(2, AsBytes(recfix::PingParameterBytes(5, 70))), Chunk(3, firstRx),
                                  Chunk(14, AsBytes(recfix::MasterBottom(14))), Chunk(13, Samples16(5, 0x1234)),
                                  Chunk(6, {6}), Chunk(2, AsBytes(recfix::PingParameterBytes(6, 71))),
                                  Chunk(3, secondRx), Chunk(13, Samples16(3, 0xFFF0)),
                                  Chunk(12, AsBytes(recfix::Heartbeat(13))), Chunk(6, {7}),
                                  Chunk(2, AsBytes(recfix::PingParameterBytes(7, 72))), Chunk(3, thirdRx),
                                  Chunk(13, Samples16(1, 9))});
    EXPECT_EQ(expected, Recording());
    EXPECT_EQ(59u, firstRx.size());
    EXPECT_TRUE(std::regex_match(recorder.GetStatusText(), std::regex("Recording [0-9]+kB [0-9]+s")));
}

// A buffer that is not ready, or no buffer at all, is no error: the call gives 0 and must leave no
// trace. Even the file is not created, so a recording cannot begin with a start that no ping
// follows.
TEST_F(RecorderTest, VX370PingsAreRecordedOnlyOnceReceived)
{
    m_Env.SetProduct("PRODUCT_ID_VX370");
    CDataRecorder recorder(&m_Factory);
    CDatabaseRxParamCache buffer(&m_Factory, 0, nullptr);
    recfix::FillBuffer(buffer, 0, 1, 4, 0);
    // FillBuffer() leaves the buffer ready, as the other tests record straight after it, so the
    // flag is cleared afterwards.
    buffer.SetPingDataReady(0);
    EXPECT_EQ(0, RecordVX370(recorder, buffer));
    EXPECT_EQ(0, recorder.WriteVX370Ping(nullptr, recfix::SystemSettings(), recfix::Heartbeat(),
                                         recfix::MasterBottom()));
    EXPECT_FALSE(m_Tree.Exists("tmp/recording.tmp"));
    EXPECT_EQ("", recorder.GetStatusText());
    EXPECT_EQ(RECORDER_MODE_NORMAL, recorder.GetMode());
}

// The size of chunk 13 comes from a signed count in the buffer at two bytes a sample. Too large a
// count must stop at the raw area and a negative one must give an empty chunk, or the write would
// read beyond the samples.
TEST_F(RecorderTest, VX370SampleChunkIsBoundedByTheRawArea)
{
    m_Env.SetProduct("PRODUCT_ID_VX570");
    CDataRecorder recorder(&m_Factory);
    CDatabaseRxParamCache buffer(&m_Factory, 0, nullptr);
    recfix::FillBuffer(buffer, 0, 1, 4, 0);
    buffer.SetRxParam2(10);  // fewer to process than received: all received are recorded
    RecordVX370(recorder, buffer);
    // 300000 samples would be 600000 bytes; the area has 397312, which is 198656 samples, and that
    // is what gets recorded.
    buffer.SetRxParam13(300000);
    RecordVX370(recorder, buffer);
    // Taken as unsigned, -1 would become a huge size. It has to count as 0, and the ping is still
    // recorded, with a chunk 13 without data.
    buffer.SetRxParam13(-1);
    RecordVX370(recorder, buffer);
    std::vector<size_t> sampleBytes;
    for (const ChunkView_T& chunk : SplitChunks(Recording()))
    {
        if (chunk.m_Type == 13)
        {
            sampleBytes.push_back(chunk.m_Data.size());
        }
    }
    // The first ping has 4 samples of 2 bytes, 8 in all: the 10 set with SetRxParam2() has no
    // effect on the size.
    EXPECT_EQ((std::vector<size_t>{8, 397312, 0}), sampleBytes);

    // A unit plays what it recorded: the biggest chunk 13 reads back.
    IOSSFile* file = m_Factory.CreateFile(TempPath().c_str(), O_RDONLY | O_NONBLOCK, 0);
    // ReadRecordedPing() goes on from where the last read stopped, so the start of the recording
    // has to be read first.
    ASSERT_EQ(0, recorder.ReadRecordingStart(file, RecordingFormat::FAMILY_VX370));
    std::vector<uint8_t> area(RecordingFormat::VX370_READ_BUFFER_SIZE);
    std::vector<size_t> read;
    for (int ping = 0; ping < 3; ++ping)
    {
        // The storage is shared by the three pings, but each gets a new view of it with the full
        // room, because reading a chunk sets the view's size to what was read.
        Buffer_Bytes_T data(area.data(), area.size());
        EXPECT_EQ(0, recorder.ReadRecordedPing(file, RecordingFormat::FAMILY_VX370, &data,
                                               [&read](IOSSFile*&, const CDataRecorder::RecordedChunk_T& Chunk) {
                                                   if (Chunk.m_Header.m_Type == 13)
                                                   {
                                                       // The size is noted inside the callback, as the same
                                                       // buffer serves the next chunk and its size changes
                                                       // then.
                                                       read.push_back(Chunk.m_Data->size());
                                                   }
                                                   return 0;
                                               }));
    }
    EXPECT_EQ(sampleBytes, read);
    // CloseFile() takes the pointer by reference and sets it to null, so the closed file cannot be
    // used again by mistake.
    recorder.CloseFile(file, nullptr, nullptr);
    EXPECT_EQ(nullptr, file);
}

// Two things the recorder remembers behave differently over Save(). The heartbeat is part of the
// start and is written again for the new file, while the last bottom is kept, so an unchanged one
// is not repeated and a reader may find a recording without any chunk 14.
TEST_F(RecorderTest, ASecondVX370RecordingStartsWithTheHeartbeatAndNoBottom)
{
    m_Env.SetProduct("PRODUCT_ID_VX470");
    CDataRecorder recorder(&m_Factory);
    CDatabaseRxParamCache buffer(&m_Factory, 0, nullptr);
    recfix::FillBuffer(buffer, 0, 1, 4, 0);
    RecordVX370(recorder, buffer);
    // The same heartbeat and bottom as before: this ping adds just chunks 6, 2, 3 and 13.
    RecordVX370(recorder, buffer);
    EXPECT_EQ((std::vector<uint16_t>{1, 11, 12, 6, 2, 3, 14, 13, 6, 2, 3, 13}), TypesOf(SplitChunks(Recording())));
    ASSERT_EQ(0, recorder.Save());

    RecordVX370(recorder, buffer);
    // The heartbeat is the default 12 given again, so only the bottom differs. Its chunk 14 comes
    // after the parameters in chunk 3 and before the samples.
    RecordVX370(recorder, buffer, 12, 20);
    EXPECT_EQ((std::vector<uint16_t>{1, 11, 12, 6, 2, 3, 13, 6, 2, 3, 14, 13}), TypesOf(SplitChunks(Recording())));
}

// Neither the empty selection nor 4, which picks none of the two channels, starts a recording. The
// recorder stays in Normal mode, without a file and without a status text.
TEST_F(RecorderTest, ChannelSelectionZeroRecordsNothing)
{
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    EXPECT_EQ(0, RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_NONE));
    EXPECT_EQ(0, RecordVX100(recorder, channels, 4));
    EXPECT_FALSE(m_Tree.Exists("tmp/recording.tmp"));
    EXPECT_EQ(RECORDER_MODE_NORMAL, recorder.GetMode());
    EXPECT_EQ("", recorder.GetStatusText());
}

// Both channels are recorded in each of three pings. The start, chunks 1, 11 and 12, is written
// once, ahead of the first ping.
TEST_F(RecorderTest, EveryPingAppendsAndTheBottomIsRecordedOnlyWhenItChanges)
{
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    recfix::FillChannel(channels.m_First, 0, 1, 4, 0.0f);
    recfix::FillChannel(channels.m_Second, 1, 2, 4, 0.0f);
    // The second 14 repeats the bottom already recorded and adds no chunk 14; the change to 15
    // adds one again.
    for (uint8_t bottom : {14, 14, 15})
    {
        RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_BOTH, bottom);
    }
    // One chunk 14 a ping at most, after the first channel's coefficients.
    const std::vector<uint16_t> ping = {5, 6, 2, 7, 10, 8, 6, 2, 7, 10, 8};
    const std::vector<uint16_t> pingWithBottom = {5, 6, 2, 7, 14, 10, 8, 6, 2, 7, 10, 8};
    std::vector<uint16_t> expected = {1, 11, 12};
    expected.insert(expected.end(), pingWithBottom.begin(), pingWithBottom.end());
    expected.insert(expected.end(), ping.begin(), ping.end());
    expected.insert(expected.end(), pingWithBottom.begin(), pingWithBottom.end());
    const std::vector<ChunkView_T> chunks = SplitChunks(Recording());
    EXPECT_EQ(expected, TypesOf(chunks));
    // Stops the test here when the number of chunks is wrong, since the lines below index into the
    // list.
    ASSERT_EQ(expected.size(), chunks.size());
    // Three chunks of the start and the four types 5, 6, 2 and 7 come first, so the bottom is at
    // 7. The first ping takes 12 chunks and the second 11, so the third begins at 3 + 12 + 11 = 26
    // and its bottom is at 26 + 4 = 30.
    EXPECT_EQ(AsBytes(recfix::MasterBottom(14)), chunks[7].m_Data);
    EXPECT_EQ(AsBytes(recfix::MasterBottom(15)), chunks[30].m_Data);
}

// The VX100 writer keeps the last bottom over Save() just as the VX370 one does: the second file
// starts without chunk 14, and gets one with the first bottom that differs.
TEST_F(RecorderTest, ASecondRecordingHasNoBottomUntilItChanges)
{
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    recfix::FillChannel(channels.m_First, 0, 1, 4, 0.0f);
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    ASSERT_EQ(0, recorder.Save());
    // Save() must have taken the temporary file away, or the chunks of the first recording could
    // be mistaken for the second one below.
    ASSERT_FALSE(m_Tree.Exists("tmp/recording.tmp"));

    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    EXPECT_EQ((std::vector<uint16_t>{1, 11, 12, 5, 6, 2, 7, 10, 8}), TypesOf(SplitChunks(Recording())));
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST, 99);
    EXPECT_EQ((std::vector<uint16_t>{1, 11, 12, 5, 6, 2, 7, 10, 8, 5, 6, 2, 7, 14, 10, 8}),
              TypesOf(SplitChunks(Recording())));
}

// The unit type comes from the product the environment names and not from the family of the ping,
// so the VX100 writer can be used for all the models here, even those of the other families. A
// model may also have the unit type 0.
TEST_F(RecorderTest, ChunkOneCarriesTheUnitTypeOfTheModel)
{
    const struct
    {
        const char* m_Model;
        uint32_t m_UnitType;
    } rows[] = {{"PRODUCT_ID_VX100", 47},      {"PRODUCT_ID_VX200", 60},     {"PRODUCT_ID_Skelda", 61},
                {"PRODUCT_ID_Skelda7", 62},    {"PRODUCT_ID_Jn98", 0},       {"PRODUCT_ID_Hx128", 74},
                {"PRODUCT_ID_LUMEKO4tr", 64},  {"PRODUCT_ID_LUMEKO5trs", 75}, {"PRODUCT_ID_PLOVENtr", 63},
                {"PRODUCT_ID_VX370", 69},      {"PRODUCT_ID_VX570", 59}};
    for (const auto& row : rows)
    {
        m_Env.SetProduct(row.m_Model);
        {
            // The inner block ends the recorder before its file is removed, so each model gets a
            // recording with a start of its own.
            CDataRecorder recorder(&m_Factory);
            ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
            // The channels are left unfilled, as only the first chunk is looked at.
            RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
            const std::vector<ChunkView_T> chunks = SplitChunks(Recording());
            ASSERT_FALSE(chunks.empty());
            // The data of chunk 1 is five bytes: the format version 1, then the unit type as a
            // 32-bit little-endian number.
            EXPECT_EQ(Cat({{1}, LE32(row.m_UnitType)}), chunks[0].m_Data) << row.m_Model;
        }
        ::unlink(TempPath().c_str());
    }
}

// Without a place to write to, the ping is dropped with a warning, but the call still gives 0, so
// a caller cannot tell from the result that nothing was recorded.
TEST_F(RecorderTest, AnUnsetTemporaryFileVariableRefusesRecording)
{
    m_Env.Unset(CDataRecorder::TEMP_FILE_VARIABLE);
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    EXPECT_EQ(0, RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST));
    const std::vector<vxtest::RecordedEvent> events = EventsMentioning("RECORDED_DATA_TEMP_FILE");
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(EVENT_LEVEL_WARNING, events[0].Level);
    EXPECT_EQ("CDataRecorder::WriteVX100Ping()", events[0].Function);
    EXPECT_EQ("RECORDED_DATA_TEMP_FILE is not set, nothing done", events[0].Text);
    EXPECT_EQ(RECORDER_MODE_NORMAL, recorder.GetMode());
}

// Tried again at each ping, and said once a spell.
TEST_F(RecorderTest, ARecordingThatCannotBeCreatedIsReportedEachPing)
{
    // The directory does not exist, so creating the file fails with ENOENT, the code expected in
    // the event.
    m_Env.Set(CDataRecorder::TEMP_FILE_VARIABLE, m_Tree.Path("no-such-dir/recording.tmp"));
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    const std::vector<vxtest::RecordedEvent> events = EventsMentioning("Failed to write a chunk");
    // Two pings have failed by now, but the second failure within the same spell adds no event.
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(ENOENT, events[0].Code);
    EXPECT_EQ("CDataRecorder::WriteChunk()", events[0].Function);
    EXPECT_EQ("Failed to write a chunk to recording, closing recording & try again", events[0].Text);
    EXPECT_EQ(RECORDER_MODE_NORMAL, recorder.GetMode());
}

// Pings over a file size limit: the write that meets the limit (EFBIG)
// closes the recording at its last whole ping and gives recording up, said
// once, since a new recording would meet the limit again; the next pings
// record nothing. A recording of no whole ping is removed, and the status
// asks for the size of no file that is gone (the factory would report each
// such look).
TEST_F(RecorderTest, OverAFileSizeLimitTheRecordingIsGivenUpOnce)
{
    const struct
    {
        const char* m_Name;
        rlim_t m_Limit;
        std::vector<uint16_t> m_Left;  // the chunks left in the file; none: no file
    } rows[] = {
        // The first ping (with the master bottom it was the first to record) stays whole.
        {"the second ping meets it", 2000, {1, 11, 12, 5, 6, 2, 7, 14, 10, 8}},
        {"the first ping meets it", 1000, {}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG,
        // which is the failure the recorder has to handle.
        const int result = vxtest::RunInChild([this, &row]() -> int {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {row.m_Limit, row.m_Limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            {
                return 10;
            }
            CDataRecorder recorder(&m_Factory);
            ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
            // With 500 samples the chunks 5, 6, 2, 7, 10 and 8 of a ping take 10 + 7 + 84 + 121 +
            // 506 + 38 = 766 bytes, and the master bottom adds 28 to the first. After the start, a
            // limit of 2000 leaves room for one such ping but not two, and a limit of 1000 for
            // none.
            recfix::FillChannel(channels.m_First, 0, 1, 500, 0.0f);
            m_Factory.ClearEvents();
            // The third ping is there to show that giving up lasts: in both rows the limit has
            // been met before it, and it must add neither an event nor a chunk.
            for (int ping = 0; ping < 3; ++ping)
            {
                RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
            }
            const std::vector<vxtest::RecordedEvent> failed = EventsMentioning("Failed to write a chunk");
            if (failed.size() != 1 || failed[0].Code != EFBIG || failed[0].Function != "CDataRecorder::WriteChunk()" ||
                failed[0].Text.find("recording given up") == std::string::npos)
            {
                return 11;
            }
            struct stat info;
            const bool left = ::stat(TempPath().c_str(), &info) == 0;
            // The file has to exist exactly when the row lists chunks, and its chunks are compared
            // only when it does.
            if (left != !row.m_Left.empty() || (left && TypesOf(SplitChunks(Recording())) != row.m_Left))
            {
                return 12;
            }
            // An event naming GetFileSize would mean that the status asked for the size of a file
            // already removed.
            return EventsMentioning("GetFileSize").empty() ? 0 : 13;
        });
        EXPECT_EQ(0, result);
    }
}

// A write that fails part way for a fault of the medium (EIO) closes the
// recording at its last whole ping; the next ping starts another recording
// in the same file.
TEST_F(RecorderTest, AFailedWriteClosesTheRecordingAndTheNextPingStartsAnother)
{
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    recfix::FillChannel(channels.m_First, 0, 1, 500, 0.0f);
    m_Factory.ClearEvents();
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    // The length after one whole ping. The failed ping writes several chunks before the fault, and
    // all of them must be cut off again to get back to this length.
    const size_t firstPing = Recording().size();
    // The second ping's samples.
    FileFaults::Arm(FileFaults::WRITE, 5, EIO);
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    FileFaults::Disarm();
    const std::vector<vxtest::RecordedEvent> failed = EventsMentioning("Failed to write a chunk");
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(EIO, failed[0].Code);
    EXPECT_EQ("Failed to write a chunk to recording, closing recording & try again", failed[0].Text);
    EXPECT_EQ(firstPing, Recording().size());
    // The type list below has one start and one ping, so the new recording replaces the old
    // content and is not added to it. It has no chunk 14, because the bottom recorded before the
    // fault is still remembered.
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    EXPECT_EQ((std::vector<uint16_t>{1, 11, 12, 5, 6, 2, 7, 10, 8}), TypesOf(SplitChunks(Recording())))
        << "the next ping starts a new recording of one ping";
}

// Each primitive takes the next chunk in the file and checks its type against the one asked for.
// The file holds four chunks in the order in which they are read here, and any failure closes it
// and sets the pointer to null.
TEST_F(RecorderTest, ChunkPrimitivesCheckTypeAndRoom)
{
    WriteBytes("chunks.rec", Cat({Chunk(2, Bytes_T(78)), Chunk(13, Bytes_T(10)), Chunk(14, Bytes_T(22)),
                                  Chunk(12, Bytes_T(37))}));
    CDataRecorder recorder(&m_Factory);
    IOSSFile* file = m_Factory.CreateFile(m_Tree.Path("chunks.rec").c_str(), O_RDONLY | O_NONBLOCK, 0);
    std::vector<uint8_t> room(80);
    Buffer_Bytes_T data(room.data(), room.size());
    // The type is given by the caller as the one expected; the size is filled in by the read.
    RecordingChunkHeader_T header = {0, 2};
    EXPECT_TRUE(recorder.ReadChunkAndData(file, header, &data));
    // The size in a header counts the header too: 78 bytes of data and 6 of header make 84. The
    // buffer's own size is the data alone.
    EXPECT_EQ(84u, header.m_Size);
    EXPECT_EQ(78u, data.size());
    header.m_Type = 13;
    EXPECT_TRUE(recorder.ReadChunkAndData(file, header, nullptr));  // no buffer: passed over
    EXPECT_TRUE(recorder.SkipChunk(file, 14));
    // One byte less than the 37 bytes of data in chunk 12, so the check has to fail at the very
    // edge.
    std::vector<uint8_t> small(36);
    Buffer_Bytes_T smallData(small.data(), small.size());
    header.m_Type = 12;
    EXPECT_FALSE(recorder.ReadChunkAndData(file, header, &smallData));
    EXPECT_EQ(nullptr, file);
    std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("CDataRecorder::ReadChunkAndData()", events[0].Function);
    EXPECT_EQ("Buffer too small (36) to read Chunk (37), closing playback file", events[0].Text);

    m_Factory.ClearEvents();
    // Opened again from the beginning, because the failure above closed the file.
    file = m_Factory.CreateFile(m_Tree.Path("chunks.rec").c_str(), O_RDONLY | O_NONBLOCK, 0);
    // The next chunk is of type 2. The message gives what was found as o and what was expected as
    // e, and it names ReadChunkAndData(), through which SkipChunk() does its reading.
    EXPECT_FALSE(recorder.SkipChunk(file, 5));
    EXPECT_EQ(nullptr, file);
    events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("CDataRecorder::ReadChunkAndData()", events[0].Function);
    EXPECT_EQ("Failed to read the correct chunk type, closing playback file o=2 e=5", events[0].Text);

    // A missing file: the read itself fails, with the file's error code.
    m_Factory.ClearEvents();
    file = m_Factory.CreateFile(m_Tree.Path("missing.rec").c_str(), O_RDONLY | O_NONBLOCK, 0);
    EXPECT_EQ(OSS_FILE_FAILURE, recorder.ReadRecordingStart(file, RecordingFormat::FAMILY_VX100));
    events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("CDataRecorder::ReadData()", events[0].Function);
    EXPECT_EQ("Failed to read a chunk, closing playback file", events[0].Text);
}

// The same time and process must give the same identifier, and a change in either must give
// another. The top bit stays clear, so the value also fits a signed 32-bit number.
TEST_F(RecorderTest, RunIdentifierDependsOnTimeAndProcess)
{
    const time_t now = 1772600767;
    std::vector<uint32_t> drawn;
    for (pid_t pid : {100, 101, 102, 4000, 4001})
    {
        drawn.push_back(CDataRecorder::DrawRunIdentifier(now, pid));
        EXPECT_EQ(drawn.back(), CDataRecorder::DrawRunIdentifier(now, pid));
        EXPECT_LE(drawn.back(), 0x7FFFFFFFu);
    }
    // One second later with process 100 has the same sum as the first time with process 101, so an
    // identifier made by simply adding the two would fail the comparison below.
    drawn.push_back(CDataRecorder::DrawRunIdentifier(now + 1, 100));
    for (size_t i = 0; i < drawn.size(); ++i)
    {
        for (size_t j = i + 1; j < drawn.size(); ++j)
        {
            EXPECT_NE(drawn[i], drawn[j]) << i << " " << j;
        }
    }
}

// ---- reading ----

namespace
{

// What one pass over a recording gave. m_Pings and m_Chunks grow together, so the same index means
// the same ping in both. Both stay empty when the start is refused, as the file is closed by then.
struct ReadResult
{
    KoraEventCode_T m_Start = 0;
    std::vector<KoraEventCode_T> m_Pings;               // result of each ping read
    std::vector<std::vector<ChunkView_T>> m_Chunks;     // used chunks of each ping
    // Whether the reader itself had closed the file, and not whether ReadAs() did so at its end.
    bool m_Closed = false;
};

// Reads File as a player of Family does: the start, then pings until the
// file closes (at most MaxPings).
ReadResult ReadAs(CDataRecorder& Recorder, IOSSFactory& Factory, const std::string& Path,
                  RecordingFormat::RecordingFamily_T Family, unsigned MaxPings = 10)
{
    ReadResult result;
    IOSSFile* file = Factory.CreateFile(Path.c_str(), O_RDONLY | O_NONBLOCK, 0);
    result.m_Start = Recorder.ReadRecordingStart(file, Family);
    // Each family has its own buffer size, and the reader refuses a chunk that does not fit. The
    // rows about too much data below depend on this size.
    std::vector<uint8_t> buffer(RecordingFormat::ReadBufferSize(Family));
    // A refused start leaves the pointer null, so no ping is tried after it. MaxPings keeps the
    // loop finite should a fault in the reader leave the file open.
    for (unsigned ping = 0; file != nullptr && ping < MaxPings; ++ping)
    {
        Buffer_Bytes_T data(buffer.data(), buffer.size());
        std::vector<ChunkView_T> chunks;
        result.m_Pings.push_back(Recorder.ReadRecordedPing(
            file, Family, &data, [&chunks](IOSSFile*&, const CDataRecorder::RecordedChunk_T& Chunk) {
                // The bytes are copied, because the buffer is used again for the next chunk.
                chunks.push_back({Chunk.m_Header.m_Type,
                                  Bytes_T(Chunk.m_Data->data(), Chunk.m_Data->data() + Chunk.m_Data->size())});
                return 0;
            }));
        // Added even when no chunk was handed over, which is how the read that meets the end of
        // the file shows up.
        result.m_Chunks.push_back(chunks);
    }
    // Must be looked at before CloseFile(), which sets the pointer to null in any case.
    result.m_Closed = file == nullptr;
    Recorder.CloseFile(file, nullptr, nullptr);
    return result;
}

}

// Writes with the recorder and reads the same temporary file back, without a Save() between. The
// samples and the ping number differ from ping to ping, so a ping read twice or left out would
// show.
TEST_F(RecorderTest, RecordedPingsReadBackPingByPing)
{
    CDataRecorder recorder(&m_Factory);
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    for (uint8_t ping = 0; ping < 3; ++ping)
    {
        recfix::FillChannel(channels.m_First, 0, ping, 6, 10.0f * ping);
        recfix::FillChannel(channels.m_Second, 1, ping, 4, 100.0f + ping);
        // A new bottom for each ping puts a chunk 14 in each. Neither it nor chunk 2 is among the
        // chunks the VX100 reader hands over, as the type list below shows.
        RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_BOTH, static_cast<uint8_t>(14 + ping));
    }
    m_Factory.ClearEvents();

    const ReadResult read = ReadAs(recorder, m_Factory, TempPath(), RecordingFormat::FAMILY_VX100);
    EXPECT_EQ(0, read.m_Start);
    // Three pings, then the end of the file closes it without a word.
    ASSERT_EQ(4u, read.m_Pings.size());
    EXPECT_EQ((std::vector<KoraEventCode_T>{0, 0, 0, 0}), read.m_Pings);
    EXPECT_TRUE(read.m_Closed);
    EXPECT_TRUE(read.m_Chunks[3].empty());
    for (uint8_t ping = 0; ping < 3; ++ping)
    {
        const std::vector<ChunkView_T>& chunks = read.m_Chunks[ping];
        ASSERT_EQ((std::vector<uint16_t>{5, 6, 7, 10, 8, 6, 7, 10, 8}), TypesOf(chunks)) << int(ping);
        // The second channel begins at index 5 with its chunk 6. The samples are at 3 for the
        // first channel and at 7 for the second.
        EXPECT_EQ(Bytes_T{1}, chunks[5].m_Data);
        EXPECT_EQ(CoefficientBytes(115, ping, 6), chunks[2].m_Data);
        EXPECT_EQ(CountingSamples(6, static_cast<uint8_t>(10 * ping)), chunks[3].m_Data);
        EXPECT_EQ(CountingSamples(4, static_cast<uint8_t>(100 + ping)), chunks[7].m_Data);
    }
    EXPECT_TRUE(m_Factory.Events().empty());
}

// A recording made on another model is still played: the difference goes to the standard output,
// no reading stops, and the chunks arrive as usual.
TEST_F(RecorderTest, AForeignUnitTypeIsOnlyPrinted)
{
    WriteBytes("lumeko.rec", Cat({StartOf(64), Chunk(5, LE32(1)), Chunk(6, {0}), Chunk(10, {1, 2, 3})}));
    CDataRecorder recorder(&m_Factory);
    // Has to start before the reading, since the line is printed while the start is read.
    vxtest::StdoutCapture capture;
    const ReadResult read = ReadAs(recorder, m_Factory, m_Tree.Path("lumeko.rec"), RecordingFormat::FAMILY_LUMEKO);
    const std::string printed = capture.Stop();
    // The 64 is from the recording's chunk 1, and the 47 is the unit type of the model this test
    // runs as.
    EXPECT_EQ("1039 Unit type 64 should be 47\n", printed);
    EXPECT_EQ(0, read.m_Start);
    ASSERT_FALSE(read.m_Chunks.empty());
    EXPECT_EQ((std::vector<uint16_t>{5, 6, 10}), TypesOf(read.m_Chunks[0]));
}

// Each row has one fault, and everything before it is well formed, so the message shows which
// check met it. Some checks belong to one family, and the row then names the reader that must
// refuse.
TEST_F(RecorderTest, DamagedRecordingsAreRefusedWithTheirReason)
{
    const Bytes_T start = StartOf(47);
    // Goes as far as a channel's own chunks, so a row can put its faulty chunk where samples or
    // coefficients are expected.
    const Bytes_T pingStart = Cat({start, Chunk(5, LE32(1)), Chunk(6, {0})});
    // The most a VX370 chunk 13 may hold; the row goes two bytes, one sample, beyond it.
    const uint32_t rawArea = 397312;
    const struct
    {
        const char* m_Name;
        Bytes_T m_File;
        RecordingFormat::RecordingFamily_T m_Family;
        // A file that simply ends too early is closed like one that ends between pings, so the
        // truncated rows expect no event.
        const char* m_Function;  // null: closed without a message
        // In these texts o is what was found and e what was expected, and sizes include the 6
        // header bytes: a chunk 1 with 6 bytes of data gives o=12 e=11.
        std::string m_Reason;
    } rows[] = {
        {"first chunk of another type", Cat({Header(11, 2), Bytes_T(5)}), RecordingFormat::FAMILY_VX100,
         "CDataRecorder::ReadChunk()", "Failed to read the correct chunk type, closing playback file o=2 e=1"},
        {"first chunk of another size", Chunk(1, Bytes_T(6)), RecordingFormat::FAMILY_VX100,
         "CDataRecorder::ReadChunk()", "Failed to read the correct chunk amount, closing playback file o=12 e=11"},
        {"format version 2", StartOf(47, 2), RecordingFormat::FAMILY_LUMEKO, "CDataRecorder::Playback_RecFile",
         "Wrong chunk version"},
        {"no system settings", Cat({Chunk(1, Cat({{1}, LE32(47)})), Chunk(12, Bytes_T(37))}),
         RecordingFormat::FAMILY_VX100, "CDataRecorder::ReadChunkAndData()",
         "Failed to read the correct chunk type, closing playback file o=12 e=11"},
        {"header size below 6 at the start", Cat({Chunk(1, Cat({{1}, LE32(47)})), Header(0, 11)}),
         RecordingFormat::FAMILY_VX100, "CDataRecorder::ReadChunkAndData()",
         "Failed to read the correct chunk amount, closing playback file o=0 e=6"},
        {"header size below 6 in a ping", Cat({start, Header(5, 5)}), RecordingFormat::FAMILY_VX100,
         "CDataRecorder::ReadChunkHeaderData()", "Failed to read the correct chunk amount, closing playback file o=5 e=6"},
        {"truncated header", Cat({start, Bytes_T(3)}), RecordingFormat::FAMILY_VX100, nullptr, ""},
        {"truncated chunk data", Cat({pingStart, Header(16, 10), Bytes_T(9)}), RecordingFormat::FAMILY_VX100, nullptr,
         ""},
        {"truncated start", Cat({Chunk(1, Cat({{1}, LE32(47)})), Header(568, 11), Bytes_T(100)}),
         RecordingFormat::FAMILY_VX100, nullptr, ""},
        {"Lumeko samples above 2048", Cat({pingStart, Chunk(10, Bytes_T(2049))}), RecordingFormat::FAMILY_LUMEKO,
         "CDataRecorder::ReadChunkHeaderData()", "Buffer too small (2048) to read Chunk (2049), closing playback file"},
        {"VX370 samples above the raw area", Cat({start, Chunk(6, {0}), Chunk(13, Bytes_T(rawArea + 2))}),
         RecordingFormat::FAMILY_VX370, "CDataRecorder::ReadChunkHeaderData()",
         "Buffer too small (397312) to read Chunk (397314), closing playback file"},
        {"Lumeko coefficients in a VX100 reader", Cat({pingStart, Chunk(9, Bytes_T(135))}),
         RecordingFormat::FAMILY_VX100, "CDataRecorder::Playback_RecFile", "wrong Chunk Type 9, closing playback file"},
        {"a second file header", Cat({start, Chunk(1, Cat({{1}, LE32(47)}))}), RecordingFormat::FAMILY_VX370,
         "CDataRecorder::Playback_RecFile", "wrong Chunk Type 1, closing playback file"},
        {"type 15", Cat({start, Chunk(15, {})}), RecordingFormat::FAMILY_LUMEKO, "CDataRecorder::Playback_RecFile()",
         "Unknown Chunk Type 15, closing playback file"},
        {"channel count 32", Cat({start, Chunk(5, LE32(32))}), RecordingFormat::FAMILY_VX100,
         "CDataRecorder::Playback_RecFile()", "bad data 32 > 31!, closing playback file"},
        {"channel 32", Cat({start, Chunk(5, LE32(1)), Chunk(6, {32})}), RecordingFormat::FAMILY_LUMEKO,
         "CDataRecorder::Playback_RecFile()", "bad pci 32 > 31!, closing playback file"},
        {"channel count chunk of 5 data bytes", Cat({start, Chunk(5, Bytes_T(5))}), RecordingFormat::FAMILY_VX100,
         "CDataRecorder::Playback_RecFile()", "Failed to read the correct chunk amount, closing playback file o=11 e=10"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriteBytes("damaged.rec", row.m_File);
        // A new recorder for each row, so nothing remembered from one damaged file can affect the
        // next.
        CDataRecorder recorder(&m_Factory);
        m_Factory.ClearEvents();
        const ReadResult read = ReadAs(recorder, m_Factory, m_Tree.Path("damaged.rec"), row.m_Family);
        EXPECT_TRUE(read.m_Closed);
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        if (row.m_Function == nullptr)
        {
            EXPECT_TRUE(events.empty()) << events[0].Text;
            // A ping cut short gives 0, the same as a proper end of the file.
            for (KoraEventCode_T ping : read.m_Pings)
            {
                EXPECT_EQ(0, ping);
            }
            continue;
        }
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ(EVENT_LEVEL_WARNING, events[0].Level);
        EXPECT_EQ(row.m_Function, events[0].Function);
        EXPECT_EQ(row.m_Reason, events[0].Text);
        // The start or the ping that met the fault gives -101.
        EXPECT_EQ(OSS_FILE_FAILURE, read.m_Pings.empty() ? read.m_Start : read.m_Pings.back());
    }
}

// The counterpart of the damaged files: sizes exactly at their limits, optional chunks, and the
// point where each family's ping ends. The last chunk of a channel is 13 for VX370, 10 for Lumeko
// and, in the row with the top bit set in its count, 8 for VX100.
TEST_F(RecorderTest, TheReadersTakeWhatTheirFamilyMayHold)
{
    const Bytes_T start = StartOf(47);
    const struct
    {
        const char* m_Name;
        Bytes_T m_File;
        RecordingFormat::RecordingFamily_T m_Family;
        // The types handed to the callback, not all those in the file. Chunks 12 and 14 are passed
        // over, and chunk 2 is handed over by the VX370 reader but not by the Lumeko one.
        std::vector<uint16_t> m_FirstPing;
    } rows[] = {
        {"VX370 chunk 13 filling the raw area", Cat({start, Chunk(6, {0}), Chunk(13, Bytes_T(397312))}),
         RecordingFormat::FAMILY_VX370, {6, 13}},
        {"VX370 ping with everything", Cat({start, Chunk(12, Bytes_T(37)), Chunk(6, {3}), Chunk(2, Bytes_T(78)),
                                            Chunk(3, Bytes_T(59)), Chunk(14, Bytes_T(22)), Chunk(13, Bytes_T(8))}),
         RecordingFormat::FAMILY_VX370, {6, 2, 3, 13}},
        {"VX370 count above 31 keeps the count of 1", Cat({start, Chunk(5, LE32(40)), Chunk(6, {0}), Chunk(13, {1, 2})}),
         RecordingFormat::FAMILY_VX370, {5, 6, 13}},
        {"Lumeko ping", Cat({start, Chunk(5, LE32(1)), Chunk(6, {1}), Chunk(2, Bytes_T(78)), Chunk(9, Bytes_T(135)),
                             Chunk(10, Bytes_T(2048))}),
         RecordingFormat::FAMILY_LUMEKO, {5, 6, 9, 10}},
        {"VX100 ping, statistics complete the channel",
         Cat({start, Chunk(5, LE32(0x80000001u)), Chunk(6, {0}), Chunk(7, Bytes_T(115)), Chunk(10, Bytes_T(1500)),
              Chunk(8, Bytes_T(32)), Chunk(10, Bytes_T(1))}),
         RecordingFormat::FAMILY_VX100, {5, 6, 7, 10, 8}},
        {"a count of 0 ends the ping at once", Cat({start, Chunk(5, LE32(0)), Chunk(6, {0})}),
         RecordingFormat::FAMILY_VX100, {5}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        WriteBytes("good.rec", row.m_File);
        CDataRecorder recorder(&m_Factory);
        m_Factory.ClearEvents();
        // Reads a single ping, so chunks put after its end must stay out of the result. In the
        // VX100 row a second chunk 10 follows the statistics, and in the row with the count of 0 a
        // chunk 6 follows the count.
        const ReadResult read = ReadAs(recorder, m_Factory, m_Tree.Path("good.rec"), row.m_Family, 1);
        EXPECT_EQ(0, read.m_Start);
        ASSERT_EQ(1u, read.m_Pings.size());
        EXPECT_EQ(0, read.m_Pings[0]);
        EXPECT_EQ(row.m_FirstPing, TypesOf(read.m_Chunks[0]));
        // The VX370 row with a count of 40 must be silent too, whereas the VX100 reader refuses a
        // count of 32 with a message.
        EXPECT_TRUE(m_Factory.Events().empty());
    }
}
