#ifndef PING_TASK_FIXTURE_H
#define PING_TASK_FIXTURE_H

// A ping task object in the test's own process: a temporary tree with the
// task's FIFO and the pipes of the tasks it talks to, the data group
// pointed at a listener on 127.0.0.1, a recording facade (or a simulated
// FPGA behind its device file) in place of the FPGA, and a factory whose
// sockets can be told to fail chosen sends.

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "ADCInterface.h"
#include "DatabaseServiceInfoMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DisplayPeer.h"
#include "EmulationTolerantSocket.h"
#include "EventCodes.h"
#include "FifoReader.h"
#include "OSSLinuxNetwork.h"
#include "RecordingFacade.h"
#include "RecordingFactory.h"
#include "SimulatedDeviceFactory.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pingtasktest
{

const std::string UNIT_SERIAL = "1000";

// A UDP socket whose sends fail (ENETUNREACH) where the factory says so;
// everything else is the real socket's.
class ScriptedSocket : public vxtest::EmulationTolerantSocket
{
public:
    ScriptedSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface, std::set<int>* FailingSends,
                   int* SendCount)
        : vxtest::EmulationTolerantSocket(Domain, Type, Protocol, Interface),
          m_FailingSends(FailingSends),
          m_SendCount(SendCount)
    {
    }

    bool Send(const Buffer_Bytes_T* Buffer, IP_Address_str_T Address, IP_Port_T Port) override
    {
        const int number = (*m_SendCount)++;
        if (m_FailingSends->count(number) != 0)
        {
            m_Failed = true;
            return false;
        }
        m_Failed = false;
        return COSSLinuxNetwork::Send(Buffer, Address, Port);
    }

    int GetErrorCode() const override { return m_Failed ? ENETUNREACH : COSSLinuxNetwork::GetErrorCode(); }

private:
    std::set<int>* m_FailingSends;
    int* m_SendCount;
    bool m_Failed = false;
};

class ScriptedFactory : public vxtest::SimulatedDeviceFactory
{
public:
    IOSSNetwork* CreateSocket(int Domain, int Type, int Protocol, NetworkInterface_T Interface) override
    {
        return new ScriptedSocket(Domain, Type, Protocol, Interface, &m_FailingSends, &m_SendCount);
    }

    // Sends counted from 0 over every socket of the factory from now on.
    void FailSends(const std::set<int>& Numbers)
    {
        m_FailingSends = Numbers;
        m_SendCount = 0;
    }

    bool Reported(int Level, int Code, const std::string& Function, const std::string& Text) const
    {
        for (const vxtest::RecordedEvent& event : Events())
        {
            if (event.Level == Level && event.Code == Code && event.Function == Function && event.Text == Text)
            {
                return true;
            }
        }
        return false;
    }

    // Threads asked for (the ping tasks' receive workers); while
    // FailThreads is on their creation fails as pthread_create's would.
    KoraEventCode_T CreateThread(unsigned long* ThreadId, const pthread_attr_t* Attributes,
                                 void* (*StartRoutine)(void*), void* Argument) override
    {
        ++m_ThreadsAsked;
        if (m_FailThreads)
        {
            return THREAD_CREATION_FAILED;
        }
        return vxtest::SimulatedDeviceFactory::CreateThread(ThreadId, Attributes, StartRoutine, Argument);
    }
    void FailThreads(bool Fail) { m_FailThreads = Fail; }
    int ThreadsAsked() const { return m_ThreadsAsked; }

    int Count(const std::string& Text) const
    {
        int count = 0;
        for (const vxtest::RecordedEvent& event : Events())
        {
            count += event.Text == Text ? 1 : 0;
        }
        return count;
    }

private:
    std::set<int> m_FailingSends;
    int m_SendCount = 0;
    int m_ThreadsAsked = 0;
    bool m_FailThreads = false;
};

// One received datagram.
typedef std::string Bytes_T;

// The service information's data group and port become 127.0.0.1 and Port
// (group at image bytes 20..23, network order; port at 24..27). The record
// is made first as the unit's product makes it, where the environment puts
// it: at Relative in the tree.
inline void PointDataGroupAt(const vxtest::TempTree& Tree, unsigned int Port,
                             const std::string& Relative = "persisted/system/ServiceInfo.bin")
{
    const std::string& relative = Relative;
    {
        vxtest::RecordingFactory factory;
        CDatabaseServiceInfoMessage serviceInfo(&factory);
    }
    std::string image = Tree.ReadFile(relative);
    ASSERT_EQ(550u, image.size());
    const uint8_t loopback[4] = {127, 0, 0, 1};
    for (size_t i = 0; i < 4; ++i)
    {
        image[20 + i] = static_cast<char>(loopback[i]);
        image[24 + i] = static_cast<char>((Port >> (8 * i)) & 0xFF);
    }
    Tree.WriteFile(relative, image);
}

// ADC counts in the tree's file Relative (the transducer sense file, named
// by XDCR_SENSE_ADC_FILE) for about Kilohms, found with the board's own
// conversion.
inline void WriteSenseCounts(const vxtest::TempTree& Tree, const std::string& Relative, double Kilohms)
{
    vxtest::RecordingFactory factory;
    CADCInterface adc(&factory);
    unsigned low = 0;
    unsigned high = 4094;
    while (low < high)
    {
        const unsigned middle = (low + high) / 2;
        Tree.WriteFile(Relative, std::to_string(middle) + "\n");
        if (adc.ReadXdcrSense() < Kilohms)
        {
            low = middle + 1;
        }
        else
        {
            high = middle;
        }
    }
    Tree.WriteFile(Relative, std::to_string(low) + "\n");
}

// A transducer of 200 W elements in a library in the tree
// (TransducerId0.bin) chosen for the unit, so that the ping task pings.
inline void FitTransducer(const vxtest::TempTree& Tree, vxtest::EnvGuard& Env)
{
    Env.Set("SUPPORTED_TRANSDUCER_DIR", Tree.MakeDir("library"));
    Env.Set("TRANSDUCER_ID_FILE_PREFIX", "TransducerId");
    const uint8_t POWER_200W = 10;  // units of 20 W
    xdcrtest::BlockBuilder block;
    block.GoodElement(0).GoodElement(1).Power(0, POWER_200W).Power(1, POWER_200W).Sensors('A', 'B', 0);
    xdcrtest::WriteLibraryFile(Tree, "TransducerId0.bin", block);
    vxtest::RecordingFactory factory;
    CDatabaseSystemSettingsMessage settings(&factory);
    settings.Set(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION, 0);
    if (settings.writeDB() != SUCCESS)
    {
        throw std::runtime_error("cannot choose the transducer");
    }
}

// The display changes its system settings as Change does and sends them
// until they are stored beside the running task; the last result.
inline KoraEventCode_T ChangeSystemSettings(const std::function<void(CDatabaseSystemSettingsMessage&)>& Change)
{
    return vxtest::RetryWhileLocked([&Change] {
        vxtest::RecordingFactory factory;
        CDatabaseSystemSettingsMessage settings(&factory);
        KoraEventCode_T result = settings.readDB();
        if (result == SUCCESS)
        {
            Change(settings);
            result = settings.writeDB();
        }
        return result;
    });
}

// The display asks for recorder mode Mode (system settings byte 80: 0
// normal, 1 recording, 2 playback).
inline KoraEventCode_T RequestRecorderMode(uint8_t Mode)
{
    return ChangeSystemSettings([Mode](CDatabaseSystemSettingsMessage& Settings) {
        Settings.Set(SystemSettingsLayout::REQUESTED_RECORDER_MODE, Mode);
    });
}

class PingTaskFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (vxtest::EmulationRefusesTenNetMulticast())
        {
            GTEST_SKIP() << "this host has a 10.x address, which the ping task picks with IP_MULTICAST_IF; "
                            "user-mode emulation does not pass that option through";
        }
        m_Env.UseTree(m_Tree);
        m_Env.SetAllModelVariables();
        m_Env.SetSerialNumberOverride(UNIT_SERIAL);
        m_Env.Set("HARDWARE_PRESENT", "1");
        m_Env.Unset("PRIMARY_PING_TASK_FILE_EXTENSTION");
        m_Env.Unset("RECORDED_DATA_STORE");
        m_OwnPipe = m_Tree.Path("pingtask.fifo");
        if (::mkfifo(m_OwnPipe.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + m_OwnPipe + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_PING_TASK", m_OwnPipe);
        m_WriteFd = ::open(m_OwnPipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(m_WriteFd, 0);
        m_ErrorHandler.reset(new vxtest::FifoReader(m_Tree.Path("errorhandler.fifo")));
        m_Env.Set("IPC_ERROR_HANDLER_TASK", m_ErrorHandler->Path());
        m_Led.reset(new vxtest::FifoReader(m_Tree.Path("led.fifo")));
        m_Env.Set("IPC_LED_TASK", m_Led->Path());
        m_EthTx.reset(new vxtest::FifoReader(m_Tree.Path("ethtx.fifo")));
        m_Env.Set("IPC_ETH_TX_TASK", m_EthTx->Path());
        m_Env.Set("PING_RATE_FILE", m_Tree.Path("nonpersisted/PingRate.txt"));
        m_Display.reset(new vxtest::DisplayPeer("127.0.0.1"));
    }

    // The unit becomes a unit of Model, whose data group is the display's
    // listener (the service information record takes the unit's address
    // by the product, so it is written after the product is set).
    void UseProduct(const std::string& Model)
    {
        m_Env.SetProduct(Model);
        PointDataGroupAtDisplay();
    }

    void TearDown() override
    {
        if (m_WriteFd >= 0)
        {
            ::close(m_WriteFd);
        }
    }

    void PointDataGroupAtDisplay() { PointDataGroupAt(m_Tree, m_Display->LocalPort()); }

    // The recorder's store, temporary file and playback trigger directory
    // in the tree.
    void UseRecorderDirectories()
    {
        m_Env.Set("RECORDED_DATA_STORE", m_Tree.MakeDir("store"));
        m_Env.Set("RECORDED_DATA_TEMP_FILE", m_Tree.Path("recording.tmp"));
        m_Env.Set("RECORDED_DATA_PLAYBACK_START_STOP_FILE_LOCATION", m_Tree.MakeDir("trigger"));
    }

    static void RequestRecorderMode(uint8_t Mode) { ASSERT_EQ(SUCCESS, pingtasktest::RequestRecorderMode(Mode)); }

    void WriteSenseCounts(const std::string& Relative, double Kilohms)
    {
        pingtasktest::WriteSenseCounts(m_Tree, Relative, Kilohms);
    }

    // A maker for the task that hands out a recording facade of Kind and
    // keeps a pointer to it (the task owns it).
    std::function<CFPGAIF*(IOSSFactory*)> FacadeOf(VXSounderType_T Kind)
    {
        return [this, Kind](IOSSFactory*) {
            m_Fpga = new vxtest::RecordingFacade(Kind);
            m_Fpga->Pinging() = m_FacadeAnswers;
            return m_Fpga;
        };
    }

    // A command and its NUL into the task's pipe.
    void Send(const std::string& Command)
    {
        const std::string bytes = Command + '\0';
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(m_WriteFd, bytes.data(), bytes.size()));
    }

    // Every datagram that arrives within Milliseconds of the last one.
    std::vector<Bytes_T> Received(int Milliseconds = 300)
    {
        std::vector<Bytes_T> datagrams;
        vxtest::Datagram_T datagram;
        while (m_Display->Receive(&datagram, Milliseconds))
        {
            datagrams.emplace_back(datagram.begin(), datagram.end());
        }
        return datagrams;
    }

    static uint32_t Id(const Bytes_T& Datagram) { return vxtest::GetU32(Datagram, 0); }

    vxtest::TempTree m_Tree;
    vxtest::EnvGuard m_Env;
    ScriptedFactory m_Factory;
    std::string m_OwnPipe;
    int m_WriteFd = -1;
    std::unique_ptr<vxtest::FifoReader> m_ErrorHandler;
    std::unique_ptr<vxtest::FifoReader> m_Led;
    std::unique_ptr<vxtest::FifoReader> m_EthTx;
    std::unique_ptr<vxtest::DisplayPeer> m_Display;
    vxtest::RecordingFacade::PingSide_T m_FacadeAnswers;  // what the next facade made answers
    vxtest::RecordingFacade* m_Fpga = nullptr;             // owned by the task
};

// Message identifiers and the fields the tests read, as the displays know them.
const uint32_t PING_DATA_ID = 0x00270101;
const uint32_t MASTER_BOTTOM_ID = 0x00270108;
const uint32_t PING_RESULTS_ID = 0x0027010B;
const uint32_t RECORDING_STATUS_ID = 0x0027010E;
const size_t MASTER_BOTTOM_SIZE = 22;
const size_t PING_RESULTS_SIZE = 130;
const size_t RECORDING_STATUS_SIZE = 85;
const size_t RECORDING_STATUS_TEXT_OFFSET = 21;  // NUL-terminated
const size_t PING_DATA_HEADER = 37;  // the data of a PingData message start here
const size_t PING_DATA_MOST = 1469;

}

#endif
