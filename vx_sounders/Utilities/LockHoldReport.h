#ifndef LOCK_HOLD_REPORT_H
#define LOCK_HOLD_REPORT_H

// A task that holds a record's lock past a moment (CRecordLockWait::
// MOMENT_MS, all that the others wait for it) starves them: their reads
// and writes of the record give -140. The holder says so itself, as its
// factory's event (level 4, code 0) once it has let go, naming the file
// and how long it held it, once a spell per file (EventSpell.h): a file
// held long again and again is said when that begins and, with its count,
// when its holds have been short for a while. The holds are timed by the
// process's lock registry (FileLockRegistry.h), from the kernel's lock to
// its unlock; the first factory a process makes says them while it lives.

#include "FileLockRegistry.h"
#include "IOSSFactory.h"

#include <cstdint>
#include <string>

class CLockHoldReport
{
public:
    // The function text of the lines.
    static const char* const FUNCTION;

    // Factory says this process's long holds from now on, unless another
    // factory does already.
    static void Attach(IOSSFactory* Factory);
    // Factory says them no more (a factory that did not is left alone).
    static void Detach(IOSSFactory* Factory);

    // The reason of the line of a hold of Path for HeldMs (Written: a write
    // lock was held within it).
    static std::string Reason(const char* Path, int64_t HeldMs, bool Written);

private:
    static void HoldEnded(const FileLockRegistry::HoldEnd_T& End);
};

#endif
