#ifndef SYSTEM_STATUS_SOURCES_H
#define SYSTEM_STATUS_SOURCES_H

// Where the figures of the system status come from: small parsers of the
// outside texts (pure functions over the text, so they can be table-tested
// and fuzzed) and the bounded file reads around them.

#include "FileRefusal.h"
#include "FileSystemUsage.h"
#include "IOSSFactory.h"
#include "ProcessorLoad.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// ---- parsers ----

struct FpgaVersion_T
{
    uint8_t m_Major;
    uint8_t m_Minor;
};

constexpr FpgaVersion_T FPGA_VERSION_UNKNOWN = {255, 255};

// "fpga-version.txt" as the ping task writes it ("%d.%02d"): two decimal
// numbers joined by '.', each 0 to 255. Anything else gives 255, 255.
FpgaVersion_T ParseFpgaVersion(const std::string& Text);

// Ping rate in tenths of a ping per second: one decimal number, 0 to 1000;
// anything else (no number, out of range) gives 0.
uint16_t ParsePingRate(const std::string& Text);

// The aggregate "cpu" line, which /proc/stat starts with. False when the
// text does not start with one holding at least the four first counters.
bool ParseProcStatCpu(const std::string& Text, CpuTimes_T& Times);

// (MemTotal - MemFree) x 100 / MemTotal of /proc/meminfo text, rounded;
// 65535 when either line is missing, MemTotal is 0 or MemFree exceeds it.
uint16_t ParseMemInfoUsedPercent(const std::string& Text);

// ---- file reads ----

// Reads at most Limit bytes of Path into Text. 0, or the errno of the
// failed open or read, EINVAL for anything but a regular file. Opens
// without blocking and never through a link; Refusals (when given) notes
// the open's outcome, so a refused path is reported.
int ReadTextFile(const char* Path, std::string& Text, size_t Limit, CRefusalSpell* Refusals = nullptr);

constexpr const char* FPGA_VERSION_FILE_NAME = "fpga-version.txt";
constexpr const char* PROC_STAT_PATH = "/proc/stat";
constexpr const char* PROC_MEMINFO_PATH = "/proc/meminfo";

// The version in Directory/"fpga-version.txt"; unknown when unreadable.
FpgaVersion_T ReadFpgaVersion(const char* Directory);

// Whether the ping task still rewrites the rate file at Path (read just now).
typedef std::function<bool(const std::string& Path)> RateFileCurrent_T;

// The ping rate from RateFile; when it does not exist, the sum of the rates
// in RateFile + each extension (the two ping tasks of the VX570), 0 when
// either of those cannot be read or an extension is not given. 0 for any
// other failure and for no RateFile. A file that Current (when given)
// finds no longer rewritten counts no pings: its task has stopped.
uint16_t ReadPingRate(const char* RateFile, const char* PrimaryExtension, const char* SecondaryExtension,
                      const RateFileCurrent_T& Current = nullptr, CRefusalSpell* Refusals = nullptr);

bool ReadProcStatCpu(CpuTimes_T& Times, const char* Path = PROC_STAT_PATH);
uint16_t ReadMemoryUsedPercent(const char* Path = PROC_MEMINFO_PATH);

// Storage used percent of the file system holding Directory; 0 when it
// cannot be queried or reports no blocks.
uint16_t StorageUsedPercent(const char* Directory, StatfsFunction_T Statfs = ::statfs);

// Field (FieldSize bytes) gets the first FieldSize bytes of Content and
// zeros after them; Content of FieldSize bytes or more leaves no NUL.
void FillProductionTestText(const std::string& Content, uint8_t* Field, size_t FieldSize);

// The same from the file Path; all zero (and false) when it cannot be read.
bool ReadProductionTestText(const char* Path, uint8_t* Field, size_t FieldSize, CRefusalSpell* Refusals = nullptr);

// ---- one second's collection ----

struct SystemStatusSample_T
{
    FpgaVersion_T m_FpgaVersion;
    uint16_t m_ProcessorLoadPercent;
    uint16_t m_MemoryUsedPercent;
    uint16_t m_StorageUsedPercent;
    uint16_t m_PingRate;  // 0.1 pings per second
};

// From NONPERSISTED_DATABASE_ROOT (fpga-version.txt), /proc, the file system
// of SOUNDER_ROOT_DIR and PING_RATE_FILE with its extension variables
// (whose refusals RateRefusals, when given, reports).
SystemStatusSample_T CollectSystemStatus(IOSSFactory* Factory, CProcessorLoad& Load,
                                         StatfsFunction_T Statfs = ::statfs,
                                         const RateFileCurrent_T& RateCurrent = nullptr,
                                         CRefusalSpell* RateRefusals = nullptr);

#endif
