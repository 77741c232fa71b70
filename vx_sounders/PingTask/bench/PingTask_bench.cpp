// Cost of a whole ping of the ping task of each two-channel family, at
// its highest rate: a pass's record fetch (FetchParameters: the records a
// pass reads, settings, heartbeat, ping parameters) and the ping
// (PingState: the front end programmed, fired and read, the samples
// processed, the records of the ping written, the results and data sent),
// in this process on a task clock that moves 12.5 ms a ping (80 a second).
// The front end is a facade in memory that records nothing and answers
// each call at once (its share is the copy of the samples, which the
// device's driver makes too); the display is a socket on 127.0.0.1.
// Counters: CPU time a ping (the benchmark's CPU column), "allocs/ping"
// (operator new calls) and "syscalls/ping" (the file layer's system calls;
// the sends and the pipe's polls are not among them).
// Goal: at 80 pings a second, each family's ping at most about 155 us of
// x86 CPU (a tenth of one core of the two-core target, an x86 core taken
// as eight of its cores). The files are left to settle first; with
// held:1 the process takes held versions (CHeldFileVersion): records
// nobody changes are then taken without a read.

#include "../../PingProcessing/bench/AllocationCount.h"
#include "EventSpell.h"
#include "PingTaskFixture.h"
#include "PingTaskLumeko.h"
#include "PingTaskVX100.h"
#include "RecordFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace
{

const int64_t PING_INTERVAL_US = 12500;  // 80 pings a second

// The tests' set-up of a ping task's world (tree, pipes, display), made
// outside a test.
class PingWorld : public pingtasktest::PingTaskFixture
{
public:
    bool Prepare(const std::string& Model)
    {
        SetUp();
        if (::testing::Test::HasFatalFailure() || IsSkipped())
        {
            return false;
        }
        UseProduct(Model);
        pingtasktest::FitTransducer(m_Tree, m_Env);
        m_FacadeAnswers.m_Samples = std::vector<float>(1024, 3.0f);
        return !::testing::Test::HasFatalFailure();
    }
    void Finish() { TearDown(); }
    void SayFailuresOut() { FlushFailures(&m_Factory); }
    void TestBody() override {}

    template <typename TASK>
    std::unique_ptr<TASK> Make(VXSounderType_T Kind)
    {
        std::unique_ptr<TASK> task(new TASK(&m_Factory, FacadeOf(Kind), [this]() { return m_Now_us; }));
        if (m_Fpga != nullptr)
        {
            m_Fpga->SetRecording(false);
        }
        return task;
    }

    int64_t m_Now_us = 1000000;
};

template <typename TASK>
void WholePing(benchmark::State& State, const char* Model, VXSounderType_T Kind)
{
    PingWorld world;
    if (!world.Prepare(Model))
    {
        State.SkipWithError("the ping task's world could not be made");
        return;
    }
    std::unique_ptr<TASK> task = world.Make<TASK>(Kind);
    if (task->GetErrorCode() != SUCCESS || task->FetchParameters() != SUCCESS || !task->AssignActiveChannels())
    {
        State.SkipWithError("the ping task could not be made ready");
        world.Finish();
        return;
    }
    const auto ping = [&world, &task, &State]() {
        world.m_Now_us += PING_INTERVAL_US;
        if (task->FetchParameters() != SUCCESS || task->PingState() != SUCCESS)
        {
            State.SkipWithError("a ping failed");
        }
    };
    // The records written at construction settle before the pings counted.
    CHeldFileVersion::TakeHeldVersions(State.range(0) != 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(CHeldFileVersion::SETTLED_MS + 200));
    // What failed while the world was made (the first pings' settings) is
    // said out, as a running task has long since.
    ping();
    world.SayFailuresOut();
    benchalloc::CountSteadyPings(State, ping);
    State.SetLabel(Model);
    world.Finish();
}

void BM_WholePingVX100(benchmark::State& State)
{
    WholePing<PingTaskVX100>(State, "PRODUCT_ID_VX100", PRODUCT_TYPE_VX100);
}
BENCHMARK(BM_WholePingVX100)->Unit(benchmark::kMicrosecond)->ArgName("held")->Arg(0)->Arg(1);

void BM_WholePingLumeko(benchmark::State& State)
{
    WholePing<PingTaskLumeko>(State, "PRODUCT_ID_LUMEKO5pro", PRODUCT_TYPE_LUMEKO);
}
BENCHMARK(BM_WholePingLumeko)->Unit(benchmark::kMicrosecond)->ArgName("held")->Arg(0)->Arg(1);

}
