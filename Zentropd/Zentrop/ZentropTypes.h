#ifndef ZENTROP_TYPES_H
#define ZENTROP_TYPES_H

// Types of the service discovery node table: one node's data and the scalar
// types that travel with the table's signals through queued connections.

#include <stddef.h>
#include <stdint.h>

#include <QMetaType>

#include <set>
#include <string>

namespace ZentropTypes
{

typedef std::string NodeAddress_t;   // IPv4 address text of the node
typedef std::string BrokerURL_t;     // "address:port" of the node's broker
typedef uint32_t SystemFunction_t;   // a function a node performs for the system

enum NodeCategory_t
{
    NODE_CATEGORY_OTHER = 0,
    NODE_CATEGORY_DISPLAY = 1,
    NODE_CATEGORY_KEYBOARD = 2,
    NODE_CATEGORY_BLACK_BOX = 3,
};
const unsigned c_NodeCategoryCount = 4;

struct NodeData
{
    NodeData() : NodeCategory(NODE_CATEGORY_OTHER), Stamp(0) {}

    std::string IpAddress;
    BrokerURL_t BrokerURL;
    std::string MacAddress;
    std::string ProductID;
    std::string ModelType;
    NodeCategory_t NodeCategory;
    std::string SoftwareVersion;
    std::string OsVersion;
    std::string KernelVersion;
    std::string SerialNumber;
    std::set<SystemFunction_t> SystemFunctions;      // what the node performs
    std::set<SystemFunction_t> DataMasterFunctions;  // where it is the data master
    // When the node made this copy of its data, so that a copy held back on
    // the way never replaces a newer one: milliseconds of the node's own
    // clock since it booted (never going back while it runs, restarts of
    // the daemon included), and that boot's identity (BootIdentity). 0 and
    // empty: a copy of a node that does not say (it is taken as it comes).
    uint64_t Stamp;
    std::string BootId;

    bool operator==(const NodeData& Other) const;
    bool operator!=(const NodeData& Other) const { return !(*this == Other); }
};

// Text of a category for logs; "INVALID" outside 0-3.
const char* GetNodeCategoryString(NodeCategory_t Category);

// Stamps Data as made now by this unit: its boot and a stamp above every
// stamp this process gave before.
void StampNow(NodeData& Data);

// The identity of the boot that StampNow names, read once from BootIdFile
// (the kernel's). A unit whose boot cannot be read names a run of its own
// instead, made afresh by each process: its stamps (of the boot clock)
// start again with each boot, and a run never outlives its boot, so a
// reboot is always a new run, taken at once by its peers.
std::string BootIdentity(const std::string& BootIdFile);

// What identifies the unit of a node's data wherever it is: its MAC
// address (in lower case); empty when the node names none (or only zeros),
// and then its address is all that tells it.
std::string UnitIdentity(const NodeData& Data);

// What identifies one boot of the unit of a node's data (a run): its
// identity and its boot, "IDENTITY/BOOT"; empty when it names no identity.
// Units may share an identity (a clone, or a unit given the factory's
// default MAC address); their runs are still told apart.
std::string RunIdentity(const NodeData& Data);

// Bounds of what a node's data may hold: what a unit sends of itself is
// far shorter, and a copy past them is refused, never kept or relayed.
const size_t c_MaxTextFieldLength = 255;  // product, model, versions, serial number
const size_t c_MaxBrokerUrlLength = 63;   // "address:port"
const size_t c_MaxBootIdLength = 64;      // the kernel's is 36 characters
const size_t c_MaxFunctions = 256;        // in each set of system functions

// Whether Address is the text of an IPv4 or IPv6 address.
bool IsNodeAddress(const std::string& Address);

// The field of Data that is out of form or too long, null when none is: the
// address must be an IPv4 or IPv6 address; the MAC address, when named,
// six bytes written as hexadecimal pairs joined by ':' or '-'; the broker
// and boot within their lengths, and every text free of control characters
// (an embedded NUL would print as another unit's text).
const char* FormFault(const NodeData& Data);

// Registers the types above for queued connections; safe to call again.
void RegisterMetaTypes();

}

Q_DECLARE_METATYPE(ZentropTypes::NodeData)
Q_DECLARE_METATYPE(ZentropTypes::NodeCategory_t)

#endif
