/*
 * Plays an SPI device file in memory, answering writes, polls, reads and driver requests with
 * counts or negative errno values. Write hands its bytes to the derived front end through
 * TakeWrite; the front end puts answers in m_Reply with QueueReply, and Poll and Read then find
 * them there. PingFired arms an interrupt, which the next wait request uses up. The public calls
 * take m_Mutex themselves, while the protected helpers expect it held, because a std::mutex must
 * not be locked twice by one thread. The fault switches are looked at as each call or reply is
 * made.
 */
#include "SpiDeviceModel.h"

#include "DecimalText.h"
#include "TslPacket.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sstream>

std::string CSpiDeviceModel::HexBytes(const uint8_t* Bytes, size_t Size)
{
    std::string text;
    // Holds exactly the blank, two hex digits and the terminator.
    char byte[4];
    for (size_t i = 0; i < Size; ++i)
    {
        std::snprintf(byte, sizeof(byte), " %02X", Bytes[i]);
        text += byte;
    }
    return text;
}

std::string SpiTransaction_T::Text() const
{
    char number[32];
    switch (m_Kind)
    {
    case SPI_WRITE:
        // A failed write has no bytes to show, so its line gives the error and the size asked for,
        // as in "write failed -5 of 9".
        return m_Result < 0 ? "write failed " + std::to_string(m_Result) + " of " + std::to_string(m_Size)
                            : "write" + CSpiDeviceModel::HexBytes(m_Bytes.data(), m_Bytes.size());
    case SPI_TRANSFER:
        return "transfer " + std::to_string(m_Result) + " of " + std::to_string(m_Size);
    case SPI_POLL:
        return "poll " + std::to_string(m_Result);
    case SPI_READ:
        return m_Result < 0 ? "read failed " + std::to_string(m_Result)
                            : "read" + CSpiDeviceModel::HexBytes(m_Bytes.data(), m_Bytes.size());
    case SPI_REQUEST:
        std::snprintf(number, sizeof(number), "%lX", m_Request);
        return std::string("request ") + number + " " + std::to_string(m_Result);
    }
    return std::string();
}

CSpiDeviceModel::CSpiDeviceModel(const TRSceneSettings_T& Scene) : m_Scene(Scene) {}

CSpiDeviceModel::~CSpiDeviceModel() = default;

bool CSpiDeviceModel::SetLogFile(const std::string& Path, std::string* Error, off_t LimitBytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LogFile.Open(Path, Error, LimitBytes);
}

void CSpiDeviceModel::Note(const std::string& Text)
{
    m_LogFile.WriteLine(Text);
}

void CSpiDeviceModel::NotePing(unsigned int Channel, double MetresPerSample, size_t Samples)
{
    Note(m_Scene.PingLine(m_Pings, Channel, MetresPerSample, Samples));
}

void CSpiDeviceModel::Record(SpiTransactionKind_T Kind, std::vector<uint8_t> Bytes, unsigned long Request,
                             long Result, size_t Size)
{
    SpiTransaction_T transaction{Kind, std::move(Bytes), Request, Result, Size};
    // The line is made before the move below, which would leave the bytes empty.
    Note(transaction.Text());
    m_Log.Add(std::move(transaction));
}

bool CSpiDeviceModel::WriteFails()
{
    // Below zero no write fails and nothing is counted. From 2, two calls return false, and every
    // later one returns true, because the count stays at 0 until the faults are set again.
    if (m_Faults.m_WritesBeforeError < 0)
    {
        return false;
    }
    if (m_Faults.m_WritesBeforeError == 0)
    {
        return true;
    }
    --m_Faults.m_WritesBeforeError;
    return false;
}

void CSpiDeviceModel::QueueReply(std::vector<uint8_t> Bytes)
{
    // The reply is dropped before it reaches the queue, so Poll returns 0 and Read returns
    // -EAGAIN, as if nothing had been asked.
    if (m_Faults.m_NoReply)
    {
        return;
    }
    if (m_Faults.m_ShortReply && !Bytes.empty())
    {
        Bytes.pop_back();
    }
    // Appended, so the replies to several read requests in one batch stand in the order of the
    // requests.
    m_Reply.insert(m_Reply.end(), Bytes.begin(), Bytes.end());
}

void CSpiDeviceModel::PingFired(bool Interrupt)
{
    ++m_Pings;
    // A ping without an interrupt must not wipe out an earlier one that is still waiting.
    m_InterruptPending = m_InterruptPending || Interrupt;
}

long CSpiDeviceModel::Write(uint8_t* Data, size_t Size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return TakeWrite(Data, Size);
}

// Both arguments are ignored: the answer comes at once, 1 with reply bytes queued and 0 without.
int CSpiDeviceModel::Poll(short, int)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int ready = m_Reply.empty() ? 0 : 1;
    Record(SPI_POLL, {}, 0, ready, 0);
    return ready;
}

long CSpiDeviceModel::Read(uint8_t* Data, size_t Size)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Reply.empty())
    {
        Record(SPI_READ, {}, 0, -EAGAIN, Size);
        return -EAGAIN;
    }
    // Takes no more than is queued and leaves the rest: with 5 bytes queued, a read of 3 leaves 2
    // for the next. Reply boundaries are not kept, so one large read can span several replies.
    const size_t count = Size < m_Reply.size() ? Size : m_Reply.size();
    std::vector<uint8_t> bytes(m_Reply.begin(), m_Reply.begin() + static_cast<std::ptrdiff_t>(count));
    m_Reply.erase(m_Reply.begin(), m_Reply.begin() + static_cast<std::ptrdiff_t>(count));
    for (size_t i = 0; i < count; ++i)
    {
        Data[i] = bytes[i];
    }
    Record(SPI_READ, std::move(bytes), 0, static_cast<long>(count), Size);
    return static_cast<long>(count);
}

// The fallback for requests that no front end knows; an override passes on what it does not handle
// itself.
int CSpiDeviceModel::TakeRequest(unsigned long, int*)
{
    return -ENOTTY;
}

int CSpiDeviceModel::Ioctl(unsigned long Request, int* Argument)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int result = 0;
    // Tested first, so the configure and wait requests can be made to fail too. A wait that fails
    // here leaves the pending interrupt as it was.
    if (m_Faults.m_FailingRequest != 0 && Request == m_Faults.m_FailingRequest)
    {
        result = -EIO;
    }
    else if (Request == TslPacket::REQUEST_CONFIGURE)
    {
        result = 0;
    }
    else if (Request == TslPacket::REQUEST_WAIT_INTERRUPT)
    {
        // One interrupt satisfies one wait. It is cleared on a timeout as well, so an interrupt
        // held back by m_NoInterrupt is lost and does not turn up after the fault is switched off.
        result = m_InterruptPending && !m_Faults.m_NoInterrupt ? 0 : -ETIMEDOUT;
        m_InterruptPending = false;
    }
    else
    {
        result = TakeRequest(Request, Argument);
    }
    Record(SPI_REQUEST, {}, Request, result, 0);
    return result;
}

void CSpiDeviceModel::SetDepthCm(int32_t DepthCm)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scene.SetDepthCm(DepthCm);
}

void CSpiDeviceModel::SetFaults(const SpiFaultSettings_T& Faults)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Faults = Faults;
}

void CSpiDeviceModel::SetAdcValues(uint32_t Reference, uint32_t WaterTemperature, uint32_t SenseResistor)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Only the low 24 bits are kept: 0x1000001 is stored as 1.
    m_Adc[0] = Reference & ADC_VALUE_MASK;
    m_Adc[1] = WaterTemperature & ADC_VALUE_MASK;
    m_Adc[2] = SenseResistor & ADC_VALUE_MASK;
}

SpiFaultSettings_T CSpiDeviceModel::Faults() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Faults;
}

bool CSpiDeviceModel::ApplyCommand(const std::string& Line, std::string* Error)
{
    {
        // The lock ends with this block, because SetAdcValues and SetFaults below take it again.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Scene.ApplyCommand(Line))
        {
            return true;
        }
    }
    std::istringstream words(Line);
    std::string command, argument, extra, more, rest;
    // Missing words stay empty and the words fill in order, so one test of the first surplus word
    // is enough: "adc 1 2 3 4" puts 4 in rest and is refused.
    words >> command >> argument >> extra >> more >> rest;
    uint32_t adc[ADC_VALUES] = {0, 0, 0};
    if (command == "adc" && rest.empty() && DecimalText::ParseUInt32(argument.c_str(), adc[0], 0, ADC_VALUE_MASK) &&
        DecimalText::ParseUInt32(extra.c_str(), adc[1], 0, ADC_VALUE_MASK) &&
        DecimalText::ParseUInt32(more.c_str(), adc[2], 0, ADC_VALUE_MASK))
    {
        SetAdcValues(adc[0], adc[1], adc[2]);
        return true;
    }
    // Starts from the defaults, not from m_Faults, so a fault line also switches off
    // m_FailingRequest and m_FifoNotClean, which no command here can set.
    SpiFaultSettings_T faults;
    bool ok = command == "fault" && extra.empty();
    if (ok && argument == "no-reply")
    {
        faults.m_NoReply = true;
    }
    else if (ok && argument == "bad-sum")
    {
        faults.m_BadSum = true;
    }
    else if (ok && argument == "short-reply")
    {
        faults.m_ShortReply = true;
    }
    else if (ok && argument == "short-transfer")
    {
        faults.m_ShortTransfer = true;
    }
    else if (ok && argument == "no-interrupt")
    {
        faults.m_NoInterrupt = true;
    }
    else if (ok && argument == "write-error")
    {
        // No writes are left before the error, so the very next one fails.
        faults.m_WritesBeforeError = 0;
    }
    else if (!ok || argument != "none")
    {
        if (Error != nullptr)
        {
            *Error = "command not understood: \"" + Line + "\"";
        }
        return false;
    }
    // "fault none" arrives here with the defaults untouched, which clears every fault.
    SetFaults(faults);
    return true;
}

std::vector<SpiTransaction_T> CSpiDeviceModel::Transactions() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Log.Copy();
}

void CSpiDeviceModel::ClearLog()
{
    // Both logs are emptied under one lock, so no transaction falls between them. Queued replies,
    // the ping count and the log file are left alone.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Log.Clear();
    ClearOwnLog();
}

uint32_t CSpiDeviceModel::PingCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pings;
}

CTRScene CSpiDeviceModel::Scene() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scene;
}
