/*
 * Runs checks through RunInNetworkNamespace and compares what comes back with what they saw
 * inside. The fixture first skips each case where such a namespace cannot be created. A check then
 * returns a number and may fill a report string, and the caller gets both. ListAddresses serves as
 * the check's view inside and, called directly, as the view of the parent.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// "name address" of every IPv4 address of this process's namespace.
std::string ListAddresses()
{
    std::string list;
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
    {
        // The failure text takes the place of the list, so the comparison in the caller fails and
        // shows it.
        return "getifaddrs failed";
    }
    for (ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
        {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
        list += std::string(entry->ifa_name) + " " + text + ";";
    }
    ::freeifaddrs(all);
    return list;
}

class RunInNetworkNamespaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vxtest::CanUseNetworkNamespace())
        {
            GTEST_SKIP() << "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET))";
        }
    }
};

TEST_F(RunInNetworkNamespaceTest, CheckSeesOnlyLoWithTheGivenAddressesAndReportsBack)
{
    const struct
    {
        std::vector<std::string> m_Addresses;
        // The order counts: the loopback address first, then the given ones as listed, without
        // their prefix lengths.
        std::string m_Expected;
    } rows[] = {
        {{}, "lo 127.0.0.1;"},
        {{"10.0.0.5/8", "192.168.1.20/24"}, "lo 127.0.0.1;lo 10.0.0.5;lo 192.168.1.20;"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.m_Expected);
        // A value no check writes, so a report that was not handed back shows up.
        std::string report = "stale";
        EXPECT_EQ(0, vxtest::RunInNetworkNamespace(
                         row.m_Addresses,
                         [](std::string& Report) {
                             Report = ListAddresses();
                             return 0;
                         },
                         &report));
        EXPECT_EQ(row.m_Expected, report);
    }
    // The parent's own namespace is untouched.
    EXPECT_EQ(std::string::npos, ListAddresses().find("10.0.0.5"));
}

TEST_F(RunInNetworkNamespaceTest, ResultIsTheChecksOrTheSetupFailure)
{
    const pid_t parent = ::getpid();
    // Gives 7 only if the check runs in a process other than the caller's; in the same one it
    // would give 0.
    EXPECT_EQ(7, vxtest::RunInNetworkNamespace({}, [parent]() { return ::getpid() != parent ? 7 : 0; }));
    EXPECT_EQ(vxtest::NAMESPACE_SETUP_FAILED, vxtest::RunInNetworkNamespace({"not-an-address"}, []() { return 0; }));
    std::string report = "stale";
    EXPECT_EQ(vxtest::NAMESPACE_SETUP_FAILED, vxtest::RunInNetworkNamespace(
                                                 {"not-an-address"},
                                                 [](std::string& Report) {
                                                     // Would reach the caller if the check ran in spite
                                                     // of the failed setup. The report must end up empty,
                                                     // so the old "stale" has to go as well.
                                                     Report = "never";
                                                     return 0;
                                                 },
                                                 &report));
    EXPECT_EQ("", report);
}

}
