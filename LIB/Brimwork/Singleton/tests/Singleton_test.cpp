// CSingleton and CDestroyable: one object per class at a time, its
// construction and destruction lines, and a release racing a new instance().

#include "OSSTestSupport.h"
#include "Singleton.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

// The singleton classes are global: their logged names are their class
// names. How many objects of a class live now, and the most ever alive at once.
struct Lives
{
    std::atomic<int> Now{0};
    std::atomic<int> Most{0};
    std::atomic<int> Built{0};
    void Born()
    {
        ++Built;
        const int now = ++Now;
        int most = Most;
        while (now > most && !Most.compare_exchange_weak(most, now))
        {
        }
    }
};

class CUnitInfo : public CSingleton<CUnitInfo>
{
public:
    static Lives s_Lives;

private:
    friend class CSingleton<CUnitInfo>;
    CUnitInfo() { s_Lives.Born(); }
    ~CUnitInfo() override { --s_Lives.Now; }
};
Lives CUnitInfo::s_Lives;

// Its destructor takes a while (as a watchdog's removing its FIFO does),
// so a new instance() often comes while it runs.
class CSlowToGo : public CSingleton<CSlowToGo>
{
public:
    static Lives s_Lives;

private:
    friend class CSingleton<CSlowToGo>;
    CSlowToGo() { s_Lives.Born(); }
    ~CSlowToGo() override
    {
        usleep(200);
        --s_Lives.Now;
    }
};
Lives CSlowToGo::s_Lives;

class CRefusing : public CSingleton<CRefusing>
{
public:
    static std::atomic<int> s_Tries;

private:
    friend class CSingleton<CRefusing>;
    CRefusing()
    {
        if (++s_Tries == 1)
        {
            throw std::runtime_error("no");
        }
    }
};
std::atomic<int> CRefusing::s_Tries{0};

namespace
{

using osstest::LogCapture;

std::string Address(const void* Object)
{
    char text[64];
    std::snprintf(text, sizeof(text), "0x%p", Object);
    return text;
}

size_t CountLines(const std::string& Text)
{
    size_t count = 0;
    for (const std::string& line : LogCapture::Lines())
    {
        count += line.find(Text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A logged line that begins with Start and ends with End.
bool HasLine(const std::string& Start, const std::string& End)
{
    for (const std::string& line : LogCapture::Lines())
    {
        if (line.compare(0, Start.size(), Start) == 0 && line.size() >= End.size() &&
            line.compare(line.size() - End.size(), End.size(), End) == 0)
        {
            return true;
        }
    }
    return false;
}

class SingletonTest : public ::testing::Test
{
protected:
    LogCapture m_Log;
};

TEST_F(SingletonTest, ThreadsShareOneObjectAndOneConstructionLine)
{
    const int threads = 8;
    std::vector<boost::shared_ptr<CUnitInfo>> got(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
    {
        running.emplace_back([&got, &ready, i] {
            ++ready;
            while (ready < threads)
            {
            }
            got[i] = CUnitInfo::instance();
        });
    }
    for (std::thread& thread : running)
    {
        thread.join();
    }
    for (const auto& object : got)
    {
        ASSERT_TRUE(object);
        EXPECT_EQ(got[0].get(), object.get());
    }
    EXPECT_EQ(1, CUnitInfo::s_Lives.Built.load());
    EXPECT_EQ(1u, CountLines("Constructing Singleton CUnitInfo, "));
    EXPECT_TRUE(HasLine("6 [INFO] Destroyable.cpp:",
                        " (CDestroyable): Constructing Singleton CUnitInfo, " + Address(got[0].get())))
        << "level 6, the demangled class name and the object's address";
    EXPECT_EQ("CUnitInfo", got[0]->SingletonName());
}

TEST_F(SingletonTest, ReleaseDestroysAndTheNextInstanceBuildsAgain)
{
    boost::shared_ptr<CUnitInfo> first = CUnitInfo::instance();
    boost::shared_ptr<CUnitInfo> again = CUnitInfo::instance();
    EXPECT_EQ(first.get(), again.get());
    const std::string address = Address(first.get());
    first.reset();
    EXPECT_EQ(0u, CountLines("Destructing Singleton")) << "one owner is left";
    again.reset();
    EXPECT_EQ(0, CUnitInfo::s_Lives.Now.load());
    EXPECT_TRUE(HasLine("6 [INFO] Destroyable.cpp:", " (~CDestroyable): Destructing Singleton CUnitInfo, " + address));

    boost::shared_ptr<CUnitInfo> next = CUnitInfo::instance();
    EXPECT_EQ(2, CUnitInfo::s_Lives.Built.load());
    EXPECT_EQ(2u, CountLines("Constructing Singleton CUnitInfo, "));
    EXPECT_EQ(1u, CountLines("Destructing Singleton CUnitInfo, "));
}

TEST_F(SingletonTest, NamesAreDemangledWhereTheyCanBe)
{
    struct Row
    {
        const char* Name;
        const char* Logged;
    };
    const std::vector<Row> rows = {
        {"9CUnitInfo", "CUnitInfo"},
        {"N5boost6detail7WatcherE", "boost::detail::Watcher"},
        {"ProcessWatchdog", "ProcessWatchdog"},
        {"plain words", "plain words"},
        {"", ""},
    };
    for (const Row& row : rows)
    {
        {
            CDestroyable named(row.Name);
            EXPECT_EQ(row.Logged, named.SingletonName()) << row.Name;
        }
        EXPECT_TRUE(LogCapture::Contains(std::string("Constructing Singleton ") + row.Logged + ", 0x")) << row.Name;
        EXPECT_TRUE(LogCapture::Contains(std::string("Destructing Singleton ") + row.Logged + ", 0x")) << row.Name;
    }
}

TEST_F(SingletonTest, AThrowingConstructorKeepsNothing)
{
    EXPECT_THROW(CRefusing::instance(), std::runtime_error);
    boost::shared_ptr<CRefusing> second = CRefusing::instance();
    ASSERT_TRUE(second);
    EXPECT_EQ(2, CRefusing::s_Tries.load());
    EXPECT_EQ(second.get(), CRefusing::instance().get());
}

TEST_F(SingletonTest, AReleaseRacingANewInstanceNeverGivesTwoLiveObjects)
{
    const int rounds = 300;
    std::atomic<int> round{0};
    std::atomic<bool> failed{false};
    // Two threads take and let go in turn; each release may be the last
    // one while the other thread asks for the next object.
    auto churn = [&] {
        while (round < rounds && !failed)
        {
            boost::shared_ptr<CSlowToGo> held = CSlowToGo::instance();
            if (!held || CSlowToGo::s_Lives.Now != 1)
            {
                failed = true;
            }
            ++round;
            held.reset();
        }
    };
    std::thread one(churn), two(churn);
    one.join();
    two.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(1, CSlowToGo::s_Lives.Most.load()) << "never two objects at once";
    EXPECT_EQ(0, CSlowToGo::s_Lives.Now.load());
    // How often the two threads' holds left a gap (and so a rebuild) depends
    // on the scheduler; once both have let go, the next request builds anew.
    const int builtWhileRacing = CSlowToGo::s_Lives.Built.load();
    EXPECT_GE(builtWhileRacing, 1);
    EXPECT_TRUE(CSlowToGo::instance());
    EXPECT_EQ(builtWhileRacing + 1, CSlowToGo::s_Lives.Built.load());
    EXPECT_EQ(0, CSlowToGo::s_Lives.Now.load());
    EXPECT_EQ(static_cast<size_t>(CSlowToGo::s_Lives.Built.load()), CountLines("Destructing Singleton CSlowToGo, "));
}

}
