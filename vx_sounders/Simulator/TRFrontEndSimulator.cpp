/*
 * Simulates a front end on pseudo-terminals, one for each channel. Open creates them, PublishLinks
 * gives them fixed names, and Start or Run then enters Serve, the loop that does the work. Serve
 * polls the channels, a wake pipe and an optional command descriptor; incoming bytes become
 * frames, frames write registers or trigger replies, and replies wait in m_Pending until
 * SendDueReplies writes them. m_Mutex guards the state shared with callers on other threads.
 * TakeFrame, StartPing, Reply and Record expect it held, while ApplyCommand and the other public
 * calls take it themselves.
 */
#include "TRFrontEndSimulator.h"

#include "DecimalText.h"
#include "FPGAIFTRUart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{

// With nothing else to do the loop still turns this often, which bounds how late a changed control
// file is noticed.
const int IDLE_POLL_MS = 100;
const int WRITE_TIMEOUT_MS = 2000;
const size_t READ_CHUNK = 512;
const uint32_t MAX_REPLY_BYTES = 4096;
const unsigned int MAX_LATE_MS = 60000;

std::string Hex(const TRFrameBytes_T& Bytes)
{
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < Bytes.size(); ++i)
    {
        if (i != 0)
        {
            text += ' ';
        }
        text += DIGITS[Bytes[i] >> 4];
        text += DIGITS[Bytes[i] & 0xF];
    }
    return text;
}

// Reads errno, so it has to be called before anything else that could change it.
std::string ErrnoText(const std::string& What)
{
    return What + ": " + std::strerror(errno);
}

// Writes all of Bytes to a non-blocking descriptor, waiting for room up to
// WRITE_TIMEOUT_MS at a time; returns the bytes written.
size_t WriteAll(int Fd, const std::vector<uint8_t>& Bytes)
{
    size_t done = 0;
    while (done < Bytes.size())
    {
        ssize_t count = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (count > 0)
        {
            // A write may take only part of the bytes; the next one goes on from there.
            done += static_cast<size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        {
            break;
        }
        struct pollfd member = {Fd, POLLOUT, 0};
        // A timeout or a failed poll gives up, and the caller sees a count below the size. The
        // timeout starts anew after each wait, so a slow reader that keeps reading is not cut off.
        if (::poll(&member, 1, WRITE_TIMEOUT_MS) <= 0)
        {
            break;
        }
    }
    return done;
}

}

std::string TRTransaction_T::Text() const
{
    std::string text = "ch" + std::to_string(m_Channel) + " ";
    switch (m_Kind)
    {
    case TR_TRANSACTION_FRAME:
        return text + "frame " + Hex(m_Frame);
    case TR_TRANSACTION_BAD_FRAME:
        return text + "bad-sum " + Hex(m_Frame);
    case TR_TRANSACTION_REPLY:
        break;
    }
    // For example "ch1 reply ping 100 of 4096": sent bytes first, then the size before any fault
    // cut it.
    return text + "reply " + m_Reply + " " + std::to_string(m_SentBytes) + " of " + std::to_string(m_FullBytes);
}

CTRFrontEndSimulator::CTRFrontEndSimulator(const TRSceneSettings_T& Scene) : m_Scene(Scene) {}

CTRFrontEndSimulator::~CTRFrontEndSimulator()
{
    // The thread must be gone before the descriptors close, or it would go on polling numbers that
    // may by then belong to other files.
    Stop();
    CloseAll();
}

void CTRFrontEndSimulator::CloseAll()
{
    for (Channel_T& channel : m_Channels)
    {
        // Also cleans up after an Open that failed halfway. Paths are emptied and descriptors set
        // to -1 as they go, so a second call finds nothing to do.
        if (!channel.m_LinkPath.empty())
        {
            ::unlink(channel.m_LinkPath.c_str());
            channel.m_LinkPath.clear();
        }
        for (int* fd : {&channel.m_Master, &channel.m_Slave})
        {
            if (*fd >= 0)
            {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    for (int& fd : m_Wake)
    {
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
    }
}

bool CTRFrontEndSimulator::Open(std::string* Error)
{
    std::string error;
    // Non-blocking at both ends: Serve reads until the pipe is empty, and RequestStop must not
    // hang on a full one.
    if (::pipe2(m_Wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error = ErrnoText("pipe2");
    }
    // The first error ends the loop, so its message is the one reported.
    for (unsigned int i = 0; i < CHANNELS && error.empty(); ++i)
    {
        Channel_T& channel = m_Channels[i];
        channel.m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (channel.m_Master < 0)
        {
            error = ErrnoText("posix_openpt");
        }
        else if (::grantpt(channel.m_Master) != 0 || ::unlockpt(channel.m_Master) != 0 ||
                 ::ptsname_r(channel.m_Master, name, sizeof(name)) != 0)
        {
            error = ErrnoText("pseudo-terminal slave");
        }
        else
        {
            channel.m_SlavePath = name;
            // Held open although nothing here reads it: on Linux a master whose slave has no
            // opener reports a hang-up, so this keeps the line alive while clients come and go.
            channel.m_Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            // WriteAll depends on the master being non-blocking; otherwise a client that does not
            // read could stall the loop beyond the write timeout.
            if (channel.m_Slave < 0 || ::fcntl(channel.m_Master, F_SETFL, O_NONBLOCK) != 0)
            {
                error = ErrnoText(channel.m_SlavePath);
            }
        }
    }
    if (!error.empty())
    {
        CloseAll();
        if (Error != nullptr)
        {
            *Error = error;
        }
        return false;
    }
    return true;
}

std::string CTRFrontEndSimulator::LinkName(unsigned int Channel)
{
    return "fpga_channel_" + std::to_string(Channel);
}

// Needs a successful Open first, which sets the slave paths. If one link fails, those already made
// stay until CloseAll removes them.
bool CTRFrontEndSimulator::PublishLinks(const std::string& Directory, std::string* Error)
{
    for (unsigned int i = 0; i < CHANNELS; ++i)
    {
        std::string link = Directory + "/" + LinkName(i);
        struct stat status;
        // Only an earlier link is replaced, never a file or directory.
        if (::lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        {
            ::unlink(link.c_str());
        }
        // Fails if a file or directory still holds the name.
        if (::symlink(m_Channels[i].m_SlavePath.c_str(), link.c_str()) != 0)
        {
            if (Error != nullptr)
            {
                *Error = ErrnoText(link);
            }
            return false;
        }
        // Noted only once the link exists, so CloseAll removes no path that was not made here.
        m_Channels[i].m_LinkPath = link;
    }
    return true;
}

bool CTRFrontEndSimulator::SetLogFile(const std::string& Path, std::string* Error, off_t LimitBytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_LogFile.Open(Path, Error, LimitBytes);
}

void CTRFrontEndSimulator::SetControlFile(const std::string& Path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Control.SetPath(Path);
}

void CTRFrontEndSimulator::Start()
{
    // A second Start while the thread has not been joined does nothing.
    if (!m_Thread.joinable())
    {
        // Cleared before the thread exists; after an earlier Stop, Serve would otherwise return at
        // once.
        m_StopRequested = false;
        m_Thread = std::thread([this]() { Serve(-1); });
    }
}

void CTRFrontEndSimulator::Stop()
{
    RequestStop();
    if (m_Thread.joinable())
    {
        m_Thread.join();
    }
}

// Serves on the caller's own thread until "quit", a requested stop or a failed poll. The stop flag
// is not cleared here, so a stop requested beforehand still counts.
void CTRFrontEndSimulator::Run(int CommandFd)
{
    Serve(CommandFd);
}

void CTRFrontEndSimulator::RequestStop()
{
    // Set before the wake byte is written, so the loop finds the flag when the byte wakes it.
    m_StopRequested = true;
    if (m_Wake[1] >= 0)
    {
        const char wake = 'x';
        // The result does not matter: if the pipe is full, the bytes already in it wake the poll.
        ssize_t ignored = ::write(m_Wake[1], &wake, 1);
        static_cast<void>(ignored);
    }
}

void CTRFrontEndSimulator::Serve(int CommandFd)
{
    std::string partial;
    bool commandsOpen = CommandFd >= 0;
    bool quit = false;
    while (!m_StopRequested && !quit)
    {
        // The order is relied on below: the channels from 0, the wake pipe at CHANNELS, and the
        // command descriptor, if open, at CHANNELS + 1.
        std::vector<struct pollfd> members;
        for (const Channel_T& channel : m_Channels)
        {
            members.push_back({channel.m_Master, POLLIN, 0});
        }
        members.push_back({m_Wake[0], POLLIN, 0});
        if (commandsOpen)
        {
            members.push_back({CommandFd, POLLIN, 0});
        }
        int ready = ::poll(members.data(), members.size(), PollTimeoutMs());
        // After EINTR the pass goes on: revents are still the zeros set above, so no descriptor is
        // read, but the control file and due replies are looked at.
        if (ready < 0 && errno != EINTR)
        {
            break;
        }
        for (unsigned int i = 0; i < CHANNELS; ++i)
        {
            if ((members[i].revents & POLLIN) != 0)
            {
                ReadLine(i);
            }
        }
        if ((members[CHANNELS].revents & POLLIN) != 0)
        {
            char drain[16];
            // Emptied fully, since a byte left behind would make every later poll return at once.
            while (::read(m_Wake[0], drain, sizeof(drain)) > 0)
            {
            }
        }
        // Any event counts, not only POLLIN: a closed pipe may show just a hang-up, and
        // ReadCommands has to read the end of file to drop the descriptor.
        if (commandsOpen && members[CHANNELS + 1].revents != 0)
        {
            ReadCommands(CommandFd, partial, commandsOpen, quit);
        }
        CheckControlFile();
        // Comes last, so a reply to a frame read in this pass goes out without another poll.
        SendDueReplies();
    }
}

int CTRFrontEndSimulator::PollTimeoutMs() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    int timeout = IDLE_POLL_MS;
    auto now = std::chrono::steady_clock::now();
    for (const PendingReply_T& reply : m_Pending)
    {
        // Rounded down to whole milliseconds. A reply due in 40 ms gives a timeout of 40, an
        // overdue one 0, and with none sooner the idle time stands. With under a millisecond left
        // the loop turns without sleeping, so the reply is not late.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reply.m_Due - now).count();
        if (left < timeout)
        {
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
    }
    return timeout;
}

void CTRFrontEndSimulator::ReadLine(unsigned int Channel)
{
    uint8_t buffer[READ_CHUNK];
    // Takes one chunk without the lock; if more is waiting, the next poll returns at once.
    ssize_t count = ::read(m_Channels[Channel].m_Master, buffer, sizeof(buffer));
    if (count <= 0)
    {
        return;
    }
    // Held for the whole chunk, so other threads see the effect of all its frames together.
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const TRParsedFrame_T& frame : m_Channels[Channel].m_Parser.Feed(buffer, static_cast<size_t>(count)))
    {
        TakeFrame(Channel, frame);
    }
}

void CTRFrontEndSimulator::TakeFrame(unsigned int Channel, const TRParsedFrame_T& Frame)
{
    // Under the bad-sum fault a good frame is treated as bad: it is logged and counted as such,
    // and no register changes.
    bool good = Frame.m_SumOk && m_Fault.m_Fault != TR_FAULT_BAD_SUM;
    Record({Channel, good ? TR_TRANSACTION_FRAME : TR_TRANSACTION_BAD_FRAME, Frame.m_Bytes, std::string(), 0, 0});
    if (!good)
    {
        return;
    }
    // Stored before the command is looked at, so the command register also reads back its last
    // value.
    m_Registers.Write(Frame.m_Register, Frame.m_Value);
    if (Frame.m_Register != TRRegister::COMMAND)
    {
        return;
    }
    if (Frame.m_Value == TRRegister::COMMAND_PING)
    {
        StartPing();
    }
    else if (Frame.m_Value == TRRegister::COMMAND_VERSION_REPORT)
    {
        Reply(Channel, "version", m_Scene.VersionReport());
    }
}

// One ping command, on whichever channel it arrives, makes every active channel reply on its own
// line.
void CTRFrontEndSimulator::StartPing()
{
    // Counted first, so the first ping is number 1 in both the log line and the stream.
    ++m_Pings;
    for (unsigned int i = 0; i < CHANNELS; ++i)
    {
        if (m_Registers.Active(i))
        {
            m_LogFile.WriteLine(
                m_Scene.PingLine(m_Pings, i, CTRScene::MetresAtDecimation(m_Registers.Decimation(i)),
                                 m_Registers.SampleCount(i)));
            Reply(i, "ping", m_Registers.PingStream(m_Scene, i, m_Pings));
        }
    }
}

void CTRFrontEndSimulator::Reply(unsigned int Channel, const std::string& Name, std::vector<uint8_t> Bytes)
{
    PendingReply_T reply{std::chrono::steady_clock::now(), Channel, Name, std::move(Bytes), 0};
    // Taken before a fault shortens the bytes, so the log can show both sizes.
    reply.m_FullBytes = reply.m_Bytes.size();
    switch (m_Fault.m_Fault)
    {
    case TR_FAULT_NO_REPLY:
        // The empty reply is still queued, so it is recorded as 0 bytes sent and a WaitFor on
        // replies sees it.
        reply.m_Bytes.clear();
        break;
    case TR_FAULT_SHORT_REPLY:
        // Only ever cuts: a reply no longer than the limit goes out whole.
        if (reply.m_Bytes.size() > m_Fault.m_ShortReplyBytes)
        {
            reply.m_Bytes.resize(m_Fault.m_ShortReplyBytes);
        }
        break;
    case TR_FAULT_LATE_REPLY:
        // The fault acts when the reply is queued; changing it later does not alter replies
        // already waiting.
        reply.m_Due += std::chrono::milliseconds(m_Fault.m_LateReplyMs);
        break;
    case TR_FAULT_NONE:
    case TR_FAULT_BAD_SUM:
        break;
    }
    m_Pending.push_back(std::move(reply));
}

void CTRFrontEndSimulator::SendDueReplies()
{
    std::vector<PendingReply_T> due;
    {
        // The lock covers only the sorting. WriteAll can wait for seconds on a client that does
        // not read, and callers must not be held up meanwhile.
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto now = std::chrono::steady_clock::now();
        std::vector<PendingReply_T> waiting;
        // Queue order is kept in both lists, so replies due together leave in the order they were
        // asked for.
        for (PendingReply_T& reply : m_Pending)
        {
            (reply.m_Due <= now ? due : waiting).push_back(std::move(reply));
        }
        m_Pending.swap(waiting);
    }
    for (const PendingReply_T& reply : due)
    {
        size_t sent = reply.m_Bytes.empty() ? 0 : WriteAll(m_Channels[reply.m_Channel].m_Master, reply.m_Bytes);
        std::lock_guard<std::mutex> lock(m_Mutex);
        Record({reply.m_Channel, TR_TRANSACTION_REPLY, TRFrameBytes_T(), reply.m_Reply, sent, reply.m_FullBytes});
    }
}

void CTRFrontEndSimulator::ReadCommands(int CommandFd, std::string& Partial, bool& Open, bool& Quit)
{
    char buffer[256];
    ssize_t count = ::read(CommandFd, buffer, sizeof(buffer));
    if (count <= 0)
    {
        // End of file or a real error drops the command descriptor, but serving goes on; an
        // interrupted or empty read only waits for the next poll.
        if (count == 0 || (errno != EINTR && errno != EAGAIN))
        {
            Open = false;
        }
        return;
    }
    // A command may arrive in pieces: "dep" waits in Partial until "th 500" and a newline complete
    // it.
    Partial.append(buffer, static_cast<size_t>(count));
    size_t end;
    while ((end = Partial.find('\n')) != std::string::npos)
    {
        std::string line = Partial.substr(0, end);
        Partial.erase(0, end + 1);
        if (line == "quit")
        {
            Quit = true;
            // Commands behind "quit" in the same buffer are not carried out.
            return;
        }
        std::string error;
        if (!line.empty() && !ApplyCommand(line, &error))
        {
            std::fprintf(stderr, "tr_frontend_sim: %s\n", error.c_str());
        }
    }
    // A line longer than any command is dropped rather than kept growing.
    if (Partial.size() > sizeof(buffer))
    {
        Partial.clear();
    }
}

void CTRFrontEndSimulator::CheckControlFile()
{
    std::vector<std::string> lines;
    std::string path;
    {
        // The lines are fetched under the lock and applied after it is released, because
        // ApplyCommand locks for itself.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Control.Changed(&lines))
        {
            return;
        }
        path = m_Control.Path();
    }
    for (const std::string& line : lines)
    {
        std::string error;
        if (!line.empty() && !ApplyCommand(line, &error))
        {
            std::fprintf(stderr, "tr_frontend_sim: %s: %s\n", path.c_str(), error.c_str());
        }
    }
}

bool CTRFrontEndSimulator::ApplyCommand(const std::string& Line, std::string* Error)
{
    {
        // The scene gets the line first; what it does not take is tried as a fault command. The
        // lock ends with the block, as SetFault needs it again.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Scene.ApplyCommand(Line))
        {
            return true;
        }
    }
    std::istringstream words(Line);
    std::string command, argument, extra, more;
    words >> command >> argument >> extra >> more;
    uint32_t value = 0;
    bool ok = more.empty() && command == "fault";
    TRFaultSettings_T fault;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Starts from the present settings so that numbers outlive their fault: after "fault
        // short-reply 100" and "fault none", a plain "fault short-reply" cuts at 100 again.
        fault = m_Fault;
    }
    if (ok && (argument == "none" || argument == "no-reply" || argument == "bad-sum"))
    {
        ok = extra.empty();
        fault.m_Fault = argument == "none" ? TR_FAULT_NONE
                                           : (argument == "no-reply" ? TR_FAULT_NO_REPLY : TR_FAULT_BAD_SUM);
    }
    else if (ok && argument == "short-reply")
    {
        fault.m_Fault = TR_FAULT_SHORT_REPLY;
        // If the number is refused, ok turns false and the changed copy is thrown away, leaving
        // m_Fault as it was.
        ok = extra.empty() || DecimalText::ParseUInt32(extra.c_str(), value, 0, MAX_REPLY_BYTES);
        fault.m_ShortReplyBytes = extra.empty() ? fault.m_ShortReplyBytes : static_cast<size_t>(value);
    }
    else if (ok && argument == "late-reply")
    {
        fault.m_Fault = TR_FAULT_LATE_REPLY;
        ok = extra.empty() || DecimalText::ParseUInt32(extra.c_str(), value, 0, MAX_LATE_MS);
        fault.m_LateReplyMs = extra.empty() ? fault.m_LateReplyMs : static_cast<unsigned int>(value);
    }
    else
    {
        ok = false;
    }
    if (ok)
    {
        SetFault(fault);
    }
    else if (Error != nullptr)
    {
        *Error = "command not understood: \"" + Line + "\"";
    }
    return ok;
}

void CTRFrontEndSimulator::SetDepthCm(int32_t DepthCm)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Scene.SetDepthCm(DepthCm);
}

void CTRFrontEndSimulator::SetFault(const TRFaultSettings_T& Fault)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Fault = Fault;
}

void CTRFrontEndSimulator::Record(const TRTransaction_T& Transaction)
{
    // These totals keep rising after m_Recent has dropped its oldest entries, so WaitFor and
    // BadFrames are not limited by its capacity.
    ++m_Counts[Transaction.m_Kind];
    m_LogFile.WriteLine(Transaction.Text());
    m_Recent.Add(Transaction);
    // Wakes the threads in WaitFor, which check their count again.
    m_Changed.notify_all();
}

std::vector<TRTransaction_T> CTRFrontEndSimulator::Transactions() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Recent.Copy();
}

std::vector<TRFrameBytes_T> CTRFrontEndSimulator::Frames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<TRFrameBytes_T> frames;
    // Looks only at the entries still kept, so on a long run the earliest frames are missing.
    for (const TRTransaction_T& transaction : m_Recent.Kept())
    {
        if (transaction.m_Kind == TR_TRANSACTION_FRAME)
        {
            frames.push_back(transaction.m_Frame);
        }
    }
    return frames;
}

unsigned long CTRFrontEndSimulator::BadFrames() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The total includes good frames that the bad-sum fault turned away.
    return m_Counts[TR_TRANSACTION_BAD_FRAME];
}

uint32_t CTRFrontEndSimulator::Register(unsigned short Number) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Registers.Register(Number);
}

uint32_t CTRFrontEndSimulator::PingCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Pings;
}

size_t CTRFrontEndSimulator::SampleCount(unsigned int Channel) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Registers.SampleCount(Channel);
}

double CTRFrontEndSimulator::MetresPerSample(unsigned int Channel) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Worked out from the decimation register as it stands now, which may have changed since the
    // last ping.
    return CTRScene::MetresAtDecimation(m_Registers.Decimation(Channel));
}

CTRScene CTRFrontEndSimulator::Scene() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Scene;
}

bool CTRFrontEndSimulator::WaitFor(TRTransactionKind_T Kind, size_t Count, int TimeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Count is a total since the simulator was made, not since this call: to wait for one more
    // reply after 3, pass 4. The wait releases the lock, so the serving thread can record, and
    // returns false if the time runs out first.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                              [&]() { return m_Counts[Kind] >= Count; });
}
