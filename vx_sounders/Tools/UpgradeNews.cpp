/*
 * Translates log lines of an upgrade into sentences for the user by looking for fixed markers in a
 * table. Answer keeps no state between lines, so each line is judged alone. The install script
 * made here prints STAND_IN_SAYS, which is also a marker in the table, so its output comes back
 * through Answer as news.
 */
#include "UpgradeNews.h"

#include <cstring>

namespace
{

// The stand-in's own lines begin so; the unit's events end in this.
const char* const STAND_IN_SAYS = "DobInstall.sh (the run's stand-in): ";
const char* const EVENT_END = " (Release Build)";

// One row of the table: a marker to look for and the sentence it stands for.
struct News_T
{
    const char* m_Marker;  // found anywhere in the line
    const char* m_Said;
    bool m_WithRest;       // the line's text after the marker follows m_Said
};

// In the order an upgrade goes.
const News_T NEWS[] = {
    {"because INSTALL_STATE_PROCESS", "an upgrade arrived: unpacking it", false},
    {"because DOB transfer failed: ", "the upgrade failed: ", true},
    {"because Failed to verify dob: ", "the upgrade failed: its file does not verify: ", true},
    {"because Exe Extraction Failure", "the upgrade failed: its executable could not be unpacked", false},
    {"because Payload Extraction Failure", "the upgrade failed: its payload could not be unpacked", false},
    {"because Payload Extracted Successfully", "the upgrade is unpacked: its install script runs", false},
    {STAND_IN_SAYS, "the upgrade's install script (the run's stand-in): ", true},
    {"because Install script failed: ", "the upgrade failed: its install script failed: ", true},
    {"because Install complete Saving File", "the upgrade is installed: the unit reboots now", false},
    {"dezez_task asked for a reboot", "the upgrade ended: the reboot it asked for is not done in a run on this machine",
     false},
    {"because DEZEZ Download Failed", "the upgrade failed (DEZEZ Download Failed); the upgrade tool may try again",
     false},
};

}

namespace UpgradeNews
{

std::string InstallScriptStandIn()
{
    // The text sits inside the script's double quotes, so the shell fills in the two locations and
    // sizes when the script runs; a file that is not there shows "none" as its size.
    return std::string("#!/bin/sh\n"
                       "# The run's stand-in for the unit's install script: nothing is installed on\n"
                       "# this machine; it says what the unit's script would install, and succeeds.\n"
                       "size() { if [ -f \"$1\" ]; then wc -c <\"$1\"; else echo none; fi; }\n"
                       "echo \"") +
           STAND_IN_SAYS +
           "would install the executable $DOB_EXE_LOCATION ($(size \"$DOB_EXE_LOCATION\") bytes) and the "
           "payload $DOB_PAYLOAD_LOCATION ($(size \"$DOB_PAYLOAD_LOCATION\") bytes); nothing is installed on "
           "this machine\"\n"
           "exit 0\n";
}

std::string Answer(const std::string& LogLine)
{
    // The first row in table order whose marker occurs wins, wherever in the line it stands.
    for (const News_T& news : NEWS)
    {
        const size_t at = LogLine.find(news.m_Marker);
        if (at == std::string::npos)
        {
            continue;
        }
        std::string said = news.m_Said;
        if (news.m_WithRest)
        {
            std::string rest = LogLine.substr(at + std::strlen(news.m_Marker));
            const size_t end = std::strlen(EVENT_END);
            // The size test comes first because the unsigned subtraction would wrap for a shorter
            // rest and compare would throw. For example, "timeout (Release Build)" has 23
            // characters, the ending 16, so "timeout" is left; a rest without the ending is kept
            // whole.
            if (rest.size() >= end && rest.compare(rest.size() - end, end, EVENT_END) == 0)
            {
                rest.resize(rest.size() - end);
            }
            said += rest;
        }
        return said;
    }
    return std::string();
}

}
