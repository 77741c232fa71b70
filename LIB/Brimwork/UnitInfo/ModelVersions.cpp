// CModelInfo: software and firmware versions, serial ports and the file and
// program utilities they use.

#include "ModelInfo.h"

#include "BrimworkFile.h"
#include "PlatformPaths.h"
#include "RetryIO.h"

#include <QCoreApplication>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Fills the version, touchscreen and serial port members of CModelInfo and answers queries about
// the ports by index. A version text is the first line of a file (ReadInfoFromFile) or of a child
// program's output (RunFirstLine); a file that cannot be opened or a program that fails leaves its
// target as it was. SetNMEA0183Ports and SetInternalGPSPort each rebuild m_SerialPorts, replacing
// their own records and keeping the others, so NMEA ports come first and the GPS last in whichever
// order they run. Both depend on the hardware, platform, model and GPS type members, which must be
// set before.
extern char** environ;

namespace
{

const unsigned c_VersionMajor = 13;
const unsigned c_VersionMinor = 31;
const char* const c_BuildNumber = "00095";
const size_t c_LineLimit = 1023;        // longest first line read from a file or a program
const size_t c_AppVersionLimit = 15;    // longest "--version" answer read
const size_t c_DrainLimit = 64 * 1024;  // output read past the first line before giving up on the rest

// Null means that uname() is asked. Atomic, because a test may set it while another thread reads a
// version.
std::atomic<CModelInfo::KernelReleaseSource_t> s_KernelReleaseSource{nullptr};

bool KernelRelease(std::string& Release)
{
    // Loaded once, so that the null test and the call use the same pointer even if it is replaced
    // in between.
    const CModelInfo::KernelReleaseSource_t source = s_KernelReleaseSource.load();
    if (source != nullptr)
    {
        return source(Release);
    }
    struct utsname names;
    if (::uname(&names) != 0)
    {
        return false;
    }
    Release = names.release;
    return true;
}

// Runs Argv (Argv[0] looked up in PATH when it has no '/') with standard
// input and standard error on /dev/null and reads up to Limit characters
// of its first output line. Output is whatever came before the first line
// end; Printed tells whether anything was read; the result is whether the
// program ran and exited with 0.
bool RunFirstLine(const std::vector<std::string>& Argv, size_t Limit, std::string& Output, bool& Printed)
{
    // Set before the first return, so a caller that looks only at Printed sees false when nothing
    // could be started.
    Printed = false;
    if (Argv.empty())
    {
        return false;
    }
    int channel[2];
    // Close-on-exec keeps both pipe ends out of the program; only the copy that dup2 makes on its
    // standard output survives, since dup2 clears the flag there.
    if (::pipe2(channel, O_CLOEXEC) != 0)
    {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // An immediate end of file on standard input keeps a program that asks for input from waiting
    // for somebody to type.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : Argv)
    {
        // posix_spawnp wants char* without const. The pointers refer to the strings in Argv, which
        // outlive the call.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    // The result is an error number, not -1 with errno. A program that cannot be executed may also
    // show up as a child that exits with 127, which the test at the end turns into false.
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next: while it stayed open, the read below would never see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    if (spawned != 0)
    {
        ::close(channel[0]);
        return false;
    }

    int error = 0;
    // Reads on past the first line, up to 65536 characters, so that a talkative program can finish
    // by itself. Closing the pipe while it still writes would end it with SIGPIPE, and its exit
    // would no longer count as 0.
    const std::string output = RetryIO::ReadUpTo(channel[0], c_DrainLimit, error);
    ::close(channel[0]);
    Printed = !output.empty();
    // Cut at the line end first and at Limit second: "v13.31\nmore" with a limit of 15 gives
    // "v13.31". Without a line end find() returns npos and the whole output is the line.
    const std::string first = output.substr(0, output.find('\n')).substr(0, Limit);
    int status = 0;
    // The child must be waited for or it stays a zombie. A signal that interrupts the wait only
    // starts it again; on another error Output stays untouched although Printed may already be
    // true.
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return false;
        }
    }
    // Stored even when the exit status is not 0; GetVersionNumberFromApp uses the line without
    // looking at the result.
    Output = first;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// PortId is expected to be one of the two NMEA ids: whatever is not PORT_NMEA1 gets the labels of
// the second port.
CModelInfo::SerialPortInfo_t NmeaPort(unsigned PortId, const char* Path, int Platform)
{
    CModelInfo::SerialPortInfo_t port;
    port.m_PortId = PortId;
    port.m_Name = PortId == CModelInfo::PORT_NMEA1 ? "Port 1" : "Port 2";
    port.m_ShortName = PortId == CModelInfo::PORT_NMEA1 ? "NM#1" : "NM#2";
    port.m_Attribute1 = 0;
    port.m_Attribute2 = (PortId == CModelInfo::PORT_NMEA1 && Platform != CModelInfo::PLATFORM_SKELDA) ? 2 : 0;
    port.m_DeviceType = CModelInfo::DEVICE_SERIAL;
    port.m_DevicePath = Path;
    // Values 0 to 3 are the NMEA choices; SetInternalGPSPort gives out 4, 5 and 6.
    for (int configuration = 0; configuration <= 3; ++configuration)
    {
        port.m_Configurations.insert(static_cast<CModelInfo::PortConfiguration_t>(configuration));
    }
    return port;
}

}

// Null goes back to uname().
void CModelInfo::SetKernelReleaseSourceForTests(KernelReleaseSource_t Source)
{
    s_KernelReleaseSource.store(Source);
}

// No shell is involved: the words of Argv reach the program unchanged, without expansion or
// quoting. Text is set only when the program printed something and exited with 0. With
// RUNNING_UNDER_MEMORYSCAPE set the result is true although Text is untouched.
bool CModelInfo::ExecuteShellCommand(const std::vector<std::string>& Argv, std::string& Text)
{
    // Under the memory debugger child processes are not wanted.
    if (std::getenv("RUNNING_UNDER_MEMORYSCAPE") != nullptr)
    {
        return true;
    }
    std::string line;
    bool printed = false;
    const bool exited = RunFirstLine(Argv, c_LineLimit, line, printed);
    // Silence is a failure even with exit status 0. A lone line end does count as printed and
    // gives an empty Text.
    if (!printed)
    {
        std::printf("CModelInfo::ExecuteShellCommand() fgets error\n");
        std::fflush(stdout);
        return false;
    }
    if (!exited)
    {
        return false;
    }
    Text = line;
    return true;
}

// True means that the file was opened, not that it held text: an empty file gives true and an
// empty Text. On false Text keeps its old value.
bool CModelInfo::ReadInfoFromFile(const char* Path, std::string& Text)
{
    if (Path == nullptr)
    {
        return false;
    }
    // Attributes: regular files (sysfs and proc files are), reached through
    // the links of sysfs on purpose. A FIFO there must not hold up the start,
    // a device must not be read: such a file is refused (logged).
    FileIO::Opened_T opened = BrimworkFile::Open({__FILE__, __LINE__, "ReadInfoFromFile"}, "Model information file",
                                                 Path, O_RDONLY, 0, FileIO::KIND_ATTRIBUTE);
    if (!opened.Opened())
    {
        return false;
    }
    FILE* file = fdopen(opened.m_Fd.Get(), "r");
    if (file == nullptr)
    {
        return false;
    }
    // The stream now owns the descriptor and fclose() closes it, so it is given up here to avoid a
    // second close. This comes after the null test because a failed fdopen() does not take the
    // descriptor over.
    opened.m_Fd.Release();
    char line[c_LineLimit + 1];
    // fgets stores at most 1023 characters and the terminating zero; a longer line is cut there
    // and then holds no line end to remove.
    if (std::fgets(line, sizeof(line), file) == nullptr)
    {
        std::printf("CModelInfo::ReadInfoFromFile() fgets error\n");
        std::fflush(stdout);
        Text.clear();
    }
    else
    {
        Text = line;
        const std::string::size_type end = Text.find('\n');
        if (end != std::string::npos)
        {
            Text.erase(end);
        }
    }
    std::fclose(file);
    return true;
}

// Local time, with day and month names as the current locale has them. Text changes only on
// success.
bool CModelInfo::GetModifiedTimeFromFile(const char* Path, std::string& Text)
{
    struct stat status;
    if (Path == nullptr || ::stat(Path, &status) != 0)
    {
        return false;
    }
    struct tm local;
    const time_t modified = status.st_mtime;
    // The _r form fills the caller's structure instead of the shared one of localtime(), so
    // threads do not overwrite each other's result.
    if (::localtime_r(&modified, &local) == nullptr)
    {
        return false;
    }
    char formatted[64];
    if (std::strftime(formatted, sizeof(formatted), "%a %d %b %Y %H:%M:%S", &local) == 0)
    {
        return false;
    }
    Text = formatted;
    return true;
}

// The file must exist before anything is run. Version is written only when the answer could be
// parsed.
bool CModelInfo::GetVersionNumberFromApp(const char* Path, unsigned& Version)
{
    struct stat status;
    if (Path == nullptr || ::stat(Path, &status) != 0)
    {
        return false;
    }
    // The program that was found, never one of that name on PATH.
    const std::string program = std::strchr(Path, '/') != nullptr ? Path : std::string("./") + Path;
    std::string line;
    bool printed = false;
    // The result is ignored on purpose of the test below: a program that prints its version but
    // exits with another status than 0 still counts.
    RunFirstLine({program, "--version"}, c_AppVersionLimit, line, printed);
    if (!printed)
    {
        std::printf("CModelInfo::GetVersionNumberFromApp() fgets error\n");
        std::fflush(stdout);
        return false;
    }
    int major = 0;
    int minor = 0;
    // The leading "v" or "V" is required but not stored, so two conversions mean success.
    // "v13.31-00095" gives 13 and 31, "13.31" fails at once. %3d and %2d also accept a sign, hence
    // the tests for negative values.
    if (std::sscanf(line.c_str(), "%*[vV]%3d.%2d", &major, &minor) != 2 || major < 0 || minor < 0)
    {
        return false;
    }
    // Same coding as m_SoftwareVersion: 13 and 31 give 1331, 13 and 5 give 1305.
    Version = static_cast<unsigned>(major) * 100 + static_cast<unsigned>(minor);
    return true;
}

// Returns a pointer into Path, not a copy, so it lives only as long as Path does. "/usr/bin/app"
// gives "app", a name without '/' comes back whole, and one ending in '/' gives an empty text.
const char* CModelInfo::GetLeafName(char* Path)
{
    if (Path == nullptr)
    {
        return nullptr;
    }
    const char* slash = std::strrchr(Path, '/');
    return slash != nullptr ? slash + 1 : Path;
}

// Strips a whole run of line ends, so "a\r\n" becomes "a"; line ends inside the text stay.
void CModelInfo::TrimNewLine(std::string& Text)
{
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
    {
        Text.pop_back();
    }
}

// The order of Paths is the order of preference: the first file that opens decides, even when it
// is empty, and later ones are not tried. When none opens, Member is unchanged.
void CModelInfo::ReadFirstLineOf(const std::vector<std::string>& Paths, std::string& Member)
{
    for (const std::string& path : Paths)
    {
        if (ReadInfoFromFile(path.c_str(), Member))
        {
            return;
        }
    }
}

// Combines the product's kernel version with the part of the system's release text that stands
// before it. Product "K12" and release "3.2.0-K12" meet at position 6; the 5 characters before the
// separator are kept, giving "K12 (3.2.0)". Without a product version the release stands alone,
// and without either Text is unchanged.
void CModelInfo::ReadKernelVersion(std::string& Text)
{
    std::string product;
    const bool haveProduct = ExecuteShellCommand({"VersionInfo", "--kernel"}, product);
    std::string release;
    const bool haveRelease = KernelRelease(release);
    if (haveProduct)
    {
        const std::string::size_type at = haveRelease ? release.find(product) : std::string::npos;
        Text = product;
        // Position 0 has nothing in front of it, and at - 1 would wrap round to a huge length.
        if (at != std::string::npos && at >= 1)
        {
            Text += " (" + release.substr(0, at - 1) + ")";
        }
    }
    else if (haveRelease)
    {
        Text = release;
    }
}

void CModelInfo::GetSoftwareVersions()
{
    m_SoftwareVersion = c_VersionMajor * 100 + c_VersionMinor;
    // applicationFilePath() needs an application object; without one m_ApplicationDate is left as
    // it was.
    if (QCoreApplication::instance() != nullptr)
    {
        const std::string application = QCoreApplication::applicationFilePath().toStdString();
        GetModifiedTimeFromFile(application.c_str(), m_ApplicationDate);
    }
    m_BuildNumber = c_BuildNumber;
    char text[64];
    // The minor version is padded to two digits, giving "v13.31-00095" here.
    std::snprintf(text, sizeof(text), "v%u.%02u-%s", c_VersionMajor, c_VersionMinor, m_BuildNumber.c_str());
    m_SoftwareVersionText = text;

    using P = CPlatformPaths;
    ReadFirstLineOf({P::Root(P::ROOT_VERSION), P::Root(P::ROOT_VERSION_LOWERCASE)}, m_OsVersion);
    ReadFirstLineOf({P::Path(P::ROOT_TESSALINE, "/Chart/version.navionics"), P::Path(P::ROOT_TESSALINE, "/Chart/VERSION"),
                     P::Path(P::ROOT_TESSALINE, "/Chart/version")},
                    m_NavionicsChartVersion);
    ReadFirstLineOf({P::Path(P::ROOT_TESSALINE, "/Chart/version.jeppesen")}, m_JeppesenChartVersion);
    ReadFirstLineOf({P::Path(P::ROOT_TESSALINE, "/Chart/version.kq5")}, m_Kq5ChartVersion);
    ReadFirstLineOf({P::Path(P::ROOT_TESSALINE, "/UserData/version.media")}, m_MediaVersion);
    ExecuteShellCommand({"VersionInfo", "--x-loader"}, m_PrimaryBootVersion);
    ExecuteShellCommand({"VersionInfo", "--u-boot"}, m_SecondaryBootVersion);
    ReadKernelVersion(m_KernelVersion);
}

void CModelInfo::GetTouchscreenSysfsSettings()
{
    const std::string path =
        CPlatformPaths::Path(CPlatformPaths::ROOT_SYS, "/devices/platform/omap_uart.2/tty/ttyO2/serio0/firmware_version");
    // Cleared first because a failed read leaves the text alone: without the attribute the version
    // is then empty rather than that of an earlier call.
    m_TouchscreenVersion.clear();
    ReadInfoFromFile(path.c_str(), m_TouchscreenVersion);
}

void CModelInfo::SetNMEA0183Ports()
{
    const char* port1 = nullptr;
    const char* port2 = nullptr;
    const int hardware = m_HardwareModelType;
    // Types 30-35 and 71-74 differ from 36-53 only in the second device. Types outside these
    // ranges, such as 54 or 70, take their paths from the environment, where an unset variable
    // gives null and thus no record for that port.
    if ((hardware >= 30 && hardware <= 35) || (hardware >= 71 && hardware <= 74))
    {
        port1 = "/dev/ttyO0";
        port2 = "/dev/ttyO2";
    }
    else if (hardware >= 36 && hardware <= 53)
    {
        port1 = "/dev/ttyO0";
        port2 = "/dev/ttyO3";
    }
    else
    {
        port1 = std::getenv("HARDWARE_CONFIG_NMEA1");
        port2 = std::getenv("HARDWARE_CONFIG_NMEA2");
    }
    // A second run replaces the NMEA records: one per port, before the
    // internal GPS.
    std::vector<SerialPortInfo_t> ports;
    if (port1 != nullptr)
    {
        ports.push_back(NmeaPort(PORT_NMEA1, port1, m_Platform));
    }
    if (port2 != nullptr)
    {
        ports.push_back(NmeaPort(PORT_NMEA2, port2, m_Platform));
    }
    for (const SerialPortInfo_t& port : m_SerialPorts)
    {
        if (port.m_PortId != PORT_NMEA1 && port.m_PortId != PORT_NMEA2)
        {
            ports.push_back(port);
        }
    }
    m_SerialPorts.swap(ports);
}

void CModelInfo::SetInternalGPSPort()
{
    std::vector<SerialPortInfo_t> ports;
    for (const SerialPortInfo_t& port : m_SerialPorts)
    {
        if (port.m_PortId != PORT_INTERNAL_GPS)
        {
            ports.push_back(port);
        }
    }
    m_SerialPorts.swap(ports);
    // Tested after the old record was dropped, so a change to type 0 removes the port.
    if (m_InternalGpsType == 0)
    {
        return;
    }
    SerialPortInfo_t gps;
    gps.m_PortId = PORT_INTERNAL_GPS;
    gps.m_Name = "Internal GPS";
    // Type 1 is one kind of receiver; every other non-zero type is treated as the second kind.
    const bool sirf = m_InternalGpsType == 1;
    gps.m_ShortName = sirf ? "SB#G" : "UB#G";
    if (sirf)
    {
        gps.m_Configurations = {static_cast<PortConfiguration_t>(4)};
    }
    else
    {
        gps.m_Configurations = {static_cast<PortConfiguration_t>(5), static_cast<PortConfiguration_t>(6)};
    }
    gps.m_Attribute1 = 1;
    gps.m_Attribute2 = 2;
    gps.m_DeviceType = DEVICE_SERIAL;
    // Platform goes before model: MODEL_K165 is looked at only when the platform is none of these
    // three. What remains uses SPI, which replaces the serial device type set above.
    if (m_Platform == PLATFORM_JN || m_Platform == PLATFORM_HX)
    {
        gps.m_DevicePath = "/dev/ttyO3";
    }
    else if (m_Platform == PLATFORM_SKELDA)
    {
        gps.m_DevicePath = (m_ModelType == MODEL_SKELDA || m_ModelType == MODEL_SKELDA7) ? "/dev/ttyO1" : "/dev/ttyO0";
    }
    else if (m_ModelType == MODEL_K165)
    {
        gps.m_DevicePath = "/dev/ttyO2";
    }
    else
    {
        gps.m_DevicePath = "/dev/spidev2.0";
        gps.m_DeviceType = DEVICE_SPI;
    }
    m_SerialPorts.push_back(gps);
}

// Index is a position in m_SerialPorts, not a port id, so it may mean another port after the list
// is rebuilt. Info is untouched when Index is out of range.
bool CModelInfo::GetPortInfo(unsigned char Index, SerialPortInfo_t& Info) const
{
    if (Index >= m_SerialPorts.size())
    {
        return false;
    }
    Info = m_SerialPorts[Index];
    return true;
}

unsigned CModelInfo::GetDeviceType(unsigned char Index) const
{
    return Index < m_SerialPorts.size() ? m_SerialPorts[Index].m_DeviceType : static_cast<unsigned>(DEVICE_NONE);
}

bool CModelInfo::HasNMEAPort() const
{
    for (const SerialPortInfo_t& port : m_SerialPorts)
    {
        if (port.m_PortId == PORT_NMEA1 || port.m_PortId == PORT_NMEA2)
        {
            return true;
        }
    }
    return false;
}

// The position found fits GetPortInfo and GetDeviceType. Index is untouched when there is no GPS
// record.
bool CModelInfo::GetInternalGPSPort(unsigned char& Index) const
{
    for (size_t i = 0; i < m_SerialPorts.size(); ++i)
    {
        if (m_SerialPorts[i].m_PortId == PORT_INTERNAL_GPS)
        {
            Index = static_cast<unsigned char>(i);
            return true;
        }
    }
    return false;
}
