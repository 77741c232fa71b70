#include "ZentropTypes.h"

#include <string>

namespace ZentropTypes
{

bool NodeData::operator==(const NodeData& Other) const
{
    return IpAddress == Other.IpAddress && BrokerURL == Other.BrokerURL && MacAddress == Other.MacAddress &&
           ProductID == Other.ProductID && ModelType == Other.ModelType && NodeCategory == Other.NodeCategory &&
           SoftwareVersion == Other.SoftwareVersion && OsVersion == Other.OsVersion &&
           KernelVersion == Other.KernelVersion && SerialNumber == Other.SerialNumber &&
           SystemFunctions == Other.SystemFunctions && DataMasterFunctions == Other.DataMasterFunctions;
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
