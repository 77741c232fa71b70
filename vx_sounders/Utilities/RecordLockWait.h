#ifndef RECORD_LOCK_WAIT_H
#define RECORD_LOCK_WAIT_H

#include "KoraEventCode.h"

#include <cstdint>
#include <functional>

// A short wait for record files and task pipes that another task holds.
// Record locks are held for one read or one write of a few hundred bytes,
// and a pipe's write lock by a sender for one command, so one met now is
// normally gone within a millisecond: a caller whose work must not be lost
// to such a moment (a display's change, a periodic send, a pipe command)
// runs its operation through Retry, which runs it again while it meets a
// lock (-140) and the wait has time left. The pauses between attempts grow from
// 1 ms (1, 2, 4, 8 ms) and never reach past what is left. Only waiting
// counts, from a refusal to the end of the next attempt (on the monotonic
// clock): several operations may share one wait (a pass over many
// records), and the time of their own work, however slow the machine,
// takes nothing from it.
class CRecordLockWait
{
public:
    // What a pause does in place of sleeping for Microseconds (tests).
    typedef std::function<void(unsigned int Microseconds)> Pause_T;

    // How long a task waits in all, at one operation or over one pass, for
    // records that others hold for a moment: far past a record's read or
    // write, and past a holder that a loaded machine puts aside for a while
    // between its lock and its unlock.
    static constexpr unsigned int MOMENT_MS = 250;

    static constexpr unsigned int FIRST_PAUSE_US = 1000;
    static constexpr unsigned int LONGEST_PAUSE_US = 8000;

    // Milliseconds of waiting in all.
    explicit CRecordLockWait(unsigned int Milliseconds);

    // Operation's result once it meets no lock, or its -140 once the wait
    // is used up.
    KoraEventCode_T Retry(const std::function<KoraEventCode_T()>& Operation);

    // Operation run through a wait of MOMENT_MS of its own: a read of a
    // record that another task rewrites, made once a pass or once a ping,
    // whose result the pass must not lose to a moment's lock. A lock held
    // longer still gives -140, for the caller to say once a spell.
    static KoraEventCode_T Moment(const std::function<KoraEventCode_T()>& Operation);

    // Every pause of the process calls Pause instead of sleeping, and a
    // wait counts the time each pause asked for, not the clock's; null
    // sleeps again.
    static void SetPauseForTests(const Pause_T& Pause);

private:
    int64_t m_LeftUs;  // waiting still allowed
};

#endif
