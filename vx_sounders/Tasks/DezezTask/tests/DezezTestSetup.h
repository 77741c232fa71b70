#ifndef DEZEZ_TEST_SETUP_H
#define DEZEZ_TEST_SETUP_H

// What the upgrade code under test stands in: its files in a temporary
// tree, a unit serial number, stand-ins for the install script and the
// reboot program that record that they ran, and (for the protocol tests)
// a tool's socket on 127.0.0.1 where the answers go.

#include "DezezSettings.h"
#include "DezezToolMessages.h"
#include "FifoReader.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace dezeztest
{

const uint32_t UNIT_SERIAL = 424242;

inline std::string Text(const vxtest::DezezBytes_T& Bytes)
{
    return std::string(Bytes.begin(), Bytes.end());
}

class DezezSetup
{
public:
    DezezSetup()
    {
        m_Env.UseTree(m_Tree);
        m_Env.SetSerialNumberOverride(std::to_string(UNIT_SERIAL));
        m_Tree.MakeDir("dob");
        m_Tree.MakeDir("app");
        m_Env.Set("DOB_DUMP_LOCATION", m_Tree.Path("dob/dump.dob"));
        m_Env.Set("DOB_EXE_LOCATION", m_Tree.Path("dob/app.exe"));
        m_Env.Set("DOB_PAYLOAD_LOCATION", m_Tree.Path("dob/payload.bin"));
        m_Env.Set("VX_SOUNDER_UPGRADE_INFO", m_Tree.Path("dob/result.txt"));
        m_Settings.m_ApplicationDir = m_Tree.Path("app");
        m_Settings.m_InstallScript = m_Tree.Path("DobInstall.sh");
        m_Settings.m_RebootProgram = m_Tree.Path("reboot");
        WriteRebootStandIn();
    }

    // The task's own pipe as a FIFO, and the error handler's with a reader
    // that keeps what the task answers.
    void MakePipes()
    {
        m_OwnPipe = m_Tree.Path("dezez.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_DEZEZ_TASK", m_OwnPipe);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
    }

    // The install script stand-in: appends "ran" to script.log, waits for
    // the file "gate" where Gated (at most 30 s), appends "ended" to
    // script-ends.log and exits with ExitStatus.
    void WriteScript(int ExitStatus, bool Gated = false, mode_t Mode = 0700)
    {
        std::string body = "#!/bin/sh\necho ran >> '" + m_Tree.Path("script.log") + "'\n";
        if (Gated)
        {
            body += "n=0\nwhile [ ! -e '" + m_Tree.Path("gate") +
                    "' ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n+1)); done\n";
        }
        body += "echo ended >> '" + m_Tree.Path("script-ends.log") + "'\nexit " + std::to_string(ExitStatus) + "\n";
        WriteProgram(m_Settings.m_InstallScript, body, Mode);
    }

    // Runs of the stand-ins so far, and of the script those that ended.
    size_t ScriptRuns() const { return Lines("script.log"); }
    size_t ScriptEnds() const { return Lines("script-ends.log"); }
    size_t RebootRuns() const { return Lines("reboot.log"); }

    // What a transfer under way has written: the dump file's replacement
    // beside it (the dump itself is put in place only at the transfer's
    // end); "<none>" without one, "<several>" where more than one stands.
    std::string DumpBeingWritten() const
    {
        std::string found = "<none>";
        for (const auto& entry : vxtest::EntryKinds(m_Tree.Path("dob")))
        {
            if (entry.first.compare(0, std::strlen(".dump.dob."), ".dump.dob.") == 0)
            {
                found = found == "<none>" ? m_Tree.ReadFile("dob/" + entry.first) : std::string("<several>");
            }
        }
        return found;
    }

    // What a failure, a kill or a power cut left in the upgrade's
    // directory: hidden entries, and folders of unpacked files other than
    // the one the "dob-unpacked" link names.
    std::vector<std::string> Leftovers() const
    {
        const std::string current = ReadLink("dob/dob-unpacked");
        std::vector<std::string> left;
        for (const auto& entry : vxtest::EntryKinds(m_Tree.Path("dob")))
        {
            const std::string& name = entry.first;
            const std::string top = name.substr(0, name.find('/'));
            if (name[0] == '.' || (top.compare(0, 13, "dob-unpacked.") == 0 && top != current))
            {
                left.push_back(name);
            }
        }
        return left;
    }

    std::string ReadLink(const std::string& Relative) const
    {
        char target[4096];
        const ssize_t length = ::readlink(m_Tree.Path(Relative).c_str(), target, sizeof(target));
        return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
    }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    DezezSettings_T m_Settings;
    std::string m_OwnPipe;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;

private:
    void WriteRebootStandIn()
    {
        WriteProgram(m_Settings.m_RebootProgram,
                     "#!/bin/sh\necho \"$0\" >> '" + m_Tree.Path("reboot.log") + "'\nexit 0\n", 0700);
    }

    static void WriteProgram(const std::string& Path, const std::string& Body, mode_t Mode)
    {
        ::unlink(Path.c_str());
        FILE* file = std::fopen(Path.c_str(), "w");
        if (file == nullptr || std::fputs(Body.c_str(), file) < 0 || std::fclose(file) != 0 ||
            ::chmod(Path.c_str(), Mode) != 0)
        {
            throw std::runtime_error("cannot write " + Path + ": " + std::strerror(errno));
        }
    }

    size_t Lines(const std::string& Relative) const
    {
        if (!m_Tree.Exists(Relative))
        {
            return 0;
        }
        const std::string text = m_Tree.ReadFile(Relative);
        size_t lines = 0;
        for (char c : text)
        {
            lines += c == '\n' ? 1 : 0;
        }
        return lines;
    }
};

// The tool's end on 127.0.0.1, port chosen by the kernel.
class ToolSocket
{
public:
    ToolSocket()
    {
        m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        sockaddr_in address;
        std::memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_Socket < 0 || ::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error(std::string("tool socket: ") + std::strerror(errno));
        }
        m_Port = ntohs(address.sin_port);
    }
    ~ToolSocket() { ::close(m_Socket); }
    ToolSocket(const ToolSocket&) = delete;
    ToolSocket& operator=(const ToolSocket&) = delete;

    unsigned int Port() const { return m_Port; }

    // Every answer that has arrived (the sounder sends before ProcessPacket
    // returns, so loopback has delivered them).
    std::vector<vxtest::DezezBytes_T> Answers()
    {
        std::vector<vxtest::DezezBytes_T> answers;
        struct pollfd member = {m_Socket, POLLIN, 0};
        while (::poll(&member, 1, 0) > 0)
        {
            uint8_t bytes[2048];
            const ssize_t count = ::recv(m_Socket, bytes, sizeof(bytes), 0);
            if (count < 0)
            {
                break;
            }
            answers.emplace_back(bytes, bytes + count);
        }
        return answers;
    }

private:
    int m_Socket = -1;
    unsigned int m_Port = 0;
};

inline vxtest::DezezBytes_T Ack(uint8_t Sequence)
{
    return {4, Sequence, 0, 0};
}

inline vxtest::DezezBytes_T Progress(uint8_t Sequence, const std::string& Hex)
{
    const std::string text = "PROGRESS=" + Hex + "/64";
    vxtest::DezezBytes_T data(text.begin(), text.end());
    data.push_back(0);
    return vxtest::DezezPacket(vxtest::DEZEZ_DATA, Sequence, static_cast<uint16_t>(data.size()), data);
}

}

#endif
