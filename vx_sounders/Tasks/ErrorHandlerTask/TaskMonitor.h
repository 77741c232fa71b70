#ifndef TASK_MONITOR_H
#define TASK_MONITOR_H

#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"

#include <dirent.h>

#include <cstddef>
#include <cstdint>

// One supervised task, as its PID file announced it.
struct TaskInfo_T
{
    static const size_t TEXT_SIZE = 256;  // a name of at most 255 characters and its NUL
    static const uint8_t VERSION_UNREADABLE = 255;

    char m_TaskName[TEXT_SIZE];      // matched against the acknowledgements
    char m_PipeVariable[TEXT_SIZE];  // names the variable that holds the task's pipe path
    int32_t m_Pid;
    uint8_t m_VersionMajor;  // 255 when unreadable
    uint8_t m_VersionMinor;  // 255 when unreadable
    int32_t m_CheckResult;   // 0, or the code of the check that failed on this entry
    uint8_t m_AckPending;    // set when asked, cleared by the answer
    // Set when the question found the task's pipe full (a busy task) or
    // locked by another sender past the sender's wait (a sender put aside):
    // asked again at the next check; undelivered again there, the pipe has
    // taken nothing for a whole period and the task fails as a silent one
    // does.
    uint8_t m_QuestionUndelivered;
};

// The error handler's table of supervised tasks: filled from the PID files
// that the tasks write at their start, asked "Are You Alive?" through each
// task's own pipe, and told of the answers.
class CTaskMonitor
{
public:
    static const unsigned int MAX_TASKS = 20;
    // The version every task of this build writes into its PID file.
    static const uint8_t OWN_VERSION_MAJOR = 13;
    static const uint8_t OWN_VERSION_MINOR = 31;

    explicit CTaskMonitor(IOSSFactory* Factory);
    virtual ~CTaskMonitor();
    CTaskMonitor(const CTaskMonitor&) = delete;
    CTaskMonitor& operator=(const CTaskMonitor&) = delete;

    // Rebuilds the table from the regular files of PID_LOCATION, in the
    // directory's order. 0, or the first failure of ExtractTaskInfo (which
    // ends the scan).
    KoraEventCode_T ScanTasks();
    // Appends the entry of one open PID file: 0, -120 when the table is
    // full, or the code of the last word that could not be read.
    KoraEventCode_T ExtractTaskInfo(IOSSFile* File);
    // One liveness check: 0 when every entry was asked, -120 with a full
    // table, -121 at the first entry still pending (-128 kept in it), whose
    // pipe was full or locked at this check and the one before (-128), or
    // whose pipe could not be opened or written (the pipe's error kept in
    // it). A pipe full, or locked by another sender past the sender's wait,
    // at one check only is a question not yet delivered: reported, and
    // asked again at the next check.
    KoraEventCode_T CheckTasks();
    // Clears the pending flag of the first entry named TaskName: 0, or
    // -122 (with a console line) when none is.
    KoraEventCode_T AckReceived(const char* TaskName);

    // "major.minor" of a PID file, each 0 to 255; false (and both 255)
    // for anything else.
    static bool ParseVersion(const char* Word, uint8_t* Major, uint8_t* Minor);

    unsigned int GetCount() const { return m_Count; }
    const TaskInfo_T& GetEntry(unsigned int Index) const { return m_Entries[Index < MAX_TASKS ? Index : 0]; }
    int GetFailedIndex() const { return m_FailedIndex; }
    // The entry that failed the last check; null when none did.
    const TaskInfo_T* GetFailedTask() const;

    // Operations beside the error handler's flow.
    // Opens the file Name of the PID directory (mode 0); null without one.
    IOSSFile* OpenPidFile(const char* Name, int Flags);
    // Names in the PID directory: the first (the directory reopened), the
    // next; null at the end.
    const char* FirstEntry();
    const char* NextEntry();
    // Asks entry Index "Are You Alive?" and marks it pending: 0, -128 when
    // it is still pending (or its pipe was full or locked twice in a row),
    // or the pipe's error.
    KoraEventCode_T AskTask(unsigned int Index);
    void ClearFailedTask();
    void ClearEntry(unsigned int Index);
    void ClearTable();
    // Removes "<pid>.txt" of the failed task from the PID directory.
    KoraEventCode_T RemoveFailedTaskPidFile();
    // Runs the program Command with the failed task's name as its one
    // argument (no shell): its exit status, -1 when a signal ended it, 127
    // when it could not be started, 7 when the command, a blank and the
    // name would not fit 255 characters, EINVAL without a failed task.
    KoraEventCode_T RunCommandWithFailedTask(const char* Command);
    void SetRescanRequest(bool Requested) { m_RescanRequested = Requested ? 1 : 0; }
    bool GetRescanRequest() const { return m_RescanRequested != 0; }

private:
    void ClearTaskInfo(TaskInfo_T* Entry, bool KeepVersion);
    void ReopenDirectory();
    KoraEventCode_T ReadWord(IOSSFile* File, char* Field, size_t FieldSize, const char* FailureText,
                             KoraEventCode_T* Result);
    // Asks one entry; the code that failed it, or 0.
    KoraEventCode_T Ask(TaskInfo_T* Entry);

    const char* m_PidDirectory;  // value of PID_LOCATION; not owned
    IOSSFactory* m_Factory;      // not owned
    DIR* m_Directory;            // of the last scan
    unsigned int m_Count;
    TaskInfo_T m_Entries[MAX_TASKS];
    int m_FailedIndex;  // -1 none
    int m_RescanRequested;
};

#endif
