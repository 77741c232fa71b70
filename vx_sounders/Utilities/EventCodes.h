#ifndef EVENT_CODES_H
#define EVENT_CODES_H

#include "IDatabaseErrorStatusMessage.h"
#include "KoraEventCode.h"

#include <cstddef>
#include <cstdint>
#include <string>

class IOSSFactory;

// Levels of SendEvent (the system log's priorities).
constexpr int EVENT_LEVEL_ERROR = 3;
constexpr int EVENT_LEVEL_WARNING = 4;
constexpr int EVENT_LEVEL_INFORMATION = 6;
constexpr int EVENT_LEVEL_DEBUG = 7;

// Negative event codes; positive results are errno numbers.
constexpr KoraEventCode_T SUCCESS = 0;
constexpr KoraEventCode_T OSS_FILE_FAILURE = -101;
constexpr KoraEventCode_T OSS_NETWORK_FAILURE = -102;
constexpr KoraEventCode_T DEZEZ_FAILURE = -103;
constexpr KoraEventCode_T FILE_HANDLE_UNINITIALISED = -104;
constexpr KoraEventCode_T NO_FACTORY_PRESENT = -105;
constexpr KoraEventCode_T NO_ROOT_DIR_ENVVAR_PRESENT = -106;
constexpr KoraEventCode_T DATABASE_NOT_COPIED_PATH_TOO_LONG = -107;
constexpr KoraEventCode_T PIPE_MESSAGE_TOO_LONG = -108;
constexpr KoraEventCode_T FAILED_TO_SEND_ALL_DATA = -109;
constexpr KoraEventCode_T PIPE_OPEN_FAILURE = -110;
constexpr KoraEventCode_T TASK_NO_PINGS_ENABLED = -111;
constexpr KoraEventCode_T RUVED4_ERROR_NO_TX_SOCKET_CREATED = -112;
constexpr KoraEventCode_T RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE = -113;
constexpr KoraEventCode_T RUVED4_ERROR_BIND_FAILURE_SYSTEM_PORT = -114;
constexpr KoraEventCode_T RUVED4_ERROR_RECIEVE_FAILURE_SYSTEM_PORT = -115;
constexpr KoraEventCode_T RUVED4_ERROR_MESSAGE_UNKNOWN = -116;
constexpr KoraEventCode_T TOO_MANY_FILES_TO_POLL = -117;
constexpr KoraEventCode_T DATABASE_NOT_CREATED = -118;
constexpr KoraEventCode_T TASK_TIMED_OUT = -119;
constexpr KoraEventCode_T TOO_MANY_TASKS_TO_MONITOR = -120;
constexpr KoraEventCode_T TASK_FAILURE_DETECTED = -121;
constexpr KoraEventCode_T NO_TASK_MATCHES_ACK = -122;
constexpr KoraEventCode_T PING_PARAM_FAILED_TO_OPEN_FILE = -123;
constexpr KoraEventCode_T PING_PARAM_NO_FILES_FOUND = -124;
constexpr KoraEventCode_T ERROR_REPORT_TOO_LARGE = -125;
constexpr KoraEventCode_T LOSS_OF_NETWORK_TRAFFIC = -126;
constexpr KoraEventCode_T PIPE_COMMAND_UNKNOWN = -127;
constexpr KoraEventCode_T NO_RESPONSE_FROM_TASK = -128;
constexpr KoraEventCode_T RUVED4_PING_CHANGE_COMMAND_NOT_RECOGNISED = -129;
constexpr KoraEventCode_T RUVED4_DEBUG_COMMAND_NOT_RECOGNISED = -130;
constexpr KoraEventCode_T RUVED4_GLOBAL_CHANGE_COMMAND_NOT_RECOGNISED = -131;
constexpr KoraEventCode_T RUVED4_XDCR_CHANGE_COMMAND_NOT_RECOGNISED = -132;
constexpr KoraEventCode_T NO_ENVIRONMENT_VARIABLE_FOUND = -133;
constexpr KoraEventCode_T NETWORK_TRAFFIC_FOUND = -134;
constexpr KoraEventCode_T SHUTDOWN_TASK_REQUEST = -135;
constexpr KoraEventCode_T SAM3U_DOWNLOAD_FAILURE = -136;
constexpr KoraEventCode_T FPGA_DOWNLOAD_FAILURE = -137;
constexpr KoraEventCode_T USB_READ_FAILURE = -138;
constexpr KoraEventCode_T USB_WRITE_FAILURE = -139;
constexpr KoraEventCode_T FILE_ACCESS_DENIED = -140;
constexpr KoraEventCode_T FAILED_TO_READ_FILE_CONTENTS = -141;
constexpr KoraEventCode_T FAILED_TO_WRITE_FILE_CONTENTS = -142;
constexpr KoraEventCode_T FAILED_TO_FIND_PING = -143;
constexpr KoraEventCode_T NO_TRANSDUCER_ID_DATA = -144;
constexpr KoraEventCode_T CODE_BLOCK_LENGTH_ZERO = -145;
constexpr KoraEventCode_T FAILED_TO_CREATE_FILE_POINTER = -146;
constexpr KoraEventCode_T DEZEZ_HEADER_CHECKSUM_WRONG = -147;
constexpr KoraEventCode_T DEZEZ_HEADER_EXTRACTION_FAILED = -148;
constexpr KoraEventCode_T DEZEZ_CHECKSUM_FAILED = -149;
constexpr KoraEventCode_T DEZEZ_FILE_CHECKSUM_WRONG = -150;
constexpr KoraEventCode_T FAILED_TO_EXTRACT_DATA_FROM_FILE = -151;
constexpr KoraEventCode_T FAILED_TO_DOWNLOAD_AND_INSTALL_DOB = -152;
constexpr KoraEventCode_T USB_SYNCHRONISE_FAILURE = -153;
constexpr KoraEventCode_T USB_NOT_WAITING_FOR_DATA = -154;
constexpr KoraEventCode_T DEPTH_TRANSDUCER_POWER_MISMATCH = -155;
constexpr KoraEventCode_T DEPTH_TRANSDUCER_UNPLUGGED = -156;
constexpr KoraEventCode_T DEPTH_TRANSDUCER_SELECTION_MISMATCH = -157;
constexpr KoraEventCode_T POSSIBLE_DATABASE_CORRUPTION = -158;
constexpr KoraEventCode_T FPGA_BOOST_TIMEOUT = -159;
constexpr KoraEventCode_T TRANSDUCER_TOO_HOT = -160;
constexpr KoraEventCode_T POWER_AMP_TOO_HOT = -161;
constexpr KoraEventCode_T TRANSDUCER_COOLED_DOWN = -162;
constexpr KoraEventCode_T POWER_AMP_COOLED_DOWN = -163;
constexpr KoraEventCode_T AMBIENT_TOO_HOT = -164;
constexpr KoraEventCode_T AMBIENT_COOLED_DOWN = -165;
constexpr KoraEventCode_T TEMPERATURES_READ_AS_ZERO = -166;
constexpr KoraEventCode_T BATTERY_VOLTAGE_TOO_HIGH = -167;
constexpr KoraEventCode_T BATTERY_VOLTAGE_TOO_LOW = -168;
constexpr KoraEventCode_T BATTERY_VOLTAGE_NOT_HIGH = -169;
constexpr KoraEventCode_T BATTERY_VOLTAGE_NOT_LOW = -170;
constexpr KoraEventCode_T UART_POLL_TIMED_OUT = -171;
constexpr KoraEventCode_T THREAD_CREATION_FAILED = -172;
constexpr KoraEventCode_T UART_FAILURE = -173;
constexpr KoraEventCode_T NO_WATER_TEMP_AVAILABLE = -174;
constexpr KoraEventCode_T TRANSDUCER_RECONNECTED = -175;
constexpr KoraEventCode_T FPGA_PINGING_AGAIN = -176;
constexpr KoraEventCode_T NO_FPGA_INTERFACE_INSTALLED = -177;
constexpr KoraEventCode_T NO_FPGA_DATA_OVER_SPI = -178;

struct EventTableEntry_T
{
    KoraEventCode_T m_Code;
    const char* m_Text;
};

// Lasting conditions: an LED pattern and the error-status bit of value
// 2^(pattern-1), switched on or off by the event that reports them.
struct EventCondition_T
{
    KoraEventCode_T m_Code;
    unsigned int m_Pattern;  // 1..9
    bool m_Set;              // true sets pattern and bit, false clears them
};

// The 92 codes 0 and below with their texts, in table order.
extern const EventTableEntry_T EVENT_TABLE[];
extern const size_t EVENT_TABLE_SIZE;

extern const EventCondition_T EVENT_CONDITION_TABLE[];
extern const size_t EVENT_CONDITION_TABLE_SIZE;

// Text of a code: strerror for positive codes, the table's text otherwise,
// "Event Not Listed in CEventCodes" for a negative code missing from it.
const char* GetEventText(KoraEventCode_T Code);

// The condition of a code, or null when the code has none.
const EventCondition_T* FindEventCondition(KoraEventCode_T Code);

// Error-status bit of a pattern number (1..9), 0 for any other number.
uint32_t ErrorStatusBitOfPattern(unsigned int Pattern);

// Reporter made for one SendEvent or SendAckToErrorHandler call.
class CEventCodes
{
public:
    static const size_t LINE_BUFFER_SIZE = 512;

    // Receives each event line for the system log.
    typedef void (*SyslogSink_T)(int Level, const char* Line);

    CEventCodes(const std::string& TaskName, IOSSFactory* Factory, IDatabaseErrorStatusMessage* ErrorStatus);
    virtual ~CEventCodes() = default;
    CEventCodes(const CEventCodes&) = delete;
    CEventCodes& operator=(const CEventCodes&) = delete;

    // Prints and logs the event line; a line of 512 characters or more is
    // cut to 511 and gives -125. Condition codes also switch their LED
    // pattern and error-status bit whatever the outcome of the line.
    KoraEventCode_T SendEvent(int Level, int Code, const char* Function, const char* Reason);

    // Writes "<task>:<text>" with its NUL to the error handler's pipe.
    KoraEventCode_T SendAckToErrorHandler(const char* Text);

    // Replaces where event lines are logged (syslog by default); null
    // restores syslog. Returns the sink that was in use.
    static SyslogSink_T SetSyslogSink(SyslogSink_T Sink);

    // The LED pattern and error-status bit of a condition code switched as
    // SendEvent switches them, without a line (a repeat of a failure that
    // was said once); nothing for other codes.
    void ApplyCondition(KoraEventCode_T Code);

private:

    std::string m_TaskName;
    char m_Line[LINE_BUFFER_SIZE];
    IOSSFactory* m_Factory;
    IDatabaseErrorStatusMessage* m_ErrorStatus;
};

#endif
