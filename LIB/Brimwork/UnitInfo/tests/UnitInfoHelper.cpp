// Prints every member of the unit's CUnitInfo, one "name=value" a line.
// Arguments: the root of a fake unit tree (its sys/, tessaline/, proc/,
// VERSION and tmp/ stand for the platform's own), then any arguments of the
// program (such as "--model=Jn77").

#include "PlatformPaths.h"
#include "UnitInfo.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace
{

// Dumps one unit's information as text, so that a test can compare what separate processes see.
// The tree root is set first, then the Qt application is built from the arguments, and after that
// the singleton is fetched; its members are then printed through two overloads, one for text and
// one for numbers. Text goes out unescaped, so a value with a newline in it would break the
// one-line form.
void Print(const char* Name, const std::string& Value)
{
    std::printf("%s=%s\n", Name, Value.c_str());
}

// Flags and integers of different widths all convert to this one type, so a single format serves
// them. An unsigned 32-bit value with its top bit set still prints as positive.
void Print(const char* Name, long long Value)
{
    std::printf("%s=%lld\n", Name, Value);
}

}

int main(int argc, char** argv)
{
    // Must come before argv[1] is used. Status 2 sets a wrong call apart from a normal run, which
    // returns 0.
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s TREE [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    // The roots have to be in place before the first instance() call, because the unit is built
    // from the files under them.
    CPlatformPaths::SetTreeForTests(tree);
    // Needed before the unit is created, so that an option such as --model can be found through
    // Qt. The application keeps a reference to argc, which lives as long as main does.
    QCoreApplication application(argc, argv);

    const boost::shared_ptr<CUnitInfo> unit = CSingleton<CUnitInfo>::instance();
    Print("SerialValid", unit->m_Valid);
    Print("SerialNumber", unit->m_SerialNumber);
    Print("FormattedSerialNumber", unit->m_FormattedSerialNumber);
    Print("HardwareModelType", unit->m_HardwareModelType);
    Print("Platform", unit->m_Platform);
    Print("ModelType", unit->m_ModelType);
    Print("SeriesName", unit->m_SeriesName);
    Print("ModelName", unit->m_ModelName);
    Print("ProductId", unit->m_ProductId);
    Print("SoftwareVersion", unit->m_SoftwareVersion);
    Print("SoftwareVersionText", unit->m_SoftwareVersionText);
    Print("BuildNumber", unit->m_BuildNumber);
    Print("PrimaryBootVersion", unit->m_PrimaryBootVersion);
    Print("SecondaryBootVersion", unit->m_SecondaryBootVersion);
    Print("KernelVersion", unit->m_KernelVersion);
    Print("OsVersion", unit->m_OsVersion);
    Print("TouchscreenVersion", unit->m_TouchscreenVersion);
    Print("NavionicsChartVersion", unit->m_NavionicsChartVersion);
    Print("JeppesenChartVersion", unit->m_JeppesenChartVersion);
    Print("Kq5ChartVersion", unit->m_Kq5ChartVersion);
    Print("MediaVersion", unit->m_MediaVersion);
    Print("Capabilities", unit->m_Capabilities);
    Print("HardwareVersion", unit->m_HardwareVersion);
    Print("CpuVersion", unit->m_CpuVersion);
    Print("CpuType", unit->m_CpuType);
    Print("SounderType", unit->m_SounderType);
    Print("HasWifi", unit->m_HasWifi);
    Print("HasEthernet", unit->m_HasEthernet);
    Print("HasCan", unit->m_HasCan);
    Print("HasFlashDevice", unit->m_HasFlashDevice);
    Print("HasAuxAlarm", unit->m_HasAuxAlarm);
    // The five values share one line, in order and separated by commas.
    Print("ModelValues", std::to_string(unit->m_ModelValue1) + "," + std::to_string(unit->m_ModelValue2) + "," +
                             std::to_string(unit->m_ModelValue3) + "," + std::to_string(unit->m_ModelValue4) + "," +
                             std::to_string(unit->m_ModelValue5));
    Print("InternalGpsType", unit->m_InternalGpsType);
    // The name repeats for each port and is absent when there are none, so a reader of this output
    // can't treat names as unique keys.
    for (const CModelInfo::SerialPortInfo_t& port : unit->m_SerialPorts)
    {
        Print("SerialPort", std::to_string(port.m_PortId) + " " + port.m_ShortName + " " + port.m_DevicePath);
    }
    Print("Display", std::to_string(unit->m_DisplayDensity) + "," + std::to_string(unit->m_DisplaySizeClass) + "," +
                         std::to_string(unit->m_DisplayLayoutClass));
    Print("TouchType", unit->m_TouchType);
    Print("HardKeys", unit->m_HardKeys);
    Print("HalnetId", unit->m_HalnetId);
    Print("ProductNumber", unit->m_ProductNumber);
    Print("ModelCode", unit->m_ModelCode);
    Print("PerformanceIndex", unit->m_PerformanceIndex);
    Print("InterfaceName", unit->m_InterfaceName);
    Print("IpAddress", unit->m_IpAddressText);
    Print("NetMask", unit->m_NetMaskText);
    Print("Gateway", unit->m_GatewayText);
    Print("MacAddress", unit->m_MacAddressText);
    Print("Wireless", unit->m_WirelessIpAddressText + "/" + unit->m_WirelessNetMaskText);
    // The returned pointer becomes a std::string, so it must not be null. An empty qualifier
    // prints as a bare "VersionQualifier=", which the unit test looks for.
    Print("VersionQualifier", unit->GetVersionQualifier());
    return 0;
}
