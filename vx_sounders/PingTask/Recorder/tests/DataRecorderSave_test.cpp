// Saving recordings into the store, the index, deleting recordings, the
// store's usage, and a recording stopped for lack of space.

#include "RecorderTestSupport.h"

#include "DatabaseSystemStatusDataMessage.h"
#include "Flash.h"
#include "RecordingIndexFile.h"
#include "FullDisk.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <regex>

using namespace rectest;

namespace
{

// What a save reports: the file name, its size and the seconds, then Normal.
const char* const SAVED_TEXT = "(VX100_FifoData_([0-9]+)_([0-9]+)\\.rec) ([0-9]+)kB [0-9]+s\nNormal";

class SaveTest : public RecorderTest
{
protected:
    // Three pings of the first channel.
    void RecordThreePings(CDataRecorder& Recorder)
    {
        ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
        for (uint8_t ping = 0; ping < 3; ++ping)
        {
            recfix::FillChannel(channels.m_First, 0, ping, 200, 1.0f);
            RecordVX100(Recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        }
    }

    // Three pings saved: the number in the stored name (empty, and the test
    // fails, when the status is not that of a stored recording).
    std::string RecordAndSave(CDataRecorder& Recorder)
    {
        RecordThreePings(Recorder);
        Recorder.Save();
        std::smatch match;
        const std::string status = Recorder.GetStatusText();
        if (!std::regex_match(status, match, std::regex(SAVED_TEXT)))
        {
            ADD_FAILURE() << status;
            return std::string();
        }
        return match[3].str();
    }
};

}

TEST_F(SaveTest, ARecordingIsStoredUnderItsNumberAndReported)
{
    CDataRecorder recorder(&m_Factory);
    // The first save of the process finds no recording left behind.
    EXPECT_EQ(0, recorder.Save());
    EXPECT_EQ("", recorder.GetStatusText());
    EXPECT_TRUE(m_Factory.Events().empty());

    RecordThreePings(recorder);
    const Bytes_T recorded = Recording();
    EXPECT_EQ(0, recorder.Save());

    std::smatch match;
    const std::string status = recorder.GetStatusText();
    ASSERT_TRUE(std::regex_match(status, match, std::regex(SAVED_TEXT))) << status;
    EXPECT_EQ("0", match[3].str());
    EXPECT_EQ(std::to_string(recorded.size() / 1024), match[4].str());
    EXPECT_EQ(RECORDER_MODE_NORMAL, recorder.GetMode());
    EXPECT_FALSE(m_Tree.Exists("tmp/recording.tmp"));
    EXPECT_EQ(recorded, ReadBytes(m_Tree.Path("store/" + match[1].str())));
    EXPECT_EQ(std::vector<std::string>{match[1].str()}, IndexNames());
    EXPECT_EQ(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_MOVED, SaveResultByte());

    // Nothing pending now: a second save does nothing.
    EXPECT_EQ(0, recorder.Save());
    EXPECT_EQ(status, recorder.GetStatusText());

    // The run identifier stays; the number counts on.
    RecordThreePings(recorder);
    recorder.Save();
    std::smatch second;
    const std::string secondStatus = recorder.GetStatusText();
    ASSERT_TRUE(std::regex_match(secondStatus, second, std::regex(SAVED_TEXT))) << secondStatus;
    EXPECT_EQ(match[2].str(), second[2].str());
    EXPECT_EQ("1", second[3].str());
    EXPECT_EQ(2u, IndexNames().size());
}

// A recording an earlier run left behind is stored by the first save, under
// run identifier 0 and number 0; the run's own recording then takes 1.
TEST_F(SaveTest, ARecordingLeftBehindIsStoredFirstUnderRunZero)
{
    Bytes_T leftBehind;
    {
        CDataRecorder earlier(&m_Factory);
        RecordThreePings(earlier);
        leftBehind = Recording();
    }
    CDataRecorder recorder(&m_Factory);
    recorder.Save();
    EXPECT_EQ("VX100_FifoData_0_0.rec " + std::to_string(leftBehind.size() / 1024) + "kB \nNormal",
              recorder.GetStatusText());
    EXPECT_EQ(leftBehind, ReadBytes(m_Tree.Path("store/VX100_FifoData_0_0.rec")));

    EXPECT_EQ("1", RecordAndSave(recorder));
}

TEST_F(SaveTest, AMissingStoreLosesTheRecordingAndKeepsTheNumber)
{
    m_Env.Set(CDataRecorder::STORE_VARIABLE, m_Tree.Path("no-store") + "/");
    CDataRecorder recorder(&m_Factory);
    RecordThreePings(recorder);
    EXPECT_EQ(0, recorder.Save());
    const std::string status = recorder.GetStatusText();
    EXPECT_TRUE(std::regex_match(status, std::regex("VX100_FifoData_[0-9]+_0\\.rec destination directory missing, "
                                                    "this recording lost!\nNormal")))
        << status;
    EXPECT_EQ(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NO_STORE, SaveResultByte());
    EXPECT_TRUE(m_Tree.Exists("tmp/recording.tmp"));
    EXPECT_FALSE(m_Tree.Exists("no-store"));
    EXPECT_EQ(1u, EventsMentioning("Directory Not Present, Recording Failed").size());

    m_Tree.MakeDir("no-store");
    EXPECT_EQ("0", RecordAndSave(recorder));
}

TEST_F(SaveTest, AnUnsetStoreIsReportedAndTreatedAsMissing)
{
    m_Env.Unset(CDataRecorder::STORE_VARIABLE);
    CDataRecorder recorder(&m_Factory);
    RecordThreePings(recorder);
    m_Factory.ClearEvents();
    recorder.Save();
    EXPECT_EQ(1u, EventsMentioning("RECORDED_DATA_STORE is not set").size());
    EXPECT_EQ(1u, EventsMentioning("Directory Not Present").size());
    EXPECT_TRUE(m_Tree.Exists("tmp/recording.tmp"));

    m_Factory.ClearEvents();
    recorder.DeleteAllRecordings();
    const RecordingStoreUsage_T usage = recorder.GetStoreUsage();
    EXPECT_EQ(0, usage.m_PercentUsed);
    EXPECT_EQ(0u, usage.m_StoreSizeBlocks);
    const std::vector<vxtest::RecordedEvent> events = EventsMentioning("RECORDED_DATA_STORE is not set");
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ("CDataRecorder::DeleteAllRecordings()", events[0].Function);
    EXPECT_EQ("CDataRecorder::GetStoreUsage()", events[1].Function);
}

TEST_F(SaveTest, StorePathsAreTakenLiterally)
{
    const std::string store = m_Tree.MakeDir("my store;$(touch pwned) `touch pwned2`");
    m_Env.Set(CDataRecorder::STORE_VARIABLE, store);
    const std::string cwd = m_Tree.MakeDir("cwd");
    char saved[4096];
    ASSERT_NE(nullptr, ::getcwd(saved, sizeof(saved)));
    ASSERT_EQ(0, ::chdir(cwd.c_str()));
    {
        CDataRecorder recorder(&m_Factory);
        RecordThreePings(recorder);
        recorder.Save();
        std::smatch match;
        const std::string status = recorder.GetStatusText();
        ASSERT_TRUE(std::regex_match(status, match, std::regex(SAVED_TEXT))) << status;
        EXPECT_TRUE(m_Tree.Exists("my store;$(touch pwned) `touch pwned2`/" + match[1].str()));
        EXPECT_TRUE(m_Tree.Exists("my store;$(touch pwned) `touch pwned2`/index.txt"));
        recorder.DeleteAllRecordings();
        EXPECT_FALSE(m_Tree.Exists("my store;$(touch pwned) `touch pwned2`/" + match[1].str()));
    }
    ASSERT_EQ(0, ::chdir(saved));
    for (const char* name : {"cwd/pwned", "cwd/pwned2", "pwned", "cwd/index.txt"})
    {
        EXPECT_FALSE(m_Tree.Exists(name)) << name;
    }
}

// A store that is the root directory, climbs out with "..", or is not an
// absolute path is refused with an event by everything that would use it:
// no index.txt is written there, nothing is moved there or removed from it,
// and the recording stays in the temporary file as for a missing store.
TEST_F(SaveTest, AStoreThatCouldNameTheWrongTreeIsRefused)
{
    m_Tree.MakeDir("elsewhere");
    m_Tree.WriteFile("elsewhere/VX100_FifoData_9_9.rec", "kept");
    ASSERT_EQ(0, ::symlink("/", m_Tree.Path("root-link").c_str()));
    const struct
    {
        std::string m_Store;
        const char* m_Refusal;
    } rows[] = {
        {m_Tree.Path("store/../elsewhere"), "holds a '..' part"},
        {m_Tree.Path("store/..") + "/elsewhere/", "holds a '..' part"},
        {"/", "is the root directory"},
        {"//./", "is the root directory"},
        {m_Tree.Path("root-link"), "is the root directory"},
        {"elsewhere", "is not an absolute path"},
        {"", "is empty"},
    };
    char saved[4096];
    ASSERT_NE(nullptr, ::getcwd(saved, sizeof(saved)));
    ASSERT_EQ(0, ::chdir(m_Tree.Root().c_str()));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Store);
        m_Env.Set(CDataRecorder::STORE_VARIABLE, row.m_Store);
        m_Factory.ClearEvents();
        CDataRecorder recorder(&m_Factory);
        RecordThreePings(recorder);
        const Bytes_T recorded = Recording();
        EXPECT_EQ(0, recorder.Save());
        recorder.DeleteAllRecordings();
        const RecordingStoreUsage_T usage = recorder.GetStoreUsage();

        EXPECT_FALSE(m_Tree.Exists("elsewhere/index.txt"));
        EXPECT_TRUE(m_Tree.Exists("elsewhere/VX100_FifoData_9_9.rec"));
        EXPECT_EQ(recorded, Recording());
        EXPECT_EQ(CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NO_STORE, SaveResultByte());
        EXPECT_EQ(1u, EventsMentioning("Directory Not Present, Recording Failed").size());
        EXPECT_EQ(0, usage.m_PercentUsed);
        EXPECT_EQ(0u, usage.m_StoreSizeBlocks);
        const std::vector<vxtest::RecordedEvent> refused =
            EventsMentioning(std::string("RECORDED_DATA_STORE ") + row.m_Refusal + ", nothing done");
        const char* const functions[] = {"CDataRecorder::UpdateIndexFile()", "CDataRecorder::Save()",
                                         "CDataRecorder::DeleteAllRecordings()", "CDataRecorder::GetStoreUsage()"};
        ASSERT_EQ(4u, refused.size());
        for (size_t i = 0; i < refused.size(); ++i)
        {
            EXPECT_EQ(EVENT_LEVEL_ERROR, refused[i].Level);
            EXPECT_EQ(EINVAL, refused[i].Code);
            EXPECT_EQ(functions[i], refused[i].Function);
        }
        // A new recorder would save this row's recording, left in the
        // temporary file, before it records.
        ASSERT_EQ(0, ::unlink(m_Tree.Path("tmp/recording.tmp").c_str()));
    }
    ASSERT_EQ(0, ::chdir(saved));
}

TEST_F(SaveTest, DeleteRemovesOnlyThisProductsRecordings)
{
    CDataRecorder recorder(&m_Factory);
    recorder.DeleteAllRecordings();
    EXPECT_EQ("", m_Tree.ReadFile("store/index.txt"));
    EXPECT_TRUE(m_Factory.Events().empty());

    m_Tree.WriteFile("store/VX100_FifoData_1_0.rec", "a");
    m_Tree.WriteFile("store/VX100_FifoData_1_1.rec", "b");
    m_Tree.WriteFile("store/VX200_FifoData_1_0.rec", "other product");
    m_Tree.WriteFile("store/Lumeko_FifoData_1_0.rec", "other product");
    m_Tree.WriteFile("store/notes.txt", "kept");
    ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    recorder.UpdateIndexFile();
    EXPECT_EQ((std::vector<std::string>{"VX100_FifoData_1_0.rec", "VX100_FifoData_1_1.rec"}), IndexNames());

    recorder.DeleteAllRecordings();
    EXPECT_FALSE(m_Tree.Exists("store/VX100_FifoData_1_0.rec"));
    EXPECT_FALSE(m_Tree.Exists("store/VX100_FifoData_1_1.rec"));
    for (const char* kept : {"store/VX200_FifoData_1_0.rec", "store/Lumeko_FifoData_1_0.rec", "store/notes.txt",
                             "store/index.txt", "tmp/recording.tmp"})
    {
        EXPECT_TRUE(m_Tree.Exists(kept)) << kept;
    }
    EXPECT_EQ("", m_Tree.ReadFile("store/index.txt"));
    // The recording in progress goes on.
    const size_t before = Recording().size();
    RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
    EXPECT_GT(Recording().size(), before);
}

TEST_F(SaveTest, ConstructionRewritesTheIndex)
{
    m_Tree.WriteFile("store/index.txt", "stale\n");
    m_Tree.WriteFile("store/VX100_FifoData_5_5.rec", "x");
    CDataRecorder recorder(&m_Factory);
    EXPECT_EQ(std::vector<std::string>{"VX100_FifoData_5_5.rec"}, IndexNames());
}

TEST_F(SaveTest, StoreUsageInPercentAndBlocks)
{
    const struct
    {
        uint64_t m_Total;
        uint64_t m_Available;
        uint8_t m_Percent;
        uint32_t m_Size;
    } rows[] = {
        {1000, 999, 1, 1000}, {1000, 1000, 0, 1000}, {1000, 0, 100, 1000},   {1000, 500, 50, 1000},
        {1000, 1, 99, 1000},  {0, 0, 0, 0},          {3, 5, 0, 3},           {1ull << 40, 1ull << 39, 50, UINT32_MAX},
    };
    for (const auto& row : rows)
    {
        const RecordingStoreUsage_T usage = CDataRecorder::StoreUsageFromBlocks(row.m_Total, row.m_Available);
        EXPECT_EQ(row.m_Percent, usage.m_PercentUsed) << row.m_Total << " " << row.m_Available;
        EXPECT_EQ(row.m_Size, usage.m_StoreSizeBlocks) << row.m_Total << " " << row.m_Available;
    }

    CDataRecorder recorder(&m_Factory);
    const RecordingStoreUsage_T usage = recorder.GetStoreUsage();
    EXPECT_GT(usage.m_StoreSizeBlocks, 0u);
    EXPECT_LE(usage.m_PercentUsed, 100);
    m_Env.Set(CDataRecorder::STORE_VARIABLE, m_Tree.Path("missing"));
    const RecordingStoreUsage_T missing = recorder.GetStoreUsage();
    EXPECT_EQ(0, missing.m_PercentUsed);
    EXPECT_EQ(0u, missing.m_StoreSizeBlocks);
}

TEST_F(SaveTest, AnUnsetTemporaryFileVariableRefusesTheSave)
{
    CDataRecorder recorder(&m_Factory);
    RecordThreePings(recorder);
    m_Env.Unset(CDataRecorder::TEMP_FILE_VARIABLE);
    m_Factory.ClearEvents();
    EXPECT_EQ(0, recorder.Save());
    const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("CDataRecorder::Save()", events[0].Function);
    EXPECT_EQ("RECORDED_DATA_TEMP_FILE is not set, nothing done", events[0].Text);
    EXPECT_TRUE(m_Tree.Exists("tmp/recording.tmp"));
    EXPECT_EQ(0, recorder.Save());
    EXPECT_EQ(1u, m_Factory.Events().size());
}

// ---- in a mount namespace of the test's own: small and read-only file systems ----

namespace
{

const char* const NO_NAMESPACES = "namespaces cannot be made here (needs root and unshare; not under emulation)";

// Each case runs in a child with a mount namespace of its own, where a
// tmpfs stands in for a directory of the tree.
class SaveOnOwnTmpfsTest : public SaveTest
{
protected:
    void SetUp() override
    {
        SaveTest::SetUp();
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << NO_NAMESPACES;
        }
    }

    // Check, run in that child over a tmpfs of SizeMiB (read-only when
    // ReadOnly) at Dir, gives 0; else what its report says fails the test.
    void ExpectOnOwnTmpfs(const std::string& Dir, unsigned SizeMiB, bool ReadOnly,
                          const std::function<int(std::string&)>& Check)
    {
        std::string report;
        const std::function<int(std::string&)> mounted = [&](std::string& Report) -> int {
            Report = vxtest::MountTmpfsOfOwn(Dir, "size=" + std::to_string(SizeMiB) + "m,mode=0755",
                                             ReadOnly ? MS_RDONLY : 0);
            return Report.empty() ? Check(Report) : 1;
        };
        EXPECT_EQ(0, vxtest::RunInNetworkNamespace({}, mounted, &report)) << report;
    }

    // What a check on a small temporary file system works with: a recorder
    // whose temporary file lies on a 24 MiB tmpfs at Dir, the algorithm
    // settings to choose its mode by, and a first channel ready to record.
    struct SmallTemporaryUnit_T
    {
        std::string m_Dir;
        CDataRecorder& m_Recorder;
        CDatabaseAlgorithmSettings& m_Settings;
        ChannelTable<CDatabasePingMetaData>& m_Channels;
    };
    void ExpectOnSmallTemporaryFileSystem(const std::function<int(std::string&, SmallTemporaryUnit_T&)>& Check)
    {
        const std::string small = m_Tree.MakeDir("small");
        m_Env.Set(CDataRecorder::TEMP_FILE_VARIABLE, small + "/recording.tmp");
        ExpectOnOwnTmpfs(small, 24, false, [&](std::string& Report) -> int {
            std::unique_ptr<CDatabaseAlgorithmSettings> settings(new CDatabaseAlgorithmSettings(&m_Factory, nullptr));
            CDataRecorder recorder(&m_Factory);
            ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
            recfix::FillChannel(channels.m_First, 0, 1, 100, 0.0f);
            SmallTemporaryUnit_T unit = {small, recorder, *settings, channels};
            return Check(Report, unit);
        });
    }
};

// Fills Path with Bytes of zeros (real blocks, not a hole).
bool FillFile(const std::string& Path, size_t Bytes)
{
    FILE* file = std::fopen(Path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const std::vector<char> block(1 << 20, 0);
    bool ok = true;
    for (size_t done = 0; ok && done < Bytes; done += block.size())
    {
        ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
    }
    return std::fclose(file) == 0 && ok;
}

}

TEST_F(SaveOnOwnTmpfsTest, LowSpaceFinishesAndSavesTheRecording)
{
    ExpectOnSmallTemporaryFileSystem([&](std::string& Report, SmallTemporaryUnit_T& Unit) -> int {
        CDataRecorder& recorder = Unit.m_Recorder;
        if (recorder.SelectMode(1, Unit.m_Settings) != RECORDER_MODE_RECORDING)
        {
            Report = "not recording at first";
            return 2;
        }
        RecordVX100(recorder, Unit.m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        RecordVX100(recorder, Unit.m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        const size_t twoPings = ReadBytes(Unit.m_Dir + "/recording.tmp").size();
        // 10 MiB of the 24 taken: below the 16 MiB reserve.
        if (!FillFile(Unit.m_Dir + "/filler", 10u << 20))
        {
            Report = "filler";
            return 3;
        }
        m_Factory.ClearEvents();
        RecordVX100(recorder, Unit.m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        const std::vector<vxtest::RecordedEvent> low = EventsMentioning("Less than 16 MiB free");
        std::smatch match;
        const std::string status = recorder.GetStatusText();
        // The event says what became of the recording: the save's outcome.
        if (low.size() != 1 || low[0].Code != ENOSPC || low[0].Function != "CDataRecorder::WriteVX100Ping()" ||
            !std::regex_match(status, match, std::regex(SAVED_TEXT)) ||
            low[0].Text != "Less than 16 MiB free for the recording, recording finished: " +
                               status.substr(0, status.find('\n')) ||
            ReadBytes(m_Tree.Path("store/" + match[1].str())).size() != twoPings || m_Tree.Exists("small/recording.tmp"))
        {
            Report = "not saved on low space: " + status;
            return 4;
        }
        // Nothing more is recorded while Recording is still asked for.
        RecordVX100(recorder, Unit.m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        if (recorder.SelectMode(1, Unit.m_Settings) != RECORDER_MODE_NORMAL || m_Tree.Exists("small/recording.tmp") ||
            recorder.GetStatusText() != status)
        {
            Report = "recorded again while space was low";
            return 5;
        }
        // Once the request has left Recording, a new request records again.
        ::unlink((Unit.m_Dir + "/filler").c_str());
        recorder.SelectMode(0, Unit.m_Settings);
        if (recorder.SelectMode(1, Unit.m_Settings) != RECORDER_MODE_RECORDING)
        {
            Report = "not recording after the request left Recording";
            return 6;
        }
        RecordVX100(recorder, Unit.m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        if (!m_Tree.Exists("small/recording.tmp"))
        {
            Report = "no new recording";
            return 7;
        }
        return 0;
    });
}

// Recording asked for on a temporary file system already below the
// reserve: nothing is recorded or saved, and that is what is said.
TEST_F(SaveOnOwnTmpfsTest, LowSpaceBeforeTheFirstPingRecordsNothingAndSaysSo)
{
    ExpectOnSmallTemporaryFileSystem([&](std::string& Report, SmallTemporaryUnit_T& Unit) -> int {
        CDataRecorder& recorder = Unit.m_Recorder;
        if (!FillFile(Unit.m_Dir + "/filler", 10u << 20) ||
            recorder.SelectMode(1, Unit.m_Settings) != RECORDER_MODE_RECORDING)
        {
            Report = "set-up";
            return 2;
        }
        m_Factory.ClearEvents();
        RecordVX100(recorder, Unit.m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        const std::vector<vxtest::RecordedEvent> events = m_Factory.Events();
        const std::string status = recorder.GetStatusText();
        if (events.size() != 1 || events[0].Level != EVENT_LEVEL_WARNING || events[0].Code != ENOSPC ||
            events[0].Function != "CDataRecorder::WriteVX100Ping()" ||
            events[0].Text != "Less than 16 MiB free for a recording, not recording" ||
            status != "Less than 16 MiB free, not recording\nNormal")
        {
            Report = "what was said: " + (events.empty() ? std::string("nothing") : events[0].Text) + " / " + status;
            return 3;
        }
        recorder.Save();
        if (m_Tree.Exists("small/recording.tmp") || !IndexNames().empty() ||
            recorder.SelectMode(1, Unit.m_Settings) != RECORDER_MODE_NORMAL || recorder.GetStatusText() != status ||
            m_Factory.Events().size() != 1)
        {
            Report = "something was recorded, saved or said after: " + recorder.GetStatusText();
            return 4;
        }
        return 0;
    });
}

TEST_F(SaveOnOwnTmpfsTest, AFailedMoveIsReportedAndKeepsTheRecording)
{
    const std::string store = m_Tree.Path("store");
    ExpectOnOwnTmpfs(store, 1, true, [&](std::string& Report) -> int {
        CDataRecorder recorder(&m_Factory);
        RecordThreePings(recorder);
        const Bytes_T recorded = Recording();
        m_Factory.ClearEvents();
        if (recorder.Save() != 0)
        {
            Report = "Save did not return 0";
            return 2;
        }
        const std::vector<vxtest::RecordedEvent> events = EventsMentioning("Failed to move the recording");
        const std::string status = recorder.GetStatusText();
        std::smatch kept;
        // Kept beside the temporary file under its store name, so the next
        // recording cannot overwrite it, and the place is said.
        if (events.size() != 1 || events[0].Code != EROFS || events[0].Level != EVENT_LEVEL_WARNING ||
            !std::regex_match(status, kept,
                              std::regex("(VX100_FifoData_[0-9]+_0\\.rec) could not be moved, kept as (.*)\nNormal")) ||
            kept[2].str() != m_Tree.Path("tmp/" + kept[1].str()) ||
            events[0].Text != "Failed to move the recording into the store, it is kept as " + kept[2].str() ||
            ReadBytes(kept[2].str()) != recorded || m_Tree.Exists("tmp/recording.tmp") ||
            SaveResultByte() != CDatabaseSystemStatusDataMessage::RECORDING_SAVE_NO_STORE)
        {
            Report = "failed move not reported: " + status;
            return 3;
        }
        // The next recording starts afresh and leaves the kept one alone.
        RecordThreePings(recorder);
        if (ReadBytes(kept[2].str()) != recorded || Recording().empty())
        {
            Report = "the kept recording was touched by the next one";
            return 4;
        }
        return 0;
    });
}

namespace
{

// Fills the file system of Dir, then frees about Free bytes of it again.
bool FillAllBut(const std::string& Dir, off_t Free)
{
    const std::string path = Dir + "/filler";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        return false;
    }
    const std::vector<char> block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0)
    {
    }
    std::fclose(file);
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && ::truncate(path.c_str(), info.st_size > Free ? info.st_size - Free : 0) == 0;
}


}

// The store is a small tmpfs with room for part of the recording: the copy
// across file systems fails part way. Nothing torn stays in the store or in
// its index, the recording is kept under a name of its own beside the
// temporary file, and once room returns it is stored and listed, and the
// next recording after it.
TEST_F(SaveOnOwnTmpfsTest, AStoreThatFillsDuringTheSaveKeepsNoTornCopyAndKeepsTheRecording)
{
    const std::string store = m_Tree.Path("store");
    ExpectOnOwnTmpfs(store, 1, false, [&](std::string& Report) -> int {
        CDataRecorder recorder(&m_Factory);
        const std::string indexBefore = ReadBytes(store + "/index.txt").empty() ? "" : "x";
        for (int i = 0; i < 20; ++i)
        {
            RecordThreePings(recorder);
        }
        const Bytes_T recorded = Recording();
        if (recorded.size() < 12000 || !FillAllBut(store, 8192))
        {
            Report = "set-up: recording of " + std::to_string(recorded.size()) + " bytes, or filler";
            return 2;
        }
        m_Factory.ClearEvents();
        recorder.Save();
        const std::string status = recorder.GetStatusText();
        std::smatch kept;
        if (!std::regex_match(status, kept,
                              std::regex("(VX100_FifoData_[0-9]+_0\\.rec) could not be moved, kept as (.*)\nNormal")))
        {
            Report = "status: " + status;
            return 3;
        }
        if (NamesIn(store) != std::vector<std::string>{"filler", "index.txt"})
        {
            Report = "the store holds more than the filler and the index after a failed copy";
            return 4;
        }
        if (!IndexNames().empty())
        {
            Report = "the index lists a recording that is not stored";
            return 5;
        }
        if (ReadBytes(kept[2].str()) != recorded || EventsMentioning(kept[2].str()).size() != 1)
        {
            Report = "the recording is not kept whole where the status says";
            return 6;
        }
        if (::unlink((store + "/filler").c_str()) != 0)
        {
            Report = "filler";
            return 7;
        }
        // Room has returned: the next save, with nothing new to save, stores
        // the kept recording under its name.
        m_Factory.ClearEvents();
        recorder.Save();
        const std::string storedStatus = recorder.GetStatusText();
        if (ReadBytes(store + "/" + kept[1].str()) != recorded || m_Tree.Exists("tmp/" + kept[1].str()) ||
            IndexNames() != std::vector<std::string>{kept[1].str()} ||
            storedStatus != kept[1].str() + " " + std::to_string(recorded.size() / 1024) + "kB \nNormal" ||
            EventsMentioning("The recording kept as " + kept[2].str() + " is stored as " + kept[1].str()).size() != 1 ||
            SaveResultByte() != CDatabaseSystemStatusDataMessage::RECORDING_SAVE_MOVED)
        {
            Report = "the kept recording was not stored once room returned: " + storedStatus;
            return 8;
        }
        RecordThreePings(recorder);
        const Bytes_T next = Recording();
        recorder.Save();
        std::smatch saved;
        const std::string savedStatus = recorder.GetStatusText();
        if (!std::regex_match(savedStatus, saved, std::regex(SAVED_TEXT)) ||
            ReadBytes(store + "/" + saved[1].str()) != next ||
            IndexNames() != std::vector<std::string>{kept[1].str(), saved[1].str()})
        {
            Report = "after room returned: " + savedStatus;
            return 9;
        }
        return 0;
    });
}

// A recording said stored survives a power cut whole and listed: the
// temporary file and the store on the tests' flash, which loses on the
// cut whatever was not synced.
TEST_F(SaveOnOwnTmpfsTest, ARecordingSaidStoredSurvivesAPowerCutWhole)
{
    const std::string unavailable = vxtest::Flash::Unavailable();
    if (!unavailable.empty())
    {
        GTEST_SKIP() << unavailable;
    }
    const std::string disk = m_Tree.MakeDir("disk");
    const std::string backing = m_Tree.MakeDir("disk-backing");
    m_Env.Set(CDataRecorder::TEMP_FILE_VARIABLE, disk + "/tmp/recording.tmp");
    m_Env.Set(CDataRecorder::STORE_VARIABLE, disk + "/store/");
    // Above the recorder's 16 MiB reserve.
    ExpectOnOwnTmpfs(backing, 24, false, [&](std::string& Report) -> int {
        vxtest::Flash flash;
        Report = flash.Mount(backing, disk);
        if (!Report.empty() || ::mkdir((disk + "/tmp").c_str(), 0755) != 0 ||
            ::mkdir((disk + "/store").c_str(), 0755) != 0 || !(Report = flash.Sync()).empty())
        {
            Report = "the flash: " + Report;
            return 1;
        }
        std::string name;
        Bytes_T recorded;
        {
            CDataRecorder recorder(&m_Factory);
            RecordThreePings(recorder);
            recorded = ReadBytes(disk + "/tmp/recording.tmp");
            const int saved = recorder.Save();
            const std::string status = recorder.GetStatusText();
            std::smatch match;
            if (saved != 0 || !std::regex_match(status, match, std::regex(SAVED_TEXT)))
            {
                Report = "not saved: " + status;
                return 2;
            }
            name = match[1].str();
        }
        Report = flash.Cut(vxtest::Flash::CUT_LOSE_ALL, 0);
        if (!Report.empty())
        {
            Report = "the cut: " + Report;
            return 3;
        }
        const std::string index = m_Tree.ReadFile("disk/store/index.txt");
        if (recorded.empty() || ReadBytes(disk + "/store/" + name) != recorded ||
            index.find(name) == std::string::npos)
        {
            Report = name + " lost or torn by the cut (" + std::to_string(ReadBytes(disk + "/store/" + name).size()) +
                     " of " + std::to_string(recorded.size()) + " bytes), the index: \"" + index + "\"";
            return 4;
        }
        return 0;
    });
}

// A full store when the index is rewritten: it stays as it was, never empty.
TEST_F(SaveOnOwnTmpfsTest, AFullStoreLeavesTheIndexAsItWas)
{
    const std::string store = m_Tree.Path("store");
    ExpectOnOwnTmpfs(store, 1, false, [&](std::string& Report) -> int {
        std::unique_ptr<CDataRecorder> recorder(new CDataRecorder(&m_Factory));
        RecordThreePings(*recorder);
        recorder->Save();
        const std::string index = m_Tree.ReadFile("store/index.txt");
        if (IndexNames().size() != 1 || !FillAllBut(store, 0))
        {
            Report = "set-up";
            return 2;
        }
        m_Factory.ClearEvents();
        // A new recorder rewrites the index at construction.
        recorder.reset(new CDataRecorder(&m_Factory));
        const std::vector<vxtest::RecordedEvent> failed = EventsMentioning("Failed to write the index");
        if (m_Tree.ReadFile("store/index.txt") != index || failed.size() != 1 || failed[0].Code != ENOSPC)
        {
            Report = "index after a failed rewrite: \"" + m_Tree.ReadFile("store/index.txt") + "\"";
            return 3;
        }
        if (NamesIn(store).size() != 3)
        {
            Report = "a temporary index was left in the store";
            return 4;
        }
        return 0;
    });
}

// A write of the recording that fails over a file size limit (EFBIG) ends
// it at its last whole ping and gives recording up, said once: the next
// pings record nothing while recording is still asked for, the save that
// each of them makes outside Recording stores the whole pings, and a new
// request records again: nothing written is lost, and no recording runs
// into the limit again and again.
TEST_F(SaveTest, AFailedChunkWriteKeepsTheWholePingsAndTheNextPingSavesThem)
{
    const std::string temp = TempPath();
    const std::string store = m_Tree.Path("store");
    std::function<int(std::string&)> check = [&](std::string& Report) -> int {
        ::signal(SIGXFSZ, SIG_IGN);
        CDataRecorder recorder(&m_Factory);
        RecordThreePings(recorder);
        const Bytes_T whole = Recording();
        struct rlimit limit;
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        {
            Report = "getrlimit";
            return 1;
        }
        const rlim_t unlimited = limit.rlim_cur;
        limit.rlim_cur = whole.size() + 100;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        {
            Report = "setrlimit";
            return 1;
        }
        ChannelTable<CDatabasePingMetaData> channels(&m_Factory);
        recfix::FillChannel(channels.m_First, 0, 7, 200, 1.0f);
        m_Factory.ClearEvents();
        RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        if (ReadBytes(temp) != whole || EventsMentioning("Failed to write a chunk").empty() ||
            EventsMentioning("bytes of whole pings are kept in " + temp).size() != 1)
        {
            Report = "after the failed write the temporary file holds " + std::to_string(ReadBytes(temp).size()) +
                     " bytes, the whole pings were " + std::to_string(whole.size());
            return 2;
        }
        CDatabaseAlgorithmSettings settings(&m_Factory, nullptr);
        for (int ping = 0; ping < 3; ++ping)
        {
            RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        }
        if (ReadBytes(temp) != whole || recorder.SelectMode(1, settings) != RECORDER_MODE_NORMAL ||
            EventsMentioning("Failed to write a chunk").size() != 1 ||
            EventsMentioning("Failed to write a chunk to recording, recording given up until recording is asked for "
                             "again")
                    .size() != 1)
        {
            Report = "recorded again after the recording was given up";
            return 4;
        }
        recorder.Save();
        limit.rlim_cur = unlimited;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        {
            Report = "setrlimit back";
            return 1;
        }
        recorder.SelectMode(0, settings);
        if (recorder.SelectMode(1, settings) != RECORDER_MODE_RECORDING)
        {
            Report = "not recording once asked for again";
            return 5;
        }
        RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        std::vector<std::string> stored;
        for (const std::string& name : NamesIn(store))
        {
            if (name.find("FifoData_") != std::string::npos)
            {
                stored.push_back(name);
            }
        }
        if (stored.size() != 1 || ReadBytes(store + "/" + stored[0]) != whole || Recording().empty() ||
            IndexNames() != stored)
        {
            Report = "the whole pings were not stored before the next recording";
            return 3;
        }
        return 0;
    };
    // In a child of its own: the limit and the ignored signal stay there.
    EXPECT_EQ(0, vxtest::RunInChild([&check]() {
        std::string report;
        const int result = check(report);
        if (result != 0)
        {
            std::fprintf(stderr, "%s\n", report.c_str());
        }
        return result;
    }));
}

// A link, a FIFO or a second name of another file at the temporary file's
// name is refused with the refusal line, never written through, and the
// recorder never waits on it; a save leaves it where it is.
TEST_F(SaveTest, ALinkOrFifoAtTheTemporaryFileIsRefused)
{
    const std::string refused = "Recording file is a link or not a regular file, refused " + TempPath();
    m_Tree.WriteFile("elsewhere.txt", "keep");
    ASSERT_EQ(0, ::symlink(m_Tree.Path("elsewhere.txt").c_str(), TempPath().c_str()));
    CDataRecorder recorder(&m_Factory);
    m_Factory.ClearEvents();
    RecordThreePings(recorder);
    EXPECT_EQ(0, recorder.Save());
    EXPECT_EQ("keep", m_Tree.ReadFile("elsewhere.txt"));
    // Refused at each ping, said once.
    EXPECT_EQ(1u, EventsMentioning(refused).size());
    EXPECT_TRUE(IndexNames().empty());

    ASSERT_EQ(0, ::unlink(TempPath().c_str()));
    ASSERT_EQ(0, ::mkfifo(TempPath().c_str(), 0600));
    const int reader = ::open(TempPath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    m_Factory.ClearEvents();
    RecordThreePings(recorder);
    EXPECT_EQ(1u, EventsMentioning(refused).size());
    char byte = 0;
    EXPECT_NE(1, ::read(reader, &byte, 1)) << "a byte was written into the FIFO";
    ::close(reader);

    // An empty file elsewhere linked at the name takes no recording.
    ASSERT_EQ(0, ::unlink(TempPath().c_str()));
    m_Tree.WriteFile("elsewhere.rec", "");
    ASSERT_EQ(0, ::link(m_Tree.Path("elsewhere.rec").c_str(), TempPath().c_str()));
    m_Factory.ClearEvents();
    RecordThreePings(recorder);
    EXPECT_EQ(1u, EventsMentioning("Recording file has other hard links, refused " + TempPath()).size());
    EXPECT_EQ("", m_Tree.ReadFile("elsewhere.rec"));
}
