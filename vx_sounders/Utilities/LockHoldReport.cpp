#include "LockHoldReport.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "RecordLockWait.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

const char* const CLockHoldReport::FUNCTION = "CLockHoldReport::HoldEnded";

namespace
{

// A hold longer than this starves the others.
const int64_t MOMENT_US = static_cast<int64_t>(CRecordLockWait::MOMENT_MS) * 1000;

// The key of a file's spell: its path.
const char* const KEY_PREFIX = "lock held: ";

struct Report_T
{
    std::mutex m_Mutex;
    IOSSFactory* m_Factory = nullptr;
    // The keys of the files whose spells of long holds last: each short
    // hold of one is a success of its spell, which ends once its holds
    // have stayed short a while. A few at most.
    std::vector<std::string> m_Lasting;
    // m_Lasting's size, read without the mutex: a short hold while no
    // spell lasts costs this one read.
    std::atomic<size_t> m_LastingCount{0};
};

Report_T& Report()
{
    static Report_T report;
    return report;
}

// While this thread says a hold: the holds of its own line (the error
// status it may update, the LED pipe) are not said in turn.
thread_local bool t_Saying = false;

class Saying
{
public:
    Saying() { t_Saying = true; }
    ~Saying() { t_Saying = false; }
    Saying(const Saying&) = delete;
    Saying& operator=(const Saying&) = delete;
};

// Key's spell lasts (Lasts) or has ended. While any lasts, every hold is
// named (a file replaced meanwhile is held under a new inode, at the same
// path); once none does, only the long ones.
void Track(Report_T& Report, const std::string& Key, bool Lasts)
{
    const auto found = std::find(Report.m_Lasting.begin(), Report.m_Lasting.end(), Key);
    if (Lasts && found == Report.m_Lasting.end())
    {
        Report.m_Lasting.push_back(Key);
    }
    else if (!Lasts && found != Report.m_Lasting.end())
    {
        Report.m_Lasting.erase(found);
    }
    Report.m_LastingCount.store(Report.m_Lasting.size(), std::memory_order_relaxed);
    FileLockRegistry::NameHoldsPast(Report.m_Lasting.empty() ? MOMENT_US : -1);
}

}

void CLockHoldReport::Attach(IOSSFactory* Factory)
{
    Report_T& report = Report();
    std::lock_guard<std::mutex> guard(report.m_Mutex);
    if (report.m_Factory != nullptr || Factory == nullptr)
    {
        return;
    }
    report.m_Factory = Factory;
    FileLockRegistry::SetHoldSink(&CLockHoldReport::HoldEnded, MOMENT_US);
}

void CLockHoldReport::Detach(IOSSFactory* Factory)
{
    Report_T& report = Report();
    std::lock_guard<std::mutex> guard(report.m_Mutex);
    if (report.m_Factory != Factory || Factory == nullptr)
    {
        return;
    }
    FileLockRegistry::SetHoldSink(nullptr, MOMENT_US);
    report.m_Factory = nullptr;
    report.m_Lasting.clear();
    report.m_LastingCount.store(0, std::memory_order_relaxed);
}

std::string CLockHoldReport::Reason(const char* Path, int64_t HeldMs, bool Written)
{
    return std::string(Written ? "Held the write lock of " : "Held the read lock of ") + Path + " for " +
           std::to_string(static_cast<long long>(HeldMs)) + " ms, longer than the " +
           std::to_string(CRecordLockWait::MOMENT_MS) + " ms the other tasks wait for it";
}

void CLockHoldReport::HoldEnded(const FileLockRegistry::HoldEnd_T& End)
{
    Report_T& report = Report();
    const bool held = End.m_HeldUs > MOMENT_US;
    if (t_Saying || End.m_Path == nullptr || (!held && report.m_LastingCount.load(std::memory_order_relaxed) == 0))
    {
        return;
    }
    const std::string key = std::string(KEY_PREFIX) + End.m_Path;
    IOSSFactory* factory = nullptr;
    std::vector<std::string> lasting;
    {
        std::lock_guard<std::mutex> guard(report.m_Mutex);
        factory = report.m_Factory;
        if (factory == nullptr)
        {
            return;
        }
        if (held)
        {
            Track(report, key, true);
        }
        lasting = report.m_Lasting;
    }
    // Said outside the mutex: a line may update the error status, whose
    // writer in another thread may be the next to end a hold.
    const Saying saying;
    if (held)
    {
        NoteFailure(factory, key, EVENT_LEVEL_WARNING, SUCCESS, FUNCTION,
                    Reason(End.m_Path, End.m_HeldUs / 1000, End.m_Written).c_str());
        return;
    }
    if (std::find(lasting.begin(), lasting.end(), key) != lasting.end())
    {
        NoteSuccess(factory, key);
    }
    // The spells that have ended meanwhile (at this success, or at another
    // key's try) are no more a concern.
    CEventSpell* spell = factory->GetEventSpell();
    for (const std::string& each : lasting)
    {
        if (spell == nullptr || !spell->Lasts(each))
        {
            std::lock_guard<std::mutex> guard(report.m_Mutex);
            Track(report, each, false);
        }
    }
}
