#ifndef UPGRADE_NEWS_H
#define UPGRADE_NEWS_H

// What the run says of an upgrade sent to its unit, from the lines of the
// upgrade task's log (its events, and what the install script and the
// reboot stand-in print there): that one arrived, how its unpacking and
// its install went, and how it ended. Without it these show only among
// every program's lines (--verbose).

#include <string>

namespace UpgradeNews
{

// The stand-in install script of the run's unit (<root>/application/
// DobInstall.sh): it installs nothing on this machine and says what the
// unit's own script would install.
std::string InstallScriptStandIn();

// The run's line for LogLine of the upgrade task's log; empty for a line
// that tells nothing of an upgrade's course.
std::string Answer(const std::string& LogLine);

}

#endif
