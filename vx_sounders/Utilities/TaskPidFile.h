#ifndef TASK_PID_FILE_H
#define TASK_PID_FILE_H

#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <string>

// The file "<pid>.txt" in the directory named by PID_LOCATION through which
// a task announces itself (task name, pipe variable, pid, version) to the
// error handler, and through which main learns that the forked task is up.
class CTaskPidFile
{
public:
    static constexpr unsigned int PIPE_VARIABLE_SIZE = 256;
    static constexpr unsigned int DEFAULT_WAIT_INTERVAL_MS = 1000;
    static constexpr unsigned int DEFAULT_WAIT_ATTEMPTS = 11;
    static constexpr int SOFTWARE_VERSION_MAJOR = 13;
    static constexpr int SOFTWARE_VERSION_MINOR = 31;

    // PipeVariable: the name of the task's pipe variable (IPC_PING_TASK),
    // or null for an object that only waits for another process's file.
    CTaskPidFile(IOSSFactory* Factory, const char* PipeVariable);
    virtual ~CTaskPidFile() = default;

    // Writes this process's PID file, replacing any older content. Returns
    // 0; -106 when PID_LOCATION is not set; the open's or write's error
    // (also reported at level 3) when the file could not be written. A link
    // or anything but a regular file at the path is refused (the open's
    // error, or EINVAL when it opened) with a level 3 line, never followed,
    // written or truncated.
    KoraEventCode_T WritePidFile();
    // Checks up to the attempt count, one interval apart (first check after
    // one interval), for the PID file of Pid. False at once without PID_LOCATION.
    bool WaitForPidFile(int Pid);
    // Removes the file of the recorded pid: 0 (also when it is already
    // gone), -101 before any WritePidFile, -106 without PID_LOCATION, or errno.
    KoraEventCode_T RemovePidFile();

    // Shortens the wait of WaitForPidFile (tests); 1000 ms x 11 by default.
    void SetWaitSchedule(unsigned int IntervalMs, unsigned int Attempts);

    int GetPid() const { return m_Pid; }
    const char* GetPipeVariable() const { return m_PipeVariable; }
    const std::string& GetFileName() const { return m_FileName; }

    // "<pid>.txt"
    static std::string PidFileName(int Pid);

private:
    KoraEventCode_T ReportFailure(KoraEventCode_T Code, const char* What);

    int m_Pid;
    char m_PipeVariable[PIPE_VARIABLE_SIZE];
    IOSSFactory* m_Factory;
    std::string m_TaskName;
    std::string m_FileName;
    unsigned int m_WaitIntervalMs;
    unsigned int m_WaitAttempts;
};

#endif
