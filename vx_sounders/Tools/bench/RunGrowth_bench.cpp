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

#include "PrivateRun.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// Kept of the run's output: enough to show why a run failed.
const size_t KEPT_OUTPUT = 65536;
const int QUIT_SECONDS = 120;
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
            m_Namespaces.push_back("/run/netns/" + RunName + role);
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
        std::vector<struct stat> spaces;
        for (const std::string& path : m_Namespaces)
        {
            struct stat space;
            if (::stat(path.c_str(), &space) == 0)
            {
                spaces.push_back(space);
            }
        }
        std::vector<pid_t> pids = {m_Run};
        DIR* proc = ::opendir("/proc");
        while (const struct dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr)
        {
            struct stat space;
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0 || pid == m_Run ||
                ::stat(("/proc/" + std::string(entry->d_name) + "/ns/net").c_str(), &space) != 0)
            {
                continue;
            }
            for (const struct stat& named : spaces)
            {
                if (named.st_dev == space.st_dev && named.st_ino == space.st_ino)
                {
                    pids.push_back(pid);
                }
            }
        }
        if (proc != nullptr)
        {
            ::closedir(proc);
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

// sounder_run with its input and output through pipes; its output is
// drained as it comes, the last of it kept.
class Run
{
public:
    explicit Run(const std::string& Product)
    {
        std::vector<std::string> argv = {SOUNDER_RUN_PATH, "--product", Product};
        for (const std::string& program : Split(RUN_PROGRAM_PATHS, ':'))
        {
            argv.insert(argv.end(), {"--program", program});
        }
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        {
            return;
        }
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            ::dup2(output[1], 2);
            std::vector<char*> args;
            for (std::string& word : argv)
            {
                args.push_back(&word[0]);
            }
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        m_Input = input[1];
        m_Output = output[0];
    }

    ~Run()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGTERM);
            Quit(QUIT_SECONDS);
        }
        for (int fd : {m_Input, m_Output})
        {
            if (fd >= 0)
            {
                ::close(fd);
            }
        }
    }

    pid_t Pid() const { return m_Pid; }
    const std::string& Output() const { return m_Kept; }

    // Drains its output for up to Ms; false once it has ended.
    bool Drain(int Ms)
    {
        const Clock_T::time_point end = Clock_T::now() + std::chrono::milliseconds(Ms);
        for (;;)
        {
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock_T::now()).count());
            struct pollfd member = {m_Output, POLLIN, 0};
            if (left <= 0 || ::poll(&member, 1, left) <= 0)
            {
                return true;
            }
            char buffer[4096];
            const ssize_t got = ::read(m_Output, buffer, sizeof(buffer));
            if (got <= 0)
            {
                return false;
            }
            m_Kept.append(buffer, static_cast<size_t>(got));
            if (m_Kept.size() > KEPT_OUTPUT)
            {
                m_Kept.erase(0, m_Kept.size() - KEPT_OUTPUT / 2);
            }
        }
    }

    // Until Pattern is in the output kept (the match of its first group),
    // or it ended or Seconds passed ("").
    std::string AwaitOutput(const std::regex& Pattern, int Seconds)
    {
        const Clock_T::time_point end = Clock_T::now() + std::chrono::seconds(Seconds);
        std::smatch found;
        while (!std::regex_search(m_Kept, found, Pattern))
        {
            if (Clock_T::now() >= end || !Drain(100))
            {
                return std::string();
            }
        }
        return found[1];
    }

    // "quit", and its exit status once it has ended (-1: not within
    // Seconds, or not normally).
    int Quit(int Seconds)
    {
        const char quit[] = "quit\n";
        ssize_t ignored = ::write(m_Input, quit, sizeof(quit) - 1);
        static_cast<void>(ignored);
        const Clock_T::time_point end = Clock_T::now() + std::chrono::seconds(Seconds);
        int status = 0;
        while (::waitpid(m_Pid, &status, WNOHANG) == 0)
        {
            if (Clock_T::now() >= end)
            {
                return -1;
            }
            Drain(100);
        }
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_Pid = -1;
    int m_Input = -1;
    int m_Output = -1;
    std::string m_Kept;
};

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
        Run run(product);
        const std::string name = run.AwaitOutput(std::regex("in namespace (vxrun-[0-9]+)-sounder "), 300);
        const std::string root = run.AwaitOutput(std::regex("; root (/[^\n]+)\n"), 5);
        if (name.empty() || root.empty() ||
            run.AwaitOutput(std::regex("(type a depth)"), 300).empty())
        {
            State.SkipWithError(("the run did not start:\n" + run.Output()).c_str());
            return;
        }
        std::printf("%s: %s, root %s; warm-up %d s, then %d s sampled every %d s\n", product.c_str(), name.c_str(),
                    root.c_str(), warmUp, seconds, every);
        std::fflush(stdout);
        run.Drain(warmUp * 1000);
        Sampler sampler(run.Pid(), name, root);
        const Clock_T::time_point start = Clock_T::now();
        for (int sample = 0; sample * every <= seconds; ++sample)
        {
            const Clock_T::time_point due = start + std::chrono::seconds(sample * every);
            bool going = true;
            while (going && Clock_T::now() < due)
            {
                going = run.Drain(static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock_T::now()).count() + 1));
            }
            if (!going || ::waitpid(run.Pid(), nullptr, WNOHANG) != 0)
            {
                State.SkipWithError(("the run ended before its time:\n" + run.Output()).c_str());
                return;
            }
            sampler.Sample(std::chrono::duration<double>(Clock_T::now() - start).count());
        }
        sampler.Report(State);
        const int status = run.Quit(QUIT_SECONDS);
        const std::string& output = run.Output();
        const std::string last = output.substr(output.size() > LAST_OUTPUT ? output.size() - LAST_OUTPUT : 0);
        std::printf("\nthe run ended with status %d; the last of its output:\n%s\n", status, last.c_str());
        if (status != 0)
        {
            State.SkipWithError("the run did not end cleanly (above)");
        }
    }
}

BENCHMARK(BM_RunGrowth)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}
