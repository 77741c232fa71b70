#ifndef HEAT_STATE_H
#define HEAT_STATE_H

#include "IOSSFactory.h"

#include <string>

// What the environment monitor last told the ping task of the unit's heat,
// kept in NONPERSISTED_DATABASE_ROOT/HeatState.txt (memory, so a start of
// the unit begins without it). The monitor writes it before it sends the
// command that tells the change, so a ping task that has opened its pipe
// and then reads the file has the state before its first ping, whenever
// it was started or restarted: a change after its read reaches it through
// the pipe. A monitor started again takes up the state kept and tells it
// anew, so that a restart of either side loses no "too hot" and no "cool
// again".
struct HeatState_T
{
    bool m_AmbientHot;
    bool m_PAHot[2];  // power amplifier 1, 2

    bool AnyPAHot() const { return m_PAHot[0] || m_PAHot[1]; }
    bool operator==(const HeatState_T& Other) const
    {
        return m_AmbientHot == Other.m_AmbientHot && m_PAHot[0] == Other.m_PAHot[0] &&
               m_PAHot[1] == Other.m_PAHot[1];
    }
};

class CHeatState
{
public:
    static constexpr const char* FILE_NAME = "HeatState.txt";

    // "ambient 0|1\npa1 0|1\npa2 0|1\n".
    static std::string Format(const HeatState_T& State);
    // True with State when Text is exactly what Format makes of one.
    static bool Parse(const std::string& Text, HeatState_T& State);

    static std::string Path(IOSSFactory* Factory);

    // The state kept: true with it; false when none is kept (no file). A
    // file that cannot be read or holds anything else is said under
    // Function and counts as none.
    static bool Read(IOSSFactory* Factory, const char* Function, HeatState_T& State);
    // Replaces the file whole (a reader finds the old state or the new): 0
    // or the errno value.
    static int Write(IOSSFactory* Factory, const HeatState_T& State);
};

#endif
