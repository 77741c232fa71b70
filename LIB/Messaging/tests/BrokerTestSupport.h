#ifndef MESSLANE_BROKER_TEST_SUPPORT_H
#define MESSLANE_BROKER_TEST_SUPPORT_H

// Helpers of the messaging tests: messages collected from a receiver's
// signal, unique node names per test, a broker of the test's own (for
// tests that stop and start it, in a network namespace), and a
// connection's container thread held still.

#include "MessageHandlerUtils.h"
#include "OSSTestSupport.h"
#include "ProgressDeadline.h"
#include "QPIDMessageReceiver.h"
#include "QPIDMessageSender.h"
#include "TestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brokertest
{

// A node name no other test uses.
inline std::string UniqueName(const std::string& Suffix)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name() + "." + Suffix + "." +
           std::to_string(getpid());
}

// The node name of an address (the text before its options).
inline std::string NodeName(const std::string& Address)
{
    return Address.substr(0, Address.find(';'));
}

// True once the receive task has asked the broker for Address's receiver.
inline bool WaitForReceiver(const std::string& Address)
{
    return osstest::LogCapture::WaitForLine("creating receiver for:" + NodeName(Address));
}

inline Messaging::Map Named(const std::string& Name, int32_t Count)
{
    return Messaging::Map{{c_NameField, Messaging::Variant(Name)}, {"count", Messaging::Variant(Count)}};
}

// Every (queue name, content) a signal delivered, in order. The signal comes
// on the source's receive task: a collector is declared before the
// receiver it listens to, so it outlives that task.
class Collector
{
public:
    template <typename Source>
    void Listen(Source* From)
    {
        QObject::connect(From, &Source::MessageReceived,
                         [this](std::string Name, const Messaging::Message& Message) {
                             std::lock_guard<std::mutex> hold(m_Lock);
                             m_Received.emplace_back(Name, Message.getContent());
                             m_ReceivedAt.push_back(osstest::RawMonotonicMs());
                         });
    }
    std::vector<std::pair<std::string, Messaging::Map>> All()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Received;
    }
    // When each message of All came (osstest::RawMonotonicMs), in the same
    // order: both only grow, so index i of either is the same message.
    std::vector<int64_t> ReceivedAt()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_ReceivedAt;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Received.size();
    }
    bool WaitFor(size_t Count)
    {
        return osstest::WaitUntil([this, Count] { return this->Count() >= Count; });
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<std::string, Messaging::Map>> m_Received;
    std::vector<int64_t> m_ReceivedAt;
};

// A receiver of the broker at Url on Address and what it has received. The
// collector is made first, so it outlives the receive task that fills it.
class Listener
{
public:
    explicit Listener(const std::string& Address, const std::string& Url = c_DefaultBrokerURL) : m_Receiver(Url)
    {
        m_Collector.Listen(&m_Receiver);
        m_Receiver.AddAddress(Address);
    }
    Collector& Received() { return m_Collector; }
    CQPIDMessageReceiver& Receiver() { return m_Receiver; }

private:
    Collector m_Collector;
    CQPIDMessageReceiver m_Receiver;
};

// Sends Named(Name, Count) until Into has received something more: a
// receiver's link may not be attached yet when the first message goes (a
// topic keeps nothing for subscribers still to come).
inline bool SendUntilReceived(CQPIDMessageSender& Sender, Collector& Into, const std::string& Name, int32_t Count)
{
    const size_t before = Into.Count();
    for (int attempt = 0; attempt < 30; ++attempt)
    {
        if (!osstest::WaitUntil([&] { return Sender.Send(Named(Name, Count)); }))
        {
            return false;
        }
        for (int i = 0; i < 2000 && Into.Count() == before; ++i)
        {
            usleep(1000);
        }
        if (Into.Count() > before)
        {
            return true;
        }
    }
    return false;
}

// Tests that make network namespaces of their own: skipped where they
// cannot be made.
class NamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces are not available";
        }
    }
};

// Waits for Condition where a broker of the test's own stops, starts or is
// reconnected to: a minute on an idle machine, scaled by vxtest::TimeScale()
// and stretched by the machine's load (a broker may take that long to start
// on a loaded one).
inline bool WaitAroundBroker(const std::function<bool()>& Condition)
{
    return osstest::WaitUntil(Condition);
}

// Waits until Condition holds for as long as Progress keeps changing (what
// the wait stands for moves: messages come, a count falls), and gives up
// only once it has stood still for the idle time (or at the cap) of
// vxtest::ProgressDeadline: a loaded machine makes the wait longer, never
// makes it fail. Why, when given, says how the wait stood at its end.
inline bool AwaitProgress(const std::function<bool()>& Condition, const std::function<std::string()>& Progress,
                          std::string* Why = nullptr, int PollMs = 5)
{
    vxtest::ProgressDeadline deadline;
    const bool met = deadline.Await(
        [&] {
            deadline.ProgressIfNew(Progress());
            return Condition();
        },
        PollMs);
    if (Why != nullptr)
    {
        *Why = deadline.Describe();
    }
    return met;
}

// The progress of a wait for counts to fall to their bounds (sessions,
// threads, descriptors): a count lower than ever before in the wait, named
// "at fewest 1/12/40" in the order Counts gives them. Counts that come and
// go (a reconnect thread's opens, a session set up and closed again) are
// none: while they move and never fall, the wait ends in its idle time.
inline std::function<std::string()> FewestEver(const std::function<std::vector<size_t>()>& Counts)
{
    auto fewest = std::make_shared<std::vector<size_t>>();
    return [Counts, fewest] {
        const std::vector<size_t> now = Counts();
        fewest->resize(now.size(), SIZE_MAX);
        std::string text = "at fewest ";
        for (size_t i = 0; i < now.size(); ++i)
        {
            (*fewest)[i] = std::min((*fewest)[i], now[i]);
            text += (i == 0 ? "" : "/") + std::to_string((*fewest)[i]);
        }
        return text;
    };
}

// The progress of a wait that goes through steps in order (a connection
// taken, then answered): the name of the furthest step Step has reached
// since the wait began. A step gone back to (a reconnection begun again)
// is none: while the wait goes round without getting further, it ends in
// its idle time.
inline std::function<std::string()> FurthestStep(std::vector<std::string> Steps, std::function<size_t()> Step)
{
    auto furthest = std::make_shared<size_t>(0);
    return [Steps = std::move(Steps), Step = std::move(Step), furthest] {
        *furthest = std::max(*furthest, std::min(Step(), Steps.size() - 1));
        return Steps[*furthest];
    };
}

// Runs BrokerControl.sh Action on Dir; true on success.
inline bool BrokerControl(const std::string& Action, const std::string& Dir)
{
    return vxtest::RunProgram({MESSLANE_BROKER_CONTROL, Action, Dir}) == 0;
}

inline size_t CountLines(const std::string& Text)
{
    size_t count = 0;
    for (const std::string& line : osstest::LogCapture::Lines())
    {
        count += line.find(Text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// The threads of this process.
inline std::set<pid_t> ProcessThreads()
{
    std::set<pid_t> threads;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
    {
        return threads;
    }
    while (const struct dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] != '.')
        {
            threads.insert(static_cast<pid_t>(std::stol(entry->d_name)));
        }
    }
    closedir(tasks);
    return threads;
}

// True while thread Thread of this process waits in epoll: between events,
// holding none of its own locks.
inline bool WaitsInEpoll(pid_t Thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(Thread) + "/syscall");
    long call = -1;
    if (!(file >> call))
    {
        return false;  // "running", or gone
    }
    return call == SYS_epoll_wait || call == SYS_epoll_pwait
#ifdef SYS_epoll_pwait2
           || call == SYS_epoll_pwait2
#endif
        ;
}

// The one thread of this process that has come since Before and waits in
// epoll: the container thread of a connection made since; 0 when there is
// not exactly one.
inline pid_t NewEpollThread(const std::set<pid_t>& Before)
{
    pid_t found = 0;
    osstest::WaitUntil([&] {
        std::vector<pid_t> waiting;
        for (pid_t thread : ProcessThreads())
        {
            if (Before.count(thread) == 0 && WaitsInEpoll(thread))
            {
                waiting.push_back(thread);
            }
        }
        found = waiting.size() == 1 ? waiting[0] : 0;
        return found != 0;
    });
    return found;
}

// Holds one thread of this process (a connection's container thread) in a
// signal handler until released: a container that does not get to the work
// handed to it, as a busy or starved one would not. The thread is stopped
// while it waits in epoll, so it holds none of its locks meanwhile. One at a
// time.
class ThreadStall
{
public:
    explicit ThreadStall(pid_t Thread) : m_bHeld(false)
    {
        if (Thread == 0 || pipe(s_Gate) != 0)
        {
            return;
        }
        struct sigaction hold = {};
        hold.sa_handler = Hold;
        sigemptyset(&hold.sa_mask);
        sigaction(Signal(), &hold, &m_Previous);
        s_Entered = 0;
        if (osstest::WaitUntil([Thread] { return WaitsInEpoll(Thread); }) &&
            syscall(SYS_tgkill, getpid(), Thread, Signal()) == 0)
        {
            m_bHeld = osstest::WaitUntil([] { return s_Entered != 0; });
        }
    }
    ~ThreadStall() { Release(); }
    ThreadStall(const ThreadStall&) = delete;
    ThreadStall& operator=(const ThreadStall&) = delete;

    bool Held() const { return m_bHeld; }
    // Lets the thread go on; it returns to its loop.
    void Release()
    {
        if (s_Gate[1] < 0)
        {
            return;
        }
        const char go = 1;
        if (write(s_Gate[1], &go, 1) != 1)
        {
            ADD_FAILURE() << "the stalled thread could not be released";
        }
        if (m_bHeld)
        {
            osstest::WaitUntil([] { return s_Left != 0; });
        }
        sigaction(Signal(), &m_Previous, nullptr);
        close(s_Gate[1]);
        close(s_Gate[0]);
        s_Gate[0] = s_Gate[1] = -1;
        s_Left = 0;
    }

private:
    static int Signal() { return SIGRTMIN + 7; }
    static void Hold(int)
    {
        const int saved = errno;
        s_Entered = 1;
        char go = 0;
        while (read(s_Gate[0], &go, 1) < 0 && errno == EINTR)
        {
        }
        s_Left = 1;
        errno = saved;
    }

    static inline int s_Gate[2] = {-1, -1};
    static inline volatile sig_atomic_t s_Entered = 0;
    static inline volatile sig_atomic_t s_Left = 0;
    struct sigaction m_Previous = {};
    bool m_bHeld;
};

}

#endif
