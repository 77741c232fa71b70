// The service file and the mDNS browser: the file's exact lines; resolved
// services driven through the resolve callback (the test daemon runs without
// IPv6); and a real Avahi daemon on lo, in a network and mount namespace of
// the test's own, announcing the service file: found, removed, restarted,
// and started only after the poller.

#include "AvahiPoller.h"
#include "AvahiServiceFile.h"
#include "AvahiTestSupport.h"
#include "FileFaults.h"
#include "OSSTestSupport.h"
#include "PlatformPaths.h"

#include <avahi-common/address.h>
#include <avahi-common/strlst.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using osstest::LogCapture;
using osstest::WaitUntil;

namespace
{

const char* const c_ExpectedServiceFile =
    "<?xml version=\"1.0\" standalone='no'?><!--*-nxml-*-->\n"
    "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
    "<service-group>\n"
    "<name replace-wildcards=\"yes\">%h</name>\n"
    "<service>\n"
    "<type>_amqp._tcp</type>\n"
    "<port>5672</port>\n"
    "<txt-record>tessaline=true</txt-record>\n"
    "</service>\n"
    "</service-group>\n";

std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every NodeFound of a poller, as "address:port", from whatever thread.
class FoundLog : public osstest::EventLog
{
public:
    explicit FoundLog(CAvahiPoller& Poller)
    {
        QObject::connect(&Poller, &CAvahiPoller::NodeFound, &Poller,
                         [this](const std::string& Address, unsigned short Port) {
                             Add(Address + ":" + std::to_string(Port));
                         },
                         Qt::DirectConnection);
    }
};

// Runs Check in a network namespace with private bus and Avahi run
// directories, the test's services directory over /etc/avahi/services, the
// OSS layer started, and the daemons stopped at the end; Check gets the
// Avahi daemon's directory.
void RunWithAvahi(const std::function<int(const std::string& AvahiDir, std::string& Report)>& Check)
{
    if (!vxtest::CanUseNetworkNamespace())
    {
        GTEST_SKIP() << "network namespaces are not available";
    }
    vxtest::TempTree tree;
    const std::string services = tree.MakeDir("services");
    const std::string avahiDir = tree.MakeDir("avahi");
    std::string report;
    const int result = vxtest::RunInNetworkNamespace(
        {},
        [&](std::string& Report) {
            const std::string mounts = zentropdtest::PrivateMounts({"/run/dbus", "/run/avahi-daemon"}, services);
            if (!mounts.empty())
            {
                Report = "mount namespace: " + mounts;
                return 100;
            }
            zentropdtest::AvahiFinisher finisher;
            osstest::StartedOSS oss;
            return Check(avahiDir, Report);
        },
        &report);
    ASSERT_NE(vxtest::NAMESPACE_SETUP_FAILED, result) << "could not make the network namespace";
    EXPECT_EQ(0, result) << report;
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

}

TEST(AvahiServiceFile, HoldsExactlyTheTenLinesBelowTheAvahiRoot)
{
    LogCapture log;
    const std::string root = log.Tree().MakeDir("avahi");
    log.Tree().MakeDir("avahi/services");
    CPlatformPaths::SetForTests(CPlatformPaths::ROOT_AVAHI, root);
    EXPECT_EQ(root + "/services/TslQpidNode.service", AvahiServiceFilePath());
    {
        std::ofstream old(AvahiServiceFilePath());
        old << std::string(4000, 'x');  // longer than the file: replaced, not overwritten
    }
    ASSERT_EQ(0, WriteAvahiServiceFile(AvahiServiceFilePath()));
    EXPECT_EQ(c_ExpectedServiceFile, ReadFile(AvahiServiceFilePath()));
    EXPECT_TRUE(LogCapture::Contains("creating file:" + AvahiServiceFilePath()));

    CPlatformPaths::ResetForTests();
    EXPECT_EQ("/etc/avahi/services/TslQpidNode.service", AvahiServiceFilePath());
}

// Over a file size limit (as on a full disk) the write fails: the earlier
// file is left as it was, never cut short, and nothing hidden stays beside it.
TEST(AvahiServiceFile, AWriteThatFailsLeavesTheEarlierFile)
{
    LogCapture log;
    log.Tree().MakeDir("services");
    const std::string path = log.Tree().Path("services/TslQpidNode.service");
    {
        std::ofstream old(path);
        old << "earlier";
    }
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {100, 100};
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && WriteAvahiServiceFile(path) == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("earlier", ReadFile(path));
    DIR* dir = opendir(log.Tree().Path("services").c_str());
    ASSERT_NE(nullptr, dir);
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(dir))
    {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
        {
            names.push_back(entry->d_name);
        }
    }
    closedir(dir);
    EXPECT_EQ(std::vector<std::string>{"TslQpidNode.service"}, names);
}

TEST(AvahiServiceFile, UnwritablePathIsLoggedAndRefused)
{
    LogCapture log;
    const std::string path = log.Tree().Path("missing/TslQpidNode.service");
    EXPECT_EQ(ENOENT, WriteAvahiServiceFile(path));
    EXPECT_TRUE(LogCapture::Contains("Failed to create " + path));

    // A link there is refused in the file layer's words, and left.
    log.Tree().MakeDir("services");
    const std::string linked = log.Tree().Path("services/TslQpidNode.service");
    const std::string target = log.Tree().WriteFile("target", "kept");
    ASSERT_EQ(0, symlink(target.c_str(), linked.c_str()));
    EXPECT_NE(0, WriteAvahiServiceFile(linked));
    EXPECT_TRUE(LogCapture::Contains("Service file is a link or not a regular file, refused " + linked));
    EXPECT_EQ("kept", ReadFile(target));
}

// The service file goes through the file layer, whose seam this test
// process (which links the sounder's libraries beside the display side's)
// shares with the daemon's code: a failed fsync or rename leaves the
// earlier file.
TEST(AvahiServiceFile, TheFileLayersInjectedFailuresReachIt)
{
    LogCapture log;
    log.Tree().MakeDir("services");
    const std::string path = log.Tree().WriteFile("services/TslQpidNode.service", "earlier");
    for (const FileFaults::Operation_T operation : {FileFaults::FSYNC, FileFaults::RENAME})
    {
        SCOPED_TRACE(operation);
        FileFaults::Arm(operation, 1, EIO);
        const int written = WriteAvahiServiceFile(path);
        const bool fired = FileFaults::Fired();
        FileFaults::Disarm();
        EXPECT_EQ(EIO, written);
        EXPECT_TRUE(fired);
        EXPECT_EQ("earlier", ReadFile(path));
        EXPECT_EQ((std::map<std::string, char>{{"TslQpidNode.service", 'f'}}),
                  vxtest::EntryKinds(log.Tree().Path("services")));
    }
}

TEST(AvahiPoller, ResolvedServicesAreReportedOnlyWithTheMarkerOverIPv4)
{
    LogCapture log;
    // No daemon needed: the poller's objects may fail; the callback is
    // driven as the client library would.
    CAvahiPoller poller;
    FoundLog found(poller);
    struct Case_T
    {
        const char* m_pAddress;
        AvahiProtocol m_Protocol;
        std::vector<const char*> m_Txt;
        bool m_bReported;
    };
    const Case_T cases[] = {
        {"10.0.0.7", AVAHI_PROTO_INET, {"tessaline=true"}, true},
        {"fe80::1", AVAHI_PROTO_INET6, {"tessaline=true"}, false},
        {"10.0.0.8", AVAHI_PROTO_INET, {"vendor=x", "tessaline=true", "version=2"}, true},
        {"10.0.0.9", AVAHI_PROTO_INET, {"tessaline=false"}, false},
        {"10.0.0.10", AVAHI_PROTO_INET, {}, false},
    };
    for (const Case_T& c : cases)
    {
        SCOPED_TRACE(c.m_pAddress);
        AvahiAddress address;
        ASSERT_NE(nullptr, avahi_address_parse(c.m_pAddress, c.m_Protocol, &address));
        AvahiStringList* txt = nullptr;
        for (const char* record : c.m_Txt)
        {
            txt = avahi_string_list_add(txt, record);
        }
        const size_t before = found.All().size();
        CAvahiPoller::ResolveCallback(nullptr, 1, c.m_Protocol, AVAHI_RESOLVER_FOUND, "unit", "_amqp._tcp", "local",
                                      "unit.local", &address, 5672, txt, static_cast<AvahiLookupResultFlags>(0),
                                      &poller);
        avahi_string_list_free(txt);
        const std::vector<std::string> all = found.All();
        if (c.m_bReported)
        {
            ASSERT_EQ(before + 1, all.size());
            EXPECT_EQ(std::string(c.m_pAddress) + ":5672", all.back());
        }
        else
        {
            EXPECT_EQ(before, all.size());
            EXPECT_TRUE(LogCapture::Contains(std::string("Found non-Tessaline node:") + c.m_pAddress));
        }
    }
    // No poller: nothing is passed on.
    CAvahiPoller::ResolveCallback(nullptr, 1, AVAHI_PROTO_INET, AVAHI_RESOLVER_FOUND, "u", "t", "d", "h", nullptr, 1,
                                  nullptr, static_cast<AvahiLookupResultFlags>(0), nullptr);
    EXPECT_EQ(2u, found.All().size());
}

// A real Avahi daemon on lo announcing the unit's service file: the own
// service is reported; a removal only logs; a restart of the daemon is
// recovered and the service reported again.
TEST(AvahiPollerDaemon, FindsRemovesAndRecoversAfterRestart)
{
    RunWithAvahi([](const std::string& avahiDir, std::string& Report) {
        if (WriteAvahiServiceFile("/etc/avahi/services/TslQpidNode.service") != 0)
        {
            Report = "service file not written";
            return 2;
        }
        if (!zentropdtest::AvahiControl({"start", avahiDir}))
        {
            Report = "avahi-daemon did not start";
            return 3;
        }
        CAvahiPoller poller;
        FoundLog found(poller);
        poller.Start();
        if (!WaitUntil([&] { return found.Count("127.0.0.1:5672") >= 1; }))
        {
            Report = "own service not reported";
            return 4;
        }
        unlink("/etc/avahi/services/TslQpidNode.service");
        const size_t reported = found.All().size();
        if (!LogCapture::WaitForLine("CAvahiPoller::OnBrowseEvent REMOVE: service"))
        {
            Report = "removal not logged";
            return 5;
        }
        if (found.All().size() != reported)
        {
            Report = "a removal was reported as a node";
            return 6;
        }
        WriteAvahiServiceFile("/etc/avahi/services/TslQpidNode.service");
        const size_t failures = CountLines("Server connection failure");
        if (!zentropdtest::AvahiControl({"stop"}))
        {
            Report = "avahi-daemon did not stop";
            return 7;
        }
        if (!WaitUntil([&] { return CountLines("Server connection failure") > failures; }))
        {
            Report = "daemon loss not noticed";
            return 8;
        }
        const size_t before = found.Count("127.0.0.1:5672");
        if (!zentropdtest::AvahiControl({"start", avahiDir}))
        {
            Report = "avahi-daemon did not restart";
            return 9;
        }
        if (!WaitUntil([&] { return found.Count("127.0.0.1:5672") > before; }))
        {
            Report = "service not reported again after the restart";
            return 10;
        }
        if (!LogCapture::Contains("CAvahiPoller::OnFailure"))
        {
            Report = "no failure handling logged";
            return 11;
        }
        return 0;
    });
}

// No Avahi daemon when the poller starts: it keeps retrying once a second
// and finds the service of a daemon started later.
TEST(AvahiPollerDaemon, DaemonStartedAfterThePollerIsFound)
{
    RunWithAvahi([](const std::string& avahiDir, std::string& Report) {
        WriteAvahiServiceFile("/etc/avahi/services/TslQpidNode.service");
        CAvahiPoller poller;
        FoundLog found(poller);
        poller.Start();
        if (!WaitUntil([&] { return CountLines("m_pServiceBrowser is null") >= 2; }))
        {
            Report = "no retry without a daemon";
            return 2;
        }
        if (!zentropdtest::AvahiControl({"start", avahiDir}))
        {
            Report = "avahi-daemon did not start";
            return 3;
        }
        if (!WaitUntil([&] { return found.Count("127.0.0.1:5672") >= 1; }))
        {
            Report = "service of the late daemon not reported";
            return 4;
        }
        return 0;
    });
}
