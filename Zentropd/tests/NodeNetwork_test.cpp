// Three units on one switch, each in network, mount, UTS and PID namespaces
// of its own with its own bus, Avahi daemon, broker and the real Zentropd,
// their links ports of one bridge (BridgedNetwork). The test process drives
// them: from the hub (the bridge's own address) it watches the status
// topics of units 1 and 2, where their daemons publish every change of
// their node tables; it takes unit 3's port off the bridge and puts it back
// (a cut: the unit's link keeps its carrier), has unit 3 move to another
// address and back, and has units 2 and 3 swap addresses and swap back.
// Those three scenarios share one start of the units, in turn, each from a
// network where every unit shows each at its own address with fresh data
// (a start of three units is most of what a scenario costs); the units
// with one MAC address need a switch that forwards like a hub and start
// their own.
//
// Every wait ends on progress toward what it waits for (the node data it
// needs on the status topics, a unit's answer) under a generous cap; only
// a cut's own length is a time, that of its scenario. VX_CUT_SECONDS lists
// the cuts to make, in turn ("67,300" for the long ones; by default a
// hiccup of 5 s, and 18, the length that showed data arriving late after a
// heal).

#include "BridgedNetwork.h"
#include "RelayTestSupport.h"
#include "UnitTestSupport.h"
#include "Zentropd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using brokertest::BridgedNetwork;
using zentropdtest::StatusTopic;
using namespace zentropdtest;

const unsigned c_Units = 3;
const unsigned c_Moving = 3;           // the unit cut off, or moved
const unsigned c_Watched[] = {1, 2};   // the units whose status topics the test watches
const char* const c_Model = "Jn77";
const char* const c_MovedAddress = "10.0.0.13";
const char* const c_DefaultCuts = "5,18";
// The least time a daemon keeps a node without news, on the test's clock:
// it drops the node on the tenth of its 2-s ticks without a copy (5 units
// of the table's 2 ticks). The first of those may be a tick due before the
// copy and fired late, and Qt fires a tick up to 5% of its interval early.
// A loss heard sooner after a copy than this is no loss to silence; one
// heard later may be, however short the cut: a machine that stalls the
// test before it heals the cut, or a unit's daemon, stretches the silence.
const int64_t c_KeptAtLeastMs =
    (5 * CServiceNodeDataStore::c_TicksPerUnit - 2) * CServiceNodeDataStore::c_TickMs * 95 / 100;
// The least time between two values a unit's programs hand its daemon.
// Each value is a system function more of the unit's own node, which names
// no more than ZentropTypes::c_MaxFunctions: at this pace the units' values
// last well past the longest the test may take on a loaded machine (the
// injector goes slower still there, a value waiting for the last to show).
const int c_InjectPaceMs = 1500;
static_assert(ZentropTypes::c_MaxFunctions * c_InjectPaceMs / 1000 > 360, "values run out");
// The longest a sender's open of a broker is in flight (one that is not
// reached is given up then, and tried again).
const int c_SenderOpenMs = 10000;
// Node data of the moving unit that its peers relay while the test lets
// the network settle (the daemons send their own every 2 s).
const size_t c_SettleUpdates = 10;
// Unscaled seconds of a step's wait after a long cut, at most: the daemons
// may take a while to find each other again.
const int c_AfterLongCutCapSeconds = 600;

std::string Address(unsigned Unit)
{
    return BridgedNetwork::NodeAddress(Unit);
}

std::string Broker(const std::string& Address)
{
    return Address + ":5672";
}

// The highest system function of a node's data: the values the moving
// unit's programs hand its daemon rise one by one.
uint32_t Highest(const Messaging::Map& NodeDataMessage)
{
    ZentropTypes::NodeData data;
    if (!CZentropMessageHandler::DecodeNodeData(NodeDataMessage, data) || data.SystemFunctions.empty())
    {
        return 0;
    }
    return *data.SystemFunctions.rbegin();
}

// Hands the unit's own daemon a new system function at the pace its daemon
// takes them: the next once the last is on the unit's own status topic,
// and not more often than a unit's programs would.
class Injector
{
public:
    Injector() = default;
    ~Injector() { Stop(); }
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    // Own: the unit's own address, where its own node data shows the value.
    // Once started it goes on: a second start changes nothing (the unit may
    // have moved since, which MovedTo told it).
    void Start(const std::string& Own)
    {
        if (!m_Thread.joinable())
        {
            MovedTo(Own);
            m_Thread = std::thread([this] { Run(); });
        }
    }
    // The unit has another address now.
    void MovedTo(const std::string& Own)
    {
        std::lock_guard<std::mutex> hold(m_OwnMutex);
        m_Own = Own;
    }
    void Stop()
    {
        m_bStop = true;
        if (m_Thread.joinable())
        {
            m_Thread.join();
        }
    }
    uint32_t Last() const { return m_Last; }

private:
    std::string Own()
    {
        std::lock_guard<std::mutex> hold(m_OwnMutex);
        return m_Own;
    }

    void Run()
    {
        ControlQueue control;
        StatusTopic own;
        own.Subscribed();
        for (uint32_t value = 1; !m_bStop; ++value)
        {
            if (!control.Send(CZentropMessageHandler::EncodeLocalNodeSystemFunction(value)))
            {
                continue;
            }
            m_Last = value;
            osstest::WaitUntil([&] { return m_bStop || Highest(own.Last("NodeDataMessage", Own())) >= value; },
                               vxtest::ProgressDeadline::IdleMs(), 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(c_InjectPaceMs));
        }
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_Last{0};
    std::mutex m_OwnMutex;
    std::string m_Own;
    std::thread m_Thread;
};

// A unit of the network: sets itself up, says "ready", then does what the
// test process asks until it closes the command pipe.
int NetworkUnit(unsigned Unit, int Commands, int Answers, int ReportFd)
{
    UnitReport report(ReportFd);
    // Each unit's boot clock is ahead of the host's by its own number of
    // days: the units' stamps are far apart, as on a real network.
    const std::string setUp =
        SetUpUnit("vxunit" + std::to_string(Unit), BridgedNetwork::NODE_LINK, static_cast<int>(Unit) * 24);
    if (!setUp.empty())
    {
        WriteLine(Answers, "set-up failed");
        return report.Fail(1, "set-up: " + setUp);
    }
    osstest::StartedOSS oss;
    WriteLine(Answers, "ready");
    UnitDaemon daemon;
    Injector injector;
    Commands_T commands = daemon.Commands();
    commands["inject"] = [&injector, Unit](const std::string&) {
        injector.Start(Address(Unit));
        return std::string("ok");
    };
    commands["injected"] = [&injector](const std::string&) { return std::to_string(injector.Last()); };
    // "FROM TO": the unit's link moves from one address to the other.
    commands["readdress"] = [&injector](const std::string& Argument) {
        std::istringstream words(Argument);
        std::string from;
        std::string to;
        words >> from >> to;
        const char* const link = BridgedNetwork::NODE_LINK;
        if (vxtest::RunIpCommand({"addr", "del", from + "/24", "dev", link}) != 0 ||
            vxtest::RunIpCommand({"addr", "add", to + "/24", "brd", "+", "dev", link}) != 0 ||
            vxtest::RunIpCommand({"route", "replace", "224.0.0.0/4", "dev", link}) != 0)
        {
            return std::string("the address could not be moved");
        }
        injector.MovedTo(to);
        return std::string("ok");
    };
    // "MAC": the unit's link takes that MAC address.
    commands["mac"] = [](const std::string& Mac) {
        return vxtest::RunIpCommand({"link", "set", "dev", BridgedNetwork::NODE_LINK, "address", Mac}) == 0
                   ? std::string("ok")
                   : std::string("the MAC address could not be set");
    };
    // "ADDRESS...": the unit learns where those addresses are now, as a
    // moved unit's gratuitous ARP would tell it at once.
    commands["forget"] = [](const std::string& Argument) {
        std::istringstream words(Argument);
        for (std::string address; words >> address;)
        {
            if (vxtest::RunIpCommand({"neigh", "flush", "to", address, "dev", BridgedNetwork::NODE_LINK}) != 0)
            {
                return std::string("the neighbour cache could not be flushed");
            }
        }
        return std::string("ok");
    };
    // "ADDRESS": what the unit's programs see of the node at that address
    // on its own status topic: "MAC VALUE" of the last node data (VALUE the
    // highest system function), "lost" or "none".
    std::unique_ptr<StatusTopic> seen;
    const auto watched = [&seen] {
        if (!seen)
        {
            seen.reset(new StatusTopic());
            if (!seen->Subscribed())
            {
                seen.reset();
            }
        }
        return seen.get() != nullptr;
    };
    commands["shows"] = [&seen, watched](const std::string& Address) {
        if (!watched())
        {
            return std::string("the own status topic could not be watched");
        }
        const Messaging::Map last = seen->LastAbout(Address);
        if (last.empty())
        {
            return std::string("none");
        }
        if (Field(last, c_NameField) != "NodeDataMessage")
        {
            return std::string("lost");
        }
        return Field(last, "mac_address") + " " + std::to_string(Highest(last));
    };
    // "ADDRESS": each loss of the node at that address that the unit's
    // programs have heard on its own status topic since they first looked,
    // in turn: "AGE:VALUE", the milliseconds since it came and the value of
    // the node data about the node before it (0 when none); "none".
    commands["lost"] = [&seen, watched](const std::string& Address) {
        if (!watched())
        {
            return std::string("the own status topic could not be watched");
        }
        const int64_t now = osstest::RawMonotonicMs();
        std::string said;
        uint32_t value = 0;
        for (const StatusTopic::Heard_T& heard : seen->About(Address))
        {
            if (Field(heard.m_Content, c_NameField) == "NodeDataMessage")
            {
                value = Highest(heard.m_Content);
            }
            else
            {
                said += (said.empty() ? "" : " ") + std::to_string(now - heard.m_AtMs) + ":" + std::to_string(value);
            }
        }
        return said.empty() ? std::string("none") : said;
    };
    // "URL": whether the unit's daemon still tries the broker at URL, by its
    // log: "never" when it never opened a connection there, "held" when it
    // has and no line says the broker released or forgotten, else the opens
    // said since the last such line (one under way when the broker was let
    // go may be said after it).
    commands["letgo"] = [&daemon](const std::string& Url) {
        bool opened = false;
        bool letGo = false;
        long since = 0;
        for (const std::string& line : vxtest::Lines(ReadText(c_DaemonLog, daemon.Started())))
        {
            if (line.find("Broker " + Url + " is announced no more") != std::string::npos ||
                line.find("Broker " + Url + " forgotten") != std::string::npos)
            {
                letGo = true;
                since = 0;
            }
            else if (line.find("Opening connection:" + Url) != std::string::npos)
            {
                opened = true;
                ++since;
            }
        }
        return !opened ? std::string("never") : !letGo ? std::string("held") : std::to_string(since);
    };
    // The TCP connections the unit's broker holds from HOST, as the
    // unit's kernel sees them (the broker lists none of AMQP 1.0).
    commands["connections"] = [](const std::string& Host) {
        const vxtest::ProgramResult listed = vxtest::RunProgramCaptured(
            {"ss", "-Htn", "state", "established", "( sport = :5672 )", "dst", Host});
        if (!listed.Started || listed.ExitStatus != 0)
        {
            return std::string("the broker's connections could not be listed");
        }
        return std::to_string(vxtest::Lines(listed.Out).size());
    };
    ServeCommands(Commands, Answers, report, commands,
                  {"count", "injected", "connections", "tail", "shows", "lost", "letgo"});
    injector.Stop();
    seen.reset();
    return 0;
}

// The three units, started in their namespaces, and their channels.
class UnitNetwork
{
public:
    UnitNetwork() : m_Network(c_Units)
    {
        for (unsigned unit = 1; unit <= c_Units; ++unit)
        {
            int commands[2];
            int answers[2];
            int report[2];
            for (int* channel : {commands, answers, report})
            {
                if (pipe2(channel, O_CLOEXEC) != 0)
                {
                    throw std::runtime_error("pipe2");
                }
            }
            m_Opened.insert(m_Opened.end(), {commands[1], answers[0], report[0]});
            m_Units.push_back(Unit_T{"unit", -1, report[0], "", -1, false});
            m_Network.InNode(unit, [&] {
                m_Units.back().m_Pid = StartUnit(
                    [=] { return NetworkUnit(unit, commands[0], answers[1], report[1]); }, m_Opened);
            });
            close(commands[0]);
            close(answers[1]);
            close(report[1]);
            m_Commands.push_back(commands[1]);
            m_Channels.emplace_back(new UnitChannel(commands[1], answers[0]));
        }
        for (Unit_T& unit : m_Units)
        {
            m_Supervised.push_back(&unit);
        }
    }
    ~UnitNetwork() { Finish(); }
    UnitNetwork(const UnitNetwork&) = delete;
    UnitNetwork& operator=(const UnitNetwork&) = delete;

    const BridgedNetwork& Network() const { return m_Network; }
    UnitChannel& Unit(unsigned Unit) { return *m_Channels.at(Unit - 1); }

    // Empty when every unit was set up and its daemon started; the units
    // Macs names have their link's MAC address set to it first.
    std::string Start(const std::map<unsigned, std::string>& Macs = {})
    {
        for (unsigned unit = 1; unit <= c_Units; ++unit)
        {
            if (!Unit(unit).Ready())
            {
                return "unit " + std::to_string(unit) + " was not set up";
            }
            const auto mac = Macs.find(unit);
            std::string failed = mac != Macs.end() ? Unit(unit).Ask("mac " + mac->second) : std::string();
            if (failed.empty())
            {
                failed = Unit(unit).Ask(std::string("start ") + c_Model);
            }
            if (!failed.empty())
            {
                return "unit " + std::to_string(unit) + ": " + failed;
            }
        }
        return std::string();
    }

    // Ends the units (each ends when its command pipe does) and gives what
    // each reported when one did not end well; empty otherwise.
    std::string Finish()
    {
        if (m_Finished)
        {
            return m_Said;
        }
        m_Finished = true;
        for (int fd : m_Commands)
        {
            close(fd);
        }
        const bool inTime = Supervise(m_Supervised, Scaled(c_RunLimitMs));
        for (size_t i = 0; i < m_Units.size(); ++i)
        {
            if (!inTime || m_Units[i].m_Status != 0)
            {
                m_Said += "unit " + std::to_string(i + 1) + " ended with " + std::to_string(m_Units[i].m_Status) +
                          "; it reported:\n" + m_Units[i].m_Report;
            }
        }
        return m_Said;
    }

    // The end of every unit's daemon log, for a failure's message.
    std::string Tails()
    {
        std::string tails;
        for (unsigned unit = 1; unit <= c_Units; ++unit)
        {
            tails += "unit " + std::to_string(unit) + ": " + Unit(unit).Answer("tail") + "\n";
        }
        return tails;
    }

private:
    BridgedNetwork m_Network;
    std::vector<Unit_T> m_Units;
    std::vector<Unit_T*> m_Supervised;
    std::vector<int> m_Opened;    // the test's ends, which no unit may hold
    std::vector<int> m_Commands;
    std::vector<std::unique_ptr<UnitChannel>> m_Channels;
    bool m_Finished = false;
    std::string m_Said;
};

// The status topics of the watched units, seen from the hub.
class Watch
{
public:
    explicit Watch(const BridgedNetwork& Network) : m_Network(Network)
    {
        Network.InHub([&] {
            for (unsigned unit : c_Watched)
            {
                m_Topics.emplace_back(new StatusTopic(Broker(Address(unit))));
            }
        });
    }
    ~Watch()
    {
        // Its receive tasks were made in the hub: they end there.
        m_Network.InHub([&] { m_Topics.clear(); });
    }

    bool Subscribed()
    {
        bool all = true;
        m_Network.InHub([&] {
            for (std::unique_ptr<StatusTopic>& topic : m_Topics)
            {
                all = all && topic->Subscribed();
            }
        });
        return all;
    }
    // Node data of the node at Node on each watched topic, in order.
    std::vector<std::vector<Messaging::Map>> NodeData(const std::string& Node)
    {
        std::vector<std::vector<Messaging::Map>> found;
        for (std::unique_ptr<StatusTopic>& topic : m_Topics)
        {
            found.push_back(topic->All("NodeDataMessage", Node));
        }
        return found;
    }
    // The node data and node-lost messages about Node on each watched
    // topic, in order, with when each came.
    std::vector<std::vector<StatusTopic::Heard_T>> About(const std::string& Node)
    {
        std::vector<std::vector<StatusTopic::Heard_T>> found;
        for (std::unique_ptr<StatusTopic>& topic : m_Topics)
        {
            found.push_back(topic->About(Node));
        }
        return found;
    }
    // The least, over the watched topics, of Measure of the node data of
    // Node each has had.
    size_t Least(const std::string& Node, const std::function<size_t(const std::vector<Messaging::Map>&)>& Measure)
    {
        size_t least = SIZE_MAX;
        for (const std::vector<Messaging::Map>& seen : NodeData(Node))
        {
            least = std::min(least, Measure(seen));
        }
        return least;
    }
    // The fewest such messages any watched topic has had.
    size_t Fewest(const std::string& Node)
    {
        return Least(Node, [](const std::vector<Messaging::Map>& Seen) { return Seen.size(); });
    }
    // The lowest of the latest values each watched topic has had of Node.
    uint32_t LowestLatest(const std::string& Node)
    {
        return static_cast<uint32_t>(Least(Node, [](const std::vector<Messaging::Map>& Seen) {
            return Seen.empty() ? size_t(0) : size_t(Highest(Seen.back()));
        }));
    }
    // Node-lost messages about Node on all the watched topics together.
    size_t AllLost(const std::string& Node)
    {
        size_t all = 0;
        for (std::unique_ptr<StatusTopic>& topic : m_Topics)
        {
            all += topic->Count("NodeLostMessage", Node);
        }
        return all;
    }
    size_t Lost(const std::string& Node)
    {
        size_t fewest = SIZE_MAX;
        for (std::unique_ptr<StatusTopic>& topic : m_Topics)
        {
            fewest = std::min(fewest, topic->Count("NodeLostMessage", Node));
        }
        return fewest;
    }

private:
    const BridgedNetwork& m_Network;
    std::vector<std::unique_ptr<StatusTopic>> m_Topics;
};

// When a unit's values were made, as far as the test knows: at a time it
// noted, before it asked, the unit's injector had handed on at most the
// value it answered and the next (whose answer may still have been on its
// way); every value past those was made after that time.
class MadeAfter
{
public:
    // Asks Unit for its last value, noting when: the answer, or -1.
    long Ask(UnitChannel& Unit)
    {
        const int64_t asked = osstest::RawMonotonicMs();
        const long injected = Unit.Number("injected");
        if (injected >= 0)
        {
            m_Noted.emplace_back(asked, injected);
        }
        return injected;
    }
    // The latest time the unit's Value is known to have been made after;
    // -1 when nothing noted says.
    int64_t Earliest(long Value) const
    {
        int64_t latest = -1;
        for (const std::pair<int64_t, long>& noted : m_Noted)
        {
            latest = noted.second + 2 <= Value ? std::max(latest, noted.first) : latest;
        }
        return latest;
    }

private:
    std::vector<std::pair<int64_t, long>> m_Noted;
};

// Why a loss heard by LostBy (on the test's clock) after a copy of value
// Value of the node is no loss to silence; empty when it may be. A copy
// made after a time was taken after it, so the silence that ended in the
// loss began after Made.Earliest(Value): a loss heard less than the keep
// time later came too soon, whatever the machine's pace.
std::string TooSoon(const std::string& Who, int64_t LostBy, long Value, const MadeAfter& Made)
{
    const int64_t since = Made.Earliest(Value);
    if (since < 0)
    {
        return Who + " lost it after a copy of value " + std::to_string(Value) +
               ", which the test knows nothing of\n";
    }
    if (LostBy - since >= c_KeptAtLeastMs)
    {
        return std::string();
    }
    return Who + " lost it " + std::to_string(LostBy - since) + " ms or less after it took a copy (value " +
           std::to_string(Value) + "), not " + std::to_string(c_KeptAtLeastMs) + " ms or more\n";
}

// Where a peer's table took the node's data back in time: the value before
// and the one after, on each watched topic.
std::string Regressions(Watch& Topics, const std::string& Node)
{
    std::string found;
    unsigned topic = 0;
    for (const std::vector<Messaging::Map>& seen : Topics.NodeData(Node))
    {
        uint32_t highest = 0;
        for (const Messaging::Map& message : seen)
        {
            const uint32_t value = Highest(message);
            if (value < highest)
            {
                found += "unit " + std::to_string(c_Watched[topic]) + " went from " + std::to_string(highest) +
                         " back to " + std::to_string(value) + "\n";
            }
            highest = std::max(highest, value);
        }
        ++topic;
    }
    return found;
}

// The losses of Node on the watched topics after their first From
// messages about it (as Watch::About counts them) that came too soon after
// a copy of the node's (TooSoon), Made saying when the node's values were
// made; empty when none did.
std::string LossesTooSoon(Watch& Topics, const std::string& Node, const std::vector<size_t>& From,
                          const MadeAfter& Made)
{
    std::string found;
    const std::vector<std::vector<StatusTopic::Heard_T>> about = Topics.About(Node);
    for (size_t topic = 0; topic < about.size(); ++topic)
    {
        long value = 0;
        for (size_t i = 0; i < about[topic].size(); ++i)
        {
            const StatusTopic::Heard_T& heard = about[topic][i];
            if (Field(heard.m_Content, c_NameField) == "NodeDataMessage")
            {
                value = static_cast<long>(Highest(heard.m_Content));
            }
            else if (i >= From.at(topic))
            {
                found += TooSoon("unit " + std::to_string(c_Watched[topic]), heard.m_AtMs, value, Made);
            }
        }
    }
    return found;
}

std::vector<int> CutLengths()
{
    const char* listed = std::getenv("VX_CUT_SECONDS");
    std::istringstream lengths(listed != nullptr && *listed != '\0' ? listed : c_DefaultCuts);
    std::vector<int> seconds;
    for (std::string length; std::getline(lengths, length, ',');)
    {
        seconds.push_back(std::atoi(length.c_str()));
    }
    return seconds;
}

// What unit Viewer's programs see at Address: the MAC address and the
// value, or -1 (and Mac empty) when it is no unit's node data.
long Shown(UnitNetwork& Units, unsigned Viewer, const std::string& Address, std::string& Mac)
{
    std::istringstream said(Units.Unit(Viewer).Answer("shows " + Address));
    long value = -1;
    Mac.clear();
    said >> Mac >> value;
    return value;
}

// Waits until each of Viewers shows each unit of At at its address there,
// with its MAC address in Mac and at least the value the unit had when the
// wait began; the reason of a failure, or empty.
std::string SeenEverywhere(UnitNetwork& Units, const std::vector<unsigned>& Viewers,
                           const std::map<unsigned, std::string>& At, const std::map<unsigned, std::string>& Mac,
                           const std::string& What)
{
    std::map<unsigned, long> least;
    for (const auto& unit : At)
    {
        least[unit.first] = Units.Unit(unit.first).Number("injected");
    }
    vxtest::ProgressDeadline deadline(c_StepIdleSeconds, c_StepCapSeconds);
    std::string missing;
    const bool met = deadline.Await(
        [&] {
            // What the pairs still missing show: the units' values rise all
            // along, and only those of the pairs still missing move the
            // wait on.
            std::string standing;
            missing.clear();
            for (unsigned viewer : Viewers)
            {
                for (const auto& unit : At)
                {
                    std::string shownMac;
                    const long value = Shown(Units, viewer, unit.second, shownMac);
                    if (shownMac != Mac.at(unit.first) || value < least[unit.first])
                    {
                        standing += shownMac + (shownMac == Mac.at(unit.first) ? std::to_string(value) : "") + " ";
                        missing += "\n  unit " + std::to_string(viewer) + " shows " + shownMac + " " +
                                   std::to_string(value) + " at " + unit.second + ", not unit " +
                                   std::to_string(unit.first) + " (" + Mac.at(unit.first) + ") at " +
                                   std::to_string(least[unit.first]) + " or more";
                    }
                }
            }
            deadline.ProgressIfNew(standing);
            return missing.empty();
        },
        100);
    return met ? std::string() : What + " (" + deadline.Describe() + "):" + missing;
}

// A unit cut off the switch and put back: its peers' tables never take its
// data back in time (data held back during the cut and delivered after
// fresher data is never taken), and the unit says, at the default level,
// that its sends to each peer failed in each cut and, once a spell, that
// they work again and after how many failures. A connection may also drop
// on an idle time-out of its own (a peer starved of the processor answers
// late), a spell more, so the spells are counted by cut: at least one begun
// in each cut, and every one begun ends. The peers' programs hear the unit
// lost only when it has been silent for the time a node is kept without
// news (never after a hiccup of the link on a machine that keeps pace),
// and have it back.
void CutUnitsDataNeverGoesBackInTimeAtItsPeers(UnitNetwork& units)
{
    Watch topics(units.Network());
    ASSERT_TRUE(topics.Subscribed()) << units.Finish();
    const std::string moving = Address(c_Moving);
    UnitChannel& cut = units.Unit(c_Moving);
    std::string failed = WaitForAtLeast(
        "the peers never had the unit's values", [&] { return topics.LowestLatest(moving); }, 3);
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();
    // The unit's spells of failed sends to each peer: "count" commands of
    // those begun and of those ended.
    const auto began = [](unsigned Peer) {
        return "count Send to broker " + Broker(Address(Peer)) + " failed: not connected";
    };
    const auto ended = [](unsigned Peer) {
        return "count Send to broker " + Broker(Address(Peer)) + " works again after";
    };

    MadeAfter made;
    const std::vector<int> lengths = CutLengths();
    for (size_t round = 0; round < lengths.size(); ++round)
    {
        SCOPED_TRACE("cut of " + std::to_string(lengths[round]) + " s");
        // Each peer has a copy made after now before the cut: the silence
        // the cut makes begins after now.
        const long now = made.Ask(cut);
        ASSERT_LE(0, now) << units.Finish();
        failed = WaitForAtLeast(
            "the peers never had the unit's newest values", [&] { return topics.LowestLatest(moving); },
            static_cast<size_t>(now) + 2);
        ASSERT_EQ("", failed) << units.Tails() << units.Finish();
        std::vector<size_t> heard;
        for (const std::vector<StatusTopic::Heard_T>& about : topics.About(moving))
        {
            heard.push_back(about.size());
        }
        std::map<unsigned, long> beganBefore;
        for (unsigned peer : c_Watched)
        {
            beganBefore[peer] = cut.Number(began(peer));
            ASSERT_LE(0, beganBefore[peer]) << units.Finish();
        }
        units.Network().Cut(c_Moving);
        std::this_thread::sleep_for(std::chrono::seconds(lengths[round]));
        units.Network().Heal(c_Moving);
        const long healed = made.Ask(cut);
        ASSERT_GT(healed, 0) << units.Finish();

        // What the unit had before the heal has been passed: fresh data
        // came through. After a cut longer than a step's idle time the
        // daemons may take a while to find each other again.
        const int afterHeal = lengths[round] > c_StepIdleSeconds ? c_AfterLongCutCapSeconds : c_StepIdleSeconds;
        failed = WaitForAtLeast(
            "no value of the unit reached its peers after the heal", [&] { return topics.LowestLatest(moving); },
            static_cast<size_t>(healed) + 1, afterHeal, c_AfterLongCutCapSeconds);
        ASSERT_EQ("", failed) << units.Tails() << units.Finish();
        // The peers lose the unit only to a silence of their keep time (a
        // hiccup of the link is shorter by more than the connections take
        // to be made again, but the machine's pace may stretch it), and
        // have it back.
        EXPECT_EQ("", LossesTooSoon(topics, moving, heard, made))
            << "the peers lost the unit sooner than they keep a node without news\n" << units.Tails();
        failed = WaitFor("the peers never had the unit back after losing it", [&](std::string& Standing) {
            bool back = true;
            for (const std::vector<StatusTopic::Heard_T>& about : topics.About(moving))
            {
                const bool data = !about.empty() && Field(about.back().m_Content, c_NameField) == "NodeDataMessage";
                Standing += data ? "back " : "lost ";
                back = back && data;
            }
            return back;
        });
        EXPECT_EQ("", failed) << units.Tails();
        // Whatever the cut held back has arrived or never will: each peer's
        // broker holds only the unit's connection of after the heal.
        for (unsigned peer : c_Watched)
        {
            failed = WaitFor("unit " + std::to_string(peer) + "'s broker kept the connection of before the cut",
                             [&](std::string& Standing) {
                                 Standing = units.Unit(peer).Answer("connections " + moving);
                                 return Standing == "1";
                             });
            ASSERT_EQ("", failed) << units.Tails() << units.Finish();
        }
        EXPECT_EQ("", Regressions(topics, moving));
        // For the record of a run by hand: copies held back and refused.
        for (unsigned peer : c_Watched)
        {
            std::cout << "cut of " << lengths[round] << " s: unit " << peer << " said "
                      << units.Unit(peer).Number("count Taking node data from " + moving + " failed")
                      << " spells of late copies of the unit's data\n";
        }

        // The cut was said: a spell began in it.
        for (unsigned peer : c_Watched)
        {
            EXPECT_LT(beganBefore[peer], cut.Number(began(peer)))
                << "no failed send to unit " << peer << " was said in the cut\n" << units.Tails();
        }
        // Every spell begun ends, one that began on an idle time-out after
        // the heal included: each end said is progress. Fatal: the rounds
        // after it would each wait as long again.
        std::string open;
        failed = WaitFor("the unit's sends never worked again", [&](std::string& Standing) {
            open.clear();
            for (unsigned peer : c_Watched)
            {
                const long begun = cut.Number(began(peer));
                const long over = cut.Number(ended(peer));
                Standing += std::to_string(over) + " ";
                if (begun < 0 || over < begun)
                {
                    open += "\n  to unit " + std::to_string(peer) + ": " + std::to_string(begun) + " spells begun, " +
                            std::to_string(over) + " ended";
                }
            }
            return open.empty();
        });
        ASSERT_EQ("", failed + open) << units.Tails() << units.Finish();
    }
}

// A unit that moves to another address and back: its daemon follows its
// own address (its node data names the new one), never makes its own
// announcement a remote broker, and once it is back no unit keeps trying to
// reach a broker at the address it left. The moved unit itself has its
// peers' newest data again within the time a node is kept without news:
// its programs hear a peer lost while it moves only when the machine's
// pace has kept the peer silent that long.
void MovedUnitIsFollowedAndLeavesNoConnectionBehind(UnitNetwork& units)
{
    Watch topics(units.Network());
    ASSERT_TRUE(topics.Subscribed()) << units.Finish();
    const std::string home = Address(c_Moving);
    const std::string away = c_MovedAddress;
    UnitChannel& moving = units.Unit(c_Moving);
    // What the unit has said of the address it moves to before it moves
    // (a scenario before this one may have used it).
    const std::string ownAsRemote = "count Adding remote node sender:" + Broker(away);
    const std::string ownDialled = "count Creating connection:" + Broker(away);
    const long ownAsRemoteBefore = moving.Number(ownAsRemote);
    const long ownDialledBefore = moving.Number(ownDialled);
    ASSERT_LE(0, ownAsRemoteBefore) << units.Finish();
    ASSERT_LE(0, ownDialledBefore) << units.Finish();
    // When the peers' values were made.
    std::map<unsigned, MadeAfter> made;
    // Waits until the moving unit's programs see a value of each peer made
    // after the wait began; the reason of a failure, or empty.
    const auto peersFresh = [&](const std::string& What) {
        std::map<unsigned, long> least;
        for (unsigned peer : c_Watched)
        {
            least[peer] = made[peer].Ask(units.Unit(peer)) + 2;
        }
        const int64_t moved = osstest::RawMonotonicMs();
        vxtest::ProgressDeadline deadline(c_StepIdleSeconds, c_StepCapSeconds);
        std::string missing;
        const bool met = deadline.Await(
            [&] {
                missing.clear();
                for (unsigned peer : c_Watched)
                {
                    const std::string said = moving.Answer("shows " + Address(peer));
                    std::istringstream words(said);
                    std::string mac;
                    long value = -1;
                    words >> mac >> value;
                    if (value < least[peer])
                    {
                        missing += "\n  unit " + std::to_string(peer) + ": " + said + ", not " +
                                   std::to_string(least[peer]) + " or more";
                    }
                }
                // Only a peer still missing moves the wait on.
                deadline.ProgressIfNew(missing);
                return missing.empty();
            },
            100);
        // For the record of a run: how long the unit went without them.
        std::cout << What << ": the unit had its peers' newest data after " << osstest::RawMonotonicMs() - moved
                  << " ms\n";
        return met ? std::string() : What + " (" + deadline.Describe() + "):" + missing;
    };
    std::string failed =
        WaitForAtLeast("the peers never had the unit's data", [&] { return topics.Fewest(home); }, 2);
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();
    ASSERT_EQ("", peersFresh("at the start")) << units.Tails() << units.Finish();
    // The losses of Peer the unit's programs have heard: by when each came
    // (on the test's clock) and the value of the copy before it; false
    // when the unit did not say.
    const auto lost = [&](unsigned Peer, std::vector<std::pair<int64_t, long>>& Losses) {
        const std::string said = moving.Answer("lost " + Address(Peer));
        const int64_t answered = osstest::RawMonotonicMs();
        Losses.clear();
        std::istringstream words(said == "none" ? std::string() : said);
        for (std::string word; words >> word;)
        {
            char* end = nullptr;
            const long age = std::strtol(word.c_str(), &end, 10);
            if (*end != ':')
            {
                return false;
            }
            Losses.emplace_back(answered - age, std::strtol(end + 1, nullptr, 10));
        }
        return true;
    };
    // The peers' losses the unit's programs heard before it moves (a long
    // cut before this scenario makes some).
    std::map<unsigned, size_t> lostBefore;
    for (unsigned peer : c_Watched)
    {
        std::vector<std::pair<int64_t, long>> losses;
        ASSERT_TRUE(lost(peer, losses)) << units.Tails() << units.Finish();
        lostBefore[peer] = losses.size();
    }

    ASSERT_EQ("", moving.Ask("readdress " + home + " " + away)) << units.Finish();
    ASSERT_EQ("", peersFresh("moved away")) << units.Tails() << units.Finish();
    failed = WaitFor("the peers never had the unit's data at its new address", [&](std::string& Standing) {
        bool all = true;
        for (const std::vector<Messaging::Map>& seen : topics.NodeData(away))
        {
            const bool there = !seen.empty() && Field(seen.back(), "broker_url") == Broker(away);
            // Data there that still names another broker is no step.
            Standing += there ? "there " : seen.empty() ? "none " : "not yet ";
            all = all && there;
        }
        return all;
    });
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();
    failed = WaitFor("the peers never lost the unit at its old address", [&](std::string& Standing) {
        Standing = std::to_string(topics.AllLost(home));
        return topics.Lost(home) >= 1;
    });
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();

    const size_t before = topics.Fewest(home);
    ASSERT_EQ("", moving.Ask("readdress " + away + " " + home)) << units.Finish();
    ASSERT_EQ("", peersFresh("moved back")) << units.Tails() << units.Finish();
    failed = WaitForAtLeast("the peers never had the unit's data back at its address",
                            [&] { return topics.Fewest(home); }, before + c_SettleUpdates);
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();
    // A peer lost only to a silence of the keep time: the move has the
    // unit's peers reach it again well within it, but the machine's pace
    // may stretch that.
    for (unsigned peer : c_Watched)
    {
        std::vector<std::pair<int64_t, long>> losses;
        ASSERT_TRUE(lost(peer, losses)) << units.Tails() << units.Finish();
        std::string tooSoon;
        for (size_t i = lostBefore[peer]; i < losses.size(); ++i)
        {
            tooSoon += TooSoon("the moved unit", losses[i].first, losses[i].second, made[peer]);
        }
        EXPECT_EQ("", tooSoon) << "the moved unit lost unit " << peer << " sooner than a node is kept without news\n"
                               << units.Tails();
    }

    // Attempts to reach the address left behind stop: every unit that
    // tried it lets its broker go (released when the unit shows at home,
    // or forgotten with its node), and opens no connection there after
    // that, but the one that may have been under way then, over a span long
    // enough to outlast an open in flight and the next (a sender that kept
    // trying would have said a second), and until the peers have the
    // unit's data of after it. When the broker goes is the daemons' pace,
    // and a slow machine only makes the span longer.
    const std::string letGo = "letgo " + Broker(away);
    failed = WaitFor("a unit never let the broker at " + away + " go", [&](std::string& Standing) {
        bool all = true;
        for (unsigned unit = 1; unit <= c_Units; ++unit)
        {
            const std::string said = units.Unit(unit).Answer(letGo);
            Standing += said + " ";
            all = all && said != "held";
        }
        return all;
    });
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * c_SenderOpenMs / 2));
    const long spanEnded = moving.Number("injected");
    ASSERT_LE(0, spanEnded) << units.Finish();
    failed = WaitForAtLeast("the unit's data stopped reaching its peers", [&] { return topics.LowestLatest(home); },
                            static_cast<size_t>(spanEnded) + 2);
    ASSERT_EQ("", failed) << units.Tails() << units.Finish();
    for (unsigned unit = 1; unit <= c_Units; ++unit)
    {
        const std::string said = units.Unit(unit).Answer(letGo);
        EXPECT_TRUE(said == "never" || said == "0" || said == "1")
            << "unit " << unit << " still tries the broker at " << away << ": " << said << "\n" << units.Tails();
    }

    // The unit's own announcement at the address it moved to was never a
    // remote broker of its own.
    EXPECT_EQ(ownAsRemoteBefore, moving.Number(ownAsRemote)) << units.Tails();
    EXPECT_EQ(ownDialledBefore, moving.Number(ownDialled)) << units.Tails();
}

// Two units swap addresses and swap back (a unit taking an address another
// unit held is ordinary on a boat's network): after each move every unit's
// programs see each of the two at its new address with its newest data,
// its own unit's included. The units' values rise all along; each move is
// judged by the values they had when it was made, never by a time.
void SwappedUnitsAreSeenEverywhereWithTheirNewestData(UnitNetwork& units, const std::map<unsigned, std::string>& mac)
{
    const std::string parked = c_MovedAddress;  // unit 3's while unit 2 takes its address
    std::map<unsigned, std::string> at = {{2, Address(2)}, {3, Address(3)}};
    ASSERT_NE(mac.at(2), mac.at(3));

    for (const char* move : {"swap", "swap back"})
    {
        SCOPED_TRACE(move);
        const std::string two = at[2];
        const std::string three = at[3];
        ASSERT_EQ("", units.Unit(3).Ask("readdress " + three + " " + parked)) << units.Finish();
        ASSERT_EQ("", units.Unit(2).Ask("readdress " + two + " " + three)) << units.Finish();
        ASSERT_EQ("", units.Unit(3).Ask("readdress " + parked + " " + two)) << units.Finish();
        for (unsigned unit = 1; unit <= c_Units; ++unit)
        {
            ASSERT_EQ("", units.Unit(unit).Ask("forget " + two + " " + three + " " + parked)) << units.Finish();
        }
        at[2] = three;
        at[3] = two;
        const int64_t moved = osstest::RawMonotonicMs();
        const std::string failed = SeenEverywhere(units, {1, 2, 3}, at, mac, "after the " + std::string(move));
        ASSERT_EQ("", failed) << units.Tails() << units.Finish();
        // For the record of a run: how long the units took to follow.
        std::cout << move << ": every unit showed both at their new addresses after "
                  << osstest::RawMonotonicMs() - moved << " ms\n";
    }
    for (unsigned unit = 1; unit <= c_Units; ++unit)
    {
        EXPECT_EQ(0, units.Unit(unit).Number("count from a boot of the node before its latest")) << units.Tails();
    }
}

typedef brokertest::NamespaceTest NodeNetwork;

}

// The scenarios of three units on a plain switch, in turn on one start of
// the network (a start of the units is most of each scenario's time). Each
// begins once every unit shows each at its own address with fresh data; a
// failure names its scenario, and one that ends the units ends the test.
TEST_F(NodeNetwork, CutMovedAndSwappedUnitsAreFollowedByTheirPeers)
{
    UnitNetwork units;
    // Started after the units are: they are forked from this process.
    osstest::StartedOSS oss;
    ASSERT_EQ("", units.Start()) << units.Finish();
    // Every unit's values rise from here on, for every scenario.
    std::map<unsigned, std::string> home;
    std::map<unsigned, std::string> mac;
    for (unsigned unit = 1; unit <= c_Units; ++unit)
    {
        ASSERT_EQ("", units.Unit(unit).Ask("inject")) << units.Finish();
        home[unit] = Address(unit);
    }
    // Each unit's MAC address, as its own node data names it.
    for (unsigned unit = 1; unit <= c_Units; ++unit)
    {
        const bool named = osstest::WaitUntil([&] { return Shown(units, unit, home[unit], mac[unit]) > 0; },
                                              Scaled(c_SetUpLimitMs), 100);
        ASSERT_TRUE(named) << "unit " << unit << " never showed its own data\n" << units.Tails() << units.Finish();
    }

    // The swap last: it parks unit 3 at the address the move takes it to.
    const struct
    {
        const char* m_pName;
        std::function<void()> m_Run;
    } scenarios[] = {
        {"a unit cut off", [&] { CutUnitsDataNeverGoesBackInTimeAtItsPeers(units); }},
        {"a unit moved and back", [&] { MovedUnitIsFollowedAndLeavesNoConnectionBehind(units); }},
        {"two units swapping addresses", [&] { SwappedUnitsAreSeenEverywhereWithTheirNewestData(units, mac); }},
    };
    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.m_pName);
        const int64_t began = osstest::RawMonotonicMs();
        ASSERT_EQ("", SeenEverywhere(units, {1, 2, 3}, home, mac,
                                     "the units were never seen at their addresses with fresh data"))
            << units.Tails() << units.Finish();
        ASSERT_NO_FATAL_FAILURE(scenario.m_Run());
        // Flushed: a run that ctest ends at its time-out shows how far it got.
        std::cout << "scenario '" << scenario.m_pName << "' done after " << (osstest::RawMonotonicMs() - began) / 1000
                  << " s" << std::endl;
    }
    EXPECT_EQ("", units.Finish());
}

// Two units with one MAC address (a clone; the factory gives a unit whose
// configuration has none the same default), on a switch that delivers to
// both what is sent to it: every unit sees both, each at its own address
// with its newest data, and each reaches the other's broker; the third
// unit says that two units share the address, once while both are there
// (again after one was lost and came back), naming both. One after
// the other: with either gone, the other is still seen with its newest
// data, and neither is refused once the other has gone.
TEST_F(NodeNetwork, TwoUnitsWithOneMacAddressAreBothSeen)
{
    UnitNetwork units;
    // Started after the units are: they are forked from this process.
    osstest::StartedOSS oss;
    units.Network().ForwardLikeAHub();
    const std::string shared = "00:11:11:11:11:11";
    ASSERT_EQ("", units.Start({{2, shared}, {3, shared}})) << units.Finish();
    const std::map<unsigned, std::string> mac = {{2, shared}, {3, shared}};
    for (unsigned unit : {2u, 3u})
    {
        ASSERT_EQ("", units.Unit(unit).Ask("inject")) << units.Finish();
    }

    ASSERT_EQ("", SeenEverywhere(units, {1, 2, 3}, {{2, Address(2)}, {3, Address(3)}}, mac, "together"))
        << units.Tails() << units.Finish();
    // The third unit says it at a copy of the node that came first while
    // the other is there (the other may be that unit booted again at a new
    // address, whose node of before sends no more): at its next 2-s copy.
    // Awaited while both run; the later spells of both together can end
    // before such a copy on a loaded machine.
    const std::string sharedSaid = "count Two units with the MAC address " + shared + ": at ";
    ASSERT_EQ("", WaitForAtLeast("unit 1 never said that two units share " + shared,
                                 [&] { return static_cast<size_t>(std::max(0L, units.Unit(1).Number(sharedSaid))); },
                                 1))
        << units.Tails() << units.Finish();
    // Each has its node data delivered by the other's daemon: each reaches
    // the other's broker, on one connection. One dropped on an idle
    // time-out (a loaded machine) and made again reads 0 or 2 for a moment:
    // a count that changes is progress, as in the cut.
    for (unsigned unit : {2u, 3u})
    {
        const unsigned other = unit == 2 ? 3 : 2;
        const std::string failed =
            WaitFor("unit " + std::to_string(other) + "'s broker never held one connection from unit " +
                        std::to_string(unit),
                    [&](std::string& Standing) {
                        Standing = units.Unit(other).Answer("connections " + Address(unit));
                        return Standing == "1";
                    });
        EXPECT_EQ("", failed) << units.Tails();
    }

    // Unit 2 gone: unit 3 is seen on; then back while unit 3 goes, and
    // seen on once unit 3 has been lost.
    ASSERT_EQ("", units.Unit(2).Ask("stop")) << units.Finish();
    ASSERT_EQ("", SeenEverywhere(units, {1, 3}, {{3, Address(3)}}, mac, "unit 3 alone"))
        << units.Tails() << units.Finish();
    ASSERT_EQ("", units.Unit(2).Ask(std::string("start ") + c_Model)) << units.Finish();
    ASSERT_EQ("", SeenEverywhere(units, {1, 2, 3}, {{2, Address(2)}, {3, Address(3)}}, mac, "together again"))
        << units.Tails() << units.Finish();
    ASSERT_EQ("", units.Unit(3).Ask("stop")) << units.Finish();
    std::string lostMac;
    const bool lost = osstest::WaitUntil([&] { return Shown(units, 1, Address(3), lostMac) < 0 && lostMac == "lost"; },
                                         Scaled(c_SetUpLimitMs), 200);
    ASSERT_TRUE(lost) << "unit 1 never lost unit 3\n" << units.Tails() << units.Finish();
    ASSERT_EQ("", SeenEverywhere(units, {1, 2}, {{2, Address(2)}}, mac, "unit 2 alone"))
        << units.Tails() << units.Finish();

    for (unsigned unit = 1; unit <= c_Units; ++unit)
    {
        EXPECT_EQ(0, units.Unit(unit).Number("count from a boot of the node before its latest")) << units.Tails();
        EXPECT_EQ(0, units.Unit(unit).Number("count moved to")) << units.Tails();
    }
    // Said once a spell of the shared address. A spell ends when one of
    // the two is lost: unit 3 is, at the end; unit 2 may be while it is
    // stopped, if that outlasts the node time-out (a loaded machine), and
    // its return then begins a second spell.
    const long said = units.Unit(1).Number(sharedSaid);
    const long lost2 = units.Unit(1).Number("count (_OnNodeLost): " + Address(2));
    const long lost3 = units.Unit(1).Number("count (_OnNodeLost): " + Address(3));
    EXPECT_LE(1, said) << units.Tails();
    EXPECT_GE(lost2 + lost3, said) << "unit 2 lost " << lost2 << " times, unit 3 " << lost3 << "\n" << units.Tails();
    EXPECT_EQ(said, units.Unit(1).Number("count Two units with the MAC address " + shared + ": at " + Address(2) +
                                         " and at " + Address(3)) +
                        units.Unit(1).Number("count Two units with the MAC address " + shared + ": at " + Address(3) +
                                             " and at " + Address(2)))
        << units.Tails();
    EXPECT_EQ("", units.Finish());
}
