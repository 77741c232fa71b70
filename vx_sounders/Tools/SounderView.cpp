/*
 * Turns decoded sounder datagrams into the text of a live display. Take files each accepted
 * datagram's values with their arrival time, and StatusLine later reads them back, leaving out
 * what has gone stale. The two share the message counts, which StatusLine resets, and the ping
 * times, which it trims through PingRate. The caller supplies the time, which must not run
 * backwards between calls.
 */
#include "SounderView.h"

#include <algorithm>
#include <cstdio>

// Before C++17 these definitions are needed as well: the comparisons below bind the constants to
// references, which requires them to exist as objects.
constexpr std::chrono::seconds CSounderView::STALE_AFTER;
constexpr std::chrono::seconds CSounderView::PING_RATE_WINDOW;

std::string FormatMetres(int32_t Centimetres)
{
    // In 64 bits, so that the most negative value has a magnitude too.
    const int64_t value = Centimetres;
    // The sign is printed apart from the magnitude because whole metres can be zero: -30 gives 0
    // and 30, so "-0.30".
    const uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
    char text[32];
    std::snprintf(text, sizeof(text), "%s%llu.%02llu", value < 0 ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 100), static_cast<unsigned long long>(magnitude % 100));
    return text;
}

std::string FormatTenths(unsigned long Tenths)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%lu.%lu", Tenths / 10, Tenths % 10);
    return text;
}

CSounderView::CSounderView(Time_T Start) : m_Start(Start) {}

SounderDatagramKind_T CSounderView::Take(const uint8_t* Data, size_t Size, const std::string& From, Time_T Now)
{
    const SounderDatagram_T datagram = DecodeSounderDatagram(Data, Size);
    ++m_Messages;
    if (datagram.m_Kind == SOUNDER_DATAGRAM_REFUSED)
    {
        // A refused datagram still counts as a message, but leaves the sounder and all shown
        // values as they were.
        ++m_Refused;
        return datagram.m_Kind;
    }
    // Serial number 0 is announced too, since m_HaveSounder, not the number, tells whether one was
    // heard.
    if (datagram.m_HasSerialNumber && (!m_HaveSounder || datagram.m_SerialNumber != m_SounderSerial))
    {
        m_HaveSounder = true;
        m_SounderSerial = datagram.m_SerialNumber;
        m_Notice = Stamp(Now) + " receiving from sounder " + std::to_string(m_SounderSerial) + " at " + From;
    }
    switch (datagram.m_Kind)
    {
        case SOUNDER_DATAGRAM_MASTER_BOTTOM:
            m_HaveBottom = true;
            m_BottomAt = Now;
            m_BottomFound = datagram.m_BottomFound;
            m_BottomDepth_cm = datagram.m_BottomDepth_cm;
            break;
        case SOUNDER_DATAGRAM_PING_RESULTS:
        {
            Results_T& results = m_Results[datagram.m_PingConfiguration];
            results.m_At = Now;
            results.m_StartDepth_cm = datagram.m_StartDepth_cm;
            results.m_RequestedDepth_cm = datagram.m_RequestedDepth_cm;
            // Only PingRate removes old times, so without regular status lines this queue keeps
            // growing.
            results.m_Times.push_back(Now);
            break;
        }
        case SOUNDER_DATAGRAM_SYSTEM_STATUS:
            m_HaveStatus = true;
            m_StatusAt = Now;
            m_SounderPingRate_tenths = datagram.m_PingRate_tenths;
            break;
        default:
            break;
    }
    return datagram.m_Kind;
}

std::string CSounderView::TakeNotice()
{
    // The swap empties m_Notice, so each notice is handed out once.
    std::string notice;
    notice.swap(m_Notice);
    return notice;
}

bool CSounderView::Fresh(Time_T Stamp, Time_T Now) const
{
    return Now - Stamp <= STALE_AFTER;
}

std::string CSounderView::Stamp(Time_T Now) const
{
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(Now - m_Start).count();
    char text[32];
    std::snprintf(text, sizeof(text), "[%4lld s]", seconds);
    return text;
}

std::string CSounderView::PingRate(Time_T Now)
{
    size_t pings = 0;
    for (auto& configuration : m_Results)
    {
        std::deque<Time_T>& times = configuration.second.m_Times;
        // Times are queued in arrival order, so trimming can stop at the first one inside the
        // window.
        while (!times.empty() && Now - times.front() > PING_RATE_WINDOW)
        {
            times.pop_front();
        }
        pings = std::max(pings, times.size());
    }
    // Over the whole window once the view has run that long, so the first
    // seconds do not show a rate too low.
    const std::chrono::milliseconds window =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(PING_RATE_WINDOW),
                 std::max(std::chrono::milliseconds(1000),
                          std::chrono::duration_cast<std::chrono::milliseconds>(Now - m_Start)));
    // Pings times 10000 over milliseconds gives tenths per second, rounded by adding half the
    // window: 21 pings in 5000 ms make 212500 / 5000 = 42, "4.2". The window is at least 1000 ms,
    // so the divisor is never zero.
    const unsigned long tenths =
        static_cast<unsigned long>((pings * 10000 + static_cast<size_t>(window.count()) / 2) /
                                   static_cast<size_t>(window.count()));
    std::string text = "ping rate " + FormatTenths(tenths) + "/s";
    if (m_HaveStatus && Fresh(m_StatusAt, Now))
    {
        text += " (sounder " + FormatTenths(m_SounderPingRate_tenths) + "/s)";
    }
    return text;
}

std::string CSounderView::StatusLine(Time_T Now)
{
    std::string line = Stamp(Now) + " depth ";
    // "--" means no recent bottom message; "none" means a recent one that reported no bottom.
    if (!m_HaveBottom || !Fresh(m_BottomAt, Now))
    {
        line += "--";
    }
    else if (m_BottomFound)
    {
        line += FormatMetres(m_BottomDepth_cm) + " m";
    }
    else
    {
        line += "none";
    }
    line += "  range ";
    // The map is ordered by configuration index, so the first fresh entry is the lowest.
    auto shown = m_Results.begin();
    while (shown != m_Results.end() && !Fresh(shown->second.m_At, Now))
    {
        ++shown;
    }
    if (shown != m_Results.end())
    {
        line += FormatMetres(shown->second.m_StartDepth_cm) + "-" + FormatMetres(shown->second.m_RequestedDepth_cm) + " m";
    }
    else
    {
        line += "--";
    }
    // The raw count is shown as a rate, which holds only when the lines are made one second apart.
    line += "  " + PingRate(Now) + "  messages " + std::to_string(m_Messages) + "/s";
    if (m_Refused != 0)
    {
        line += "  refused " + std::to_string(m_Refused);
    }
    m_Messages = 0;
    m_Refused = 0;
    return line;
}
