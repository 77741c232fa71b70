// Cost of a trace call that the global level rejects (level 9 against the
// default global level 6): no lock is taken. A rejected level-7 call, which
// takes the mutex and walks the rules, is measured beside it.

#include "ELADebug.h"
#include "PlatformPaths.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

namespace
{

// No debug-level or network-logging file: the default rules, global level 6.
void UseEmptyTessaline()
{
    static vxtest::TempTree tree;
    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_TESSALINE, tree.Path("tessaline"));
    ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "UseEmptyTessaline", "first call reads the files");
}

void BM_RejectedTrace(benchmark::State& State)
{
    UseEmptyTessaline();
    unsigned value = 0;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(ELADebugEx(ELA_TRACE, __FILE__, __LINE__, "BM_RejectedTrace", "value %u", ++value));
    }
}
BENCHMARK(BM_RejectedTrace)->ThreadRange(1, 4);

void BM_RejectedDebug(benchmark::State& State)
{
    UseEmptyTessaline();
    unsigned value = 0;
    for (auto _ : State)
    {
        benchmark::DoNotOptimize(ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "BM_RejectedDebug", "value %u", ++value));
    }
}
BENCHMARK(BM_RejectedDebug);

}
