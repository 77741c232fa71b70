#ifndef RECORD_CREATION_PASS_H
#define RECORD_CREATION_PASS_H

#include "KoraEventCode.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// The missing records made during one pass of a task over many records
// (eth_tx's send of every record). After the display's defaults commands
// every record of the pass is missing: on a full flash each creation fails,
// and a slow flash may take long over a failing write or over the syncs of
// a record made; a pass that made (or tried) all of them, or one of them
// many times, would run past the error handler's check and take the unit
// down. While a pass is open on the calling thread:
// - a record whose creation failed is not tried again in the pass;
// - once the creations of the pass (made or failed) have taken its
//   budget, no further missing record is made in it: the next passes
//   make the rest.
// A record not made is left missing, and its read gives the failure that
// stopped it (ENOENT when creations that worked used the budget up).
// Outside a pass every missing record is made as it is met.
class CRecordCreationPass
{
public:
    typedef std::chrono::steady_clock Clock_T;

    // Budget: how long the pass's creations may take in all; the creation
    // that runs past it is the last.
    explicit CRecordCreationPass(std::chrono::milliseconds Budget);
    ~CRecordCreationPass();
    CRecordCreationPass(const CRecordCreationPass&) = delete;
    CRecordCreationPass& operator=(const CRecordCreationPass&) = delete;

    // Whether the record at Path may be made now; when not, *Refusal gets
    // the failure that stopped it.
    static bool MayCreate(const std::string& Path, KoraEventCode_T* Refusal);
    // A creation of the record at Path ended with Code (0: made) after
    // taking Took.
    static void Created(const std::string& Path, KoraEventCode_T Code, Clock_T::duration Took);

private:
    CRecordCreationPass* m_Outer;  // the pass this one was opened within, else null
    Clock_T::duration m_Left;      // of the budget
    KoraEventCode_T m_Spent;       // what a creation gets once the budget is used up; 0 while some is left
    std::vector<std::pair<std::string, KoraEventCode_T>> m_Failed;  // path, failure
};

#endif
