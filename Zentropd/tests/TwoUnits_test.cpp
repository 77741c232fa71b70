// Two units, each in a network and mount namespace of its own joined by a
// veth pair, each with its own bus, Avahi daemon, broker and the real
// Zentropd on its real paths: each finds the other over mDNS and the other's
// node data reaches its status topic at start and every 2 s; when one
// daemon stops, the other publishes a node-lost message for it; when it
// starts again its node data comes back.

#include "AvahiTestSupport.h"
#include "BrokerTestSupport.h"
#include "MessageHandlerUtils.h"
#include "NetworkNamespacePair.h"
#include "OSSTestSupport.h"
#include "Zentropd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// The status topic of the unit's own broker, counting node data and
// node-lost messages about one address.
class PeerWatch
{
public:
    explicit PeerWatch(const std::string& Peer) : m_Peer(Peer), m_Collector(), m_Receiver(c_DefaultBrokerURL)
    {
        m_Collector.Listen(&m_Receiver);
        m_Receiver.AddAddress(c_StatusAddress);
    }
    size_t Count(const std::string& Name)
    {
        size_t count = 0;
        for (const auto& message : m_Collector.All())
        {
            std::string name;
            std::string about;
            MessageHandlerUtils::GetMessageField(message.second, c_NameField, name);
            MessageHandlerUtils::GetMessageField(message.second,
                                                 Name == "NodeDataMessage" ? "ip_address" : "address", about);
            count += name == Name && about == m_Peer ? 1 : 0;
        }
        return count;
    }

private:
    std::string m_Peer;
    // Declared first, so it outlives the receiver whose task fills it.
    brokertest::Collector m_Collector;
    CQPIDMessageReceiver m_Receiver;
};

pid_t StartDaemon()
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int out = open("/tmp/zentropd.out", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        dup2(out, 1);
        execl(ZENTROPD_PROGRAM, "Zentropd", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void StopDaemon(pid_t Pid)
{
    kill(Pid, SIGKILL);
    int status = 0;
    waitpid(Pid, &status, 0);
}

bool WaitForByte(int Fd)
{
    struct pollfd ready = {Fd, POLLIN, 0};
    char byte = 0;
    return poll(&ready, 1, 90000) == 1 && read(Fd, &byte, 1) == 1;
}

// One unit's bus, Avahi daemon (on the veth link only, so its own
// announcement is seen at its 10.x address) and broker (open to the peer).
int StartUnit(const char* Link)
{
    const std::string mounts = zentropdtest::PrivateMounts(
        {"/run/dbus", "/run/avahi-daemon", "/tessaline", "/tmp"}, "/tmp/services");
    if (!mounts.empty())
    {
        fprintf(stderr, "%s: mount namespace: %s\n", Link, mounts.c_str());
        return 1;
    }
    if (!zentropdtest::AvahiControl({"start", "/tmp/avahi", Link}))
    {
        fprintf(stderr, "%s: avahi-daemon did not start\n", Link);
        return 2;
    }
    setenv("VX_BROKER_ADDRESS", "0.0.0.0", 1);
    if (!brokertest::BrokerControl("start", "/tmp/broker"))
    {
        fprintf(stderr, "%s: broker did not start\n", Link);
        return 3;
    }
    return 0;
}

// The unit whose daemon is stopped (once the peer has seen its data) and
// started again (once the peer has reported it lost); the peer's bytes on
// Peer say when.
int FirstUnit(int LostSeen)
{
    zentropdtest::AvahiFinisher avahi;
    const int setup = StartUnit("vxsounder");
    if (setup != 0)
    {
        return setup;
    }
    int result = 0;
    {
        osstest::StartedOSS oss;
        PeerWatch watch(vxtest::NetworkNamespacePair::DISPLAY_ADDRESS);
        pid_t daemon = StartDaemon();
        // Start and two ticks of 2 s.
        if (!osstest::WaitUntil([&] { return watch.Count("NodeDataMessage") >= 3; }) &&
            !osstest::WaitUntil([&] { return watch.Count("NodeDataMessage") >= 3; }))
        {
            fprintf(stderr, "first unit: peer node data not relayed\n");
            result = 10;
        }
        // The peer has seen this unit's data three times too.
        if (result == 0 && !WaitForByte(LostSeen))
        {
            fprintf(stderr, "first unit: the peer never saw this unit's data\n");
            result = 13;
        }
        StopDaemon(daemon);
        if (result == 0 && !WaitForByte(LostSeen))
        {
            fprintf(stderr, "first unit: the peer never reported it lost\n");
            result = 11;
        }
        daemon = StartDaemon();
        const size_t before = watch.Count("NodeDataMessage");
        if (result == 0 && !osstest::WaitUntil([&] { return watch.Count("NodeDataMessage") > before; }))
        {
            fprintf(stderr, "first unit: no peer node data after the restart\n");
            result = 12;
        }
        // Long enough for the peer to see this unit's data again.
        osstest::WaitUntil([&] { return watch.Count("NodeDataMessage") > before + 3; });
        StopDaemon(daemon);
    }
    brokertest::BrokerControl("stop", "/tmp/broker");
    return result;
}

// The unit that watches the first one go and come back.
int SecondUnit(int LostSeen)
{
    zentropdtest::AvahiFinisher avahi;
    const int setup = StartUnit("vxdisplay");
    if (setup != 0)
    {
        return setup;
    }
    int result = 0;
    {
        osstest::StartedOSS oss;
        PeerWatch watch(vxtest::NetworkNamespacePair::SOUNDER_ADDRESS);
        const pid_t daemon = StartDaemon();
        auto waitLong = [](const std::function<bool()>& Condition) {
            return osstest::WaitUntil(Condition) || osstest::WaitUntil(Condition) || osstest::WaitUntil(Condition);
        };
        if (!waitLong([&] { return watch.Count("NodeDataMessage") >= 3; }))
        {
            fprintf(stderr, "second unit: peer node data not relayed\n");
            result = 20;
        }
        else if (write(LostSeen, "D", 1) != 1)
        {
            result = 23;
        }
        else if (!waitLong([&] { return watch.Count("NodeLostMessage") >= 1; }))
        {
            fprintf(stderr, "second unit: no node-lost message for the stopped peer\n");
            result = 21;
        }
        else
        {
            const size_t before = watch.Count("NodeDataMessage");
            if (write(LostSeen, "L", 1) != 1 ||
                !waitLong([&] { return watch.Count("NodeDataMessage") > before; }))
            {
                fprintf(stderr, "second unit: the restarted peer's data did not come back\n");
                result = 22;
            }
        }
        StopDaemon(daemon);
    }
    brokertest::BrokerControl("stop", "/tmp/broker");
    return result;
}

int WaitForChild(pid_t Pid)
{
    int status = 0;
    if (waitpid(Pid, &status, 0) != Pid)
    {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}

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
    int lostSeen[2];
    ASSERT_EQ(0, pipe(lostSeen));
    pid_t first = -1;
    pid_t second = -1;
    pair->InSounder([&] {
        first = fork();
        if (first == 0)
        {
            close(lostSeen[1]);
            _exit(FirstUnit(lostSeen[0]));
        }
    });
    pair->InDisplay([&] {
        second = fork();
        if (second == 0)
        {
            close(lostSeen[0]);
            _exit(SecondUnit(lostSeen[1]));
        }
    });
    close(lostSeen[0]);
    close(lostSeen[1]);
    EXPECT_EQ(0, WaitForChild(second));
    EXPECT_EQ(0, WaitForChild(first));
}
