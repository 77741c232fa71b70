// Two units, each in network, mount, UTS and PID namespaces of its own (the
// network namespaces joined by a veth pair), each with its own bus, Avahi
// daemon, broker and the real Zentropd on its real paths. The display unit
// drives the run: it watches its own status topic and the sounder's (over
// the link), reads its daemon's log, and has the sounder unit start, stop
// and restart its daemon and announce its broker a second time.
//
// Each unit is the first process of its PID namespace and dies with the
// test process, so every daemon it started ends with it however the run
// ends; every wait is bounded in time (scaled by vxtest::TimeScale; a step
// of the run waits on progress), and the test process kills both units when
// the whole run overruns.

#include "NetworkNamespacePair.h"
#include "RelayTestSupport.h"
#include "UnitTestSupport.h"
#include "Zentropd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

using zentropdtest::ControlQueue;
using zentropdtest::StatusTopic;
using namespace zentropdtest;

const std::string c_Sounder = vxtest::NetworkNamespacePair::SOUNDER_ADDRESS;
const std::string c_Display = vxtest::NetworkNamespacePair::DISPLAY_ADDRESS;

// Emulated models and the category each one's unit publishes.
struct Model_T
{
    const char* m_Name;
    uint32_t m_Category;
};
const Model_T c_Platform8 = {"Jn77", 1};
const Model_T c_Platform10 = {"VX570", 3};
const Model_T c_Platform12 = {"Tz95", 0};

// Empty when the daemon of this unit saw its own announcement (the poller
// reports every marked service, its own too), never made it a remote
// broker, and added the peer's broker.
std::string CheckOwnAnnouncement(const std::string& Own, const std::string& Peer)
{
    if (LogCount("(_OnAvahiNodeFound): " + Own + ":5672") == 0)
    {
        return "the own announcement " + Own + ":5672 was never reported";
    }
    if (LogCount("Adding remote node sender:" + Own + ":5672") != 0)
    {
        return "the own announcement became a remote broker";
    }
    if (LogCount("Adding remote node sender:" + Peer + ":5672") == 0)
    {
        return "the peer's broker " + Peer + ":5672 was never added";
    }
    return std::string();
}

// The sounder unit: sets itself up, then does what the display unit asks,
// one command a line, each answered "ok" or with what went wrong; ends
// when the display unit closes the command pipe.
int SounderUnit(int Commands, int Answers, int ReportFd)
{
    UnitReport report(ReportFd);
    const std::string setUp = SetUpUnit("vxsounder", "vxsounder");
    if (!setUp.empty())
    {
        WriteLine(Answers, "set-up failed");
        return report.Fail(1, "sounder set-up: " + setUp);
    }
    WriteLine(Answers, "ready");
    UnitDaemon daemon;
    Commands_T commands = daemon.Commands();
    // The daemon's own service file under another service name.
    commands["announce"] = [](const std::string&) {
        std::string service = ReadText("/tmp/services/TslQpidNode.service");
        const size_t name = service.find(">%h<");
        if (name == std::string::npos)
        {
            return std::string("the daemon's service file names no \"%h\"");
        }
        std::ofstream("/tmp/services/Second.service") << service.replace(name, 4, ">Second announcement<");
        return std::string("ok");
    };
    commands["check"] = [](const std::string&) {
        const std::string failed = CheckOwnAnnouncement(c_Sounder, c_Display);
        return failed.empty() ? std::string("ok") : "sounder daemon: " + failed + "\n" + LogTail(40);
    };
    ServeCommands(Commands, Answers, report, commands, {"tail", "relayed", "count"});
    return 0;
}

uint32_t Category(const Messaging::Map& NodeDataMessage)
{
    ZentropTypes::NodeData data;
    return CZentropMessageHandler::DecodeNodeData(NodeDataMessage, data) ? data.NodeCategory : 255;
}

bool IsDataMaster(const Messaging::Map& NodeDataMessage, ZentropTypes::SystemFunction_t Function)
{
    ZentropTypes::NodeData data;
    return CZentropMessageHandler::DecodeNodeData(NodeDataMessage, data) && data.DataMasterFunctions.count(Function) != 0;
}

// The display unit, which drives the run; its result is the test's verdict
// on both units.
int DisplayUnit(int Commands, int Answers, int ReportFd)
{
    UnitReport report(ReportFd);
    // A unit has one address on its link: with a second one the Avahi
    // daemon resolves the unit's own announcement to that address, which the
    // daemon does not know for its own.
    if (vxtest::RunIpCommand({"addr", "del", std::string(vxtest::NetworkNamespacePair::FOREIGN_DISPLAY_ADDRESS) + "/24",
                              "dev", "vxdisplay"}) != 0)
    {
        return report.Fail(1, "the display's second address could not be removed");
    }
    const std::string setUp = SetUpUnit("vxdisplay", "vxdisplay");
    if (!setUp.empty())
    {
        return report.Fail(1, "display set-up: " + setUp);
    }
    UnitChannel channel(Commands, Answers);
    if (!channel.Ready())
    {
        return report.Fail(2, "the sounder unit was not set up (its report says why)");
    }
    // Empty when the sounder unit did what Command asks.
    const auto sounder = [&](const std::string& Command) { return channel.Ask(Command); };

    osstest::StartedOSS oss;
    StatusTopic own;
    StatusTopic peer(c_Sounder + ":5672");
    if (!own.Subscribed())
    {
        return report.Fail(3, "the display's status topic was not subscribed");
    }
    if (!peer.Subscribed())
    {
        return report.Fail(3, "the sounder's status topic was not subscribed over the link");
    }
    // A step's wait moves on only with what the step checks (WaitFor): the
    // counts it reads, up to their bounds; with nothing where it waits for
    // one event. The node data of both units every 2 s and the daemon's log
    // lines of every tick go on whether the step gets there or not. How the
    // last step's wait ended when it failed.
    std::string waited;
    const auto wait = [&](const std::function<bool(std::string& Standing)>& Condition) {
        waited = WaitFor("\nthe step's wait ended", Condition);
        return waited.empty();
    };
    const auto fail = [&](int Code, const std::string& Text) {
        return report.Fail(Code, Text + waited + "\n--- end of the display daemon's log ---\n" + LogTail(40) +
                                     sounder("tail"));
    };
    const std::string nodeData = "NodeDataMessage";
    const std::string peerUrl = c_Sounder + ":5672";

    struct DaemonStopper
    {
        pid_t m_Pid;
        ~DaemonStopper() { StopDaemon(m_Pid); }
    } daemon{StartDaemon(c_Platform10.m_Name)};
    if (daemon.m_Pid <= 0)
    {
        return report.Fail(4, "Zentropd could not be started");
    }
    std::string failed = sounder(std::string("start ") + c_Platform8.m_Name);
    if (!failed.empty())
    {
        return fail(5, failed);
    }

    report.Step("each unit's node data reaches the other at start and every 2 s");
    if (!wait([&](std::string& Standing) {
            const size_t sounders = own.Count(nodeData, c_Sounder);
            const size_t displays = peer.Count(nodeData, c_Display);
            Standing = "the sounder's on the display's topic " + OfAtLeast(sounders, 3) + ", the display's on the " +
                       "sounder's " + OfAtLeast(displays, 3);
            return sounders >= 3 && displays >= 3;
        }))
    {
        return fail(10, "node data of the sounder on the display's status topic: " +
                            std::to_string(own.Count(nodeData, c_Sounder)) +
                            ", of the display on the sounder's: " + std::to_string(peer.Count(nodeData, c_Display)) +
                            " (3 each expected)");
    }
    if (Category(own.Last(nodeData, c_Sounder)) != c_Platform8.m_Category ||
        Category(peer.Last(nodeData, c_Display)) != c_Platform10.m_Category)
    {
        return fail(11, "categories: sounder (Jn77, platform 8) " +
                            std::to_string(Category(own.Last(nodeData, c_Sounder))) + ", display (VX570, platform 10) " +
                            std::to_string(Category(peer.Last(nodeData, c_Display))));
    }

    report.Step("a second announcement of the sounder's broker only reconnects");
    const std::string adding = "Adding remote node sender:" + peerUrl;
    const std::string creating = "Creating connection:" + peerUrl;
    const size_t added = LogCount(adding);
    failed = sounder("announce");
    if (!failed.empty())
    {
        return fail(20, failed);
    }
    if (!wait([&](std::string&) { return LogCount(adding) > added; }))
    {
        return fail(21, "the second announcement was not reported");
    }
    if (LogCount(creating) != 1)
    {
        return fail(22, std::to_string(LogCount(creating)) + " connections made to the sounder's broker, not one");
    }
    const size_t before = own.Count(nodeData, c_Sounder);
    if (!wait([&](std::string&) { return own.Count(nodeData, c_Sounder) > before; }))
    {
        return fail(23, "no sounder node data after the second announcement");
    }

    report.Step("the stopped sounder daemon is lost on the display's status topic");
    failed = sounder("stop");
    if (!failed.empty())
    {
        return fail(30, failed);
    }
    if (!wait([&](std::string&) { return own.Count("NodeLostMessage", c_Sounder) >= 1; }))
    {
        return fail(31, "no node-lost message for the stopped sounder daemon");
    }

    report.Step("the restarted sounder daemon (Tz95, platform 12) comes back");
    const size_t syncs = peer.Count("SyncRequestMessage");
    failed = sounder(std::string("start ") + c_Platform12.m_Name);
    if (!failed.empty())
    {
        return fail(40, failed);
    }
    if (!wait([&](std::string&) { return Category(own.Last(nodeData, c_Sounder)) == c_Platform12.m_Category; }))
    {
        return fail(41, "the restarted sounder's data (category " + std::to_string(c_Platform12.m_Category) +
                            ") did not come back; last category " +
                            std::to_string(Category(own.Last(nodeData, c_Sounder))));
    }
    // Node data about the display on the sounder's status topic may still
    // come from the stopped daemon: the restarted one says in its log.
    if (!wait([&](std::string&) { return sounder("relayed " + c_Display).empty(); }))
    {
        return fail(42, "the restarted sounder daemon does not relay the display's data");
    }
    // Its start-up sync request reaches its status topic once its sender is
    // connected: what it publishes from then on is not lost.
    if (!wait([&](std::string&) { return peer.Count("SyncRequestMessage") > syncs; }))
    {
        return fail(43, "no sync request of the restarted sounder daemon on its status topic");
    }
    if (LogCount(creating) != 1)
    {
        return fail(44, std::to_string(LogCount(creating)) +
                            " connections made to the sounder's broker, not one: the session was not reused");
    }

    report.Step("a data-master change of another node stays on the status topic");
    // The display then becomes master of function 5, which its node data
    // carries to the sounder on the same link after anything it relayed of
    // the other change; the sounder's daemon publishes what it received in
    // that order. (Its data-master message for function 5 itself may be
    // swallowed there: when the node data overtakes it, the change it brings
    // is no change any more.)
    const ZentropTypes::SystemFunction_t otherFunction = 4;
    const ZentropTypes::SystemFunction_t ownFunction = 5;
    ControlQueue control;
    if (!control.Send(CZentropMessageHandler::EncodeDataMaster(otherFunction, c_Sounder)) ||
        !control.Send(CZentropMessageHandler::EncodeDataMaster(ownFunction, c_Display)))
    {
        return fail(50, "the display's control queue took no data-master message");
    }
    if (!wait([&](std::string&) { return own.Count("DataMasterMessage", c_Sounder) >= 1; }))
    {
        return fail(51, "the data-master change of the sounder is not on the display's status topic");
    }
    if (!wait([&](std::string&) { return IsDataMaster(peer.Last(nodeData, c_Display), ownFunction); }))
    {
        return fail(52, "the display's node data on the sounder's status topic never made it master of function " +
                            std::to_string(ownFunction));
    }
    if (peer.Count("DataMasterMessage", c_Sounder) != 0)
    {
        return fail(53, "the data-master change of another node was sent to the peer");
    }

    report.Step("no daemon made its own announcement a remote broker");
    failed = CheckOwnAnnouncement(c_Display, c_Sounder);
    if (!failed.empty())
    {
        return fail(60, "display daemon: " + failed);
    }
    failed = sounder("check");
    if (!failed.empty())
    {
        return report.Fail(61, failed);
    }
    return 0;
}


}

// Between two units: each daemon adds the other's broker and never its own
// announcement; the own node data reaches the peer at start and every 2 s;
// categories follow the emulated platforms; a second announcement makes no
// second connection; a stopped daemon is lost and its restart brings its
// data back over the same session; a data-master change of another node
// stays on the own status topic.
TEST(TwoUnits, FindEachOtherRelayLoseAndRecover)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    std::unique_ptr<vxtest::NetworkNamespacePair> pair;
    try
    {
        pair.reset(new vxtest::NetworkNamespacePair());
    }
    catch (const std::exception& Error)
    {
        GTEST_SKIP() << "network namespaces could not be made: " << Error.what();
    }
    // Display to sounder, sounder to display, and each unit's report.
    int commands[2];
    int answers[2];
    int sounderReport[2];
    int displayReport[2];
    for (int* channel : {commands, answers, sounderReport, displayReport})
    {
        ASSERT_EQ(0, pipe2(channel, O_CLOEXEC));
    }
    Unit_T sounder = {"sounder unit", -1, sounderReport[0], "", -1, false};
    Unit_T display = {"display unit", -1, displayReport[0], "", -1, false};
    pair->InSounder([&] {
        sounder.m_Pid = StartUnit([&] { return SounderUnit(commands[0], answers[1], sounderReport[1]); },
                                  {commands[1], answers[0], sounderReport[0], displayReport[0], displayReport[1]});
    });
    pair->InDisplay([&] {
        display.m_Pid = StartUnit([&] { return DisplayUnit(commands[1], answers[0], displayReport[1]); },
                                  {commands[0], answers[1], sounderReport[0], sounderReport[1], displayReport[0]});
    });
    for (int fd : {commands[0], commands[1], answers[0], answers[1], sounderReport[1], displayReport[1]})
    {
        close(fd);
    }
    ASSERT_GT(sounder.m_Pid, 0);
    ASSERT_GT(display.m_Pid, 0);

    EXPECT_TRUE(Supervise({&sounder, &display}, Scaled(c_RunLimitMs)))
        << "the units did not finish within " << Scaled(c_RunLimitMs) / 1000 << " s and were killed";
    for (const Unit_T* unit : {&display, &sounder})
    {
        EXPECT_EQ(0, unit->m_Status) << unit->m_Name << " ended with " << unit->m_Status
                                     << (unit->m_Status == c_UnitNotMade ? " (its namespaces could not be made)" : "")
                                     << "; it reported:\n"
                                     << unit->m_Report;
    }
}
