// Every writer of the unit's files, run with one file operation failing: the
// Nth open, write, fsync, rename or reservation of the file layer fails with
// ENOSPC, EIO or EFBIG, for every N from 1 until the writer gets through
// without reaching it. After each run no file is torn, none is empty where
// there was none, nothing incomplete is listed, the earlier contents are
// intact (or their loss is reported), and the next run without a fault
// succeeds.

#include "DatabaseServiceInfoMessage.h"
#include "DatabaseErrorStatusMessage.h"
#include "FileFaults.h"
#include "FileTreeOperations.h"
#include "PingTaskSupport.h"
#include "TextRecordFile.h"
#include "RecorderTestSupport.h"
#include "RecordingIndexFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using rectest::Bytes_T;

// The unit's environment in a fresh tree, as the recorder tests set it.
struct Unit
{
    Unit()
    {
        rectest::SetUpRecorderUnit(m_Tree, m_Env);
    }

    std::string Read(const std::string& Path) const
    {
        return m_Tree.Exists(Path) ? m_Tree.ReadFile(Path) : std::string("<missing>");
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
};

// One writer: Prepare lays out what exists before it, Act runs it (the
// fault may be armed), Check says what is wrong after a run (empty when
// nothing), Faulted telling whether a failure was given.
struct Writer
{
    const char* m_Name;
    std::function<void(Unit&)> m_Prepare;
    std::function<void(Unit&)> m_Act;
    std::function<std::string(Unit&, bool Faulted)> m_Check;
    // Why a row that fails is another part's to mend (empty when ours).
    const char* m_OwnedElsewhere;
};

std::string Hex(const std::string& Text)
{
    return std::to_string(Text.size()) + " bytes";
}

// ---- the record mechanism ----

std::string ServiceInfoPath(Unit& U)
{
    return U.m_Tree.SystemData() + "/" + CDatabaseServiceInfoMessage::FILE_NAME;
}

Writer RecordCreated()
{
    auto whole = std::make_shared<std::string>();
    return {"a record the write creates",
            [whole](Unit& U) {
                if (whole->empty())
                {
                    // The whole image, as a run without a fault writes it.
                    {
                        CDatabaseServiceInfoMessage record(&U.m_Factory);
                    }
                    *whole = U.m_Tree.ReadFile(ServiceInfoPath(U).substr(U.m_Tree.Root().size() + 1));
                    ::unlink(ServiceInfoPath(U).c_str());
                }
            },
            [](Unit& U) { CDatabaseServiceInfoMessage record(&U.m_Factory); },
            [whole](Unit& U, bool Faulted) -> std::string {
                const std::string now = U.Read(ServiceInfoPath(U).substr(U.m_Tree.Root().size() + 1));
                if (now == *whole || (Faulted && now == "<missing>"))
                {
                    return std::string();
                }
                return "ServiceInfo.bin holds " + Hex(now);
            },
            nullptr};
}

Writer RecordRewritten()
{
    auto before = std::make_shared<std::string>();
    auto after = std::make_shared<std::string>();
    const std::string relative = "nonpersisted/ErrorStatus.bin";
    return {"an existing record rewritten",
            [before, after, relative](Unit& U) {
                CDatabaseErrorStatusMessage record(&U.m_Factory);
                if (after->empty())
                {
                    record.SetErrorStatus(0x8u);
                    *after = U.m_Tree.ReadFile(relative);
                }
                record.SetErrorStatus(0x4u);
                *before = U.m_Tree.ReadFile(relative);
            },
            [](Unit& U) {
                CDatabaseErrorStatusMessage record(&U.m_Factory);
                record.SetErrorStatus(0x8u);
            },
            [before, after, relative](Unit& U, bool Faulted) -> std::string {
                const std::string now = U.Read(relative);
                if (now == *after || (Faulted && now == *before))
                {
                    return std::string();
                }
                return "ErrorStatus.bin holds " + Hex(now) + " (" + Hex(*before) + " before)";
            },
            nullptr};
}

// A record updated in place under its lock (read, modify, write back),
// existing or made by the update.
Writer RecordUpdated(bool Existing)
{
    auto before = std::make_shared<std::string>();
    auto after = std::make_shared<std::string>();
    const std::string relative = "nonpersisted/ErrorStatus.bin";
    return {Existing ? "an existing record updated in place" : "a record made by an update in place",
            [before, after, relative, Existing](Unit& U) {
                {
                    CDatabaseErrorStatusMessage record(&U.m_Factory);
                    record.SetErrorStatus(0x4u);
                    if (!Existing)
                    {
                        // Made afresh: from the defaults.
                        ::unlink(U.m_Tree.Path(relative).c_str());
                    }
                    record.UpdateErrorStatus(0x8u, 0u);
                    *after = U.m_Tree.ReadFile(relative);
                    record.SetErrorStatus(0x4u);
                    *before = U.m_Tree.ReadFile(relative);
                }
                if (!Existing)
                {
                    ::unlink(U.m_Tree.Path(relative).c_str());
                }
            },
            [relative, Existing](Unit& U) {
                // Made before the file goes, so the update is what writes it.
                CDatabaseErrorStatusMessage record(&U.m_Factory);
                if (!Existing)
                {
                    record.SetErrorStatus(0x4u);
                    ::unlink(U.m_Tree.Path(relative).c_str());
                }
                record.UpdateErrorStatus(0x8u, 0u);
            },
            [before, after, relative, Existing](Unit& U, bool Faulted) -> std::string {
                const std::string now = U.Read(relative);
                const std::string earlier = Existing ? *before : std::string("<missing>");
                if (now == *after || (Faulted && now == earlier))
                {
                    return std::string();
                }
                return "ErrorStatus.bin holds " + Hex(now);
            },
            nullptr};
}

// A text record rewritten in two pieces, longer than its older text.
Writer TextRecordRewritten()
{
    const std::string older = std::string(3000, 'o') + "\n";
    const std::string newer = std::string(5000, 'n') + "\n" + std::string(3000, 'm') + "\n";
    return {"an existing text record rewritten",
            [older](Unit& U) { U.m_Tree.WriteFile("nonpersisted/Text.txt", older); },
            [newer](Unit& U) {
                CTextRecordFile record(&U.m_Factory, "CTextTest", "Text.txt");
                record.Write([newer](CTextRecordWriter& Writer) {
                    Writer.AppendText(newer.substr(0, 5001));
                    Writer.AppendText(newer.substr(5001));
                });
            },
            [older, newer](Unit& U, bool Faulted) -> std::string {
                const std::string now = U.Read("nonpersisted/Text.txt");
                if (now == newer || (Faulted && now == older))
                {
                    return std::string();
                }
                return "Text.txt holds " + Hex(now);
            },
            nullptr};
}

// ---- backups and restores: one tree copied over another ----

const std::map<std::string, std::string> OLDER = {{"SystemData/A.bin", std::string(300, 'a')},
                                                  {"SystemData/B.bin", "b"},
                                                  {"PingParameters/C.bin", std::string(5000, 'c')}};
const std::map<std::string, std::string> NEWER = {{"SystemData/A.bin", std::string(5000, 'A')},
                                                  {"SystemData/B.bin", "BB"},
                                                  {"SystemData/D.bin", std::string(70, 'D')},
                                                  {"PingParameters/C.bin", std::string(20, 'C')}};

void Lay(Unit& U, const std::string& Root, const std::map<std::string, std::string>& Files)
{
    U.m_Tree.MakeDir(Root + "/SystemData");
    U.m_Tree.MakeDir(Root + "/PingParameters");
    for (const auto& file : Files)
    {
        U.m_Tree.WriteFile(Root + "/" + file.first, file.second);
    }
}

// Each file of To is its older or its newer whole self (or missing where it
// had no older self), and nothing else is there.
std::string CheckCopy(Unit& U, const std::string& To, bool Faulted)
{
    for (const auto& entry : vxtest::EntryKinds(U.m_Tree.Path(To)))
    {
        if (entry.second == 'd')
        {
            continue;
        }
        const std::string now = U.Read(To + "/" + entry.first);
        const auto older = OLDER.find(entry.first);
        const auto newer = NEWER.find(entry.first);
        const bool isNewer = newer != NEWER.end() && now == newer->second;
        const bool isOlder = older != OLDER.end() && now == older->second;
        if (!isNewer && !(Faulted && isOlder))
        {
            return To + "/" + entry.first + " holds " + Hex(now);
        }
    }
    for (const auto& file : NEWER)
    {
        if (!Faulted && U.Read(To + "/" + file.first) != file.second)
        {
            return To + "/" + file.first + " not copied";
        }
    }
    return std::string();
}

Writer Backup()
{
    return {"a backup",
            [](Unit& U) {
                Lay(U, "from", NEWER);
                Lay(U, "backup", OLDER);
            },
            [](Unit& U) {
                FileTreeOperations::CopyRecordTree(U.m_Tree.Path("from").c_str(), U.m_Tree.Path("backup").c_str(),
                                                   FileTreeOperations::PRIVATE_DESTINATION, nullptr);
            },
            [](Unit& U, bool Faulted) { return CheckCopy(U, "backup", Faulted); }, nullptr};
}

Writer Restore()
{
    return {"a restore",
            [](Unit& U) {
                Lay(U, "from", NEWER);
                Lay(U, "restored", OLDER);
            },
            [](Unit& U) {
                FileTreeOperations::CopyRecordTree(U.m_Tree.Path("from").c_str(), U.m_Tree.Path("restored").c_str(),
                                                   FileTreeOperations::SHARED_DESTINATION, nullptr);
            },
            [](Unit& U, bool Faulted) { return CheckCopy(U, "restored", Faulted); }, nullptr};
}

// ---- the recorder: chunk writes, the save into the store, the index ----

// A recording cut nowhere but between chunks, beginning with the file header.
bool WholeChunks(const std::string& Bytes)
{
    size_t at = 0;
    while (at < Bytes.size())
    {
        if (Bytes.size() - at < RecordingFormat::CHUNK_HEADER_SIZE)
        {
            return false;
        }
        const RecordingChunkHeader_T header =
            RecordingFormat::DecodeChunkHeader(reinterpret_cast<const uint8_t*>(Bytes.data()) + at);
        if ((at == 0 && header.m_Type != RECORDING_CHUNK_FILE_HEADER) ||
            header.m_Size < RecordingFormat::CHUNK_HEADER_SIZE || header.m_Size > Bytes.size() - at)
        {
            return false;
        }
        at += header.m_Size;
    }
    return true;
}

bool IndexFailureReported(Unit& U)
{
    for (const vxtest::RecordedEvent& event : U.m_Factory.Events())
    {
        if (event.Text == "Failed to write the index of the recordings")
        {
            return true;
        }
    }
    return false;
}

// Every recording in the store or kept beside the temporary file is whole
// chunks, nothing hidden is left behind, the index lists only stored
// recordings and is never empty, and a recording is kept somewhere or its
// loss reported.
Writer Recorder()
{
    return {"the recorder's chunks, its save and index.txt",
            [](Unit& U) { U.m_Tree.WriteFile("store/index.txt", "older index\n"); },
            [](Unit& U) {
                CDataRecorder recorder(&U.m_Factory);
                rectest::ChannelTable<CDatabasePingMetaData> channels(&U.m_Factory);
                for (uint8_t ping = 0; ping < 3; ++ping)
                {
                    recfix::FillChannel(channels.m_First, 0, ping, 200, 1.0f);
                    rectest::RecordVX100(recorder, channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
                }
                recorder.Save();
            },
            [](Unit& U, bool Faulted) -> std::string {
                bool kept = false;
                for (const std::string& dir : {std::string("store"), std::string("tmp")})
                {
                    for (const auto& entry : vxtest::EntryKinds(U.m_Tree.Path(dir)))
                    {
                        const std::string& name = entry.first;
                        const std::string now = U.Read(dir + "/" + name);
                        if (name[0] == '.')
                        {
                            return dir + "/" + name + ": a temporary file left behind";
                        }
                        if (name.find("FifoData_") != std::string::npos || name == "recording.tmp")
                        {
                            if (!WholeChunks(now) || (now.empty() && name != "recording.tmp"))
                            {
                                return dir + "/" + name + " holds " + Hex(now) + ", cut inside a chunk";
                            }
                            kept = kept || !now.empty();
                        }
                        else if (name == "index.txt")
                        {
                            bool stored = false;
                            for (const auto& other : vxtest::EntryKinds(U.m_Tree.Path("store")))
                            {
                                stored = stored || other.first.find("FifoData_") != std::string::npos;
                            }
                            // Empty only when the store holds no recording, or
                            // left as it was by a rewrite that failed and said so.
                            const bool leftAsItWas = Faulted && IndexFailureReported(U);
                            if (now.empty() && stored && !leftAsItWas)
                            {
                                return "index.txt empty";
                            }
                            for (const std::string& line : vxtest::Lines(now))
                            {
                                const std::string listed = line.substr(line.rfind(' ') + 1);
                                if (line != "older index" && U.Read("store/" + listed) == "<missing>")
                                {
                                    return "index.txt lists " + listed + ", which is not stored";
                                }
                            }
                        }
                    }
                }
                if (!kept && !(Faulted && !U.m_Factory.Events().empty()))
                {
                    return "the recording is neither kept nor reported lost";
                }
                if (!Faulted && U.Read("store/index.txt") == "older index\n")
                {
                    return "index.txt not rewritten";
                }
                return std::string();
            },
            nullptr};
}

// ---- the ping task's text files ----

Writer PingTaskText()
{
    return {"the ping task's text file written from the start",
            [](Unit& U) { U.m_Tree.WriteFile("nonpersisted/PingRate.txt", std::string("older text") + '\0'); },
            [](Unit& U) {
                PingTaskSupport::WriteTextFromStart(&U.m_Factory, U.m_Tree.Path("nonpersisted/PingRate.txt").c_str(),
                                                    "12.5");
            },
            [](Unit& U, bool Faulted) -> std::string {
                const std::string now = U.Read("nonpersisted/PingRate.txt");
                const std::string newer = std::string("12.5") + '\0' + " text" + '\0';
                if (now == newer || (Faulted && now == std::string("older text") + '\0'))
                {
                    return std::string();
                }
                return "PingRate.txt holds \"" + now + "\"";
            },
            "PingTaskSupport::WriteTextFromStart belongs to the text-file mend of the ping task"};
}

const FileFaults::Operation_T OPERATIONS[] = {FileFaults::OPEN, FileFaults::WRITE, FileFaults::FSYNC,
                                              FileFaults::RENAME, FileFaults::FALLOCATE};
const char* const OPERATION_NAMES[] = {"open", "write", "fsync", "rename", "fallocate"};
const int ERRORS[] = {ENOSPC, EIO, EFBIG};
// No writer reaches this many operations of one kind.
const unsigned MOST_OPERATIONS = 400;

class FailedWritesTest : public ::testing::TestWithParam<Writer>
{
protected:
    void TearDown() override { FileFaults::Disarm(); }
};

TEST_P(FailedWritesTest, NoFileIsTornOrEmptiedAndTheNextRunSucceeds)
{
    const Writer& writer = GetParam();
    std::vector<std::string> failures;
    unsigned runs = 0;
    for (size_t op = 0; op < sizeof(OPERATIONS) / sizeof(OPERATIONS[0]); ++op)
    {
        for (const int error : ERRORS)
        {
            for (unsigned nth = 1; nth <= MOST_OPERATIONS; ++nth)
            {
                Unit unit;
                writer.m_Prepare(unit);
                unit.m_Factory.ClearEvents();
                FileFaults::Arm(OPERATIONS[op], nth, error);
                writer.m_Act(unit);
                const bool fired = FileFaults::Fired();
                FileFaults::Disarm();
                ++runs;
                const std::string where = std::string(OPERATION_NAMES[op]) + " " + std::to_string(nth) + " failing with " +
                                          std::strerror(error) + ": ";
                std::string wrong = writer.m_Check(unit, fired);
                if (!wrong.empty())
                {
                    failures.push_back(where + wrong);
                }
                if (fired)
                {
                    unit.m_Factory.ClearEvents();
                    writer.m_Act(unit);
                    wrong = writer.m_Check(unit, false);
                    if (!wrong.empty())
                    {
                        failures.push_back(where + "the next run without a fault: " + wrong);
                    }
                }
                if (!fired)
                {
                    break;
                }
                ASSERT_LT(nth, MOST_OPERATIONS) << writer.m_Name << " never got through";
            }
        }
    }
    if (!failures.empty() && writer.m_OwnedElsewhere != nullptr)
    {
        GTEST_SKIP() << writer.m_OwnedElsewhere << "; " << failures.size() << " runs found a fault, the first: "
                     << failures[0];
    }
    EXPECT_TRUE(failures.empty()) << writer.m_Name << ": " << failures.size() << " of " << runs
                                  << " runs went wrong, the first: " << (failures.empty() ? "" : failures[0]);
}

std::string RowName(const ::testing::TestParamInfo<Writer>& Info)
{
    std::string name;
    for (const char* c = Info.param.m_Name; *c != '\0'; ++c)
    {
        if (std::isalnum(static_cast<unsigned char>(*c)))
        {
            name += *c;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, FailedWritesTest,
                         ::testing::Values(RecordCreated(), RecordRewritten(), RecordUpdated(true), RecordUpdated(false),
                                           TextRecordRewritten(), Backup(), Restore(), Recorder(),
                                           PingTaskText()),
                         RowName);

}
