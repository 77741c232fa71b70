// sounder_view: the live view of a display on the boat network. It listens
// where a sounder sends (its data port, joined to its group, and the
// announcement port), sends the display heartbeat without which the sounder
// does not ping, and prints one status line a second: depth, range, ping
// rate and messages per second. Runs until SIGINT or SIGTERM, or for
// --seconds. Plain lines, for a terminal or a log. The lines wait in a
// queue of their own for an output that nobody reads for a while (a pager
// left at its first page, a terminal stopped with Ctrl-S): the heartbeat
// never waits on them, and neither does a stop.

#include "DatabaseServiceInfoMessage.h"
#include "DecimalText.h"
#include "DisplayHeartbeat.h"
#include "FileSizeSignal.h"
#include "OutputQueue.h"
#include "SounderView.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

const unsigned int ANNOUNCEMENT_PORT = 5800;
const char* const DEFAULT_GROUP = "224.0.0.1";
const uint32_t DEFAULT_DISPLAY_SERIAL = 1;
const std::chrono::seconds TICK(1);
// Larger than any datagram a sounder sends (ping data: 1469 bytes).
const size_t DATAGRAM_BUFFER_SIZE = 65536;

volatile sig_atomic_t g_Stop = 0;

extern "C" void OnStopSignal(int)
{
    g_Stop = 1;
}

struct Options_T
{
    std::string m_Sounder;
    uint32_t m_ControlPort = CDatabaseServiceInfoMessage::DEFAULT_CONTROL_PORT;
    uint32_t m_DataPort = CDatabaseServiceInfoMessage::DEFAULT_DATA_PORT;
    uint32_t m_AnnouncementPort = ANNOUNCEMENT_PORT;
    std::string m_Group = DEFAULT_GROUP;
    uint32_t m_DisplaySerial = DEFAULT_DISPLAY_SERIAL;
    uint32_t m_Seconds = 0;  // 0: until stopped
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: sounder_view --sounder ADDRESS [--control-port N] [--data-port N] [--announcement-port N]\n"
                 "                    [--group ADDRESS] [--display-serial N] [--seconds N]\n"
                 "Sends the display heartbeat to ADDRESS:control-port (3200) once a second and prints what the\n"
                 "sounder sends to its group and data port (224.0.0.1:3201) and to port 5800.\n");
    return 2;
}

bool IsAddress(const std::string& Text)
{
    in_addr address;
    return ::inet_pton(AF_INET, Text.c_str(), &address) == 1;
}

bool ParseOptions(int argc, char** argv, Options_T& Options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
        {
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--sounder")
        {
            Options.m_Sounder = value;
            ok = IsAddress(Options.m_Sounder);
        }
        else if (option == "--group")
        {
            Options.m_Group = value;
            ok = IsAddress(Options.m_Group);
        }
        else if (option == "--control-port")
        {
            ok = DecimalText::ParseUInt32(value, Options.m_ControlPort, 1, CDatabaseServiceInfoMessage::MAX_PORT);
        }
        else if (option == "--data-port")
        {
            ok = DecimalText::ParseUInt32(value, Options.m_DataPort, 1, CDatabaseServiceInfoMessage::MAX_PORT);
        }
        else if (option == "--announcement-port")
        {
            ok = DecimalText::ParseUInt32(value, Options.m_AnnouncementPort, 1, CDatabaseServiceInfoMessage::MAX_PORT);
        }
        else if (option == "--display-serial")
        {
            ok = DecimalText::ParseUInt32(value, Options.m_DisplaySerial);
        }
        else if (option == "--seconds")
        {
            ok = DecimalText::ParseUInt32(value, Options.m_Seconds);
        }
        else
        {
            ok = false;
        }
        if (!ok)
        {
            std::fprintf(stderr, "sounder_view: bad %s \"%s\"\n", option.c_str(), value);
            return false;
        }
    }
    return !Options.m_Sounder.empty();
}

sockaddr_in Endpoint(const std::string& Address, uint32_t Port)
{
    sockaddr_in endpoint;
    std::memset(&endpoint, 0, sizeof(endpoint));
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(static_cast<uint16_t>(Port));
    ::inet_pton(AF_INET, Address.c_str(), &endpoint.sin_addr);
    return endpoint;
}

// A UDP socket on every local address at Port (shared: a display's other
// programs may listen there too); -1 after printing why.
int Listen(uint32_t Port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    const int on = 1;
    const sockaddr_in endpoint = Endpoint("0.0.0.0", Port);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&endpoint), sizeof(endpoint)) != 0)
    {
        std::fprintf(stderr, "sounder_view: cannot listen on port %u: %s\n", Port, std::strerror(errno));
        if (fd >= 0)
        {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Joins Group on the socket. The all-hosts group 224.0.0.1, the default,
// every interface is in already; another one must be joined.
void JoinGroup(int Fd, const std::string& Group, COutputQueue& Output)
{
    ip_mreq request;
    std::memset(&request, 0, sizeof(request));
    ::inet_pton(AF_INET, Group.c_str(), &request.imr_multiaddr);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(Fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0 && errno != EADDRINUSE)
    {
        Output.Put("sounder_view: cannot join group " + Group + ": " + std::strerror(errno) + "\n", 2);
    }
}

class HeartbeatSender
{
public:
    HeartbeatSender(const Options_T& Options, COutputQueue& Output)
        : m_Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)),
          m_Destination(Endpoint(Options.m_Sounder, Options.m_ControlPort)), m_DisplaySerial(Options.m_DisplaySerial),
          m_Output(Output)
    {
    }
    ~HeartbeatSender()
    {
        if (m_Fd >= 0)
        {
            ::close(m_Fd);
        }
    }
    HeartbeatSender(const HeartbeatSender&) = delete;
    HeartbeatSender& operator=(const HeartbeatSender&) = delete;

    // Sends one; a failure is printed once until a send succeeds again.
    void Send()
    {
        const std::vector<uint8_t> heartbeat = EncodeDisplayHeartbeat(m_DisplaySerial, std::time(nullptr));
        const ssize_t sent = m_Fd < 0 ? -1
                                      : ::sendto(m_Fd, heartbeat.data(), heartbeat.size(), 0,
                                                 reinterpret_cast<const sockaddr*>(&m_Destination), sizeof(m_Destination));
        const bool ok = sent == static_cast<ssize_t>(heartbeat.size());
        if (!ok && !m_FailureShown)
        {
            m_Output.Put(std::string("sounder_view: heartbeat not sent: ") + std::strerror(errno) + "\n");
        }
        m_FailureShown = !ok;
    }

private:
    int m_Fd;
    sockaddr_in m_Destination;
    uint32_t m_DisplaySerial;
    COutputQueue& m_Output;
    bool m_FailureShown = false;
};

// Every datagram waiting on Fd into the view.
void Drain(int Fd, CSounderView& View, std::vector<uint8_t>& Buffer, COutputQueue& Output)
{
    for (;;)
    {
        sockaddr_in from;
        socklen_t fromSize = sizeof(from);
        const ssize_t size =
            ::recvfrom(Fd, Buffer.data(), Buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0)
        {
            return;
        }
        char address[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
        View.Take(Buffer.data(), static_cast<size_t>(size), address, std::chrono::steady_clock::now());
        const std::string notice = View.TakeNotice();
        if (!notice.empty())
        {
            Output.Put(notice + "\n");
        }
    }
}

}

int main(int argc, char** argv)
{
    FileIO::IgnoreFileSizeSignal();
    Options_T options;
    if (!ParseOptions(argc, argv, options))
    {
        return Usage();
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const int data = Listen(options.m_DataPort);
    const int announcements = Listen(options.m_AnnouncementPort);
    if (data < 0 || announcements < 0)
    {
        return 1;
    }
    COutputQueue output(1, "sounder_view: ");
    JoinGroup(data, options.m_Group, output);
    HeartbeatSender heartbeat(options, output);
    output.Put("sounder_view: listening on " + options.m_Group + ":" + std::to_string(options.m_DataPort) +
               " and port " + std::to_string(options.m_AnnouncementPort) + ", heartbeat to " + options.m_Sounder +
               ":" + std::to_string(options.m_ControlPort) + " once a second\n");

    const auto start = std::chrono::steady_clock::now();
    CSounderView view(start);
    std::vector<uint8_t> buffer(DATAGRAM_BUFFER_SIZE);
    auto nextTick = start;
    unsigned long ticks = 0;
    while (g_Stop == 0)
    {
        auto now = std::chrono::steady_clock::now();
        if (now >= nextTick)
        {
            if (ticks > 0)
            {
                output.Put(view.StatusLine(now) + "\n");
            }
            if (options.m_Seconds != 0 && ticks >= options.m_Seconds)
            {
                break;
            }
            heartbeat.Send();
            ++ticks;
            // After a stall the lines go on from now, not in a burst.
            nextTick = std::max(nextTick + TICK, now);
            continue;
        }
        struct pollfd members[] = {{data, POLLIN, 0}, {announcements, POLLIN, 0}};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count() + 1;
        if (::poll(members, 2, static_cast<int>(wait)) > 0)
        {
            Drain(data, view, buffer, output);
            Drain(announcements, view, buffer, output);
        }
    }
    output.Put("sounder_view: stopped\n");
    ::close(data);
    ::close(announcements);
    return 0;
}
