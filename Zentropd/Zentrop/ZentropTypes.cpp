/*
 * Holds the rules for one node's data: when two copies are equal, what identifies a unit and its
 * boot, whether a copy is in form, and how it is stamped. StampNow takes the boot from
 * BootIdentity on its first call, then keeps it and the last stamp as state shared by the whole
 * process. RunIdentity extends UnitIdentity with the boot. The message handler runs FormFault
 * before it lets decoded data out, and calls IsNodeAddress itself for messages that carry just an
 * address.
 */
#include "ZentropTypes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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

// Stamp and BootId count too, so two copies with the same content made at different times are
// unequal. A new member must be added here, or changes to it go unnoticed.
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
    // Extraction stops at white space, which drops the newline at the end of the file. A file that
    // is missing or empty leaves id empty and leads to the fallback.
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
        // All four words are set again, so a device that fails after the first few leaves no
        // mixture behind.
        words[0] = static_cast<uint32_t>(now.tv_nsec);
        words[1] = static_cast<uint32_t>(now.tv_sec);
        clock_gettime(CLOCK_BOOTTIME, &now);
        words[2] = static_cast<uint32_t>(now.tv_nsec);
        words[3] = static_cast<uint32_t>(getpid());
    }
    // The text is 4 + 4 * 8 = 36 characters and a NUL, which fits both this buffer and
    // c_MaxBootIdLength. Words 1, 2, 3, 4 give "run-00000001000000020000000300000004".
    char run[48];
    snprintf(run, sizeof(run), "run-%08x%08x%08x%08x", static_cast<unsigned>(words[0]),
             static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]), static_cast<unsigned>(words[3]));
    return run;
}

// "02:AB:00:00:00:01" gives "02:ab:00:00:00:01", while "00:00:00:00:00:00" gives an empty text
// because no character sets named. Separators are kept as written.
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

// An unstamped node has an empty BootId, so its run ends in a bare "/".
std::string RunIdentity(const NodeData& Data)
{
    const std::string identity = UnitIdentity(Data);
    return identity.empty() ? identity : identity + "/" + Data.BootId;
}

bool IsNodeAddress(const std::string& Address)
{
    // Sized for IPv6, the larger of the two forms. The parsed bytes are not used; just the success
    // of inet_pton counts.
    unsigned char binary[sizeof(struct in6_addr)];
    // The text must be the whole of the string: no NUL within it.
    return Address.size() < INET6_ADDRSTRLEN && Address.find('\0') == std::string::npos &&
           (inet_pton(AF_INET, Address.c_str(), binary) == 1 || inet_pton(AF_INET6, Address.c_str(), binary) == 1);
}

namespace
{

bool IsPlainText(const std::string& Text, size_t MaxLength)
{
    if (Text.size() > MaxLength)
    {
        return false;
    }
    for (char c : Text)
    {
        // Where char is signed, bytes from 0x80 up would compare as below 0x20. The cast keeps
        // them, so UTF-8 text passes while tabs and newlines do not.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
        {
            return false;
        }
    }
    return true;
}

// "xx:xx:xx:xx:xx:xx" (or with '-'): six bytes in hexadecimal.
bool IsMacAddress(const std::string& Text)
{
    const size_t c_Bytes = 6;
    // Six pairs and five separators: 6 * 3 - 1 = 17 characters, with separators at indexes 2, 5,
    // 8, 11 and 14.
    if (Text.size() != c_Bytes * 3 - 1)
    {
        return false;
    }
    for (size_t i = 0; i < Text.size(); ++i)
    {
        const bool separator = i % 3 == 2;
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (separator ? (c != ':' && c != '-') : std::isxdigit(c) == 0)
        {
            return false;
        }
    }
    return true;
}

}

// Returns the first fault in the order of the checks, so later faults in the same data are not
// reported.
const char* FormFault(const NodeData& Data)
{
    if (!IsNodeAddress(Data.IpAddress))
    {
        return "ip_address";
    }
    if (!Data.MacAddress.empty() && !IsMacAddress(Data.MacAddress))
    {
        return "mac_address";
    }
    if (!IsPlainText(Data.BrokerURL, c_MaxBrokerUrlLength))
    {
        return "broker_url";
    }
    if (!IsPlainText(Data.BootId, c_MaxBootIdLength))
    {
        return "boot_id";
    }
    // Lists the texts that share one length limit. A text member added to NodeData is not bounded
    // until it has a row here or a check of its own.
    const struct
    {
        const char* m_Name;
        const std::string* m_Text;
    } texts[] = {
        {"product_id", &Data.ProductID},         {"model_type", &Data.ModelType},
        {"software_version", &Data.SoftwareVersion}, {"os_version", &Data.OsVersion},
        {"kernel_version", &Data.KernelVersion}, {"serial_number", &Data.SerialNumber},
    };
    for (const auto& text : texts)
    {
        if (!IsPlainText(*text.m_Text, c_MaxTextFieldLength))
        {
            return text.m_Name;
        }
    }
    if (Data.SystemFunctions.size() > c_MaxFunctions)
    {
        return "system_functions";
    }
    if (Data.DataMasterFunctions.size() > c_MaxFunctions)
    {
        return "data_master_functions";
    }
    return nullptr;
}

void StampNow(NodeData& Data)
{
    // Read once per process. This matters for the fallback, which would otherwise name a new run
    // with each stamp.
    static const std::string bootId = BootIdentity("/proc/sys/kernel/random/boot_id");
    static std::atomic<uint64_t> last(0);
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    uint64_t stamp = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Two copies made in one millisecond are still told apart.
    uint64_t previous = last.load();
    do
    {
        // With last at 5250, a clock at 5300 gives 5300, and a clock still at 5250 gives 5251.
        // When another thread stores first, the exchange reloads previous and the loop raises the
        // stamp above it, so no two calls share a stamp.
        stamp = stamp > previous ? stamp : previous + 1;
    } while (!last.compare_exchange_weak(previous, stamp));
    Data.Stamp = stamp;
    Data.BootId = bootId;
}

const char* GetNodeCategoryString(NodeCategory_t Category)
{
    // Indexed by the enum's value, so the order must follow NodeCategory_t.
    static const char* const c_Names[c_NodeCategoryCount] = {"OTHER", "DISPLAY", "KEYBOARD", "BLACK_BOX"};
    // As unsigned, a negative value becomes a large one and fails the same bound test.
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
