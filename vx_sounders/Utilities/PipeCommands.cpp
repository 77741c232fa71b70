/*
 * Holds the data behind pipe messaging: the command words with their ids, and the rows that say
 * which task writes to which pipe. CPipeCommandMap walks the first table from the top, up to the
 * size defined beside it, and takes the first word the message begins with. The tables and their
 * counts are const, so they are visible to other files only because the included header declares
 * them extern first. All of it is built from constants, so code that runs during static
 * initialization can already use it.
 */
#include "PipeCommands.h"

// The ids stand here as plain numbers and must be changed together with PipeCommandId_T. -1 must
// stay free, being the answer for no match. Row order does not affect the lookup while no word is
// a prefix of another; a new word "Sync" placed above "SyncDatabase" would take that message
// first. Arguments may follow the word: "AutoFreqToken_5,1500" gives 33.
const PipeCommand_T PIPE_COMMAND_TABLE[] = {
    {"ACK_", 10},
    {"AmbientOK", 25},
    {"AmbientTooHot", 24},
    {"Are You Alive?", 9},
    {"AutoFreqToken", 33},
    {"BatteryBad", 26},
    {"BatteryOK", 27},
    {"DeleteAllRecordings", 32},
    {"DisablePinging", 13},
    {"Discharge", 19},
    {"EnablePinging", 14},
    {"ExtendWatchdogTimeout", 15},
    {"FactoryDefaults", 16},
    {"LedClrPattern:", 12},
    {"LedSetPattern:", 11},
    {"PATempOK", 29},
    {"PATempTooHot", 28},
    {"PingDefaults", 18},
    {"PlaybackData_Start", 22},
    {"PlaybackData_Stop", 23},
    {"SecondaryPingEnable", 30},
    {"Shutdown", 2},
    {"StartConverterMessages", 21},
    {"StartPeriodicMessages", 20},
    {"SyncAndShutdown", 31},
    {"SyncDatabase", 7},
    {"TransmitSounderCommand", 5},
    {"UpdatePingParameters", 1},
    {"UpdateSystemSettings", 4},
    {"ZeroTripCounter", 17},
};

// Counted here because other files see an array of unknown bound, on which sizeof cannot be used;
// a new row is counted by itself.
const size_t PIPE_COMMAND_TABLE_SIZE = sizeof(PIPE_COMMAND_TABLE) / sizeof(PIPE_COMMAND_TABLE[0]);

// The error handler asks every supervised task every period; every task
// answers it and reports its conditions to the LED task. The environment
// monitor tells the ping task the heat at each reading; the receive task
// passes the display's changes, heartbeat and commands on; the ping tasks
// of the VX570 pass their frequency tokens to each other.
const PipeUser_T PIPE_USERS[] = {
    {IPC_PING_TASK, "EnvironmentMonitorTask", "AmbientOK", PIPE_TO_READER_FLAGS, true},
    {IPC_PING_TASK, "EthRxTask", "DisablePinging", PIPE_OPEN_FLAGS, false},
    {IPC_PING_TASK, "EthRxTask", "Discharge", PIPE_OPEN_FLAGS, false},
    {IPC_PING_TASK, "SpcRxTask", "StartConverterMessages_1", PIPE_OPEN_FLAGS, true},
    {IPC_PING_TASK, "PingTask", "AutoFreqToken_5,1500", PIPE_TO_READER_FLAGS, true},
    {IPC_PING_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_SPT_PING_TASK, "PingTask", "AutoFreqToken_5,1500", PIPE_TO_READER_FLAGS, true},
    {IPC_SPT_PING_TASK, "PingTask", "SecondaryPingEnable", PIPE_OPEN_FLAGS, false},
    {IPC_SPT_PING_TASK, "EthRxTask", "DisablePinging", PIPE_OPEN_FLAGS, false},
    {IPC_SPT_PING_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_ETH_RX_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_ETH_TX_TASK, "EthRxTask", "UpdateSystemSettings", PIPE_OPEN_FLAGS, false},
    {IPC_ETH_TX_TASK, "PingTask", "StartPeriodicMessages", PIPE_OPEN_FLAGS, false},
    {IPC_ETH_TX_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_MASTER_BOTTOM_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_SPC_RX_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_SPC_TX_TASK, "SpcRxTask", "StartConverterMessages_1", PIPE_OPEN_FLAGS, true},
    {IPC_SPC_TX_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_DATABASE_TASK, "EthRxTask", "PingDefaults", PIPE_OPEN_FLAGS, false},
    {IPC_DATABASE_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_ERROR_HANDLER_TASK, PIPE_USER_EVERY_TASK, "DatabaseTask:ACK_DatabaseTask", PIPE_OPEN_FLAGS, true},
    {IPC_ERROR_HANDLER_TASK, "DatabaseTask", "Shutdown", PIPE_OPEN_FLAGS, true},
    {IPC_ERROR_HANDLER_TASK, "EthRxTask", "Shutdown", PIPE_OPEN_FLAGS, false},
    {IPC_ENVIRONMENT_MONITOR_TASK, "PingTask", nullptr, PIPE_TO_READER_FLAGS, false},
    {IPC_ENVIRONMENT_MONITOR_TASK, "EthRxTask", "ZeroTripCounter", PIPE_OPEN_FLAGS, false},
    {IPC_ENVIRONMENT_MONITOR_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_LED_TASK, PIPE_USER_EVERY_TASK, "LedSetPattern:4", PIPE_OPEN_FLAGS, false},
    {IPC_LED_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
    {IPC_DEZEZ_TASK, "ErrorHandlerTask", "Are You Alive?", PIPE_OPEN_FLAGS, true},
};

// The bound for a walk over PIPE_USERS. Such a walk must allow for a null m_Command, as in
// PingTask's row for the environment monitor's pipe.
const size_t PIPE_USER_COUNT = sizeof(PIPE_USERS) / sizeof(PIPE_USERS[0]);
