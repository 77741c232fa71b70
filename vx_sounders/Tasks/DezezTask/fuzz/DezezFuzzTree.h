#ifndef DEZEZ_FUZZ_TREE_H
#define DEZEZ_FUZZ_TREE_H

// The files the DEZEZ fuzz targets work in, and a socket stand-in that
// drops every answer (nothing leaves the process while fuzzing).

#include "DezezSettings.h"
#include "IOSSNetwork.h"
#include "FuzzTree.h"

#include <cstdlib>
#include <string>

namespace dezezfuzz
{

inline const std::string& TreeRoot()
{
    return vxfuzz::TreeRoot();
}

// The record tree of the Ruved4 fuzz target (made once, removed at exit),
// with the upgrade file locations in it; false when it cannot be made.
inline bool PrepareTree()
{
    if (!vxfuzz::PrepareEnvironment())
    {
        return false;
    }
    const std::string& root = TreeRoot();
    ::setenv("DOB_DUMP_LOCATION", (root + "/dump.dob").c_str(), 1);
    ::setenv("DOB_EXE_LOCATION", (root + "/app.exe").c_str(), 1);
    ::setenv("DOB_PAYLOAD_LOCATION", (root + "/payload.bin").c_str(), 1);
    ::setenv("VX_SOUNDER_UPGRADE_INFO", (root + "/result.txt").c_str(), 1);
    return true;
}

// The upgrade's places in the tree; the install script is never there, so
// an install run ends at its check without starting anything.
inline DezezSettings_T Settings()
{
    DezezSettings_T settings;
    settings.m_ApplicationDir = TreeRoot();
    settings.m_InstallScript = TreeRoot() + "/no-install-script";
    settings.m_RebootProgram = TreeRoot() + "/no-reboot";
    settings.m_AnswerAddress = "127.0.0.1";
    settings.m_AnswerPort = 9;
    return settings;
}

// A socket that takes every answer and sends nothing.
class CDiscardNetwork : public IOSSNetwork
{
public:
    bool SetSockOpt(int, int, const void*, size_t) override { return true; }
    bool EnableTxMulticast() override { return true; }
    bool Send(const Buffer_Bytes_T* Buffer, IP_Address_str_T, IP_Port_T) override
    {
        // Answers are built within their buffers' sizes; touch every byte so
        // the sanitizers see any that is not.
        volatile uint8_t sum = 0;
        for (size_t i = 0; Buffer != nullptr && i < Buffer->size(); ++i)
        {
            sum = static_cast<uint8_t>(sum + Buffer->data()[i]);
        }
        return true;
    }
    bool GetSystemIPAddress(uint32_t*) override { return false; }
    bool Bind(IP_Port_T) override { return true; }
    bool BindToAddress(IP_Address_str_T, IP_Port_T) override { return true; }
    bool Receive(Buffer_Bytes_T*) override { return false; }
    bool SetSocketFlags(int) override { return true; }
    bool ClearSocketFlags(int) override { return true; }
    int GetErrorCode() const override { return 0; }
    int GetFileDescriptor() const override { return -1; }
    uint32_t GetLastSenderAddress() const override { return 0; }
    IP_Port_T GetLastSenderPort() const override { return 0; }
};

}

#endif
