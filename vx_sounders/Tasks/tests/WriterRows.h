#ifndef SOUNDER_WRITER_ROWS_H
#define SOUNDER_WRITER_ROWS_H

// Every writer of the sounder's files as a row of the writer tables: what
// lies there before it, the writer itself, what a run, a failure or a power
// cut may leave, the directories it writes in and the start of their owner
// (the database task for the database's directories, the recorder for the
// store, the upgrade task for its files), which removes what a cut left
// there. The failed-writes and power-cut tests run the same rows.

#include "DOBII.h"
#include "DatabaseErrorStatusMessage.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseTemporaries.h"
#include "DezezTestSetup.h"
#include "DezezToolMessages.h"
#include "FileTreeOperations.h"
#include "OSSLinuxNetwork.h"
#include "PingTaskSupport.h"
#include "ProgressDeadline.h"
#include "RecorderTestSupport.h"
#include "RecordingIndexFile.h"
#include "TaskPidFile.h"
#include "TextRecordFile.h"
#include "WriterTables.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sounderwriters
{

// The unit's environment in a fresh tree, as the recorder tests set it,
// and whatever objects a row keeps from its preparation to its run.
struct Unit
{
    Unit()
    {
        rectest::SetUpRecorderUnit(m_Tree, m_Env);
        for (const char* backup : {"1", "2"})
        {
            const std::string root = m_Tree.MakeDir("backup" + std::string(backup));
            m_Env.Set("BACKUP" + std::string(backup) + "_ROOT", root);
            m_Env.Set("BACKUP_DATABASE_" + std::string(backup) + "_TAG_FILE", root + "/TagFile.txt");
        }
    }

    std::string Read(const std::string& Relative) const
    {
        return m_Tree.Exists(Relative) ? m_Tree.ReadFile(Relative) : std::string("<missing>");
    }

    bool Reported(const std::string& Text) const
    {
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            if (event.Text.find(Text) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    // The non-hidden entries of Relative's directory.
    std::vector<std::string> Listed(const std::string& Relative) const
    {
        std::vector<std::string> names;
        for (const auto& entry : vxtest::EntryKinds(m_Tree.Path(Relative)))
        {
            if (entry.first[0] != '.')
            {
                names.push_back(entry.first);
            }
        }
        return names;
    }

    // The tree's directories at Relative.
    std::vector<std::string> Directories(const std::vector<std::string>& Relative) const
    {
        std::vector<std::string> paths;
        for (const std::string& relative : Relative)
        {
            paths.push_back(m_Tree.Path(relative));
        }
        return paths;
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    vxtest::RecordingFactory m_Factory;
    std::shared_ptr<void> m_Held;
    // What a row's preparation left that its check compares with.
    std::string m_Before;
};

typedef WriterTables::WriterRow_T<Unit> Row_T;
using WriterTables::CUT;
using WriterTables::MustBeNew;
using WriterTables::FAILED;
using WriterTables::Outcome_T;
using WriterTables::Uses;
using WriterTables::WRITTEN;
using FileFaults::DIRSYNC;
using FileFaults::FALLOCATE;
using FileFaults::FSYNC;
using FileFaults::OPEN;
using FileFaults::RENAME;
using FileFaults::WRITE;

inline std::string Size(const std::string& Content)
{
    return Content == "<missing>" ? Content : std::to_string(Content.size()) + " bytes";
}

// Relative holds Newer after a run that was written, else Newer or Older
// (Older "<missing>": no file).
inline std::string OldOrNew(const Unit& U, const std::string& Relative, const std::string& Older,
                            const std::string& Newer, Outcome_T Outcome)
{
    const std::string now = U.Read(Relative);
    if (now == Newer || (!MustBeNew(Outcome) && now == Older))
    {
        return std::string();
    }
    return Relative + " holds " + Size(now) + " (" + Size(Older) + " before, " + Size(Newer) + " written)";
}

// Row with the directories it writes in (relative to the tree).
inline Row_T In(Row_T Row, const std::vector<std::string>& Directories)
{
    Row.m_Directories = [Directories](Unit& U) { return U.Directories(Directories); };
    return Row;
}

// The database task starting: it removes what a cut left in the database's
// directories (both roots, the backups, the tags').
inline std::string DatabaseStarts(Unit& U)
{
    DatabaseTemporaries::Remove(&U.m_Factory);
    return std::string();
}

// ---- the record mechanism ----

// A persisted record made by its first write.
inline Row_T RecordCreated()
{
    auto whole = std::make_shared<std::string>();
    const std::string relative = "persisted/system/" + std::string(CDatabaseServiceInfoMessage::FILE_NAME);
    return {"a record the write creates", Uses(OPEN, WRITE, FSYNC, DIRSYNC),
            [whole, relative](Unit& U) {
                if (whole->empty())
                {
                    // The whole image, as a run without a fault writes it.
                    {
                        CDatabaseServiceInfoMessage record(&U.m_Factory);
                    }
                    *whole = U.m_Tree.ReadFile(relative);
                    ::unlink(U.m_Tree.Path(relative).c_str());
                }
            },
            [](Unit& U) { CDatabaseServiceInfoMessage record(&U.m_Factory); },
            [whole, relative](Unit& U, Outcome_T Outcome) { return OldOrNew(U, relative, "<missing>", *whole, Outcome); },
            [whole, relative](Unit& U) -> std::string {
                DatabaseStarts(U);
                // Its next start reads it, or writes it anew where it is missing.
                CDatabaseServiceInfoMessage record(&U.m_Factory);
                return U.Read(relative) == *whole ? std::string() : relative + " not whole at the next start";
            },
            [](Unit& U) { return U.Directories({"persisted/system"}); }};
}

const char* const ERROR_STATUS = "nonpersisted/ErrorStatus.bin";

// The error-status record's images with bits 0x4 and 0x8 set.
struct ErrorStatusImages
{
    std::string m_Four;
    std::string m_Eight;
};

inline std::shared_ptr<ErrorStatusImages> ErrorStatusImagesOf(Unit& U)
{
    auto images = std::make_shared<ErrorStatusImages>();
    CDatabaseErrorStatusMessage record(&U.m_Factory);
    record.SetErrorStatus(0x8u);
    images->m_Eight = U.m_Tree.ReadFile(ERROR_STATUS);
    record.SetErrorStatus(0x4u);
    images->m_Four = U.m_Tree.ReadFile(ERROR_STATUS);
    return images;
}

// An existing record rewritten whole (in the database kept in memory).
inline Row_T RecordRewritten()
{
    auto images = std::make_shared<std::shared_ptr<ErrorStatusImages>>();
    Row_T row = {"an existing record rewritten", Uses(OPEN, WRITE),
                 [images](Unit& U) {
                     // Leaves bit 0x4 set.
                     *images = ErrorStatusImagesOf(U);
                 },
                 [](Unit& U) {
                     CDatabaseErrorStatusMessage record(&U.m_Factory);
                     record.SetErrorStatus(0x8u);
                 },
                 [images](Unit& U, Outcome_T Outcome) {
                     return OldOrNew(U, ERROR_STATUS, (*images)->m_Four, (*images)->m_Eight, Outcome);
                 },
                 DatabaseStarts};
    row.m_Durable = false;
    return In(row, {"nonpersisted"});
}

// A record updated in place under its lock (read, modify, write back),
// existing or made by the update.
inline Row_T RecordUpdated(bool Existing)
{
    auto before = std::make_shared<std::string>();
    auto after = std::make_shared<std::string>();
    auto record = std::make_shared<std::unique_ptr<CDatabaseErrorStatusMessage>>();
    Row_T row = {Existing ? "an existing record updated in place" : "a record made by an update in place",
                 Existing ? Uses(OPEN, WRITE) : Uses(OPEN, WRITE, RENAME),
                 [before, after, record, Existing](Unit& U) {
                     // Made before the file goes, so the update is what writes it.
                     record->reset(new CDatabaseErrorStatusMessage(&U.m_Factory));
                     (*record)->SetErrorStatus(0x4u);
                     if (!Existing)
                     {
                         ::unlink(U.m_Tree.Path(ERROR_STATUS).c_str());
                     }
                     (*record)->UpdateErrorStatus(0x8u, 0u);
                     *after = U.m_Tree.ReadFile(ERROR_STATUS);
                     (*record)->SetErrorStatus(0x4u);
                     *before = Existing ? U.m_Tree.ReadFile(ERROR_STATUS) : std::string("<missing>");
                     if (!Existing)
                     {
                         ::unlink(U.m_Tree.Path(ERROR_STATUS).c_str());
                     }
                 },
                 [record](Unit&) { (*record)->UpdateErrorStatus(0x8u, 0u); },
                 [before, after](Unit& U, Outcome_T Outcome) {
                     return OldOrNew(U, ERROR_STATUS, *before, *after, Outcome);
                 },
                 DatabaseStarts};
    row.m_Durable = false;
    return In(row, {"nonpersisted"});
}

// A text record rewritten in two pieces, longer than its older text.
inline Row_T TextRecordRewritten()
{
    const std::string older = std::string(3000, 'o') + "\n";
    const std::string newer = std::string(5000, 'n') + "\n" + std::string(3000, 'm') + "\n";
    Row_T row = {"an existing text record rewritten", Uses(OPEN, WRITE, FALLOCATE),
                 [older](Unit& U) { U.m_Tree.WriteFile("nonpersisted/Text.txt", older); },
                 [newer](Unit& U) {
                     CTextRecordFile record(&U.m_Factory, "CTextTest", "Text.txt");
                     record.Write([newer](CTextRecordWriter& Writer) {
                         Writer.AppendText(newer.substr(0, 5001));
                         Writer.AppendText(newer.substr(5001));
                     });
                 },
                 [older, newer](Unit& U, Outcome_T Outcome) {
                     return OldOrNew(U, "nonpersisted/Text.txt", older, newer, Outcome);
                 },
                 DatabaseStarts};
    row.m_Durable = false;
    return In(row, {"nonpersisted"});
}

// ---- backups and restores: one tree copied over another ----

inline const std::map<std::string, std::string>& OlderTree()
{
    static const std::map<std::string, std::string> files = {{"SystemData/A.bin", std::string(300, 'a')},
                                                             {"SystemData/B.bin", "b"},
                                                             {"PingParameters/C.bin", std::string(5000, 'c')}};
    return files;
}

inline const std::map<std::string, std::string>& NewerTree()
{
    static const std::map<std::string, std::string> files = {{"SystemData/A.bin", std::string(5000, 'A')},
                                                             {"SystemData/B.bin", "BB"},
                                                             {"SystemData/D.bin", std::string(70, 'D')},
                                                             {"PingParameters/C.bin", std::string(20, 'C')}};
    return files;
}

inline void LayTree(Unit& U, const std::string& Root, const std::map<std::string, std::string>& Files)
{
    U.m_Tree.MakeDir(Root + "/SystemData");
    U.m_Tree.MakeDir(Root + "/PingParameters");
    for (const auto& file : Files)
    {
        U.m_Tree.WriteFile(Root + "/" + file.first, file.second);
    }
}

// Each file of To is its older or its newer whole self (or missing where it
// had no older self), nothing else is there, and after a run that was
// written every file is new: the copy can be used.
inline std::string CheckCopy(Unit& U, const std::string& To, Outcome_T Outcome)
{
    for (const std::string& dir : {To + "/SystemData", To + "/PingParameters"})
    {
        for (const auto& entry : vxtest::EntryKinds(U.m_Tree.Path(dir)))
        {
            if (entry.first[0] == '.')
            {
                continue;  // a temporary, which the tables look at
            }
            const std::string name = dir.substr(To.size() + 1) + "/" + entry.first;
            const std::string now = U.Read(To + "/" + name);
            const auto older = OlderTree().find(name);
            const auto newer = NewerTree().find(name);
            const bool isNewer = newer != NewerTree().end() && now == newer->second;
            const bool isOlder = older != OlderTree().end() && now == older->second;
            if (!isNewer && !(!MustBeNew(Outcome) && isOlder))
            {
                return To + "/" + name + " holds " + Size(now);
            }
        }
    }
    for (const auto& file : NewerTree())
    {
        if (MustBeNew(Outcome) && U.Read(To + "/" + file.first) != file.second)
        {
            return To + "/" + file.first + " not copied";
        }
    }
    return std::string();
}

// Into the first backup.
inline Row_T Backup()
{
    return In({"a backup", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
               [](Unit& U) {
                   LayTree(U, "from", NewerTree());
                   LayTree(U, "backup1", OlderTree());
               },
               [](Unit& U) {
                   FileTreeOperations::CopyRecordTree(U.m_Tree.Path("from").c_str(), U.m_Tree.Path("backup1").c_str(),
                                                      FileTreeOperations::PRIVATE_DESTINATION, nullptr);
               },
               [](Unit& U, Outcome_T Outcome) { return CheckCopy(U, "backup1", Outcome); }, DatabaseStarts},
              {"backup1", "backup1/SystemData", "backup1/PingParameters"});
}

// The database task's restore: every file of the backup put back over the
// persisted tree as planned, all together.
inline Row_T Restore()
{
    return In({"a restore", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
               [](Unit& U) {
                   LayTree(U, "from", NewerTree());
                   LayTree(U, "persisted", OlderTree());
               },
               [](Unit& U) {
                   std::vector<FileTreeOperations::RecordRestore_T> records;
                   for (const auto& file : NewerTree())
                   {
                       FileTreeOperations::RecordRestore_T record;
                       record.m_From = U.m_Tree.Path("from/" + file.first);
                       record.m_To = U.m_Tree.Path("persisted/" + file.first);
                       record.m_Existed = ::lstat(record.m_To.c_str(), &record.m_Planned) == 0;
                       records.push_back(record);
                   }
                   FileTreeOperations::RecordRestoreResult_T result;
                   FileTreeOperations::RestoreRecordFiles(records, &result);
               },
               [](Unit& U, Outcome_T Outcome) { return CheckCopy(U, "persisted", Outcome); }, DatabaseStarts},
              {"persisted", "persisted/SystemData", "persisted/PingParameters"});
}

// ---- the recorder: chunk writes, the save into the store, the index ----

// A recording cut nowhere but between chunks, beginning with the file header.
inline bool WholeChunks(const std::string& Bytes)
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

// A recorder and the two channels' records it records from.
struct RecorderRun
{
    explicit RecorderRun(Unit& U) : m_Recorder(&U.m_Factory), m_Channels(&U.m_Factory) {}

    void Record(uint8_t Pings)
    {
        for (uint8_t ping = 0; ping < Pings; ++ping)
        {
            recfix::FillChannel(m_Channels.m_First, 0, ping, 200, 1.0f);
            rectest::RecordVX100(m_Recorder, m_Channels, CDataRecorder::CHANNEL_SELECTION_FIRST);
        }
    }

    CDataRecorder m_Recorder;
    rectest::ChannelTable<CDatabasePingMetaData> m_Channels;
};

inline RecorderRun& RecorderOf(Unit& U)
{
    if (!U.m_Held)
    {
        U.m_Held = std::make_shared<RecorderRun>(U);
    }
    return *std::static_pointer_cast<RecorderRun>(U.m_Held);
}

const unsigned RECORDED_PINGS = 3;

// The stored recordings, each whole chunks, and what the store's index
// lists, each stored. After a run that was written the index lists every
// stored recording; after a failure or a cut it may still be the index the
// preparation left (m_Before).
inline std::string CheckStore(Unit& U, Outcome_T Outcome)
{
    std::vector<std::string> stored;
    for (const std::string& name : U.Listed("store"))
    {
        if (name == RecordingIndexFile::FILE_NAME)
        {
            continue;
        }
        const std::string now = U.Read("store/" + name);
        if (now.empty() || !WholeChunks(now))
        {
            return "store/" + name + " holds " + Size(now) + ", not whole chunks";
        }
        stored.push_back(name);
    }
    const std::string index = U.Read("store/index.txt");
    if (!MustBeNew(Outcome) && index == U.m_Before)
    {
        return std::string();
    }
    if (index.empty() && !stored.empty())
    {
        return "index.txt empty, the store holding " + stored[0];
    }
    std::vector<std::string> listed;
    for (const std::string& line : vxtest::Lines(index == "<missing>" ? std::string() : index))
    {
        listed.push_back(line.substr(line.rfind(' ') + 1));
        if (U.Read("store/" + listed.back()) == "<missing>")
        {
            return "index.txt lists " + listed.back() + ", which is not stored";
        }
    }
    if (listed != stored)
    {
        return "index.txt lists " + std::to_string(listed.size()) + " of the " + std::to_string(stored.size()) +
               " stored recordings";
    }
    return std::string();
}

// The next start: a recorder that finds a recording left behind saves what
// is whole of it; the store then holds whole recordings and an index of them.
inline std::string RecorderNextStart(Unit& U)
{
    U.m_Held.reset();
    {
        CDataRecorder next(&U.m_Factory);
        next.Save();
    }
    const std::string wrong = CheckStore(U, WRITTEN);
    return wrong.empty() ? wrong : "after the next start's save: " + wrong;
}

// The chunks of a recording as pings are recorded: written as they come,
// not made durable between pings.
inline Row_T RecorderChunks()
{
    Row_T row = {"the recorder's chunks", Uses(OPEN, WRITE),
                 [](Unit& U) { U.m_Before = U.Read("store/index.txt"); },
                 [](Unit& U) { RecorderOf(U).Record(RECORDED_PINGS); },
                 [](Unit& U, Outcome_T Outcome) -> std::string {
                     const std::string now = U.Read("tmp/recording.tmp");
                     if (now != "<missing>" && !WholeChunks(now))
                     {
                         return "tmp/recording.tmp holds " + Size(now) + ", cut inside a chunk";
                     }
                     if (MustBeNew(Outcome) && (now == "<missing>" || now.empty()))
                     {
                         return "tmp/recording.tmp holds " + Size(now) + " after " + std::to_string(RECORDED_PINGS) +
                                " pings";
                     }
                     return CheckStore(U, Outcome);
                 },
                 RecorderNextStart};
    row.m_Durable = false;
    return In(row, {"store", "tmp"});
}

// A finished recording moved into the store, and the index rewritten.
inline Row_T RecorderSave()
{
    return In({"the recorder's save into the store", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
            [](Unit& U) {
                RecorderOf(U).Record(RECORDED_PINGS);
                U.m_Before = U.Read("store/index.txt");
            },
            [](Unit& U) { RecorderOf(U).m_Recorder.Save(); },
            [](Unit& U, Outcome_T Outcome) -> std::string {
                const std::string wrong = CheckStore(U, Outcome);
                if (!wrong.empty())
                {
                    return wrong;
                }
                size_t stored = 0;
                for (const std::string& name : U.Listed("store"))
                {
                    stored += name != RecordingIndexFile::FILE_NAME ? 1 : 0;
                }
                if (MustBeNew(Outcome) && stored != 1)
                {
                    return std::to_string(stored) + " recordings stored";
                }
                // Stored, kept for later (whole chunks in the temporary
                // file's directory), or its loss said.
                bool kept = false;
                for (const std::string& name : U.Listed("tmp"))
                {
                    const std::string now = U.Read("tmp/" + name);
                    if (!WholeChunks(now))
                    {
                        return "tmp/" + name + " holds " + Size(now) + ", cut inside a chunk";
                    }
                    kept = kept || !now.empty();
                }
                if (Outcome == FAILED && stored == 0 && !kept && U.m_Factory.Events().empty())
                {
                    return "the recording is neither stored nor kept nor reported lost";
                }
                return std::string();
            },
            RecorderNextStart},
              {"store", "tmp"});
}

// The store's index rewritten from what the store holds.
inline Row_T RecorderIndex()
{
    return In({"the recorder's index", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
            [](Unit& U) {
                for (int recording = 0; recording < 2; ++recording)
                {
                    RecorderOf(U).Record(RECORDED_PINGS);
                    RecorderOf(U).m_Recorder.Save();
                }
                U.m_Before = "older index\n";
                U.m_Tree.WriteFile("store/index.txt", U.m_Before);
            },
            [](Unit& U) { RecorderOf(U).m_Recorder.UpdateIndexFile(); },
            [](Unit& U, Outcome_T Outcome) { return CheckStore(U, Outcome); },
            RecorderNextStart},
              {"store", "tmp"});
}

// ---- the ping task's text files ----

inline Row_T PingTaskText()
{
    const std::string older = std::string("older text") + '\0';
    const std::string newer = std::string("12.5") + '\0' + " text" + '\0';
    Row_T row = {"the ping task's text file written from the start", Uses(OPEN, WRITE, RENAME),
                 [older](Unit& U) { U.m_Tree.WriteFile("nonpersisted/PingRate.txt", older); },
                 [](Unit& U) {
                     PingTaskSupport::WriteTextFromStart(&U.m_Factory,
                                                         U.m_Tree.Path("nonpersisted/PingRate.txt").c_str(), "12.5");
                 },
                 [older, newer](Unit& U, Outcome_T Outcome) {
                     return OldOrNew(U, "nonpersisted/PingRate.txt", older, newer, Outcome);
                 },
                 DatabaseStarts};
    row.m_Durable = false;
    return In(row, {"nonpersisted"});
}

// ---- the DEZEZ files ----

// The upgrade protocol object on a unit's upgrade files, its answers going
// to a tool socket on 127.0.0.1.
struct DezezRun
{
    DezezRun()
        : m_Socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK)
    {
        m_Setup.m_Settings.m_AnswerAddress = "127.0.0.1";
        m_Setup.m_Settings.m_AnswerPort = m_Tool.Port();
        m_Setup.WriteScript(0);
        m_Dob.m_Exe = vxtest::PatternBytes(1000, 1);
        m_Dob.m_PayloadData = vxtest::PatternBytes(700, 9);
    }

    void Start(IOSSFactory* Factory)
    {
        m_Dobii.reset(new CDOBII(&m_Socket, Factory, m_Setup.m_Settings, Clock));
    }

    void Send(const vxtest::DezezBytes_T& Packet)
    {
        vxtest::DezezBytes_T bytes = Packet;
        Buffer_Bytes_T buffer(bytes.data(), bytes.size());
        m_Dobii->ProcessPacket(&buffer, Tool());
        m_Tool.Answers();
    }

    // The file in data packets after the transfer command, then its end.
    void Transfer()
    {
        Send(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER));
        uint8_t sequence = 10;
        for (const vxtest::DezezBytes_T& packet : vxtest::DezezDataPackets(m_Dob.Bytes(), sequence))
        {
            Send(packet);
            sequence = static_cast<uint8_t>(packet[1] + 1);
        }
        Send(vxtest::DezezData(sequence, {}));
    }

    // Data requests from First until the install has ended (its script is
    // a program of its own) or the wait's deadline.
    void RequestUntilDone(uint8_t First)
    {
        vxtest::ProgressDeadline deadline;
        for (uint8_t sequence = First; m_Dobii->GetDownloadStatus() == CDOBII::DOWNLOAD_PENDING && !deadline.Passed();
             ++sequence)
        {
            Send(vxtest::DezezDataRequest(sequence));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static time_t Clock() { return 1000000; }

    // 10.0.0.2, in network order.
    static uint32_t Tool() { return htonl(0x0A000002u); }

    dezeztest::DezezSetup m_Setup;
    dezeztest::ToolSocket m_Tool;
    COSSLinuxNetwork m_Socket;
    vxtest::DobFile_T m_Dob;
    std::unique_ptr<CDOBII> m_Dobii;
};

inline DezezRun& DezezOf(Unit& U)
{
    if (!U.m_Held)
    {
        U.m_Held = std::make_shared<DezezRun>();
    }
    return *std::static_pointer_cast<DezezRun>(U.m_Held);
}

inline std::string DezezText(const vxtest::DezezBytes_T& Bytes)
{
    return std::string(Bytes.begin(), Bytes.end());
}

// What a file of the upgrade at Relative holds ("<missing>": none).
inline std::string DezezRead(DezezRun& Run, const std::string& Relative)
{
    const vxtest::TempTree& tree = Run.m_Setup.m_Tree;
    return tree.Exists(Relative) ? tree.ReadFile(Relative) : std::string("<missing>");
}

// The upgrade task starting again: it removes what a cut left beside its
// files.
inline std::string DezezStarts(Unit& U)
{
    DezezOf(U).Start(&U.m_Factory);
    return std::string();
}

// Row with the upgrade's directories.
inline Row_T InDezezDirectories(Row_T Row)
{
    Row.m_Directories = [](Unit& U) {
        const vxtest::TempTree& tree = DezezOf(U).m_Setup.m_Tree;
        return std::vector<std::string>{tree.Path("app"), tree.Path("dob")};
    };
    return Row;
}

// The version text that a start writes where the application holds none,
// durably (the version the tool reads after a restart).
inline Row_T DezezVersion()
{
    const std::string relative = "app/" + std::string(CDOBII::VERSION_FILE_NAME);
    return InDezezDirectories(
        {"the DEZEZ version text", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC), [](Unit& U) { DezezOf(U); },
         [](Unit& U) { DezezOf(U).Start(&U.m_Factory); },
         [relative](Unit& U, Outcome_T Outcome) -> std::string {
             const std::string now = DezezRead(DezezOf(U), relative);
             if (now == "3\n" || (!MustBeNew(Outcome) && now == "<missing>"))
             {
                 return std::string();
             }
             return relative + " holds " + Size(now);
         },
         [relative](Unit& U) -> std::string {
             DezezStarts(U);
             return DezezRead(DezezOf(U), relative) == "3\n" ? std::string()
                                                            : relative + " not written by the next start";
         }});
}

// The downloaded .dob file as it arrives in data packets: put in place,
// durably, once the transfer has ended; until then, and after a failure,
// the earlier dump file stays whole.
inline Row_T DezezDump()
{
    const std::string older = std::string(4000, 'o');
    return InDezezDirectories(
        {"the DEZEZ dump of a transfer", Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
         [older](Unit& U) {
             DezezRun& run = DezezOf(U);
             run.m_Setup.m_Tree.WriteFile("app/" + std::string(CDOBII::VERSION_FILE_NAME), "3\n");
             run.m_Setup.m_Tree.WriteFile("dob/dump.dob", older);
         },
         [](Unit& U) {
             DezezRun& run = DezezOf(U);
             run.Start(&U.m_Factory);
             run.Transfer();
         },
         [older](Unit& U, Outcome_T Outcome) -> std::string {
             DezezRun& run = DezezOf(U);
             const std::string now = DezezRead(run, "dob/dump.dob");
             if (now == DezezText(run.m_Dob.Bytes()) || (!MustBeNew(Outcome) && now == older))
             {
                 return std::string();
             }
             return "dob/dump.dob holds " + Size(now) + " (" + Size(older) + " before)";
         },
         DezezStarts});
}

// A whole upgrade as a start of the task serves it: the .dob file as it
// arrives in data packets, what the first data request unpacks from it
// (the executable and the payload), and the result saved once the install
// script has ended. The executable and the payload are each their old or
// their new whole selves, the result is an earlier one or a whole new one
// (none without a whole unpacking), and a run that was written saved it.
inline Row_T DezezUpgrade()
{
    return InDezezDirectories({"the DEZEZ .dob data, what is unpacked from it and the result",
                               Uses(OPEN, WRITE, FSYNC, RENAME, DIRSYNC),
            [](Unit& U) {
                DezezRun& run = DezezOf(U);
                vxtest::TempTree& tree = run.m_Setup.m_Tree;
                // Written by an earlier start: this one writes nothing there.
                tree.WriteFile("app/" + std::string(CDOBII::VERSION_FILE_NAME), "3\n");
                tree.WriteFile("dob/app.exe", std::string(5000, 'x'));
                tree.WriteFile("dob/payload.bin", std::string(300, 'p'));
                tree.WriteFile("dob/result.txt", "older result");
            },
            [](Unit& U) {
                DezezRun& run = DezezOf(U);
                run.Start(&U.m_Factory);
                run.Transfer();
                // The first request unpacks, the next runs the install
                // script; the result is saved once it has ended.
                run.Send(vxtest::DezezDataRequest(40));
                run.Send(vxtest::DezezDataRequest(41));
                run.RequestUntilDone(42);
            },
            [](Unit& U, Outcome_T Outcome) -> std::string {
                DezezRun& run = DezezOf(U);
                const auto read = [&run](const std::string& Relative) { return DezezRead(run, Relative); };
                const std::string exe = read("dob/app.exe");
                const std::string payload = read("dob/payload.bin");
                const bool newExe = exe == DezezText(run.m_Dob.m_Exe);
                const bool newPayload = payload == DezezText(run.m_Dob.m_PayloadData);
                // What was unpacked serves the install alone: once that is
                // over it may be lost to a cut, and a failed unpacking may
                // remove it, but it is never cut short.
                const auto unpacked = [Outcome](const std::string& Now, bool New, const std::string& Older) {
                    return New || (Outcome != WRITTEN && (Now == Older || Now == "<missing>"));
                };
                if (!unpacked(exe, newExe, std::string(5000, 'x')))
                {
                    return "dob/app.exe holds " + Size(exe);
                }
                if (!unpacked(payload, newPayload, std::string(300, 'p')))
                {
                    return "dob/payload.bin holds " + Size(payload);
                }
                const std::string result = read("dob/result.txt");
                const std::vector<std::string> lines = vxtest::Lines(result + "\n");
                const bool whole = lines.size() == 2 && !lines[0].empty() && !lines[1].empty() &&
                                   lines[0].find_first_not_of("0123456789") == std::string::npos &&
                                   lines[1].find_first_not_of("0123456789") == std::string::npos;
                if (!whole && !(!MustBeNew(Outcome) && result == "older result"))
                {
                    return "dob/result.txt holds \"" + result + "\"";
                }
                if (Outcome == FAILED && whole && !(newExe && newPayload))
                {
                    return "a result saved from files that were not unpacked whole";
                }
                return std::string();
            },
            DezezStarts});
}

// ---- PID files ----

// Each PID file holds the four lines of the process it is named after.
inline Row_T PidFile()
{
    Row_T row = {"a PID file", Uses(OPEN, WRITE),
                 [](Unit& U) { U.m_Factory.SetTaskName("PingTask"); },
                 [](Unit& U) {
                     CTaskPidFile pidFile(&U.m_Factory, "IPC_PING_TASK");
                     pidFile.WritePidFile();
                 },
                 [](Unit& U, Outcome_T Outcome) -> std::string {
                     const std::vector<std::string> names = U.Listed("pid");
                     if (MustBeNew(Outcome) && names.size() != 1)
                     {
                         return std::to_string(names.size()) + " PID files";
                     }
                     for (const std::string& name : names)
                     {
                         const std::string pid = name.substr(0, name.find('.'));
                         const std::string now = U.Read("pid/" + name);
                         if (now != "PingTask\nIPC_PING_TASK\n" + pid + "\n13.31\n")
                         {
                             return "pid/" + name + " holds \"" + now + "\"";
                         }
                     }
                     return std::string();
                 }};
    row.m_Durable = false;
    return In(row, {"pid"});
}

inline std::vector<Row_T> Rows()
{
    return {RecordCreated(), RecordRewritten(),      RecordUpdated(true), RecordUpdated(false),
            TextRecordRewritten(), Backup(),         Restore(),           RecorderChunks(),
            RecorderSave(),  RecorderIndex(),        PingTaskText(),      DezezVersion(),
            DezezDump(),     DezezUpgrade(),         PidFile()};
}

inline std::string RowName(const ::testing::TestParamInfo<Row_T>& Info)
{
    return WriterTables::RowName(Info.param.m_Name);
}

}

#endif
