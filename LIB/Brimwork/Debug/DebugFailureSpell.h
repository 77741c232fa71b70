#ifndef DEBUG_FAILURE_SPELL_H
#define DEBUG_FAILURE_SPELL_H

// CDebugFailureSpell: the display side's words for a failure that repeats (a
// send refused while a link is cut, a connection that keeps failing, a file
// that cannot be written), on the one rule both sides share (CFailureSpell),
// with no quiet time and no burst limit: said once when it begins, once with
// its count when it changes or a try goes well, and once more with its count
// while it lasts long. Every line is a warning
// through ELADebugEx, so it is seen at the default level. Safe to use from
// any thread.
//
// A failure is its reason text ("not connected", "File too large (errno
// 27)"): tries that fail for the same reason belong to one spell. Reasons
// must not carry what changes from try to try (a count, a time).

#include "FailureSpell.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CDebugFailureSpell
{
public:
    // A lasting spell is said again, with its count, when it has gone this
    // long unsaid (at the next try of any key).
    static const int64_t c_LastingReportMs = 600000;
    // Keys are what the network names (a broker, a node's address): at most
    // this many have spells of their own; failures of further keys, while
    // that many fail, are one spell of the key c_OtherKeys, so that what is
    // kept and said stays bounded whatever is sent.
    static const size_t c_MaxKeys = 64;
    static const char* const c_OtherKeys;

    // What names the try in every line ("Send to broker"); File, Line and
    // Function are where the owner's lines come from, as ELADebugEx names
    // them.
    CDebugFailureSpell(const char* File, int Line, const char* Function, const std::string& What);

    CDebugFailureSpell(const CDebugFailureSpell&) = delete;
    CDebugFailureSpell& operator=(const CDebugFailureSpell&) = delete;

    // A try of Key went well (Reason empty) or failed for Reason; true when
    // a line was said.
    bool Note(const std::string& Key, const std::string& Reason);
    // Says every spell still lasting once more with its count.
    void Flush();

    // The reason Key fails for now (empty: it does not) and how many tries
    // failed since the spell was last said.
    std::string Failing(const std::string& Key) const;
    uint64_t Count(const std::string& Key) const;

private:
    typedef std::chrono::steady_clock Clock_T;

    // The code of a reason in m_Reasons (from 1); 0 for none.
    int _Code(const std::string& Reason);
    const std::string& _Reason(int Code) const;
    void _Say(const CFailureSpell::Turn_Report_T& Turn);

    const char* m_pFile;
    int m_Line;
    const char* m_pFunction;
    std::string m_What;
    mutable std::mutex m_Lock;  // guards what follows
    std::vector<std::string> m_Reasons;
    CFailureSpell m_Spell;
    Clock_T::time_point m_LastSaid;
};

// "Text of errno (errno N)", the reason of a failed system call.
std::string ErrnoReason(int Error);

#endif
