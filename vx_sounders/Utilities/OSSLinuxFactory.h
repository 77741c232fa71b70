#ifndef OSS_LINUX_FACTORY_H
#define OSS_LINUX_FACTORY_H

#include "EventSpell.h"
#include "IOSSFactory.h"

#include <memory>
#include <string>

// Linux OS services of a sounder task. File operations use system calls
// only, never a shell, so every path and name is taken literally (except
// the wildcard Name of RemoveFiles); failures return the errno value. The
// first factory a process makes says, while it lives, the process's holds
// of a record's lock past a moment (LockHoldReport.h).
class COSSLinuxFactory : public IOSSFactory
{
public:
    COSSLinuxFactory();
    ~COSSLinuxFactory() override;
    COSSLinuxFactory(const COSSLinuxFactory&) = delete;
    COSSLinuxFactory& operator=(const COSSLinuxFactory&) = delete;

    void SetTaskName(const std::string& TaskName) override;
    const std::string& GetTaskName() override;
    void SetDBErrorStatusMessageInterface(IDatabaseErrorStatusMessage* ErrorStatus) override;
    IOSSFile* CreatePipe(const char* Path, int Flags) override;
    IOSSFile* CreateFile(const char* Path, int Flags, int Mode) override;
    IOSSNetwork* CreateSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface) override;
    IOSSNotify* CreateNotify() override;
    const char* GetEnv(const char* Name) override;
    KoraEventCode_T SetEnv(const char* Name, const char* Value, bool Overwrite) override;
    KoraEventCode_T Makedir(const char* Name, mode_t Mode) override;
    // Recursive: removes the path and everything below it (a missing path
    // is not an error); otherwise rmdir of an empty directory.
    KoraEventCode_T RemoveDirs(const char* Name, bool Recursive) override;
    // Copies the entries of From (not those beginning with '.') into the
    // existing directory To, recursively, keeping modes and times; each file
    // under the record files' locks (EAGAIN when another process keeps one).
    KoraEventCode_T CopyDirs(const char* From, const char* To) override;
    KoraEventCode_T CreateFullPath(const char* FullPath) override;
    // Foreground (non-zero third argument) copies in this process; a
    // background copy (0) runs "cp -f -- From To" and returns once started.
    KoraEventCode_T CopyFile(const char* From, const char* To, BackGroundCopy_T Foreground) override;
    KoraEventCode_T MoveFile(const char* From, const char* To) override;
    bool CheckForFile(const char* FullPath, const char* FileName) override;
    bool CheckForDir(const char* FullPath) override;
    KoraEventCode_T CreateSoftLink(const char* Target, const char* Link) override;
    // Removes the entries of Path matching the wildcard pattern Name (or
    // named exactly Name when nothing matches). An empty Name and names
    // holding '/' or ".." (or being ".") are refused with EINVAL.
    KoraEventCode_T RemoveFiles(const char* Path, const char* Name) override;
    KoraEventCode_T Sync() override;
    KoraEventCode_T SendEvent(int Level, int Code, const char* Function, const char* Reason) override;
    KoraEventCode_T CreateThread(unsigned long* ThreadId, const pthread_attr_t* Attributes,
                                 void* (*StartRoutine)(void*), void* Argument) override;
    KoraEventCode_T JoinThread(unsigned long ThreadId, void** Result) override;
    KoraEventCode_T DetachThread(unsigned long ThreadId) override;
    KoraEventCode_T InitThreadAttributes(pthread_attr_t* Attributes) override;
    KoraEventCode_T SendAckToErrorHandler(const char* Text) override;
    int GetFileSize(const char* Path) override;
    CEventSpell* GetEventSpell() override;

    // Waits until every background copy of this process has ended.
    static void WaitForBackgroundCopies();

private:
    std::string m_TaskName;
    IDatabaseErrorStatusMessage* m_ErrorStatus;
    std::unique_ptr<CEventSpell> m_EventSpell;
};

#endif
