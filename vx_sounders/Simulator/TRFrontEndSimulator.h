#ifndef TR_FRONT_END_SIMULATOR_H
#define TR_FRONT_END_SIMULATOR_H

// A simulated two-channel TR front end behind two pseudo-terminals. The
// link opens the slave sides as it would the UARTs; the simulator reads the
// register frames from the master sides, keeps the register map, answers a
// version request with the version report and a ping with each active
// channel's ping data stream from a seeded scene. Every frame and reply is
// counted and written to the transaction log file; the newest of them are
// kept for a look (RecentRecords.h). Fault switches drop, shorten or delay
// replies, or make the front end find every frame's sum wrong.

#include "ControlFile.h"
#include "RecentRecords.h"
#include "TRFrameParser.h"
#include "TRRegisterModel.h"
#include "TRScene.h"
#include "TransactionLogFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum TRFault_T
{
    TR_FAULT_NONE,
    TR_FAULT_NO_REPLY,     // requests are logged, nothing is sent back
    TR_FAULT_SHORT_REPLY,  // only the first bytes of a reply are sent
    TR_FAULT_LATE_REPLY,   // replies are sent after a delay
    TR_FAULT_BAD_SUM       // every frame is taken as corrupt: counted and ignored
};

struct TRFaultSettings_T
{
    TRFault_T m_Fault = TR_FAULT_NONE;
    size_t m_ShortReplyBytes = 100;
    unsigned int m_LateReplyMs = 2500;
};

enum TRTransactionKind_T
{
    TR_TRANSACTION_FRAME,      // a frame taken
    TR_TRANSACTION_BAD_FRAME,  // a frame refused for its sum
    TR_TRANSACTION_REPLY       // bytes sent back (or withheld)
};

struct TRTransaction_T
{
    unsigned int m_Channel;
    TRTransactionKind_T m_Kind;
    TRFrameBytes_T m_Frame;  // frames
    std::string m_Reply;     // replies: "ping" or "version"
    size_t m_SentBytes;      // replies: bytes sent
    size_t m_FullBytes;      // replies: bytes of the whole reply

    // The line the log file holds, e.g. "ch0 frame F5 00 01 00 00 00 01 F7"
    // or "ch1 reply ping 531 of 531".
    std::string Text() const;
};

class CTRFrontEndSimulator
{
public:
    static const unsigned int CHANNELS = 2;

    explicit CTRFrontEndSimulator(const TRSceneSettings_T& Scene);
    ~CTRFrontEndSimulator();
    CTRFrontEndSimulator(const CTRFrontEndSimulator&) = delete;
    CTRFrontEndSimulator& operator=(const CTRFrontEndSimulator&) = delete;

    // Opens a pseudo-terminal pair per channel; the slave sides keep the
    // kernel's default line settings.
    bool Open(std::string* Error);
    const std::string& SlavePath(unsigned int Channel) const { return m_Channels[Channel].m_SlavePath; }

    // Directory/fpga_channel_0 and _1 as symbolic links to the slave paths
    // (an earlier link of that name is replaced); removed again on destruction.
    bool PublishLinks(const std::string& Directory, std::string* Error);
    static std::string LinkName(unsigned int Channel);

    // Appends each transaction's line to Path, which is rotated at
    // LimitBytes (CTransactionLogFile).
    bool SetLogFile(const std::string& Path, std::string* Error,
                    off_t LimitBytes = CTransactionLogFile::DEFAULT_LIMIT_BYTES);
    // Command lines in Path are applied whenever the file changes.
    void SetControlFile(const std::string& Path);

    // Serves the lines on a thread of its own until Stop or destruction.
    void Start();
    void Stop();
    // Serves the lines on the caller's thread until RequestStop or a "quit"
    // line on CommandFd (-1: none); lines on CommandFd are commands.
    void Run(int CommandFd);
    // Safe in a signal handler.
    void RequestStop();

    // "depth <cm>|none", "second-echo on|off", "fault none|no-reply|bad-sum",
    // "fault short-reply [bytes]", "fault late-reply [ms]". False with
    // Error set for anything else.
    bool ApplyCommand(const std::string& Line, std::string* Error);
    void SetDepthCm(int32_t DepthCm);
    void SetFault(const TRFaultSettings_T& Fault);

    // The newest transactions (CRecentRecords::DEFAULT_CAPACITY of them at
    // the most), in order.
    std::vector<TRTransaction_T> Transactions() const;
    // Frames taken (good sums) among them, in order.
    std::vector<TRFrameBytes_T> Frames() const;
    // Frames refused for their sum since the start.
    unsigned long BadFrames() const;
    // Last value written to a register, 0 when never written.
    uint32_t Register(unsigned short Number) const;
    uint32_t PingCount() const;
    // The sampling of Channel as its registers stand: samples to deliver,
    // and metres between them at its decimation.
    size_t SampleCount(unsigned int Channel) const;
    double MetresPerSample(unsigned int Channel) const;
    CTRScene Scene() const;
    // Waits until at least Count transactions of Kind have come since the
    // start; false on time-out.
    bool WaitFor(TRTransactionKind_T Kind, size_t Count, int TimeoutMs) const;

private:
    struct Channel_T
    {
        int m_Master = -1;
        int m_Slave = -1;  // held open so the master never sees a hang-up
        std::string m_SlavePath;
        std::string m_LinkPath;
        CTRFrameParser m_Parser;
    };
    struct PendingReply_T
    {
        std::chrono::steady_clock::time_point m_Due;
        unsigned int m_Channel;
        std::string m_Reply;
        std::vector<uint8_t> m_Bytes;
        size_t m_FullBytes;
    };

    void Serve(int CommandFd);
    void ReadLine(unsigned int Channel);
    void TakeFrame(unsigned int Channel, const TRParsedFrame_T& Frame);
    void Reply(unsigned int Channel, const std::string& Name, std::vector<uint8_t> Bytes);
    void StartPing();
    void SendDueReplies();
    int PollTimeoutMs() const;
    void ReadCommands(int CommandFd, std::string& Partial, bool& Open, bool& Quit);
    void CheckControlFile();
    void Record(const TRTransaction_T& Transaction);
    void CloseAll();

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Changed;
    CTRScene m_Scene;
    TRFaultSettings_T m_Fault;
    Channel_T m_Channels[CHANNELS];
    CTRRegisterModel m_Registers;
    uint32_t m_Pings = 0;
    CRecentRecords<TRTransaction_T> m_Recent;
    // Transactions of each kind since the start.
    unsigned long m_Counts[TR_TRANSACTION_REPLY + 1] = {0, 0, 0};
    std::vector<PendingReply_T> m_Pending;
    CTransactionLogFile m_LogFile;
    CControlFile m_Control;
    int m_Wake[2] = {-1, -1};
    std::atomic<bool> m_StopRequested{false};
    std::thread m_Thread;
};

#endif
