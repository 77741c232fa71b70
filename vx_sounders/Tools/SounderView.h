#ifndef SOUNDER_VIEW_H
#define SOUNDER_VIEW_H

// The live view of a display: takes the sounder's datagrams as they arrive
// and makes one status line a second of what a display would show (depth,
// range, ping rate) and how much arrived. Time is given by the caller, so
// the lines are tested without waiting.

#include "SounderDatagram.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

class CSounderView
{
public:
    typedef std::chrono::steady_clock::time_point Time_T;

    // A value not renewed for this long is no longer shown: the sounder has
    // stopped sending it.
    static constexpr std::chrono::seconds STALE_AFTER{3};
    // The ping rate counts the ping results of this window, of the ping
    // configuration that pinged most (a ping of two channels sends two).
    static constexpr std::chrono::seconds PING_RATE_WINDOW{5};

    explicit CSounderView(Time_T Start);

    // One datagram from the dotted address From, received at Now.
    SounderDatagramKind_T Take(const uint8_t* Data, size_t Size, const std::string& From, Time_T Now);

    // A line to print when a sounder is heard for the first time (or another
    // one takes its place); empty otherwise.
    std::string TakeNotice();

    // The status line at Now, e.g. "[  12 s] depth 15.00 m  range 0.00-20.00 m
    // ping rate 4.2/s (sounder 4.0/s)  messages 57/s", the range that of the
    // lowest ping configuration still pinging; starts the next count of
    // messages.
    std::string StatusLine(Time_T Now);

private:
    bool Fresh(Time_T Stamp, Time_T Now) const;
    std::string Stamp(Time_T Now) const;
    std::string PingRate(Time_T Now);

    Time_T m_Start;
    bool m_HaveSounder = false;
    uint32_t m_SounderSerial = 0;
    std::string m_Notice;

    bool m_HaveBottom = false;
    Time_T m_BottomAt;
    bool m_BottomFound = false;
    int32_t m_BottomDepth_cm = 0;

    // The ping results of one ping configuration.
    struct Results_T
    {
        Time_T m_At;
        int32_t m_StartDepth_cm = 0;
        int32_t m_RequestedDepth_cm = 0;
        std::deque<Time_T> m_Times;  // within the ping rate window
    };
    std::map<uint8_t, Results_T> m_Results;  // by ping configuration index

    bool m_HaveStatus = false;
    Time_T m_StatusAt;
    uint16_t m_SounderPingRate_tenths = 0;

    unsigned long m_Messages = 0;  // since the last status line
    unsigned long m_Refused = 0;
};

// Centimetres as metres with two decimals ("15.00", "-0.30").
std::string FormatMetres(int32_t Centimetres);
// Tenths as one decimal ("4.2").
std::string FormatTenths(unsigned long Tenths);

#endif
