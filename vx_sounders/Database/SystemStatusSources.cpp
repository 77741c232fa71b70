#include "SystemStatusSources.h"

#include "DecimalText.h"
#include "FileOpen.h"
#include "RetryIO.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace
{

// Largest ping rate a ping task reports, 0.1 pings per second.
const int64_t PING_RATE_LIMIT = 1000;
// Ping-rate and version files hold one short line.
const size_t SMALL_FILE_LIMIT = 64;
// The lines used lie at the start of the /proc files.
const size_t PROC_FILE_LIMIT = 4096;

using DecimalText::IsDigit;

// A decimal integer as scanf's %d takes it (white space, one sign, at least
// one digit) from Text at Pos; saturates far beyond any value used here.
bool ScanInteger(const std::string& Text, size_t& Pos, int64_t& Value)
{
    size_t p = Pos;
    bool negative = false;
    if (!DecimalText::FindDigits(Text.data(), Text.size(), p, negative))
    {
        return false;
    }
    const int64_t limit = INT64_C(1) << 40;
    int64_t value = 0;
    while (p < Text.size() && IsDigit(Text[p]))
    {
        if (value < limit)
        {
            value = value * 10 + (Text[p] - '0');
        }
        ++p;
    }
    Value = negative ? -value : value;
    Pos = p;
    return true;
}

// An unsigned counter (of /proc) at Pos; false when none.
bool ScanCounter(const std::string& Text, size_t& Pos, uint64_t& Value)
{
    size_t p = Pos;
    while (p < Text.size() && (Text[p] == ' ' || Text[p] == '\t'))
    {
        ++p;
    }
    if (p >= Text.size() || !IsDigit(Text[p]))
    {
        return false;
    }
    uint64_t value = 0;
    while (p < Text.size() && IsDigit(Text[p]))
    {
        const uint64_t digit = static_cast<uint64_t>(Text[p] - '0');
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        ++p;
    }
    Value = value;
    Pos = p;
    return true;
}

// The kB value of the line starting with Key (e.g. "MemTotal:").
bool FindMemInfoValue(const std::string& Text, const char* Key, uint64_t& Value)
{
    const size_t keyLength = std::strlen(Key);
    size_t lineStart = 0;
    while (lineStart < Text.size())
    {
        if (Text.compare(lineStart, keyLength, Key) == 0)
        {
            size_t p = lineStart + keyLength;
            return ScanCounter(Text, p, Value);
        }
        const size_t end = Text.find('\n', lineStart);
        if (end == std::string::npos)
        {
            break;
        }
        lineStart = end + 1;
    }
    return false;
}

}

FpgaVersion_T ParseFpgaVersion(const std::string& Text)
{
    size_t pos = 0;
    int64_t major = 0;
    int64_t minor = 0;
    if (!ScanInteger(Text, pos, major) || pos >= Text.size() || Text[pos] != '.')
    {
        return FPGA_VERSION_UNKNOWN;
    }
    ++pos;
    if (!ScanInteger(Text, pos, minor))
    {
        return FPGA_VERSION_UNKNOWN;
    }
    if (major < 0 || major > 255 || minor < 0 || minor > 255)
    {
        return FPGA_VERSION_UNKNOWN;
    }
    return FpgaVersion_T{static_cast<uint8_t>(major), static_cast<uint8_t>(minor)};
}

uint16_t ParsePingRate(const std::string& Text)
{
    size_t pos = 0;
    int64_t rate = 0;
    if (!ScanInteger(Text, pos, rate) || rate < 0 || rate > PING_RATE_LIMIT)
    {
        return 0;
    }
    return static_cast<uint16_t>(rate);
}

bool ParseProcStatCpu(const std::string& Text, CpuTimes_T& Times)
{
    if (Text.compare(0, 4, "cpu ") != 0)
    {
        return false;
    }
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    uint64_t counters[8] = {};
    size_t pos = 3;
    unsigned count = 0;
    while (count < 8 && ScanCounter(Text, pos, counters[count]))
    {
        ++count;
    }
    if (count < 4)
    {
        return false;
    }
    uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        total = total > UINT64_MAX - counters[i] ? UINT64_MAX : total + counters[i];
    }
    const uint64_t idle = counters[3] + counters[4];
    Times.m_Total = total;
    Times.m_Busy = total >= idle ? total - idle : 0;
    return true;
}

uint16_t ParseMemInfoUsedPercent(const std::string& Text)
{
    uint64_t total = 0;
    uint64_t free = 0;
    if (!FindMemInfoValue(Text, "MemTotal:", total) || !FindMemInfoValue(Text, "MemFree:", free) || total == 0 ||
        free > total || total > UINT64_MAX / 200)
    {
        return 65535;
    }
    return static_cast<uint16_t>(((total - free) * 200 + total) / (2 * total));
}

int ReadTextFile(const char* Path, std::string& Text, size_t Limit, CRefusalSpell* Refusals)
{
    Text.clear();
    if (Path == nullptr)
    {
        return EINVAL;
    }
    // Text of regular files only: never through a link, never a FIFO's or
    // a device's bytes.
    const FileIO::Opened_T opened = FileIO::Open(Path, O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (Refusals != nullptr)
    {
        Refusals->Note(Path, opened.m_Error);
    }
    if (!opened.Opened())
    {
        return opened.m_Error;
    }
    Text.resize(Limit);
    int result = 0;
    Text.resize(RetryIO::Read(opened.m_Fd.Get(), &Text[0], Limit, RetryIO::AT_POSITION, result));
    return result;
}

FpgaVersion_T ReadFpgaVersion(const char* Directory)
{
    if (Directory == nullptr)
    {
        return FPGA_VERSION_UNKNOWN;
    }
    std::string text;
    const std::string path = std::string(Directory) + "/" + FPGA_VERSION_FILE_NAME;
    if (ReadTextFile(path.c_str(), text, SMALL_FILE_LIMIT) != 0)
    {
        return FPGA_VERSION_UNKNOWN;
    }
    return ParseFpgaVersion(text);
}

uint16_t ReadPingRate(const char* RateFile, const char* PrimaryExtension, const char* SecondaryExtension,
                      const RateFileCurrent_T& Current, CRefusalSpell* Refusals)
{
    if (RateFile == nullptr)
    {
        return 0;
    }
    const auto rateOf = [&Current](const std::string& Path, const std::string& Text) {
        return Current == nullptr || Current(Path) ? ParsePingRate(Text) : static_cast<uint16_t>(0);
    };
    std::string text;
    const int error = ReadTextFile(RateFile, text, SMALL_FILE_LIMIT, Refusals);
    if (error == 0)
    {
        return rateOf(RateFile, text);
    }
    if (error != ENOENT)
    {
        return 0;
    }
    uint16_t sum = 0;
    for (const char* extension : {PrimaryExtension, SecondaryExtension})
    {
        // An unset extension names no file of a ping task.
        if (extension == nullptr)
        {
            return 0;
        }
        const std::string path = std::string(RateFile) + extension;
        if (ReadTextFile(path.c_str(), text, SMALL_FILE_LIMIT, Refusals) != 0)
        {
            return 0;
        }
        sum = static_cast<uint16_t>(sum + rateOf(path, text));
    }
    return sum;
}

bool ReadProcStatCpu(CpuTimes_T& Times, const char* Path)
{
    std::string text;
    return ReadTextFile(Path, text, PROC_FILE_LIMIT) == 0 && ParseProcStatCpu(text, Times);
}

uint16_t ReadMemoryUsedPercent(const char* Path)
{
    std::string text;
    if (ReadTextFile(Path, text, PROC_FILE_LIMIT) != 0)
    {
        return 65535;
    }
    return ParseMemInfoUsedPercent(text);
}

uint16_t StorageUsedPercent(const char* Directory, StatfsFunction_T Statfs)
{
    FileSystemBlocks_T blocks = {0, 0};
    if (!QueryFileSystemBlocks(Directory, blocks, Statfs))
    {
        return 0;
    }
    return UsedPercentOfBlocks(blocks);
}

void FillProductionTestText(const std::string& Content, uint8_t* Field, size_t FieldSize)
{
    if (Field == nullptr)
    {
        return;
    }
    const size_t count = Content.size() < FieldSize ? Content.size() : FieldSize;
    std::memcpy(Field, Content.data(), count);
    std::memset(Field + count, 0, FieldSize - count);
}

bool ReadProductionTestText(const char* Path, uint8_t* Field, size_t FieldSize, CRefusalSpell* Refusals)
{
    std::string content;
    const bool read = ReadTextFile(Path, content, FieldSize, Refusals) == 0;
    FillProductionTestText(read ? content : std::string(), Field, FieldSize);
    return read;
}

SystemStatusSample_T CollectSystemStatus(IOSSFactory* Factory, CProcessorLoad& Load, StatfsFunction_T Statfs,
                                         const RateFileCurrent_T& RateCurrent, CRefusalSpell* RateRefusals)
{
    SystemStatusSample_T sample = {FPGA_VERSION_UNKNOWN, CProcessorLoad::NO_READING, 65535, 0, 0};
    CpuTimes_T times = {0, 0};
    sample.m_ProcessorLoadPercent = ReadProcStatCpu(times) ? Load.AddSample(times) : Load.Percent();
    sample.m_MemoryUsedPercent = ReadMemoryUsedPercent();
    if (Factory == nullptr)
    {
        return sample;
    }
    sample.m_FpgaVersion = ReadFpgaVersion(Factory->GetEnv("NONPERSISTED_DATABASE_ROOT"));
    sample.m_StorageUsedPercent = StorageUsedPercent(Factory->GetEnv("SOUNDER_ROOT_DIR"), Statfs);
    sample.m_PingRate = ReadPingRate(Factory->GetEnv("PING_RATE_FILE"), Factory->GetEnv("PRIMARY_PING_TASK_FILE_EXTENSTION"),
                                     Factory->GetEnv("SECONDARY_PING_TASK_FILE_EXTENSTION"), RateCurrent, RateRefusals);
    return sample;
}
