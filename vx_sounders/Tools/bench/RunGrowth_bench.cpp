// The README's run command left running: the real sounder_run with the real
// task programs, simulator and view of this tree, at the highest ping rate
// (a VX100 at the default 15 m pings at its limit of 30 a second), with a
// line typed every second as a user types them (depths, "depth none", a
// simulator command, one it refuses), for VX_RUN_GROWTH_SECONDS (default
// 600, two turns of the transaction log at least, so that each half of the
// samples holds its largest; the acceptance run takes an hour or more).
// VX_RUN_GROWTH_PRODUCT runs another product (Lumeko5pro for one). The
// warm-up lasts until the transaction log has been moved aside once (the
// simulator's window of transactions has filled long before), 20 s at
// least; then every
// VX_RUN_GROWTH_SAMPLE_SECONDS (default a sixtieth of the time, 1 s at
// least) it samples the resident memory (VmRSS) of every process of the
// run (sounder_run and each process in its two network namespaces) and
// the size of every file below the run's temporary root.
//
// Each is reported with its first, last and largest sample and its growth:
// how far the largest of the second half of the samples passes the largest
// of the first half, per hour. What is bounded (a window that has filled,
// a log that goes round at its limit, whose saw tooth stays below twice
// the limit) shows no growth; what grows, its growth. The counters give the
// largest total of the processes and of the files, the largest growth of a
// process and the files' growth, the lines typed and the answers and
// refusals that did not come. A process that ended while sampled (the
// upgrade task ends by design after 300 s) is listed as ended and left out
// of the total, which it would otherwise show as a shrinkage.
//
// The run gets a /run of its own (PrivateRun), so it meets no other run on
// the machine. Needs root (the network namespaces). Build it in the run's
// tree (build/native-run: release, no sanitizers) for the figures of the
// run command: the sanitizers' allocator keeps freed memory for a while.
// CI builds the benchmarks but never runs them.
//
// Measured in build/native-run on a VX100 at 30 pings a second: over an
// hour every process stayed the same to the kilobyte once the simulator's
// window of transactions had filled, and the transaction log went round
// its 8 MiB; the logs of eth_tx_task and database_task grew by some 46 and
// 24 kB an hour (a record another task held locked, said each time), which
// their 1 MiB limit bounds. In the benchmark's own 10 minutes every process
// but the upgrade task stayed the same to the kilobyte, 35.9 MB in all, the
// files together below 8.2 MB, every line was answered, and what grew was
// what a typed line adds: the control file by some 46 kB an hour and the
// simulator's log by its refusals (51 kB an hour, bounded by its 1 MiB).
// The same 10 minutes in the sanitizer tree, their quarantine of freed
// memory bounded to 4 MiB a process, took 254 MB and grew by 33 MB an hour;
// a run of that tree's programs once grew by 1.4 GB in 49 minutes.

#include "FullDisk.h"
#include "NetworkNamespace.h"
#include "PrivateRun.h"
#include "SimulatorProcess.h"

#include <benchmark/benchmark.h>

#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock_T;

const int DEFAULT_SECONDS = 600;
const int MIN_WARM_UP_SECONDS = 20;
// The warm-up's bound where the window never fills (a run that does not
// ping).
const int MOST_WARM_UP_SECONDS = 1200;
// A line typed each second, in turn, with the answer each gets; the
// refused one is refused by the simulator too.
const struct
{
    const char* m_Line;
    const char* m_Answer;
} TYPED[] = {
    {"14", "run.sh: simulated bottom moved to 14 m"},
    {"depth 15.5", "run.sh: simulated bottom moved to 15.5 m"},
    {"second-echo on", "run.sh: passed to the simulator: second-echo on"},
    {"depth none", "run.sh: simulated bottom taken away"},
    {"fault banana", "run.sh: the simulator refused it: command not understood: \"fault banana\""},
    {"second-echo off", "run.sh: passed to the simulator: second-echo off"},
    {"15", "run.sh: simulated bottom moved to 15 m"},
};
const int SAMPLES = 60;
// Shown of the run's output at its end.
const size_t LAST_OUTPUT = 800;

int Setting(const char* Name, int Default)
{
    const char* value = std::getenv(Name);
    const int number = value != nullptr ? std::atoi(value) : 0;
    return number > 0 ? number : Default;
}

std::vector<std::string> Split(const std::string& Text, char Between)
{
    std::vector<std::string> words;
    size_t from = 0;
    for (size_t end = Text.find(Between); ; end = Text.find(Between, from))
    {
        words.push_back(Text.substr(from, end - from));
        if (end == std::string::npos)
        {
            return words;
        }
        from = end + 1;
    }
}

// One series of samples: seconds since the warm-up ended, and the value.
struct Series_T
{
    std::vector<double> m_Seconds;
    std::vector<double> m_Values;

    void Add(double Seconds, double Value)
    {
        m_Seconds.push_back(Seconds);
        m_Values.push_back(Value);
    }
    double Largest() const { return *std::max_element(m_Values.begin(), m_Values.end()); }
    // How far the largest of the second half passes the largest of the
    // first, per hour: none for what is bounded.
    double GrowthPerHour() const
    {
        if (m_Values.size() < 2)
        {
            return 0;
        }
        const double middle = (m_Seconds.front() + m_Seconds.back()) / 2;
        double first = m_Values.front();
        double second = m_Values.back();
        for (size_t i = 0; i < m_Values.size(); ++i)
        {
            double& half = m_Seconds[i] <= middle ? first : second;
            half = std::max(half, m_Values[i]);
        }
        const double hours = (m_Seconds.back() - m_Seconds.front()) / 2 / 3600;
        return hours > 0 ? (second - first) / hours : 0;
    }
};

// The run's resident memory of each process and its file sizes, in kB.
class Sampler
{
public:
    Sampler(pid_t Run, const std::string& RunName, const std::string& Root) : m_Run(Run), m_Root(Root)
    {
        for (const char* role : {"-sounder", "-display"})
        {
            m_Namespaces.push_back(RunName + role);
        }
    }

    void Sample(double Seconds)
    {
        double files = 0;
        for (const auto& file : FileSizes())
        {
            m_Files[file.first].Add(Seconds, file.second);
            files += file.second;
        }
        m_AllFiles.Add(Seconds, files);
        for (pid_t pid : Processes())
        {
            const double kB = ResidentKb(pid);
            if (kB >= 0)
            {
                m_Processes[NameOf(pid) + "[" + std::to_string(pid) + "]"].Add(Seconds, kB);
            }
        }
        m_Seconds.push_back(Seconds);
    }

    // The table, and the counters.
    void Report(benchmark::State& State) const
    {
        double worstProcess = 0;
        size_t ended = 0;
        std::vector<double> totals(m_Seconds.size(), 0);
        std::printf("\n%-56s %10s %10s %10s %14s\n", "resident memory (kB)", "first", "last", "largest",
                    "growth per h");
        for (const auto& process : m_Processes)
        {
            // Sampled throughout, or ended (or started) meanwhile: left out
            // of the total.
            const bool throughout = process.second.m_Values.size() == m_Seconds.size();
            Print(process.first + (throughout ? "" : " (not throughout: ended)"), process.second);
            if (!throughout)
            {
                ++ended;
                continue;
            }
            worstProcess = std::max(worstProcess, process.second.GrowthPerHour());
            for (size_t i = 0; i < totals.size(); ++i)
            {
                totals[i] += process.second.m_Values[i];
            }
        }
        Series_T allProcesses;
        for (size_t i = 0; i < totals.size(); ++i)
        {
            allProcesses.Add(m_Seconds[i], totals[i]);
        }
        Print("all processes sampled throughout", allProcesses);
        std::printf("\n%-56s %10s %10s %10s %14s\n", "file size (kB)", "first", "last", "largest", "growth per h");
        for (const auto& file : m_Files)
        {
            Print(file.first, file.second);
        }
        Print("all files", m_AllFiles);
        State.counters["rss_growth_kB_per_h_worst"] = worstProcess;
        State.counters["rss_kB_largest"] = allProcesses.m_Values.empty() ? 0 : allProcesses.Largest();
        State.counters["rss_growth_kB_per_h_all"] = allProcesses.GrowthPerHour();
        State.counters["processes_ended"] = static_cast<double>(ended);
        State.counters["files_growth_kB_per_h"] = m_AllFiles.GrowthPerHour();
        State.counters["files_kB_largest"] = m_AllFiles.m_Values.empty() ? 0 : m_AllFiles.Largest();
        State.counters["samples"] = static_cast<double>(m_Seconds.size());
    }

private:
    static void Print(const std::string& Name, const Series_T& Series)
    {
        if (!Series.m_Values.empty())
        {
            std::printf("%-56s %10.0f %10.0f %10.0f %+14.1f\n", Name.c_str(), Series.m_Values.front(),
                        Series.m_Values.back(), Series.Largest(), Series.GrowthPerHour());
        }
    }

    // sounder_run and every process in the run's two namespaces.
    std::vector<pid_t> Processes() const
    {
        std::vector<pid_t> pids = {m_Run};
        for (const std::string& name : m_Namespaces)
        {
            const std::vector<pid_t> found = NetworkNamespace::Processes(name);
            pids.insert(pids.end(), found.begin(), found.end());
        }
        return pids;
    }

    static std::string NameOf(pid_t Pid)
    {
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(Pid) + "/comm"), name);
        return name;
    }

    // -1 for a process that has ended.
    static double ResidentKb(pid_t Pid)
    {
        std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
        std::string line;
        while (std::getline(status, line))
        {
            if (line.compare(0, 6, "VmRSS:") == 0)
            {
                return std::atof(line.c_str() + 6);
            }
        }
        return -1;
    }

    std::map<std::string, double> FileSizes() const
    {
        g_Sizes.clear();
        g_RootLength = m_Root.size() + 1;
        ::nftw(m_Root.c_str(), &Sampler::OneFile, 16, FTW_PHYS);
        return g_Sizes;
    }

    static int OneFile(const char* Path, const struct stat* Status, int Kind, struct FTW*)
    {
        if (Kind == FTW_F && S_ISREG(Status->st_mode))
        {
            g_Sizes[std::string(Path).substr(g_RootLength)] = static_cast<double>(Status->st_size) / 1024;
        }
        return 0;
    }

    static std::map<std::string, double> g_Sizes;
    static size_t g_RootLength;

    pid_t m_Run;
    std::string m_Root;
    std::vector<std::string> m_Namespaces;
    std::map<std::string, Series_T> m_Processes;
    std::map<std::string, Series_T> m_Files;
    Series_T m_AllFiles;
    std::vector<double> m_Seconds;  // of each sample
};

std::map<std::string, double> Sampler::g_Sizes;
size_t Sampler::g_RootLength = 0;

// sounder_run with the programs of this tree.
std::vector<std::string> RunArguments(const std::string& Product)
{
    std::vector<std::string> arguments = {"--product", Product};
    for (const std::string& program : Split(RUN_PROGRAM_PATHS, ':'))
    {
        arguments.insert(arguments.end(), {"--program", program});
    }
    return arguments;
}

// The first group of Pattern in the run's output so far; "" when none.
std::string Found(const vxtest::SimulatorProcess& Run, const char* Pattern)
{
    std::smatch found;
    return std::regex_search(Run.Output(), found, std::regex(Pattern)) ? found[1].str() : std::string();
}

// True once the front end's transaction log has been moved aside (its
// window of transactions has long filled by then): from there on the log
// and the one moved aside go round, their total a saw tooth below twice the
// limit.
bool WarmedUp(const std::string& Root)
{
    struct stat moved;
    return ::stat((Root + "/log/transactions.log.1").c_str(), &moved) == 0;
}

// Types a line of TYPED a second, in turn, and counts the answers that
// came.
class Typist
{
public:
    explicit Typist(vxtest::SimulatorProcess* Run) : m_Run(Run) {}

    // Types the next line and waits for the rest of the second: false once
    // the run has ended.
    bool TypeAndWait()
    {
        const Clock_T::time_point due = Clock_T::now() + std::chrono::seconds(1);
        const auto& typed = TYPED[m_Typed % (sizeof(TYPED) / sizeof(TYPED[0]))];
        ++m_Typed;
        if (!m_Run->Command(typed.m_Line))
        {
            return false;
        }
        const long long wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock_T::now()).count();
        return m_Run->ReadOutputFor(static_cast<int>(std::max(0LL, wait))) && ::kill(m_Run->Pid(), 0) == 0;
    }

    // The lines typed, and the answers (and of them the simulator's
    // refusals) that did not come.
    void Report(benchmark::State& State) const
    {
        const size_t kinds = sizeof(TYPED) / sizeof(TYPED[0]);
        double missing = 0;
        double refusalsMissing = 0;
        for (size_t kind = 0; kind < kinds; ++kind)
        {
            const double typed = static_cast<double>(m_Typed / kinds + (kind < m_Typed % kinds ? 1 : 0));
            const double answered = static_cast<double>(vxtest::CountOf(m_Run->Output(), TYPED[kind].m_Answer));
            const double lacking = std::max(0.0, typed - answered);
            missing += lacking;
            if (std::strstr(TYPED[kind].m_Answer, "refused") != nullptr)
            {
                refusalsMissing += lacking;
            }
        }
        std::printf("\n%zu lines typed; answers missing: %.0f (refusals: %.0f)\n", m_Typed, missing,
                    refusalsMissing);
        State.counters["typed_lines"] = static_cast<double>(m_Typed);
        State.counters["answers_missing"] = missing;
        State.counters["refusals_missing"] = refusalsMissing;
    }

private:
    vxtest::SimulatorProcess* m_Run;
    size_t m_Typed = 0;
};

void BM_RunGrowth(benchmark::State& State)
{
    const int seconds = Setting("VX_RUN_GROWTH_SECONDS", DEFAULT_SECONDS);
    const int warmUp = std::max(MIN_WARM_UP_SECONDS, seconds / 10);  // at least
    const int every = Setting("VX_RUN_GROWTH_SAMPLE_SECONDS", std::max(1, seconds / SAMPLES));
    const char* productSetting = std::getenv("VX_RUN_GROWTH_PRODUCT");
    const std::string product = productSetting != nullptr && *productSetting != '\0' ? productSetting : "VX100";
    if (::geteuid() != 0)
    {
        State.SkipWithError("the run needs root (network namespaces)");
        return;
    }
    const std::string privateRun = vxtest::PrivateRun();
    if (!privateRun.empty())
    {
        State.SkipWithError(("no /run of its own: " + privateRun).c_str());
        return;
    }
    for (auto _ : State)
    {
        vxtest::SimulatorProcess run(SOUNDER_RUN_PATH, RunArguments(product),
                                     vxtest::SimulatorProcess::ERRORS_IN_OUTPUT);
        if (!run.ReadOutputUntil("run.sh: type a depth"))
        {
            State.SkipWithError(("the run did not start:\n" + run.Output()).c_str());
            return;
        }
        const std::string name = Found(run, "in namespace (vxrun-[0-9]+)-sounder ");
        const std::string root = Found(run, "; root (/[^\n]+)\n");
        std::printf("%s: %s, root %s; a warm-up until the transaction log has been moved aside (%d s at least), then "
                    "%d s sampled every %d s, a line typed every second\n",
                    product.c_str(), name.c_str(), root.c_str(), warmUp, seconds, every);
        std::fflush(stdout);
        Typist typist(&run);
        int warmed = 0;
        for (; warmed < MOST_WARM_UP_SECONDS && (warmed < warmUp || !WarmedUp(root)); ++warmed)
        {
            if (!typist.TypeAndWait())
            {
                State.SkipWithError(("the run ended in its warm-up:\n" + run.Output()).c_str());
                return;
            }
        }
        std::printf("warmed up in %d s\n", warmed);
        std::fflush(stdout);
        Sampler sampler(run.Pid(), name, root);
        const Clock_T::time_point start = Clock_T::now();
        for (int second = 0; second <= seconds; ++second)
        {
            if (second % every == 0)
            {
                sampler.Sample(std::chrono::duration<double>(Clock_T::now() - start).count());
            }
            if (second < seconds && !typist.TypeAndWait())
            {
                State.SkipWithError(("the run ended before its time:\n" + run.Output()).c_str());
                return;
            }
        }
        // The last answers.
        run.ReadOutputFor(2000);
        typist.Report(State);
        sampler.Report(State);
        run.Command("quit");
        const bool stopped = run.ReadOutputUntil("run.sh: stopped; removed ");
        const int status = run.Stop(0);
        const std::string& output = run.Output();
        std::printf("\nthe run ended with status %d; the last of its output:\n%s\n", status,
                    output.substr(output.size() > LAST_OUTPUT ? output.size() - LAST_OUTPUT : 0).c_str());
        if (!stopped || status != 0)
        {
            State.SkipWithError("the run did not end cleanly (above)");
        }
    }
}

BENCHMARK(BM_RunGrowth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}
