#ifndef HEAT_STATE_H
#define HEAT_STATE_H

#include "IOSSFactory.h"
#include "SounderInfo.h"

#include <string>

// The unit's heat as the environment monitor holds it. The monitor tells it
// to the ping task at every reading, through the ping task's pipe, whether
// or not it changed: a ping task started at any moment learns it within a
// reading. It also keeps it in NONPERSISTED_DATABASE_ROOT/HeatState.txt
// (memory, so a start of the unit begins without it), mended within a
// reading when found otherwise, as a help for a restart: a monitor started
// again takes up the state kept, and a ping task that starts while no
// monitor runs goes by it. The file is never the only way to learn it.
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

    // Whether the monitor of a unit of Type tells its ping task the ambient
    // machine's state ("AmbientTooHot" / "AmbientOK"), and the power
    // amplifiers' ("PATempTooHot" / "PATempOK").
    static bool AmbientTold(VXSounderType_T Type);
    static bool AmplifiersTold(VXSounderType_T Type);

    // The state kept: true with it; false when none is kept (no file). A
    // file that cannot be read or holds anything else is said under
    // Function and counts as none.
    static bool Read(IOSSFactory* Factory, const char* Function, HeatState_T& State);
    // Whether the file holds State, read without a word.
    static bool Holds(IOSSFactory* Factory, const HeatState_T& State);
    // Replaces the file whole (a reader finds the old state or the new): 0
    // or the errno value.
    static int Write(IOSSFactory* Factory, const HeatState_T& State);
};

#endif
