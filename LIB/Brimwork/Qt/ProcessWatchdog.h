#ifndef PROCESS_WATCHDOG_H
#define PROCESS_WATCHDOG_H

// The process's one watchdog writer. Its constructor, and so the FIFO path,
// belongs to the program that uses it.

#include "Singleton.h"
#include "WatchdogWriter.h"

class CProcessWatchdog : public CWatchdogWriter, public CSingleton<CProcessWatchdog>
{
    Q_OBJECT

public:
    CProcessWatchdog();
    ~CProcessWatchdog() override;
};

#endif
