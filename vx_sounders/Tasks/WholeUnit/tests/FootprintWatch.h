#ifndef FOOTPRINT_WATCH_H
#define FOOTPRINT_WATCH_H

// The memory (resident set) and descriptors of each task stay flat. Each
// running task is sampled after every step and at every pass of eth_tx
// (the unit's work: a second of it, whatever the machine's speed).
// - Descriptors, over a life: the least of the later half of its samples
//   is held against the least of the earlier half (past its first
//   samples, while it settles), so that a file open at one sample is not
//   taken for growth. A task keeps the descriptors of the records it read
//   or wrote last, up to KeptDescriptors::CAPACITY of them, as long as it
//   uses them (as many as its work of the moment reads): so many
//   descriptors of the database's records are not counted.
// - Memory, over the whole run of each program: a task killed or cut
//   starts afresh, so its lives are short; each life past its settling
//   (its allocator's caches and the sanitizer's small quarantine filling)
//   is fitted with a line against the passes, one slope for all the lives
//   of the program, and that rate of growth is what is judged: a task that
//   keeps a little at every pass grows at that rate in every life.

#include "KeptDescriptors.h"
#include "WeatherFaults.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace weather
{

class FootprintWatch
{
public:
    // Samples a life settles over, not held against it.
    static constexpr size_t SETTLING_SAMPLES = 2;
    // Samples a life needs in each half before it is judged.
    static constexpr size_t HALF_SAMPLES = 3;
    // Growth of the least that counts as a leak: a descriptor or two may
    // stay open across samples by chance.
    static constexpr long MORE_DESCRIPTORS = 3;
    // Passes of eth_tx a life's memory settles over, not held against it.
    static constexpr unsigned long SETTLING_PASSES = 8;
    // The spread of the settled passes about each life's middle, summed as
    // squares, before a program's rate is judged: a few lives of a dozen
    // passes (one makes about 140).
    static constexpr double LEAST_SPREAD = 400.0;
    // The rate of growth that counts as a leak, kB a pass: a life too
    // short for its quarantine of freed memory (1 MB) to fill grows by up
    // to some 40 kB a pass (the environment monitor's); eth_tx keeping
    // 128 kB of a pass's buffers grows by some 160 kB a pass.
    static constexpr double LEAK_KB_A_PASS = 96.0;

    // Verbose: every life's first and last sample said when it is judged.
    FootprintWatch(Faults& Sink, bool Verbose) : m_Faults(Sink), m_Verbose(Verbose) {}

    // A sample of the running task Pid of the life Life ("eth_tx_task#3"),
    // Passes passes of eth_tx into the run.
    void Sample(const std::string& Life, pid_t Pid, unsigned long Passes)
    {
        Sample_T sample;
        if (!Read(Pid, &sample))
        {
            return;
        }
        sample.m_Passes = Passes;
        m_Samples[Life].push_back(sample);
    }

    // A life ended: its descriptors judged on its samples, its memory kept
    // for its program's rate.
    void Ended(const std::string& Life)
    {
        Judge(Life);
        m_Ended[Life.substr(0, Life.find('#'))].push_back(m_Samples[Life]);
        m_Samples.erase(Life);
    }

    // Every life still sampled, judged so far, and each program's rate of
    // growth over the whole run.
    void JudgeAll()
    {
        std::map<std::string, std::vector<std::vector<Sample_T>>> lives = m_Ended;
        for (const auto& samples : m_Samples)
        {
            Judge(samples.first);
            lives[samples.first.substr(0, samples.first.find('#'))].push_back(samples.second);
        }
        for (const auto& program : lives)
        {
            JudgeRate(program.first, program.second);
        }
    }

private:
    struct Sample_T
    {
        long m_RssKb = 0;
        long m_Descriptors = 0;
        unsigned long m_Passes = 0;  // of eth_tx, into the run
    };

    static bool Read(pid_t Pid, Sample_T* Sample)
    {
        const std::string proc = "/proc/" + std::to_string(Pid);
        std::ifstream status(proc + "/status");
        std::string line;
        bool rss = false;
        while (std::getline(status, line))
        {
            if (line.compare(0, 6, "VmRSS:") == 0)
            {
                Sample->m_RssKb = std::strtol(line.c_str() + 6, nullptr, 10);
                rss = true;
            }
        }
        DIR* fds = ::opendir((proc + "/fd").c_str());
        if (fds == nullptr || !rss)
        {
            if (fds != nullptr)
            {
                ::closedir(fds);
            }
            return false;
        }
        long records = 0;
        while (const struct dirent* entry = ::readdir(fds))
        {
            if (entry->d_name[0] == '.')
            {
                continue;
            }
            ++Sample->m_Descriptors;
            records += IsRecord(proc + "/fd/" + entry->d_name) ? 1 : 0;
        }
        ::closedir(fds);
        Sample->m_Descriptors -= std::min<long>(records, static_cast<long>(KeptDescriptors::CAPACITY));
        return true;
    }

    // Whether the descriptor Link (/proc/<pid>/fd/<n>) is of a file in one
    // of the database's directories, removed meanwhile or not.
    static bool IsRecord(const std::string& Link)
    {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(Link.c_str(), target, sizeof(target) - 1);
        if (length <= 0)
        {
            return false;
        }
        const std::string path(target, static_cast<size_t>(length));
        for (const char* variable : {"PERSISTED_DATABASE_ROOT", "NONPERSISTED_DATABASE_ROOT"})
        {
            const char* root = std::getenv(variable);
            if (root != nullptr && *root != '\0' && path.compare(0, std::strlen(root), root) == 0 &&
                path.size() > std::strlen(root) && path[std::strlen(root)] == '/')
            {
                return true;
            }
        }
        return false;
    }

    void Judge(const std::string& Life)
    {
        const std::vector<Sample_T>& all = m_Samples[Life];
        if (m_Verbose && !all.empty())
        {
            std::printf("[footprint] %s: descriptors %ld -> %ld, resident %ld kB -> %ld kB over %zu samples\n",
                        Life.c_str(), all.front().m_Descriptors, all.back().m_Descriptors, all.front().m_RssKb,
                        all.back().m_RssKb, all.size());
        }
        if (all.size() < SETTLING_SAMPLES + 2 * HALF_SAMPLES || m_Judged[Life])
        {
            return;
        }
        const size_t half = (all.size() - SETTLING_SAMPLES) / 2;
        const auto least = [&all](size_t From, size_t To, long Sample_T::*Field) {
            long value = all[From].*Field;
            for (size_t i = From; i < To; ++i)
            {
                value = std::min(value, all[i].*Field);
            }
            return value;
        };
        const size_t from = SETTLING_SAMPLES;
        const long fdsBefore = least(from, from + half, &Sample_T::m_Descriptors);
        const long fdsAfter = least(all.size() - half, all.size(), &Sample_T::m_Descriptors);
        if (fdsAfter - fdsBefore >= MORE_DESCRIPTORS)
        {
            m_Judged[Life] = true;
            m_Faults.Add(FOOTPRINT_GREW, Life + ": descriptors " + std::to_string(fdsBefore) + " -> " +
                                             std::to_string(fdsAfter) + " over " + std::to_string(all.size()) +
                                             " samples");
        }
    }

    // Program's memory over its Lives: the least-squares slope against the
    // passes, one for every life's settled samples about that life's own
    // mean (each life starts from its own size).
    void JudgeRate(const std::string& Program, const std::vector<std::vector<Sample_T>>& Lives)
    {
        double products = 0;
        double spread = 0;
        size_t samples = 0;
        for (const std::vector<Sample_T>& life : Lives)
        {
            std::vector<const Sample_T*> settled;
            for (const Sample_T& sample : life)
            {
                if (sample.m_Passes >= life.front().m_Passes + SETTLING_PASSES)
                {
                    settled.push_back(&sample);
                }
            }
            if (settled.size() < 2)
            {
                continue;
            }
            double passes = 0;
            double rss = 0;
            for (const Sample_T* sample : settled)
            {
                passes += static_cast<double>(sample->m_Passes);
                rss += static_cast<double>(sample->m_RssKb);
            }
            passes /= static_cast<double>(settled.size());
            rss /= static_cast<double>(settled.size());
            for (const Sample_T* sample : settled)
            {
                const double x = static_cast<double>(sample->m_Passes) - passes;
                products += x * (static_cast<double>(sample->m_RssKb) - rss);
                spread += x * x;
            }
            samples += settled.size();
        }
        const double rate = spread > 0 ? products / spread : 0;
        if (m_Verbose)
        {
            std::printf("[footprint] %s: resident memory %+.1f kB a pass over %zu lives, %zu settled samples\n",
                        Program.c_str(), rate, Lives.size(), samples);
        }
        if (spread >= LEAST_SPREAD && rate >= LEAK_KB_A_PASS)
        {
            char text[160];
            std::snprintf(text, sizeof(text), "%s: resident memory grew by %.1f kB a pass of eth_tx over %zu lives (%zu samples)",
                          Program.c_str(), rate, Lives.size(), samples);
            m_Faults.Add(FOOTPRINT_GREW, text);
        }
    }

    Faults& m_Faults;
    bool m_Verbose;
    std::map<std::string, std::vector<Sample_T>> m_Samples;
    std::map<std::string, bool> m_Judged;
    std::map<std::string, std::vector<std::vector<Sample_T>>> m_Ended;  // of each program, its lives ended
};

}  // namespace weather

#endif
