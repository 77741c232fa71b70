#include "ZentropTypes.h"

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <random>
#include <string>

namespace ZentropTypes
{

bool NodeData::operator==(const NodeData& Other) const
{
    return IpAddress == Other.IpAddress && BrokerURL == Other.BrokerURL && MacAddress == Other.MacAddress &&
           ProductID == Other.ProductID && ModelType == Other.ModelType && NodeCategory == Other.NodeCategory &&
           SoftwareVersion == Other.SoftwareVersion && OsVersion == Other.OsVersion &&
           KernelVersion == Other.KernelVersion && SerialNumber == Other.SerialNumber &&
           SystemFunctions == Other.SystemFunctions && DataMasterFunctions == Other.DataMasterFunctions &&
           Stamp == Other.Stamp && BootId == Other.BootId;
}

std::string BootIdentity(const std::string& BootIdFile)
{
    std::string id;
    std::ifstream(BootIdFile) >> id;
    if (!id.empty())
    {
        return id;
    }
    uint32_t words[4] = {0, 0, 0, 0};
    try
    {
        std::random_device device;
        for (uint32_t& word : words)
        {
            word = device();
        }
    }
    catch (const std::exception&)
    {
        // No source of randomness: the clocks and the process tell runs
        // apart well enough.
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        words[0] = static_cast<uint32_t>(now.tv_nsec);
        words[1] = static_cast<uint32_t>(now.tv_sec);
        clock_gettime(CLOCK_BOOTTIME, &now);
        words[2] = static_cast<uint32_t>(now.tv_nsec);
        words[3] = static_cast<uint32_t>(getpid());
    }
    char run[48];
    snprintf(run, sizeof(run), "run-%08x%08x%08x%08x", static_cast<unsigned>(words[0]),
             static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]), static_cast<unsigned>(words[3]));
    return run;
}

std::string UnitIdentity(const NodeData& Data)
{
    std::string identity;
    bool named = false;
    for (char c : Data.MacAddress)
    {
        identity += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        named = named || (c != '0' && c != ':' && c != '-');
    }
    return named ? identity : std::string();
}

std::string RunIdentity(const NodeData& Data)
{
    const std::string identity = UnitIdentity(Data);
    return identity.empty() ? identity : identity + "/" + Data.BootId;
}

void StampNow(NodeData& Data)
{
    static const std::string bootId = BootIdentity("/proc/sys/kernel/random/boot_id");
    static std::atomic<uint64_t> last(0);
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    uint64_t stamp = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Two copies made in one millisecond are still told apart.
    uint64_t previous = last.load();
    do
    {
        stamp = stamp > previous ? stamp : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));
    Data.Stamp = stamp;
    Data.BootId = bootId;
}

const char* GetNodeCategoryString(NodeCategory_t Category)
{
    static const char* const c_Names[c_NodeCategoryCount] = {"OTHER", "DISPLAY", "KEYBOARD", "BLACK_BOX"};
    const unsigned index = static_cast<unsigned>(Category);
    return index < c_NodeCategoryCount ? c_Names[index] : "INVALID";
}

void RegisterMetaTypes()
{
    // The typedef names are registered as written in the signal signatures,
    // since queued connections look arguments up by that text.
    qRegisterMetaType<NodeData>("ZentropTypes::NodeData");
    qRegisterMetaType<NodeCategory_t>("ZentropTypes::NodeCategory_t");
    qRegisterMetaType<std::string>("ZentropTypes::NodeAddress_t");
    qRegisterMetaType<std::string>("ZentropTypes::BrokerURL_t");
    qRegisterMetaType<SystemFunction_t>("ZentropTypes::SystemFunction_t");
    qRegisterMetaType<std::string>("std::string");
}

}
