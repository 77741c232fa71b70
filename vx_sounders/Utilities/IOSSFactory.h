#ifndef IOSS_FACTORY_H
#define IOSS_FACTORY_H

#include "IDatabaseErrorStatusMessage.h"
#include "IOSSFile.h"
#include "IOSSNetwork.h"
#include "IOSSNotify.h"
#include "KoraEventCode.h"

#include <pthread.h>
#include <sys/types.h>

#include <string>

class CEventSpell;

// Third argument of CopyFile: 0 copies in the background, anything else waits.
typedef int BackGroundCopy_T;

// The one object through which a sounder task reaches the operating system.
class IOSSFactory
{
public:
    virtual ~IOSSFactory() = default;

    virtual void SetTaskName(const std::string& TaskName) = 0;
    virtual const std::string& GetTaskName() = 0;
    virtual void SetDBErrorStatusMessageInterface(IDatabaseErrorStatusMessage* ErrorStatus) = 0;
    // Flags may carry a kind requirement (OSS_REGULAR_FILE_ONLY for a file
    // that must be regular, OSS_FIFO_ONLY, OSS_DEVICE_ONLY,
    // OSS_ATTRIBUTE_FILE; IOSSFile.h) for a path that comes from outside.
    virtual IOSSFile* CreatePipe(const char* Path, int Flags) = 0;
    virtual IOSSFile* CreateFile(const char* Path, int Flags, int Mode) = 0;
    virtual IOSSNetwork* CreateSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface) = 0;
    virtual IOSSNotify* CreateNotify() = 0;
    virtual const char* GetEnv(const char* Name) = 0;
    virtual KoraEventCode_T SetEnv(const char* Name, const char* Value, bool Overwrite) = 0;
    virtual KoraEventCode_T Makedir(const char* Name, mode_t Mode) = 0;
    virtual KoraEventCode_T RemoveDirs(const char* Name, bool Recursive) = 0;
    virtual KoraEventCode_T CopyDirs(const char* From, const char* To) = 0;
    virtual KoraEventCode_T CreateFullPath(const char* FullPath) = 0;
    virtual KoraEventCode_T CopyFile(const char* From, const char* To, BackGroundCopy_T Foreground) = 0;
    virtual KoraEventCode_T MoveFile(const char* From, const char* To) = 0;
    virtual bool CheckForFile(const char* FullPath, const char* FileName) = 0;
    virtual bool CheckForDir(const char* FullPath) = 0;
    virtual KoraEventCode_T CreateSoftLink(const char* Target, const char* Link) = 0;
    virtual KoraEventCode_T RemoveFiles(const char* Path, const char* Name) = 0;
    virtual KoraEventCode_T Sync() = 0;
    virtual KoraEventCode_T SendEvent(int Level, int Code, const char* Function, const char* Reason) = 0;
    virtual KoraEventCode_T CreateThread(unsigned long* ThreadId, const pthread_attr_t* Attributes,
                                         void* (*StartRoutine)(void*), void* Argument) = 0;
    virtual KoraEventCode_T JoinThread(unsigned long ThreadId, void** Result) = 0;
    virtual KoraEventCode_T DetachThread(unsigned long ThreadId) = 0;
    virtual KoraEventCode_T InitThreadAttributes(pthread_attr_t* Attributes) = 0;
    virtual KoraEventCode_T SendAckToErrorHandler(const char* Text) = 0;
    virtual int GetFileSize(const char* Path) = 0;

    // The spells of this task's failures that repeat (EventSpell.h: each said
    // when it begins and with its count when it ends); null where the factory
    // keeps none, each failure then being said as it comes.
    virtual CEventSpell* GetEventSpell() { return nullptr; }
};

#endif
