/*
 * Repeats an operation while it returns FILE_ACCESS_DENIED, doubling the pause between tries up to
 * a limit, until the time budget is spent. The budget belongs to the object, so successive Retry
 * calls share what is left, while each Moment starts afresh.
 */
#include "RecordLockWait.h"

#include "EventCodes.h"
#include "MonotonicClock.h"
#include "OSSLinuxFile.h"

#include <time.h>

#include <algorithm>
#include <memory>

namespace
{

CRecordLockWait::Pause_T& TestPause()
{
    static CRecordLockWait::Pause_T pause;
    return pause;
}

void Pause(unsigned int Microseconds)
{
    if (TestPause())
    {
        TestPause()(Microseconds);
        return;
    }
    // nanosleep needs nanoseconds below one billion, hence the split: 1500000 us becomes 1 s and
    // 500000000 ns.
    struct timespec pause = {static_cast<time_t>(Microseconds / 1000000),
                             static_cast<long>(Microseconds % 1000000) * 1000L};
    ::nanosleep(&pause, nullptr);
}

}

CRecordLockWait::CRecordLockWait(unsigned int Milliseconds) : m_LeftUs(static_cast<int64_t>(Milliseconds) * 1000) {}

KoraEventCode_T CRecordLockWait::Retry(const std::function<KoraEventCode_T()>& Operation)
{
    KoraEventCode_T result = Operation();
    unsigned int pauseUs = FIRST_PAUSE_US;
    // The wait was said at the first refusal; its retries say no more.
    std::unique_ptr<COSSLinuxFile::CQuietLockLines> quiet;
    while (result == FILE_ACCESS_DENIED && m_LeftUs > 0)
    {
        if (!quiet)
        {
            quiet.reset(new COSSLinuxFile::CQuietLockLines());
        }
        const int64_t refusedUs = MonotonicMicroseconds();
        // The last pause is cut to the budget left.
        const unsigned int pausedUs = static_cast<unsigned int>(std::min<int64_t>(pauseUs, m_LeftUs));
        // A test's pause stands for the time asked: that is what it costs.
        const bool standsIn = static_cast<bool>(TestPause());
        Pause(pausedUs);
        pauseUs = std::min(pauseUs * 2, LONGEST_PAUSE_US);
        result = Operation();
        // Real time is charged from the refusal on, so a slow Operation uses up budget too; going
        // below zero just ends the loop.
        m_LeftUs -= standsIn ? static_cast<int64_t>(pausedUs) : MonotonicMicroseconds() - refusedUs;
    }
    return result;
}

KoraEventCode_T CRecordLockWait::Moment(const std::function<KoraEventCode_T()>& Operation)
{
    return CRecordLockWait(MOMENT_MS).Retry(Operation);
}

void CRecordLockWait::SetPauseForTests(const Pause_T& Pause)
{
    TestPause() = Pause;
}
