#ifndef FOOTPRINT_WATCH_H
#define FOOTPRINT_WATCH_H

// The memory (resident set) and descriptors of each task stay flat over its
// life: each is sampled after every step, and the least of the later half
// of its samples is held against the least of the earlier half (past its
// first samples, while it settles), so that a file open at one sample, or
// an allocator's caches filling, is not taken for growth: what grows under
// the least is a leak.

#include "WeatherFaults.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>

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
    // stay open across samples by chance; an allocator keeps freed memory
    // in its caches (the sanitizer's quarantine is kept to 4 MB), so a
    // task's memory may grow by RSS_SLACK_KB, or by half its own settled
    // size where that is more, and no further.
    static constexpr long MORE_DESCRIPTORS = 3;
    static constexpr long RSS_SLACK_KB = 10 * 1024;
    static constexpr long RSS_SLACK_OF_OWN = 2;  // its own size over this

    // Verbose: every life's first and last sample said when it is judged.
    FootprintWatch(Faults& Sink, bool Verbose) : m_Faults(Sink), m_Verbose(Verbose) {}

    // A sample of the running task Pid of the life Life.
    void Sample(const std::string& Life, pid_t Pid)
    {
        Sample_T sample;
        if (!Read(Pid, &sample))
        {
            return;
        }
        m_Samples[Life].push_back(sample);
    }

    // A life ended: judged on its samples.
    void Ended(const std::string& Life)
    {
        Judge(Life);
        m_Samples.erase(Life);
    }

    // Every life still sampled, judged so far.
    void JudgeAll()
    {
        for (const auto& samples : m_Samples)
        {
            Judge(samples.first);
        }
    }

private:
    struct Sample_T
    {
        long m_RssKb = 0;
        long m_Descriptors = 0;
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
        while (const struct dirent* entry = ::readdir(fds))
        {
            Sample->m_Descriptors += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(fds);
        return true;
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
        const long rssBefore = least(from, from + half, &Sample_T::m_RssKb);
        const long rssAfter = least(all.size() - half, all.size(), &Sample_T::m_RssKb);
        const long moreRss = std::max(RSS_SLACK_KB, rssBefore / RSS_SLACK_OF_OWN);
        if (fdsAfter - fdsBefore >= MORE_DESCRIPTORS || rssAfter - rssBefore >= moreRss)
        {
            m_Judged[Life] = true;
            m_Faults.Add(FOOTPRINT_GREW, Life + ": descriptors " + std::to_string(fdsBefore) + " -> " +
                                             std::to_string(fdsAfter) + ", resident " + std::to_string(rssBefore) +
                                             " kB -> " + std::to_string(rssAfter) + " kB over " +
                                             std::to_string(all.size()) + " samples");
        }
    }

    Faults& m_Faults;
    bool m_Verbose;
    std::map<std::string, std::vector<Sample_T>> m_Samples;
    std::map<std::string, bool> m_Judged;
};

}  // namespace weather

#endif
