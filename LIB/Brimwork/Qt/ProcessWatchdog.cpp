/*
 * Defines the destructor only; the constructor is left to the program.
 */
#include "ProcessWatchdog.h"

CProcessWatchdog::~CProcessWatchdog() {}
