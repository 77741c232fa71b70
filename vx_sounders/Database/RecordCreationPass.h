#ifndef RECORD_CREATION_PASS_H
#define RECORD_CREATION_PASS_H

#include "KoraEventCode.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// The missing records made during one pass of a task over many records
// (eth_tx's send of every record). On a full flash every creation of a
// missing record fails, and a failing write may take a slow flash a long
// while; a pass that tried each of them, or one of them many times, would
// run past the error handler's check and take the unit down. While a pass
// is open on the calling thread:
// - a record whose creation failed is not tried again in the pass;
// - once the failed creations of the pass have taken its budget, no
//   further missing record is made in it.
// A record not made is left missing, and its read gives the failure that
// stopped it. Outside a pass every missing record is made as it is met.
class CRecordCreationPass
{
public:
    typedef std::chrono::steady_clock Clock_T;

    // Budget: how long the pass's failed creations may take in all; the
    // creation that runs past it is the last.
    explicit CRecordCreationPass(std::chrono::milliseconds Budget);
    ~CRecordCreationPass();
    CRecordCreationPass(const CRecordCreationPass&) = delete;
    CRecordCreationPass& operator=(const CRecordCreationPass&) = delete;

    // Whether the record at Path may be made now; when not, *Refusal gets
    // the failure that stopped it.
    static bool MayCreate(const std::string& Path, KoraEventCode_T* Refusal);
    // A creation of the record at Path failed with Code after taking Took.
    static void Failed(const std::string& Path, KoraEventCode_T Code, Clock_T::duration Took);

private:
    CRecordCreationPass* m_Outer;  // the pass this one was opened within, else null
    Clock_T::duration m_Left;      // of the budget
    KoraEventCode_T m_Spent;       // the failure that used the budget up; 0 while some is left
    std::vector<std::pair<std::string, KoraEventCode_T>> m_Failed;  // path, failure
};

#endif
