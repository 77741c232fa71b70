#ifndef UNIT_DATA_LINK_H
#define UNIT_DATA_LINK_H

// The unit's own Ethernet transmit task (the real eth_tx_task) beside the
// ping task under test, both in the sounder's namespace of a pair that the
// test makes, where a display's listener on 127.0.0.1:3201 takes what both
// send to the data group (pointed there): what a display receives of the
// unit, the transmit task's once-a-second records among it.

#include "NetworkNamespacePair.h"
#include "PingTaskFixture.h"
#include "PingTaskMessageReader.h"
#include "ProgressDeadline.h"
#include "RecordFreshness.h"
#include "TaskProgram.h"
#include "TestSupport.h"
#include "WriterGaps.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pingtasktest
{

// Receives at Peer, handing OnBottom the depth (cm) and state byte of every
// MasterBottomRecord message that arrives, until it says the wait is done
// (true). Progress, asked between datagrams (a program's output to take
// in meanwhile), names the wait's progress: a name not given before in the
// wait moves the deadline on (names that come back in turn do not). Seen:
// how the wait stands.
inline bool ReceiveMasterBottoms(const vxtest::DisplayPeer& Peer,
                                 const std::function<bool(int32_t Depth_cm, uint8_t State)>& OnBottom,
                                 const std::function<std::string()>& Progress, std::string* Seen)
{
    vxtest::ProgressDeadline deadline;
    std::set<std::string> named;
    vxtest::Datagram_T datagram;
    while (!deadline.Passed())
    {
        const std::string progress = Progress();
        if (named.insert(progress).second)
        {
            deadline.Progress(progress);
        }
        if (!Peer.Receive(&datagram, deadline.RemainingMs(200)))
        {
            continue;
        }
        const Bytes_T bytes(datagram.begin(), datagram.end());
        if (bytes.size() != MASTER_BOTTOM_SIZE || vxtest::GetU32(bytes, 0) != MASTER_BOTTOM_ID)
        {
            continue;
        }
        if (OnBottom(vxtest::GetI32(bytes, 17), static_cast<uint8_t>(bytes[16])))
        {
            *Seen = deadline.Describe();
            return true;
        }
    }
    *Seen = deadline.Describe();
    return false;
}

// Receives at Peer until a MasterBottomRecord message holds a bottom Wanted
// takes (depth in cm, state byte), calling Meanwhile between datagrams (a
// program's output to take in). A bottom not heard before in the wait is
// progress: one that stays wrong, or wrong ones in turn, is a unit stuck.
// Seen: the last bottom and how the wait stands.
inline bool AwaitMasterBottom(const vxtest::DisplayPeer& Peer,
                              const std::function<bool(int32_t Depth_cm, uint8_t State)>& Wanted, std::string* Seen,
                              const std::function<void()>& Meanwhile)
{
    std::string last;
    return ReceiveMasterBottoms(
        Peer,
        [&](int32_t Depth_cm, uint8_t State) {
            last = "bottom " + std::to_string(Depth_cm) + " state " + std::to_string(State);
            return Wanted(Depth_cm, State);
        },
        [&]() {
            if (Meanwhile)
            {
                Meanwhile();
            }
            return last;
        },
        Seen);
}

// Lines of Program's output so far that hold Text.
inline std::vector<std::string> OutputLinesWith(vxtest::TaskProgram& Program, const std::string& Text)
{
    Program.ReadAvailableOutput();
    std::vector<std::string> lines;
    for (const std::string& line : vxtest::Lines(Program.Output()))
    {
        if (line.find(Text) != std::string::npos)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

inline size_t OutputLines(vxtest::TaskProgram& Program, const std::string& Text)
{
    return OutputLinesWith(Program, Text).size();
}

class UnitDataLink
{
public:
    static const unsigned int DATA_PORT = 3201;

    // Why a test of a unit with its transmit task cannot run here; null
    // when it can.
    static const char* Unavailable()
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            return "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): the "
                   "transmit task sends announcements to a fixed port";
        }
        return vxtest::EmulationRefusesMulticastInterface() ? vxtest::NO_MULTICAST_INTERFACE : nullptr;
    }

    // Sets the unit's data group and the transmit task's pipe in Env: made
    // after the product is set, since the product rewrites the group.
    UnitDataLink(const vxtest::TempTree& Tree, vxtest::EnvGuard& Env) : m_EthTx(Tree.PidDir())
    {
        m_Net.reset(new vxtest::NetworkNamespacePair());
        // The service information takes the unit's address where it is made:
        // made in the sounder's namespace, it keeps the group it is given.
        m_Net->InSounder([this, &Tree]() {
            m_Listener.reset(new vxtest::DisplayPeer("127.0.0.1", DATA_PORT));
            PointDataGroupAt(Tree, DATA_PORT);
        });
        m_Pipe = Tree.Path("ethtx_task.fifo");
        if (::mkfifo(m_Pipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_Pipe + ": " + std::strerror(errno));
        }
        Env.Set("IPC_ETH_TX_TASK", m_Pipe);
    }

    ~UnitDataLink()
    {
        if (m_EthTxPid > 0)
        {
            m_EthTx.SendCommand(m_Pipe, "Shutdown");
            int status = 0;
            m_EthTx.WaitForExit(m_EthTxPid, &status);
        }
    }

    void InSounder(const std::function<void()>& Work) const { m_Net->InSounder(Work); }

    // eth_tx_task started in the sounder's namespace; it sends once the
    // ping task has told it "StartPeriodicMessages".
    void StartEthTx()
    {
        m_Net->InSounder([this]() { m_EthTx.Launch({ETH_TX_TASK_PATH}); });
        ASSERT_EQ(0, m_EthTx.LauncherExitCode()) << m_EthTx.ReadOutputToEnd();
        m_EthTxPid = m_EthTx.TaskPid("EthTxTask");
        ASSERT_GT(m_EthTxPid, 0);
    }

    // AwaitMasterBottom on what the display's listener receives, taking in
    // the transmit task's output meanwhile (and Meanwhile's).
    bool AwaitBottom(const std::function<bool(int32_t Depth_cm, uint8_t State)>& Wanted, std::string* Seen,
                     const std::function<void()>& Meanwhile = nullptr)
    {
        return AwaitMasterBottom(*m_Listener, Wanted, Seen, [this, &Meanwhile]() {
            m_EthTx.ReadAvailableOutput();
            if (Meanwhile)
            {
                Meanwhile();
            }
        });
    }

    // ReceiveMasterBottoms on what the display's listener receives, taking
    // in the transmit task's output meanwhile.
    bool ReceiveBottoms(const std::function<bool(int32_t Depth_cm, uint8_t State)>& OnBottom,
                        const std::function<std::string()>& Progress, std::string* Seen)
    {
        return ReceiveMasterBottoms(*m_Listener, OnBottom,
                                    [this, &Progress]() {
                                        m_EthTx.ReadAvailableOutput();
                                        return Progress();
                                    },
                                    Seen);
    }

    // Lines of the transmit task's output so far that hold Text.
    size_t EthTxLines(const std::string& Text) { return OutputLines(m_EthTx, Text); }
    // Those lines themselves.
    std::vector<std::string> EthTxLinesWith(const std::string& Text) { return OutputLinesWith(m_EthTx, Text); }
    pid_t EthTxPid() const { return m_EthTxPid; }
    // The master bottom of the transmit task's next pass that sends one
    // (depth in cm, state byte), told from the ping task's own by the port
    // it came from: that of the records the transmit task alone sends after
    // it in its pass (supported transducers, transducers fitted). False
    // when the wait gave up. Seen: how it stands.
    bool AwaitEthTxBottom(int32_t* Depth_cm, uint8_t* State, std::string* Seen)
    {
        const uint32_t SUPPORTED_TRANSDUCERS_ID = 0x00270109;
        const uint32_t TRANSDUCERS_FITTED_ID = 0x0027010A;
        std::map<unsigned int, std::pair<int32_t, uint8_t>> bottomOfPort;
        // A kind of message from a port not heard before in the wait is
        // progress; a pass like those before it is not.
        std::set<std::pair<uint32_t, unsigned int>> heard;
        vxtest::ProgressDeadline deadline;
        vxtest::Datagram_T datagram;
        vxtest::DisplayPeer::Arrival_T arrival;
        while (!deadline.Passed())
        {
            m_EthTx.ReadAvailableOutput();
            if (!m_Listener->Receive(&datagram, deadline.RemainingMs(200), &arrival))
            {
                continue;
            }
            const Bytes_T bytes(datagram.begin(), datagram.end());
            if (bytes.size() < 16)
            {
                continue;
            }
            const uint32_t id = vxtest::GetU32(bytes, 0);
            if (heard.insert({id, arrival.m_Port}).second)
            {
                deadline.Progress("message " + std::to_string(id) + " from port " + std::to_string(arrival.m_Port));
            }
            if (id == MASTER_BOTTOM_ID && bytes.size() == MASTER_BOTTOM_SIZE)
            {
                bottomOfPort[arrival.m_Port] = {vxtest::GetI32(bytes, 17), static_cast<uint8_t>(bytes[16])};
            }
            const auto bottom = bottomOfPort.find(arrival.m_Port);
            if ((id == SUPPORTED_TRANSDUCERS_ID || id == TRANSDUCERS_FITTED_ID) && bottom != bottomOfPort.end())
            {
                *Depth_cm = bottom->second.first;
                *State = bottom->second.second;
                *Seen = deadline.Describe();
                return true;
            }
        }
        *Seen = deadline.Describe();
        return false;
    }
    // Takes every datagram already at the display's listener.
    void Drain()
    {
        vxtest::Datagram_T datagram;
        while (m_Listener->Receive(&datagram, 0))
        {
        }
    }

private:
    std::unique_ptr<vxtest::NetworkNamespacePair> m_Net;
    std::unique_ptr<vxtest::DisplayPeer> m_Listener;
    vxtest::TaskProgram m_EthTx;
    pid_t m_EthTxPid = -1;
    std::string m_Pipe;
};

// The master bottom as eth_tx_task sends a record whose writer stopped,
// whatever bound it names: 5 s, or three of the writer's last intervals
// where a loaded machine held its writes back that long.
const char* const STALE_BOTTOM_SENT =
    "in EthTxTask::TransmitRuved4PeriodicMessage because MasterBottomRecord not rewritten for more than ";

// The bound (ms) a report of a record not rewritten names after Text (which
// ends at "more than"); zero where Line holds no Text.
inline std::chrono::milliseconds BoundSaid(const std::string& Line, const std::string& Text)
{
    const std::vector<int64_t> bounds = vxtest::BoundsSaid(Line, Text);
    return std::chrono::milliseconds(bounds.empty() ? 0 : bounds.front());
}

// The local time (to the second) a task's report line says it was made;
// -1 where it says none.
inline time_t ReportTime(const std::string& Line)
{
    const size_t at = Line.find(" @ ");
    struct tm parts = {};
    if (at == std::string::npos || ::strptime(Line.c_str() + at + 3, "%a %b %d %H:%M:%S %Y", &parts) == nullptr)
    {
        return -1;
    }
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// The reports among Lines from the First on (each holding Text and the
// bound it went by) that no stretch the writer left without a write
// explains (WriterGaps.h): a record said not rewritten while its writer
// kept within the bound. Explained: how many were, when all were.
inline std::string ReportsWithoutAGap(const std::vector<std::string>& Lines, size_t First, const std::string& Text,
                                      const vxtest::WriterGaps& Writes, size_t* Explained)
{
    std::vector<int64_t> bounds;
    for (size_t i = First; i < Lines.size(); ++i)
    {
        bounds.push_back(BoundSaid(Lines[i], Text).count());
    }
    const std::string without = Writes.Unexplained(bounds);
    *Explained = without.empty() ? bounds.size() : 0;
    return without;
}

// The second Path was last written; -1 where it cannot be read.
inline time_t LastWrittenSecond(const std::string& Path)
{
    struct stat info;
    return ::stat(Path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
}

// Whether the last of Lines is the report of a writer that stopped after
// the record's last version, written in second LastWritten: made at least
// the least bound after it. A report of a stall before that version was
// made before it.
inline bool LastReportIsOfTheStoppedWriter(const std::vector<std::string>& Lines, time_t LastWritten)
{
    const time_t least_s = CRecordFreshness::LEAST_BOUND_MS / 1000;
    return !Lines.empty() && LastWritten >= 0 && ReportTime(Lines.back()) >= LastWritten + least_s;
}

// Once the ping task has ended: its master bottom record is left as it
// was, eth_tx sends the bottom as none and has said so more often than the
// ReportedWhilePinging it had said before, its last report that of the
// ended writer.
inline void ExpectTheEndedTasksBottomSentAsNone(UnitDataLink& Unit, const vxtest::TempTree& Tree,
                                                size_t ReportedWhilePinging)
{
    EXPECT_EQ(2, Tree.ReadRecordFile("nonpersisted/MasterBottomRecord.bin")[16]) << "left as found";
    const time_t lastRewrite = LastWrittenSecond(Tree.Path("nonpersisted/MasterBottomRecord.bin"));
    std::string seen;
    EXPECT_TRUE(Unit.AwaitBottom([](int32_t Depth, uint8_t State) { return State == 0 && Depth == NO_DEPTH; }, &seen))
        << seen;
    const std::vector<std::string> reports = Unit.EthTxLinesWith(STALE_BOTTOM_SENT);
    EXPECT_GT(reports.size(), ReportedWhilePinging);
    EXPECT_TRUE(LastReportIsOfTheStoppedWriter(reports, lastRewrite)) << "last rewritten at " << lastRewrite << " s";
}

}

#endif
