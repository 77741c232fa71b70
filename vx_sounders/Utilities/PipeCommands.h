#ifndef PIPE_COMMANDS_H
#define PIPE_COMMANDS_H

#include <cstddef>

// Environment variables whose values are the paths of the tasks' FIFOs.
constexpr const char* IPC_PING_TASK = "IPC_PING_TASK";
constexpr const char* IPC_SPT_PING_TASK = "IPC_SPT_PING_TASK";
constexpr const char* IPC_ETH_RX_TASK = "IPC_ETH_RX_TASK";
constexpr const char* IPC_ETH_TX_TASK = "IPC_ETH_TX_TASK";
constexpr const char* IPC_MASTER_BOTTOM_TASK = "IPC_MASTER_BOTTOM_TASK";
constexpr const char* IPC_SPC_RX_TASK = "IPC_SPC_RX_TASK";
constexpr const char* IPC_SPC_TX_TASK = "IPC_SPC_TX_TASK";
constexpr const char* IPC_DATABASE_TASK = "IPC_DATABASE_TASK";
constexpr const char* IPC_ERROR_HANDLER_TASK = "IPC_ERROR_HANDLER_TASK";
constexpr const char* IPC_ENVIRONMENT_MONITOR_TASK = "IPC_ENVIRONMENT_MONITOR_TASK";
constexpr const char* IPC_LED_TASK = "IPC_LED_TASK";
constexpr const char* IPC_DEZEZ_TASK = "IPC_DEZEZ_TASK";

// Flags of a task pipe: O_RDWR | O_NONBLOCK, so an open never waits for a
// reader and a write to a full pipe fails with EAGAIN instead of blocking.
constexpr int PIPE_OPEN_FLAGS = 2050;
// Flags of a send that must reach a reader: O_WRONLY | O_NONBLOCK, so the
// open fails (ENXIO) when no process has the pipe open for reading,
// instead of leaving the text in a pipe nobody reads.
constexpr int PIPE_TO_READER_FLAGS = 2049;

// Ids of the pipe command words; 3, 6 and 8 are not used.
enum PipeCommandId_T
{
    PIPE_COMMAND_NONE = -1,
    PIPE_COMMAND_UPDATE_PING_PARAMETERS = 1,
    PIPE_COMMAND_SHUTDOWN = 2,
    PIPE_COMMAND_UPDATE_SYSTEM_SETTINGS = 4,
    PIPE_COMMAND_TRANSMIT_SOUNDER_COMMAND = 5,
    PIPE_COMMAND_SYNC_DATABASE = 7,
    PIPE_COMMAND_ARE_YOU_ALIVE = 9,
    PIPE_COMMAND_ACK = 10,
    PIPE_COMMAND_LED_SET_PATTERN = 11,
    PIPE_COMMAND_LED_CLR_PATTERN = 12,
    PIPE_COMMAND_DISABLE_PINGING = 13,
    PIPE_COMMAND_ENABLE_PINGING = 14,
    PIPE_COMMAND_EXTEND_WATCHDOG_TIMEOUT = 15,
    PIPE_COMMAND_FACTORY_DEFAULTS = 16,
    PIPE_COMMAND_ZERO_TRIP_COUNTER = 17,
    PIPE_COMMAND_PING_DEFAULTS = 18,
    PIPE_COMMAND_DISCHARGE = 19,
    PIPE_COMMAND_START_PERIODIC_MESSAGES = 20,
    PIPE_COMMAND_START_CONVERTER_MESSAGES = 21,
    PIPE_COMMAND_PLAYBACK_DATA_START = 22,
    PIPE_COMMAND_PLAYBACK_DATA_STOP = 23,
    PIPE_COMMAND_AMBIENT_TOO_HOT = 24,
    PIPE_COMMAND_AMBIENT_OK = 25,
    PIPE_COMMAND_BATTERY_BAD = 26,
    PIPE_COMMAND_BATTERY_OK = 27,
    PIPE_COMMAND_PA_TEMP_TOO_HOT = 28,
    PIPE_COMMAND_PA_TEMP_OK = 29,
    PIPE_COMMAND_SECONDARY_PING_ENABLE = 30,
    PIPE_COMMAND_SYNC_AND_SHUTDOWN = 31,
    PIPE_COMMAND_DELETE_ALL_RECORDINGS = 32,
    PIPE_COMMAND_AUTO_FREQ_TOKEN = 33
};

struct PipeCommand_T
{
    const char* m_Word;
    int m_Id;
};

// The 30 command words, ordered by word. No word is a prefix of another.
extern const PipeCommand_T PIPE_COMMAND_TABLE[];
extern const size_t PIPE_COMMAND_TABLE_SIZE;

// Who writes to each task's pipe, named in one place. Any number of them
// may write to one pipe at once: each command goes in one write, which the
// kernel keeps whole, and a write-only open (PIPE_TO_READER_FLAGS) holds the
// pipe's write lock while its command goes in, a moment that every other
// open waits out (PipeSender::OpenFifo) rather than take it for a pipe that
// cannot be written. One row a sender and pipe, with one command it sends
// there.
struct PipeUser_T
{
    const char* m_PipeVariable;
    const char* m_Sender;   // a task name; PIPE_USER_EVERY_TASK for every task of the unit
    const char* m_Command;  // null: the pipe opened only, to learn whether its reader runs
    int m_OpenFlags;        // PIPE_OPEN_FLAGS or PIPE_TO_READER_FLAGS
    bool m_Periodic;        // sent again and again (each reading, pass or check), not once an event
};
constexpr const char* PIPE_USER_EVERY_TASK = "*";
extern const PipeUser_T PIPE_USERS[];
extern const size_t PIPE_USER_COUNT;

// Words other code sends or builds on.
constexpr const char* PIPE_WORD_SHUTDOWN = "Shutdown";
constexpr const char* PIPE_WORD_ARE_YOU_ALIVE = "Are You Alive?";
constexpr const char* PIPE_WORD_ACK = "ACK_";
constexpr const char* PIPE_WORD_LED_SET_PATTERN = "LedSetPattern:";
constexpr const char* PIPE_WORD_LED_CLR_PATTERN = "LedClrPattern:";

#endif
