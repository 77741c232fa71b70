/*
 * Supplies the upgrade task's default paths and answer address, and overlays environment values on
 * three of the paths.
 */
#include "DezezSettings.h"

// Constant-initialised, so a settings object built during another file's static start-up already
// finds them set.
const char* const DezezSettings_T::DEFAULT_APPLICATION_DIR = "/tessaline/Application";
const char* const DezezSettings_T::DEFAULT_INSTALL_SCRIPT = "/tmp/DobInstall.sh";
const char* const DezezSettings_T::DEFAULT_REBOOT_PROGRAM = "/sbin/reboot";
const char* const DezezSettings_T::DEFAULT_ANSWER_ADDRESS = "10.255.255.255";
const char* const DezezSettings_T::APPLICATION_DIR_VARIABLE = "DEZEZ_APPLICATION_DIR";
const char* const DezezSettings_T::INSTALL_SCRIPT_VARIABLE = "DEZEZ_INSTALL_SCRIPT";
const char* const DezezSettings_T::REBOOT_PROGRAM_VARIABLE = "DEZEZ_REBOOT_PROGRAM";

namespace
{

// A null Factory, an unset variable and an empty one all leave the default in Value.
void Replace(IOSSFactory* Factory, const char* Variable, std::string* Value)
{
    const char* text = Factory != nullptr ? Factory->GetEnv(Variable) : nullptr;
    if (text != nullptr && text[0] != '\0')
    {
        *Value = text;
    }
}

}

DezezSettings_T DezezSettings_T::FromEnvironment(IOSSFactory* Factory)
{
    // Starts with the defaults from the member initialisers; answer address and port have no
    // variable and keep theirs.
    DezezSettings_T settings;
    Replace(Factory, APPLICATION_DIR_VARIABLE, &settings.m_ApplicationDir);
    Replace(Factory, INSTALL_SCRIPT_VARIABLE, &settings.m_InstallScript);
    Replace(Factory, REBOOT_PROGRAM_VARIABLE, &settings.m_RebootProgram);
    return settings;
}
