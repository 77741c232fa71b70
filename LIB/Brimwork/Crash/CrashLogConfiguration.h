#ifndef CRASH_LOG_CONFIGURATION_H
#define CRASH_LOG_CONFIGURATION_H

// One call turns on crash reports into rotating files
// "<directory>/<prefix>_NNNN.log", and registers every OSS task created
// afterwards with the crash handler.

#include "OSSTask.h"
#include "eCrash.h"

#include <string>

class CCrashLogConfiguration
{
public:
    CCrashLogConfiguration();
    ~CCrashLogConfiguration();

    // maxLogFiles 0: no log file, the report goes to standard error. A
    // directory that cannot be listed is logged and leaves the report on
    // standard error; the handler is installed either way.
    void Init(const char* logDirectory, const char* filePrefix, const char* applicationName,
              const char* softwareVersion, const char* buildNumber, unsigned maxLogFiles, unsigned maxScreenDumps,
              void (*extraInfo)(int (*print)(const char* format, ...)));
    void DeInit();

    // Appends "<directory>/<prefix>_NNNN.<extension>" to name after deleting
    // the smallest-numbered logs until at most maxFiles - 1 remain. Names
    // match literally: the prefix, "_", four or more digits (more than four
    // only past 9999, without a leading zero), ".", the extension. A log is
    // a regular file that holds something: an empty one holds no report and
    // is deleted without counting; links and other non-regular entries are
    // neither counted nor deleted. The name given is free or holds a regular
    // file of one name (never a file with other hard links). False (name
    // unchanged) when maxFiles is 0 or the directory cannot be listed.
    static bool GetNextFilename(const char* directory, const char* prefix, const char* extension, unsigned maxFiles,
                                std::string& name);

    static void TaskEntryCallback(TaskNode* task);
    static void TaskExitCallback(TaskNode* task);

private:
    eCrashParameters m_Parameters;
};

#endif
