#ifndef ECHOTRIAL_PROGRAM_H
#define ECHOTRIAL_PROGRAM_H

#include "SonarTestController.h"
#include "TestProgramFrame.h"

#include <vector>

// Echotrial's command table, in the order the command word is compared.
std::vector<TestCommand_T> EchotrialCommands(CSonarTestController& Controller, int Argc, const char* const Argv[]);

// The whole of Echotrial's main on a given controller; returns the exit status.
int RunEchotrial(CSonarTestController& Controller, int Argc, const char* const Argv[]);

#endif
