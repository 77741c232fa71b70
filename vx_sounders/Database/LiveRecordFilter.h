#ifndef LIVE_RECORD_FILTER_H
#define LIVE_RECORD_FILTER_H

// What a display receives of the records that another task's loop keeps
// rewriting with what it measures: the bottom (the ping task after every
// ping, the master bottom task every 20 ms on the VX570), the environment
// readings and the system load and ping rate (the environment monitor
// every second). A writer that stopped (killed, its loop ended, hanging)
// leaves its last values in the file, and a sender that encodes the file
// once a second or once a ping would show them as measured now. Once such
// a file has not been rewritten within its bound (CRecordFreshness), its
// measurements go out as "no value" (no bottom, no reading), and the time
// it went stale is reported once. Settings, limits, identities, counters
// and latched status are sent as they stand.

#include "IOSSFactory.h"
#include "RecordFreshness.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDatabaseSystemSettingsMessage;

class CLiveRecordFilter
{
public:
    // Function names the caller in the reports; Clock null: CLOCK_MONOTONIC.
    CLiveRecordFilter(IOSSFactory* Factory, const char* Function, CRecordFreshness::Clock_T Clock = nullptr);
    ~CLiveRecordFilter();
    CLiveRecordFilter(const CLiveRecordFilter&) = delete;
    CLiveRecordFilter& operator=(const CLiveRecordFilter&) = delete;

    // Image holds Size bytes of message Id as just encoded from the record
    // file at Path. For a record of measurements whose file has not been
    // rewritten within its bound, the measurements in Image become their
    // "no value"; true when they did. Other messages pass unchanged.
    bool Filter(uint32_t Id, const char* Path, uint8_t* Image, size_t Size);

    struct Rule_T;

private:
    // The interval of a file written once a ping, at the settings' ping
    // rate as the settings hold it now.
    int64_t PingIntervalMs();

    IOSSFactory* m_Factory;  // not owned
    std::string m_Function;
    std::vector<CRecordFreshness> m_Freshness;  // one per rule, in the rules' order
    // Read at each look at a ping's record.
    std::unique_ptr<CDatabaseSystemSettingsMessage> m_SystemSettings;
};

#endif
