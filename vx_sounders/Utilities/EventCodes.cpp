/*
 * Turns a numeric event code into one line of text, prints it, hands it to the system log's sink
 * and, for codes that stand for a lasting condition, switches an LED pattern and an error-status
 * bit. Two constant tables drive this: one gives the texts, the other pairs the codes that start a
 * condition with those that end it. SendEvent builds the line first and applies the condition
 * last, while ApplyCondition can also be called alone. The log sink is shared by the whole
 * process; the line buffer belongs to each reporter, so one reporter must not serve two threads at
 * once.
 */
#include "EventCodes.h"

#include "IOSSFactory.h"
#include "LedPatternMessage.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

// The extern declaration in the header gives this const array external linkage; without it the
// array would be private to this file. Codes -169 and -170 share one text, so only the number
// printed beside it tells them apart.
const EventTableEntry_T EVENT_TABLE[] = {
    {0, "SUCCESS"},
    {-1, "libUSB Input/output error"},
    {-2, "libUSB Invalid parameter"},
    {-3, "libUSB Access denied (insufficient permissions)"},
    {-4, "libUSB No such device (it may have been disconnected)"},
    {-5, "libUSB Entity not found"},
    {-6, "libUSB Resource busy"},
    {-7, "libUSB Operation timed out"},
    {-8, "libUSB Overflow"},
    {-9, "libUSB Pipe error"},
    {-10, "libUSB System call interrupted (perhaps due to signal)"},
    {-11, "libUSB Insufficient memory"},
    {-12, "libUSB Operation not supported or unimplemented on this platform"},
    {-99, "libUSB Other error"},
    {-101, "OSS_FILE_FAILURE"},
    {-102, "OSS_NETWORK_FAILURE"},
    {-103, "DEZEZ_FAILURE"},
    {-104, "FILE_HANDLE_UNINITIALISED"},
    {-105, "NO_FACTORY_PRESENT"},
    {-106, "NO_ROOT_DIR_ENVVAR_PRESENT"},
    {-107, "DATABASE_NOT_COPIED_PATH_TOO_LONG"},
    {-108, "PIPE_MESSAGE_TOO_LONG"},
    {-109, "FAILED_TO_SEND_ALL_DATA"},
    {-110, "PIPE_OPEN_FAILURE"},
    {-111, "TASK_NO_PINGS_ENABLED"},
    {-112, "RUVED4_ERROR_NO_TX_SOCKET_CREATED"},
    {-113, "RUVED4_ERROR_BUFFER_TOO_SMALL_FOR_MESSAGE"},
    {-114, "RUVED4_ERROR_BIND_FAILURE_SYSTEM_PORT"},
    {-115, "RUVED4_ERROR_RECIEVE_FAILURE_SYSTEM_PORT"},
    {-116, "RUVED4_ERROR_MESSAGE_UNKNOWN"},
    {-117, "TOO_MANY_FILES_TO_POLL"},
    {-118, "DATABASE_NOT_CREATED"},
    {-119, "TASK_TIMED_OUT"},
    {-120, "TOO_MANY_TASKS_TO_MONITOR"},
    {-121, "TASK_FAILURE_DETECTED"},
    {-122, "NO_TASK_MATCHES_ACK"},
    {-123, "PING_PARAM_FAILED_TO_OPEN_FILE "},
    {-124, "PING_PARAM_NO_FILES_FOUND"},
    {-125, "ERROR_REPORT_TOO_LARGE"},
    {-126, "LOSS_OF_NETWORK_TRAFFIC"},
    {-127, "PIPE_COMMAND_UNKNOWN"},
    {-128, "NO_RESPONSE_FROM_TASK"},
    {-129, "RUVED4_PING_CHANGE_COMMAND_NOT_RECOGNISED"},
    {-130, "RUVED4_DEBUG_COMMAND_NOT_RECOGNISED"},
    {-131, "RUVED4_GLOBAL_CHANGE_COMMAND_NOT_RECOGNISED"},
    {-132, "RUVED4_XDCR_CHANGE_COMMAND_NOT_RECOGNISED"},
    {-133, "NO_ENVIRONMENT_VARIABLE_FOUND"},
    {-134, "NETWORK_TRAFFIC_FOUND"},
    {-135, "Shutdown task request"},
    {-136, "Failure to download Sam3u code"},
    {-137, "Failure to download FPGA"},
    {-138, "Failure to read the USB"},
    {-139, "Failure to write to the USB"},
    {-140, "File Access Denied"},
    {-141, "Failed to read File Contents"},
    {-142, "Failed to write File Contents"},
    {-143, "Failed to find ping"},
    {-144, "No TransducerID data available"},
    {-145, "The code block length contained in header is 0"},
    {-146, "Failed to create pointer to file"},
    {-147, "DEZEZ header checksum is wrong"},
    {-148, "DEZEZ header extraction failed"},
    {-149, "DEZEZ checksum failed"},
    {-150, "DEZEZ file checksum is wrong"},
    {-151, "Failed to extract data from file"},
    {-152, "Failed to download dob and install it"},
    {-153, "Failure to sychronise the USB"},
    {-154, "USB is not waiting for any data"},
    {-155, "Mismatch in Depth Transducer Power levels"},
    {-156, "Depth Transducer has been unplugged"},
    {-157, "Depth Transducer user selection mismatch"},
    {-158, "Possible File corruption found in database"},
    {-159, "FPGA Timeout due to a failure to boost"},
    {-160, "Transducer Too Hot to ping"},
    {-161, "Power Amp Too Hot to ping"},
    {-162, "Transducer Cooled Down"},
    {-163, "Power Amp Cooled Down"},
    {-164, "Ambient Too Hot to ping"},
    {-165, "Ambient Cooled Down"},
    {-166, "Temperatures have read as zero"},
    {-167, "Battery Voltage Too High"},
    {-168, "Battery Voltage Too Low"},
    {-169, "Battery Voltage OK"},
    {-170, "Battery Voltage OK"},
    {-171, "UART Poll timed out"},
    {-172, "Thread Creation Failed"},
    {-173, "UART Failure"},
    {-174, "No Water Temp Available"},
    {-175, "Transducer Reconnected"},
    {-176, "FPGA Pinging Again"},
    {-177, "No FPGA Interface Installed"},
    {-178, "No Fpga Data received Over SPI"},
};

// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere. An added row is counted by itself.
const size_t EVENT_TABLE_SIZE = sizeof(EVENT_TABLE) / sizeof(EVENT_TABLE[0]);

// Rows that share a pattern number switch the same LED pattern and the same status bit: -160 sets
// pattern 5 and -162 clears it. A new condition needs a number of its own, or clearing it would
// also clear the other one.
const EventCondition_T EVENT_CONDITION_TABLE[] = {
    {LOSS_OF_NETWORK_TRAFFIC, 1, true},
    {NETWORK_TRAFFIC_FOUND, 1, false},
    {DEPTH_TRANSDUCER_UNPLUGGED, 2, true},
    {TRANSDUCER_RECONNECTED, 2, false},
    {FPGA_BOOST_TIMEOUT, 3, true},
    {FPGA_PINGING_AGAIN, 3, false},
    // Nothing clears a suspected database corruption.
    {POSSIBLE_DATABASE_CORRUPTION, 4, true},
    {TRANSDUCER_TOO_HOT, 5, true},
    {TRANSDUCER_COOLED_DOWN, 5, false},
    {POWER_AMP_TOO_HOT, 6, true},
    {POWER_AMP_COOLED_DOWN, 6, false},
    {AMBIENT_TOO_HOT, 7, true},
    {AMBIENT_COOLED_DOWN, 7, false},
    {BATTERY_VOLTAGE_TOO_HIGH, 8, true},
    {BATTERY_VOLTAGE_NOT_HIGH, 8, false},
    {BATTERY_VOLTAGE_TOO_LOW, 9, true},
    {BATTERY_VOLTAGE_NOT_LOW, 9, false},
};

const size_t EVENT_CONDITION_TABLE_SIZE = sizeof(EVENT_CONDITION_TABLE) / sizeof(EVENT_CONDITION_TABLE[0]);

namespace
{

const char UNLISTED_EVENT_TEXT[] = "Event Not Listed in CEventCodes";

void SyslogLine(int Level, const char* Line)
{
    // No openlog: syslog's default identity and facility apply.
    syslog(Level, "%s", Line);
}

// Atomic, so the sink can be replaced while other threads are sending. It never holds null, as
// SetSyslogSink puts SyslogLine in its place, and SendEvent therefore calls it without a check.
std::atomic<CEventCodes::SyslogSink_T> g_SyslogSink(&SyslogLine);

// ctime's 24-character local time, without its line end.
void FormatTime(char* Out, size_t OutSize)
{
    const time_t now = std::time(nullptr);
    // ctime_r needs room for 26 characters, line end and NUL included.
    char text[32] = {0};
    if (ctime_r(&now, text) == nullptr)
    {
        // A time that cannot be converted gives an empty text, and the event line is still made.
        text[0] = '\0';
    }
    char* lineEnd = std::strchr(text, '\n');
    if (lineEnd != nullptr)
    {
        *lineEnd = '\0';
    }
    std::snprintf(Out, OutSize, "%s", text);
}

const char* OrEmpty(const char* Text)
{
    // Passing null for a %s argument is undefined, so a missing text is printed as nothing.
    return Text != nullptr ? Text : "";
}

}

const char* GetEventText(KoraEventCode_T Code)
{
    // Positive codes are errno numbers and skip the table. Zero is looked up like the negative
    // ones and finds "SUCCESS"; -13 has no row and gets the fallback text.
    if (Code > 0)
    {
        return std::strerror(Code);
    }
    for (size_t i = 0; i < EVENT_TABLE_SIZE; ++i)
    {
        if (EVENT_TABLE[i].m_Code == Code)
        {
            return EVENT_TABLE[i].m_Text;
        }
    }
    return UNLISTED_EVENT_TEXT;
}

const EventCondition_T* FindEventCondition(KoraEventCode_T Code)
{
    for (size_t i = 0; i < EVENT_CONDITION_TABLE_SIZE; ++i)
    {
        if (EVENT_CONDITION_TABLE[i].m_Code == Code)
        {
            return &EVENT_CONDITION_TABLE[i];
        }
    }
    // A found entry points into the constant table, so the caller may keep it and must not free
    // it; null is the normal answer for a code without a condition.
    return nullptr;
}

uint32_t ErrorStatusBitOfPattern(unsigned int Pattern)
{
    // Keeps the shift below within 0 to 31, since shifting a 32-bit value by 32 or more is
    // undefined. Pattern 0 would wrap to a huge shift.
    if (Pattern < 1 || Pattern > 32)
    {
        return 0;
    }
    // Pattern 1 gives 1, pattern 5 gives 16 and pattern 9 gives 256.
    return static_cast<uint32_t>(1) << (Pattern - 1);
}

// The name is copied, but the factory and the status record are only borrowed: the destructor
// frees neither, so both must outlive the reporter.
CEventCodes::CEventCodes(const std::string& TaskName, IOSSFactory* Factory, IDatabaseErrorStatusMessage* ErrorStatus)
    : m_TaskName(TaskName), m_Line(), m_Factory(Factory), m_ErrorStatus(ErrorStatus)
{
}

CEventCodes::SyslogSink_T CEventCodes::SetSyslogSink(SyslogSink_T Sink)
{
    // The exchange swaps and reads in one step, so the returned sink is exactly the one replaced
    // and can be passed back later to restore it.
    return g_SyslogSink.exchange(Sink != nullptr ? Sink : &SyslogLine);
}

KoraEventCode_T CEventCodes::SendEvent(int Level, int Code, const char* Function, const char* Reason)
{
    char timeText[32];
    FormatTime(timeText, sizeof(timeText));

    std::memset(m_Line, 0, sizeof(m_Line));
    // snprintf returns the length the whole line needs, without its NUL: 511 just fits the
    // 512-byte buffer, while 512 is already cut.
    const int needed = std::snprintf(m_Line, sizeof(m_Line), "%s:%s (%d) @ %s in %s because %s (%s Build)",
                                     m_TaskName.c_str(), GetEventText(Code), Code, timeText, OrEmpty(Function),
                                     OrEmpty(Reason), "Release");
    // A line too long for the buffer is still reported, cut to 511 characters.
    const KoraEventCode_T result =
        (needed < 0 || static_cast<size_t>(needed) >= sizeof(m_Line)) ? ERROR_REPORT_TOO_LARGE : SUCCESS;

    std::printf("%d::%s\n", Level, m_Line);
    // When stdout is a pipe or a file it is usually buffered in blocks; the flush passes each line
    // on at once.
    std::fflush(stdout);
    g_SyslogSink.load()(Level, m_Line);

    ApplyCondition(Code);
    return result;
}

void CEventCodes::ApplyCondition(KoraEventCode_T Code)
{
    // Zero and positive codes have no condition and are not looked up.
    const EventCondition_T* condition = (Code < 0) ? FindEventCondition(Code) : nullptr;
    if (condition == nullptr)
    {
        return;
    }
    // Failures of the LED task's pipe or of the error-status record are not
    // reported back: the event line above already tells what happened.
    CLedPatternMessage led(m_Factory);
    if (condition->m_Set)
    {
        led.LedSetPattern(condition->m_Pattern);
    }
    else
    {
        led.LedClrPattern(condition->m_Pattern);
    }

    // Without a status record only the LED pattern is switched.
    if (m_ErrorStatus != nullptr)
    {
        // One indivisible update, so a bit changed by another task meanwhile
        // is not lost.
        const uint32_t bit = ErrorStatusBitOfPattern(condition->m_Pattern);
        // The first mask holds the bits to set, the second those to clear: -160 passes 16 and 0,
        // -162 passes 0 and 16.
        m_ErrorStatus->UpdateErrorStatus(condition->m_Set ? bit : 0, condition->m_Set ? 0 : bit);
    }
}

KoraEventCode_T CEventCodes::SendAckToErrorHandler(const char* Text)
{
    std::memset(m_Line, 0, sizeof(m_Line));
    const int needed = std::snprintf(m_Line, sizeof(m_Line), "%s:%s", m_TaskName.c_str(), OrEmpty(Text));
    // Unlike SendEvent, a text that does not fit is not sent in part: the call returns before the
    // pipe is touched. Task name, colon and text may take 511 characters together.
    if (needed < 0 || static_cast<size_t>(needed) >= sizeof(m_Line))
    {
        return ERROR_REPORT_TOO_LARGE;
    }
    return PipeSender::Send(m_Factory, IPC_ERROR_HANDLER_TASK, m_Line);
}
