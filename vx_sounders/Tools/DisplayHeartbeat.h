#ifndef DISPLAY_HEARTBEAT_H
#define DISPLAY_HEARTBEAT_H

// The Heartbeat a display sends the sounder about once a second: without it
// the sounder's receive task tells the ping task to stop pinging.

#include <cstdint>
#include <ctime>
#include <vector>

// The 37-byte Heartbeat (protocol 116) from the display DisplaySerial: no
// production-test override, the display's time Now (seconds since 1970 UTC;
// a time that does not fit the field is sent as not set) and no depth.
std::vector<uint8_t> EncodeDisplayHeartbeat(uint32_t DisplaySerial, time_t Now);

#endif
