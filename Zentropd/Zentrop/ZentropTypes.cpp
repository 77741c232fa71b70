#include "ZentropTypes.h"

#include <time.h>

#include <atomic>
#include <fstream>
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

void StampNow(NodeData& Data)
{
    // The kernel's identity of this boot; a unit that cannot read it says
    // none, and its copies are then ordered by their stamps alone.
    static const std::string bootId = [] {
        std::string id;
        std::ifstream("/proc/sys/kernel/random/boot_id") >> id;
        return id;
    }();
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
