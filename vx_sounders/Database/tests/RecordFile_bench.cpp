// Cost of one record operation (open, lock, one read or write, close) and
// of the field helpers, for the per-ping and per-heartbeat paths.

#include "DatabaseErrorStatusMessage.h"
#include "OSSLinuxFactory.h"
#include "Ruved4MessageHeader.h"

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// nftw stops at the first nonzero return, so one entry that cannot be removed ends the cleanup.
int RemoveEntry(const char* Path, const struct stat*, int, struct FTW*)
{
    return ::remove(Path);
}

// A scratch record directory for the length of one benchmark.
class ScratchDir
{
public:
    ScratchDir()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char name[] = "/tmp/vxbench.XXXXXX";
        m_Path = ::mkdtemp(name) != nullptr ? name : "/tmp";
        ::setenv("NONPERSISTED_DATABASE_ROOT", m_Path.c_str(), 1);
        ::setenv("EMBEDDED_SERIAL_NUMBER_OVERRIDE", "2147495993", 1);
    }
    // FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS
    // removes symbolic links without following them.
    ~ScratchDir() { ::nftw(m_Path.c_str(), RemoveEntry, 4, FTW_DEPTH | FTW_PHYS); }

private:
    std::string m_Path;
};

void BM_ErrorStatusWriteThenRead(benchmark::State& State)
{
    // Declared first, so the directory outlives the record and the factory.
    ScratchDir dir;
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    uint32_t word = 0;
    for (auto _ : State)
    {
        // Each pass times two operations, a write and a read, and writes a value different from
        // the last.
        benchmark::DoNotOptimize(record.SetErrorStatus(++word));
        benchmark::DoNotOptimize(record.GetErrorStatus());
    }
}
BENCHMARK(BM_ErrorStatusWriteThenRead);

void BM_ErrorStatusLockedUpdate(benchmark::State& State)
{
    ScratchDir dir;
    COSSLinuxFactory factory;
    CDatabaseErrorStatusMessage record(&factory);
    uint32_t bit = 1;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(record.UpdateErrorStatus(bit, bit << 1));
        // Walks 1, 2, 4 up to 0x80000000, then restarts at 1; another shift would leave 0 for
        // good.
        bit = bit == 0x80000000u ? 1 : bit << 1;
    }
}
BENCHMARK(BM_ErrorStatusLockedUpdate);

void BM_EncodeDecodeHeader(benchmark::State& State)
{
    // Allocated outside the loop, so its cost is not timed.
    std::vector<uint8_t> image(1469);
    Ruved4MessageHeader_T header = {RUVED4_MSG_ID_PING_DATA, 1469, RUVED4_VERSION, 0x80003039u};
    for (auto _ : State)
    {
        EncodeRuved4Header(header, image.data(), image.size());
        Ruved4MessageHeader_T back{};
        benchmark::DoNotOptimize(DecodeRuved4Header(image.data(), image.size(), back));
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_EncodeDecodeHeader);

}
