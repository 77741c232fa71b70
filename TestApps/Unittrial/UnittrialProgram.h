#ifndef UNITTRIAL_PROGRAM_H
#define UNITTRIAL_PROGRAM_H

#include "SystemTestController.h"
#include "TestProgramFrame.h"

#include <vector>

// Unittrial's command table, in the order the command word is compared.
std::vector<TestCommand_T> UnittrialCommands(CSystemTestController& Controller, int Argc, const char* const Argv[]);

// The whole of Unittrial's main on a given controller; returns the exit status.
int RunUnittrial(CSystemTestController& Controller, int Argc, const char* const Argv[]);

#endif
