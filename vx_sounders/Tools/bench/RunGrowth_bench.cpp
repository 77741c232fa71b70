// The README's run command left running: the real sounder_run with the real
// task programs, simulator and view of this tree, at the highest ping rate
// (a VX100 at the default 15 m pings at its limit of 30 a second), for
// VX_RUN_GROWTH_SECONDS (default 60; the acceptance run takes an hour or
// more). VX_RUN_GROWTH_PRODUCT runs another product (Lumeko5pro for one).
// After a warm-up of a tenth of the time (20 s at least), every
// VX_RUN_GROWTH_SAMPLE_SECONDS (default a sixtieth of the time, 1 s at
// least) it samples the resident memory (VmRSS) of every process of the
// run (sounder_run and each process in its two network namespaces) and
// the size of every file below the run's temporary root. Each is reported
// with its first, last and largest sample and its growth per hour (least
// squares over the samples); the counters give the largest growth of a
// process, the growth of all the files together and their largest total.
// A log moved aside at its limit shows as a saw tooth whose total stays
// below twice the limit.
//
// The run gets a /run of its own (PrivateRun), so it meets no other run on
// the machine. Needs root (the network namespaces). Build without
// -DVX_SANITIZE=ON for meaningful numbers: the sanitizers' allocator keeps
// freed memory for a while. CI builds the benchmarks but never runs them.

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
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock_T;

const int DEFAULT_SECONDS = 60;
const int MIN_WARM_UP_SECONDS = 20;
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
    // Least squares, per hour.
    double GrowthPerHour() const
    {
        const double n = static_cast<double>(m_Values.size());
        if (n < 2)
        {
            return 0;
        }
        double st = 0, sv = 0, stt = 0, stv = 0;
        for (size_t i = 0; i < m_Values.size(); ++i)
        {
            st += m_Seconds[i];
            sv += m_Values[i];
            stt += m_Seconds[i] * m_Seconds[i];
            stv += m_Seconds[i] * m_Values[i];
        }
        const double spread = n * stt - st * st;
        return spread > 0 ? (n * stv - st * sv) / spread * 3600 : 0;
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
        double rss = 0;
        for (pid_t pid : Processes())
        {
            const double kB = ResidentKb(pid);
            if (kB >= 0)
            {
                m_Processes[NameOf(pid) + "[" + std::to_string(pid) + "]"].Add(Seconds, kB);
                rss += kB;
            }
        }
        m_AllProcesses.Add(Seconds, rss);
    }

    // The table, and the counters.
    void Report(benchmark::State& State) const
    {
        double worstProcess = 0;
        std::printf("\n%-56s %10s %10s %10s %14s\n", "resident memory (kB)", "first", "last", "largest",
                    "growth per h");
        for (const auto& process : m_Processes)
        {
            Print(process.first, process.second);
            worstProcess = std::max(worstProcess, process.second.GrowthPerHour());
        }
        Print("all processes", m_AllProcesses);
        std::printf("\n%-56s %10s %10s %10s %14s\n", "file size (kB)", "first", "last", "largest", "growth per h");
        for (const auto& file : m_Files)
        {
            Print(file.first, file.second);
        }
        Print("all files", m_AllFiles);
        State.counters["rss_growth_kB_per_h_worst"] = worstProcess;
        State.counters["rss_kB_all"] = m_AllProcesses.m_Values.empty() ? 0 : m_AllProcesses.m_Values.back();
        State.counters["files_growth_kB_per_h"] = m_AllFiles.GrowthPerHour();
        State.counters["files_kB_largest"] = m_AllFiles.m_Values.empty() ? 0 : m_AllFiles.Largest();
        State.counters["samples"] = static_cast<double>(m_AllFiles.m_Values.size());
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
    Series_T m_AllProcesses;
    Series_T m_AllFiles;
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

void BM_RunGrowth(benchmark::State& State)
{
    const int seconds = Setting("VX_RUN_GROWTH_SECONDS", DEFAULT_SECONDS);
    const int warmUp = std::max(MIN_WARM_UP_SECONDS, seconds / 10);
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
        std::printf("%s: %s, root %s; warm-up %d s, then %d s sampled every %d s\n", product.c_str(), name.c_str(),
                    root.c_str(), warmUp, seconds, every);
        std::fflush(stdout);
        run.ReadOutputFor(warmUp * 1000);
        Sampler sampler(run.Pid(), name, root);
        const Clock_T::time_point start = Clock_T::now();
        for (int sample = 0; sample * every <= seconds; ++sample)
        {
            const Clock_T::time_point due = start + std::chrono::seconds(sample * every);
            const long long wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock_T::now()).count();
            if (!run.ReadOutputFor(static_cast<int>(std::max(0LL, wait))) || ::kill(run.Pid(), 0) != 0)
            {
                State.SkipWithError(("the run ended before its time:\n" + run.Output()).c_str());
                return;
            }
            sampler.Sample(std::chrono::duration<double>(Clock_T::now() - start).count());
        }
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
