// Cost per message of the codec and of the record files behind it. Every
// encode reads a record file and every decode writes one, so all of these
// are file operations, named so:
// - BM_EncodeFromFile/<message> and BM_DecodeToFile/<message>: one message
//   through the codec (ping parameters at configuration 0 and 31: only
//   the requested configuration is read; the service
//   information decoded is another sounder's announcement, which is taken
//   in against the record file, where the unit's own would be dropped
//   before any file operation);
// - BM_FileReadDB and BM_FileWriteDB: one record operation (system settings,
//   562 bytes, a persisted record: its write is fsynced; the read takes the
//   file whole); BM_FileReadDBUnchanged: the read of a file unchanged since
//   the last in a process that takes held versions, which takes the held
//   image;
//   BM_FileWriteDBInMemory: the write of a record of the database kept in
//   memory (system status, 1063 bytes: no fsync);
// - BM_FileBaselineRead, BM_FileBaselineWrite and BM_FileBaselineWriteSynced:
//   the least any locked record operation does, in bare system calls: open
//   (O_NOFOLLOW), a whole-file fcntl lock, one read (or one write, and
//   fsync for the persisted record), close: no truncation, which a
//   same-length write of a record does not make; BM_FileBaselineReadChecked
//   and BM_FileBaselineWriteChecked: the same with the checks of a path
//   from outside that the least does not make (the kind of file, and for a
//   writer once locked that it is still the file at the path, each an
//   fstat), for the layer's own cost above them. A record makes them with
//   fewer calls: each takes the descriptor the record's last reader or
//   writer kept (no open, no close), locks it, and its one fstat under the
//   lock serves the checks (lock, fstat, read, unlock for a read). A
//   persisted record's write lets its lock go before the fsync, so that no
//   reader waits for the disk (lock, fstat, write, unlock, fsync), and a
//   record that carries the in-place mark, as the database task gives them
//   while no restore waits, needs no look for the marker that would have
//   it replaced whole.
// Each record operation reports "allocs/op" (operator new calls) and
// "syscalls/op" (the file layer's system calls).
// Goals: readDB and writeDB within 1.3x of their bare baselines, the
// write synced (run them with TMPDIR on a tmpfs: an fsync's device time is
// not the file layer's); the
// encode and decode of a message within 1.2x of one readDB or writeDB (the
// ping parameters at configuration 31 read 32 files by design).

#include "../../PingProcessing/bench/AllocationCount.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "DisplayPeer.h"
#include "FileVersion.h"
#include "OSSLinuxFactory.h"
#include "RecordFileWrite.h"
#include "Ruved4.h"
#include "Ruved4MessageHeader.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Everything the sounder tasks construct, once per process: a tree, the
// environment and a codec, with stdout (the event lines) left as it is.
struct CodecWorld_T
{
    CodecWorld_T()
    {
        env.UseTree(tree);
        env.SetSerialNumberOverride("2147495993");
        env.SetAllModelVariables();
        env.SetProduct("PRODUCT_ID_VX100");
        env.Set("SUPPORTED_TRANSDUCER_DIR", tree.MakeDir("transducers"));
        env.Set("SOUNDER_ROOT_DIR", tree.MakeDir("sounder"));
        env.Set("RECORDED_DATA_STORE", tree.MakeDir("recorded"));
        codec.reset(new CRuved4(&factory));
    }

    std::vector<uint8_t> Encoded(uint32_t Id)
    {
        std::vector<uint8_t> bytes(1500);
        Buffer_Bytes_T out(bytes.data(), bytes.size());
        if (codec->Encode(Id, &out, 0) != 0)
        {
            return std::vector<uint8_t>();
        }
        bytes.resize(out.size());
        return bytes;
    }

    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    COSSLinuxFactory factory;
    std::unique_ptr<CRuved4> codec;
};

CodecWorld_T& World()
{
    static CodecWorld_T world;
    return world;
}

// Identifiers that the codec encodes from a record file.
const uint32_t ENCODED_IDS[] = {
    RUVED4_MSG_ID_SERVICE_INFO,        RUVED4_MSG_ID_UNIT_INFO,           RUVED4_MSG_ID_HEARTBEAT,
    RUVED4_MSG_ID_PING_PARAMETERS,     RUVED4_MSG_ID_SYSTEM_STATUS_DATA,  RUVED4_MSG_ID_ENVIRONMENT_DATA,
    RUVED4_MSG_ID_ENVIRONMENT_LIMITS,  RUVED4_MSG_ID_SYSTEM_SETTINGS,     RUVED4_MSG_ID_SYSTEM_LIMITS,
    RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, RUVED4_MSG_ID_SUPPORTED_TRANSDUCERS, RUVED4_MSG_ID_TRANSDUCERS_FITTED,
    RUVED4_MSG_ID_COMMAND,             RUVED4_MSG_ID_ERROR_STATUS,        RUVED4_MSG_ID_RECORDING_STATUS,
};

// Identifiers that the codec decodes into a record; the others are
// decoded through their adapter, as the records that send them would be.
bool CodecDecodes(uint32_t Id)
{
    return Id == RUVED4_MSG_ID_SERVICE_INFO || Id == RUVED4_MSG_ID_HEARTBEAT || Id == RUVED4_MSG_ID_COMMAND ||
           Id == RUVED4_MSG_ID_SYSTEM_SETTINGS || Id == RUVED4_MSG_ID_PING_PARAMETERS;
}

std::string IdName(uint32_t Id)
{
    const Ruved4MessageInfo_T* info = FindRuved4Message(Id);
    return info != nullptr ? info->m_Name : Id == RUVED4_MSG_ID_SERVICE_INFO ? "ServiceInfo" : "UnitInfo";
}

std::string SizeLabel(size_t Size)
{
    return std::to_string(Size) + " B";
}

void BM_EncodeFromFile(benchmark::State& State, uint32_t id, int Channel)
{
    CodecWorld_T& world = World();
    std::vector<uint8_t> bytes(1500);
    Buffer_Bytes_T out(bytes.data(), bytes.size());
    for (auto _ : State)
    {
        out.size(bytes.size());
        if (world.codec->Encode(id, &out, Channel) != 0)
        {
            State.SkipWithError("Encode failed");
            break;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    State.SetLabel(SizeLabel(out.size()));
}

// Another sounder (serial number other than ours) on the ports after ours:
// noted in the record on every decode, and never a clash that moves ours.
const uint32_t OTHER_SOUNDER_SERIAL = 2147495994u;

void BM_DecodeToFile(benchmark::State& State, uint32_t id)
{
    CodecWorld_T& world = World();
    std::vector<uint8_t> datagram =
        id == RUVED4_MSG_ID_SERVICE_INFO ? vxtest::ServiceInfoAnnouncement(OTHER_SOUNDER_SERIAL, "10.0.0.7", 3202, 3203)
                                         : world.Encoded(id);
    if (datagram.empty())
    {
        State.SkipWithError("no image to decode");
        return;
    }
    Buffer_Bytes_T in(datagram.data(), datagram.size());
    IRuved4Message* adapter = world.codec->FindMessage(id);
    const bool viaCodec = CodecDecodes(id);
    for (auto _ : State)
    {
        uint32_t decodedId = 0;
        const KoraEventCode_T result = viaCodec ? world.codec->Decode(&in, &decodedId) : adapter->DecodeMessage(&in);
        if (result != 0)
        {
            State.SkipWithError("Decode failed");
            break;
        }
    }
    State.SetLabel(SizeLabel(datagram.size()) + (viaCodec ? " codec" : " adapter"));
}

// One encode and one decode benchmark per message kind, named after it.
const bool REGISTERED = []() {
    for (uint32_t id : ENCODED_IDS)
    {
        if (id == RUVED4_MSG_ID_PING_PARAMETERS)
        {
            for (int channel : {0, 31})
            {
                benchmark::RegisterBenchmark(("BM_EncodeFromFile/" + IdName(id) + "/" + std::to_string(channel)).c_str(),
                                             BM_EncodeFromFile, id, channel);
            }
            continue;
        }
        benchmark::RegisterBenchmark(("BM_EncodeFromFile/" + IdName(id)).c_str(), BM_EncodeFromFile, id, 0);
    }
    for (uint32_t id : ENCODED_IDS)
    {
        benchmark::RegisterBenchmark(("BM_DecodeToFile/" + IdName(id)).c_str(), BM_DecodeToFile, id);
    }
    return true;
}();

void BM_EncodePingData(benchmark::State& State)
{
    CodecWorld_T& world = World();
    std::vector<uint8_t> ping(static_cast<size_t>(State.range(0)), 0x5A);
    std::vector<uint8_t> bytes(1470);
    Buffer_Bytes_T out(bytes.data(), bytes.size());
    for (auto _ : State)
    {
        Buffer_Bytes_T pingBuffer(ping.data(), ping.size());
        out.size(bytes.size());
        world.codec->EncodePingData(&out, &pingBuffer, 1, 4, 0);
        pingBuffer.size(0);
        while (out.size() != 0)
        {
            out.size(bytes.size());
            world.codec->EncodePingData(&out, &pingBuffer, 1, 4, 0);
        }
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * State.range(0));
}
BENCHMARK(BM_EncodePingData)->Arg(1432)->Arg(16384);

// ---- one record operation against the bare system calls ----

// One record operation per iteration, with its counts per operation.
template <typename OPERATION>
void RecordOperation(benchmark::State& State, OPERATION&& Operation, const char* Label)
{
    const benchalloc::Counts_T before;
    for (auto _ : State)
    {
        if (Operation() != 0)
        {
            State.SkipWithError("the record operation failed");
            break;
        }
    }
    benchalloc::CountPerPing(State, before, "op");
    State.SetLabel(Label);
}

// A read that takes the file whole: this process takes no held versions
// (only the ping task does), so every read locks and reads it, through the
// descriptor the last read kept.
void BM_FileReadDB(benchmark::State& State)
{
    CodecWorld_T& world = World();
    CDatabaseSystemSettingsMessage record(&world.factory);
    RecordOperation(State, [&record] { return record.readDB(); }, "SystemSettings 562 B, read whole");
}
BENCHMARK(BM_FileReadDB);

// A read of a file unchanged since the last, settled: one look at the path.
void BM_FileReadDBUnchanged(benchmark::State& State)
{
    CodecWorld_T& world = World();
    CDatabaseSystemSettingsMessage record(&world.factory);
    CHeldFileVersion::TakeHeldVersions(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(CHeldFileVersion::SETTLED_MS + 200));
    record.readDB();
    RecordOperation(State, [&record] { return record.readDB(); }, "SystemSettings 562 B, unchanged");
    CHeldFileVersion::TakeHeldVersions(false);
}
BENCHMARK(BM_FileReadDBUnchanged);

// The steady state of a unit whose database task runs: the record written
// once since it was made from its defaults, and given its in-place mark as
// the database task gives them while no restore waits.
void BM_FileWriteDB(benchmark::State& State)
{
    CodecWorld_T& world = World();
    CDatabaseSystemSettingsMessage record(&world.factory);
    const char* persisted = world.factory.GetEnv("PERSISTED_DATABASE_ROOT");
    if (record.writeDB() != 0 || persisted == nullptr || GiveInPlaceMarks(persisted) != 0)
    {
        State.SkipWithError("the record could not be made and marked");
        return;
    }
    RecordOperation(State, [&record] { return record.writeDB(); }, "SystemSettings 562 B, fsynced");
}
BENCHMARK(BM_FileWriteDB);

void BM_FileWriteDBInMemory(benchmark::State& State)
{
    CodecWorld_T& world = World();
    CDatabaseSystemStatusDataMessage record(&world.factory);
    RecordOperation(State, [&record] { return record.writeDB(); }, "SystemStatus 1063 B");
}
BENCHMARK(BM_FileWriteDBInMemory);

const size_t BASELINE_FILE_SIZE = 562;

// A whole-file fcntl lock of Type without waiting; true when held.
bool LockWholeFile(int Fd, short Type)
{
    struct flock lock = {};
    lock.l_type = Type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(Fd, F_SETLK, &lock) == 0;
}

// A read in bare system calls. Checked: with the check that a record's
// reader makes and the least one does not, the kind of file on the
// descriptor (fstat).
void BaselineRead(benchmark::State& State, bool Checked)
{
    CodecWorld_T& world = World();
    const std::string path = world.tree.WriteFile("baseline.bin", std::string(BASELINE_FILE_SIZE, 'x'));
    std::vector<uint8_t> bytes(BASELINE_FILE_SIZE);
    for (auto _ : State)
    {
        struct stat info;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        const bool regular = fd >= 0 && (!Checked || (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)));
        const bool locked = regular && LockWholeFile(fd, F_RDLCK);
        const ssize_t got = locked ? ::read(fd, bytes.data(), bytes.size()) : -1;
        if (fd >= 0)
        {
            ::close(fd);
        }
        if (got != static_cast<ssize_t>(BASELINE_FILE_SIZE))
        {
            State.SkipWithError("read failed");
            break;
        }
    }
    State.SetLabel(Checked ? "open, fstat, lock, read, close of 562 B" : "open, lock, read, close of 562 B");
}

void BM_FileBaselineRead(benchmark::State& State)
{
    BaselineRead(State, false);
}
BENCHMARK(BM_FileBaselineRead);

void BM_FileBaselineReadChecked(benchmark::State& State)
{
    BaselineRead(State, true);
}
BENCHMARK(BM_FileBaselineReadChecked);

// A write in bare system calls: open, lock, write, close. Synced: the fsync
// that a persisted record's write makes too. Checked: the two checks that a
// record's writer makes and the least one does not: the kind of file on the
// descriptor (fstat) and, once locked, that the file is still the one at the
// path (fstat). The truncation a same-length write needs not is left out of
// both.
void BaselineWrite(benchmark::State& State, size_t Size, bool Synced, bool Checked)
{
    CodecWorld_T& world = World();
    const std::string path = world.tree.Path("baseline-write.bin");
    std::vector<uint8_t> bytes(Size, 'y');
    for (auto _ : State)
    {
        struct stat info;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0640);
        const bool regular = fd >= 0 && (!Checked || (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)));
        const bool locked = regular && LockWholeFile(fd, F_WRLCK) && (!Checked || ::fstat(fd, &info) == 0);
        const ssize_t put = locked ? ::write(fd, bytes.data(), bytes.size()) : -1;
        if (fd >= 0)
        {
            if (Synced)
            {
                benchmark::DoNotOptimize(::fsync(fd));
            }
            ::close(fd);
        }
        if (put != static_cast<ssize_t>(Size))
        {
            State.SkipWithError("write failed");
            break;
        }
    }
    State.SetLabel(std::string(Checked ? "open, fstat, lock, fstat, write, " : "open, lock, write, ") +
                   (Synced ? "fsync, " : "") + "close of " + std::to_string(Size) + " B");
}

void BM_FileBaselineWrite(benchmark::State& State)
{
    BaselineWrite(State, static_cast<size_t>(State.range(0)), false, false);
}
BENCHMARK(BM_FileBaselineWrite)->Arg(BASELINE_FILE_SIZE)->Arg(CDatabaseSystemStatusDataMessage::MESSAGE_SIZE);

void BM_FileBaselineWriteSynced(benchmark::State& State)
{
    BaselineWrite(State, BASELINE_FILE_SIZE, true, false);
}
BENCHMARK(BM_FileBaselineWriteSynced);

void BM_FileBaselineWriteChecked(benchmark::State& State)
{
    BaselineWrite(State, static_cast<size_t>(State.range(0)), State.range(1) != 0, true);
}
BENCHMARK(BM_FileBaselineWriteChecked)
    ->Args({BASELINE_FILE_SIZE, 1})
    ->Args({CDatabaseSystemStatusDataMessage::MESSAGE_SIZE, 0})
    ->ArgNames({"bytes", "synced"});

}
