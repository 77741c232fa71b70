/*
 * Plays the platform factory for a test: the test fills public members to script the answers,
 * hands the object to the code under test, then reads back what that code asked for. Environment
 * lookups, file checks and acknowledgements are answered from those members, while file checks,
 * events and acknowledgements are also appended in call order to vectors that this class does not
 * clear. Nothing here takes a lock, so calls from several threads need ordering from outside.
 */
#ifndef FAKE_ENV_FACTORY_H
#define FAKE_ENV_FACTORY_H

// A factory for tests that need only the environment, file checks and the
// events reported: every other operation does nothing and fails.

#include "IOSSFactory.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vxtest
{

struct RecordedEvent_T
{
    int m_Level;
    int m_Code;
    std::string m_Function;
    std::string m_Reason;
};

class FakeEnvFactory : public IOSSFactory
{
public:
    std::map<std::string, std::string> m_Env;
    std::vector<RecordedEvent_T> m_Events;
    std::vector<std::string> m_CheckedFiles; // "<directory>|<name>" of every CheckForFile
    // Left empty, it makes each file check answer false.
    std::function<bool(const char*, const char*)> m_CheckForFile;
    std::string m_TaskName = "NoName";

    void SetTaskName(const std::string& TaskName) override { m_TaskName = TaskName; }
    const std::string& GetTaskName() override { return m_TaskName; }
    void SetDBErrorStatusMessageInterface(IDatabaseErrorStatusMessage*) override {}
    IOSSFile* CreatePipe(const char*, int) override { return nullptr; }
    IOSSFile* CreateFile(const char*, int, int) override { return nullptr; }
    IOSSNetwork* CreateSocket(int, int, int, NetworkInterface_T) override { return nullptr; }
    IOSSNotify* CreateNotify() override { return nullptr; }
    const char* GetEnv(const char* Name) override
    {
        // An absent name gives null, while one set to "" gives an empty string. The pointer is
        // into m_Env, so changing or erasing that entry invalidates it.
        auto found = m_Env.find(Name);
        return found == m_Env.end() ? nullptr : found->second.c_str();
    }
    // Leaves m_Env alone, so a later GetEnv still gives what the test put there.
    KoraEventCode_T SetEnv(const char*, const char*, bool) override { return -1; }
    KoraEventCode_T Makedir(const char*, mode_t) override { return -1; }
    KoraEventCode_T RemoveDirs(const char*, bool) override { return -1; }
    KoraEventCode_T CopyDirs(const char*, const char*) override { return -1; }
    KoraEventCode_T CreateFullPath(const char*) override { return -1; }
    KoraEventCode_T CopyFile(const char*, const char*, BackGroundCopy_T) override { return -1; }
    KoraEventCode_T MoveFile(const char*, const char*) override { return -1; }
    bool CheckForFile(const char* FullPath, const char* FileName) override
    {
        // Recorded before the answer is chosen, so failed checks are listed too: "/unit" and
        // "rate" give "/unit|rate". Neither argument may be null.
        m_CheckedFiles.push_back(std::string(FullPath) + "|" + FileName);
        return m_CheckForFile ? m_CheckForFile(FullPath, FileName) : false;
    }
    bool CheckForDir(const char*) override { return false; }
    KoraEventCode_T CreateSoftLink(const char*, const char*) override { return -1; }
    KoraEventCode_T RemoveFiles(const char*, const char*) override { return -1; }
    KoraEventCode_T Sync() override { return -1; }
    KoraEventCode_T SendEvent(int Level, int Code, const char* Function, const char* Reason) override
    {
        // A std::string cannot be built from null, so null texts are stored as empty ones.
        m_Events.push_back({Level, Code, Function != nullptr ? Function : "", Reason != nullptr ? Reason : ""});
        return 0;
    }
    KoraEventCode_T CreateThread(unsigned long*, const pthread_attr_t*, void* (*)(void*), void*) override
    {
        return -1;
    }
    KoraEventCode_T JoinThread(unsigned long, void**) override { return -1; }
    KoraEventCode_T DetachThread(unsigned long) override { return -1; }
    KoraEventCode_T InitThreadAttributes(pthread_attr_t*) override { return -1; }
    KoraEventCode_T SendAckToErrorHandler(const char* Text) override
    {
        // Recorded whatever m_AckResult says; Text must not be null.
        m_Acks.push_back(Text);
        return m_AckResult;
    }
    int GetFileSize(const char*) override { return 0; }

    std::vector<std::string> m_Acks;
    KoraEventCode_T m_AckResult = 0;
};

}

#endif
