#ifndef DEZEZ_SETTINGS_H
#define DEZEZ_SETTINGS_H

#include "IOSSFactory.h"

#include <string>

// The fixed places the upgrade task works with. The defaults are the
// unit's; tests point them into a tree of their own (constructor argument,
// or the environment variables below for the program), so nothing a test
// runs installs software or reboots the host.
struct DezezSettings_T
{
    static const char* const DEFAULT_APPLICATION_DIR;  // "/tessaline/Application"
    static const char* const DEFAULT_INSTALL_SCRIPT;   // "/tmp/DobInstall.sh"
    static const char* const DEFAULT_REBOOT_PROGRAM;   // "/sbin/reboot"
    static const char* const DEFAULT_ANSWER_ADDRESS;   // "10.255.255.255", the display network's broadcast
    static const unsigned int DEFAULT_ANSWER_PORT = 61613;

    // Variables that replace the three paths when set and not empty.
    static const char* const APPLICATION_DIR_VARIABLE;  // "DEZEZ_APPLICATION_DIR"
    static const char* const INSTALL_SCRIPT_VARIABLE;   // "DEZEZ_INSTALL_SCRIPT"
    static const char* const REBOOT_PROGRAM_VARIABLE;   // "DEZEZ_REBOOT_PROGRAM"

    std::string m_ApplicationDir = DEFAULT_APPLICATION_DIR;  // holds DobVersion.txt
    std::string m_InstallScript = DEFAULT_INSTALL_SCRIPT;
    std::string m_RebootProgram = DEFAULT_REBOOT_PROGRAM;
    std::string m_AnswerAddress = DEFAULT_ANSWER_ADDRESS;
    unsigned int m_AnswerPort = DEFAULT_ANSWER_PORT;

    // The defaults with the environment's replacements applied.
    static DezezSettings_T FromEnvironment(IOSSFactory* Factory);
};

#endif
