#ifndef SPI_DEVICE_MODEL_H
#define SPI_DEVICE_MODEL_H

// A front end behind the FPGA SPI driver as its device file shows it: whole
// writes, replies read after poll, and the driver's requests. This is what
// the simulated SPI front ends share: the transaction log, the queue of
// reply bytes, the fault switches, the configure and interrupt requests,
// the seeded scene and the ping count. What a write means and which other
// requests exist is each front end's own.
//
// Nothing sleeps: a missing reply is a poll that finds nothing. Every call
// takes the model's lock, so a test thread and a link's threads may share it.

#include "RecentRecords.h"
#include "TRScene.h"
#include "TransactionLogFile.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct SpiFaultSettings_T
{
    int m_WritesBeforeError = -1;   // writes that still succeed before every write fails (EIO); -1 never
    bool m_NoReply = false;         // requests are taken, never answered
    bool m_BadSum = false;          // packet replies carry a sum one too high
    bool m_ShortReply = false;      // replies lack their last byte (a packet reply its sum)
    bool m_ShortTransfer = false;   // ping transfers deliver half the bytes
    unsigned long m_FailingRequest = 0;  // this driver request fails (EIO); 0 none
    bool m_NoInterrupt = false;     // interrupt waits time out
    bool m_FifoNotClean = false;    // the FIFO status reads unclean after every ping transfer
};

enum SpiTransactionKind_T
{
    SPI_WRITE,     // a write taken (a packet batch or a request)
    SPI_TRANSFER,  // the write of a ping data transfer
    SPI_POLL,
    SPI_READ,
    SPI_REQUEST
};

struct SpiTransaction_T
{
    SpiTransactionKind_T m_Kind;
    std::vector<uint8_t> m_Bytes;  // writes: the bytes written; reads: the bytes returned
    unsigned long m_Request;       // requests: the code
    long m_Result;                 // the call's result: a count, 0, or -errno
    size_t m_Size;                 // writes, transfers and reads: the bytes asked for

    // One line: "write 43 53 08 00 00 00 00 5A 5A", "read 02 02",
    // "request 80047205 -5", "transfer 4096 of 4096", "poll 1".
    std::string Text() const;
};

class CSpiDeviceModel
{
public:
    explicit CSpiDeviceModel(const TRSceneSettings_T& Scene);
    virtual ~CSpiDeviceModel();
    CSpiDeviceModel(const CSpiDeviceModel&) = delete;
    CSpiDeviceModel& operator=(const CSpiDeviceModel&) = delete;

    // The device file as the driver answers it: counts, or -errno.
    long Write(uint8_t* Data, size_t Size);
    int Poll(short Events, int TimeoutMs);
    long Read(uint8_t* Data, size_t Size);
    int Ioctl(unsigned long Request, int* Argument);

    void SetDepthCm(int32_t DepthCm);
    void SetFaults(const SpiFaultSettings_T& Faults);
    SpiFaultSettings_T Faults() const;
    // The front end's three 24-bit ADC values (the Lumeko FPGA's registers
    // 128/132/136, the TR front end's ADC reply; the Tsl FPGA has none).
    void SetAdcValues(uint32_t Reference, uint32_t WaterTemperature, uint32_t SenseResistor);
    // A control line, as a test's control file holds them:
    // "depth <cm>|none", "second-echo on|off", "adc <reference> <water> <sense>",
    // "fault none",
    // "fault no-reply|bad-sum|short-reply|short-transfer|no-interrupt|write-error"
    // (each fault line leaves that one fault switched on, the others off),
    // and the lines of a front end's own. False with Error set for anything
    // else.
    virtual bool ApplyCommand(const std::string& Line, std::string* Error);

    // The newest transactions (CRecentRecords::DEFAULT_CAPACITY at the
    // most), in order.
    std::vector<SpiTransaction_T> Transactions() const;
    void ClearLog();
    // Appends each transaction's line, and the front end's notes of what it
    // took ("packet 4042 03", "register 33 00140001"), to Path, which is
    // rotated at LimitBytes (CTransactionLogFile).
    bool SetLogFile(const std::string& Path, std::string* Error,
                    off_t LimitBytes = CTransactionLogFile::DEFAULT_LIMIT_BYTES);
    uint32_t PingCount() const;
    CTRScene Scene() const;

    // " 43 53 08": a blank before each byte, two upper-case hex digits.
    static std::string HexBytes(const uint8_t* Bytes, size_t Size);

protected:
    // What a write means to the front end (the model's lock held): the count
    // taken, or -errno. The model has already counted it down towards the
    // write error; the front end records it.
    virtual long TakeWrite(uint8_t* Data, size_t Size) = 0;
    // Requests other than configure and the interrupt wait (the lock held):
    // 0 or -errno.
    virtual int TakeRequest(unsigned long Request, int* Argument);
    // Forgets the front end's own log (the lock held).
    virtual void ClearOwnLog() {}

    // Counts a write down towards the write error; true when it fails.
    bool WriteFails();
    void Record(SpiTransactionKind_T Kind, std::vector<uint8_t> Bytes, unsigned long Request, long Result,
                size_t Size);
    // A line of the log file only; Logging tells whether there is one.
    void Note(const std::string& Text);
    // The scene a ping's samples of Channel were made from, for a test to
    // judge what the task made of them: "ping <n> channel <c> depth <cm>
    // sample-nm <nanometres a sample spans> ring-down <cm>" (depth -1: no
    // bottom), and its layer and reach when Samples (made) is given.
    void NotePing(unsigned int Channel, double MetresPerSample, size_t Samples = 0);
    bool Logging() const { return m_LogFile.IsOpen(); }
    // Queues the reply to a request unless the FPGA is switched to silence;
    // a short reply loses its last byte.
    void QueueReply(std::vector<uint8_t> Bytes);
    // A ping fired: counted; the next interrupt wait succeeds when Interrupt.
    void PingFired(bool Interrupt);
    void RaiseInterrupt() { m_InterruptPending = true; }

    static const size_t ADC_VALUES = 3;
    static constexpr uint32_t ADC_VALUE_MASK = 0xFFFFFF;

    mutable std::mutex m_Mutex;
    CTRScene m_Scene;
    SpiFaultSettings_T m_Faults;
    uint32_t m_Pings = 0;
    // Reference, water temperature, sense resistor: as a 10 kOhm divider
    // reads 10.4 kOhm of sense resistor and 11 kOhm of thermistor.
    uint32_t m_Adc[ADC_VALUES] = {0x001000, 0x00119A, 0x0010A4};

private:
    std::vector<uint8_t> m_Reply;
    CRecentRecords<SpiTransaction_T> m_Log;
    CTransactionLogFile m_LogFile;
    bool m_InterruptPending = false;
};

#endif
