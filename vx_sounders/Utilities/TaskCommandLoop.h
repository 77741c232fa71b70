#ifndef TASK_COMMAND_LOOP_H
#define TASK_COMMAND_LOOP_H

#include "IOSSFactory.h"
#include "IOSSFile.h"
#include "KoraEventCode.h"
#include "PipeCommandMap.h"
#include "PipeReader.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// What a task adds to the shared command loop.
class ITaskCommandHandler
{
public:
    virtual ~ITaskCommandHandler() = default;

    // A decoded command other than "Are You Alive?" and "Shutdown". Text is
    // the whole NUL-terminated message (word and argument). Returns 0 when
    // handled, -135 to end the loop, -127 for an id the task does not handle,
    // or the error of a failed action.
    virtual KoraEventCode_T HandleCommand(int CommandId, const char* Text) = 0;

    // Called once after every poll, whether or not a command came; the task
    // checks its timers here. -135 ends the loop.
    virtual KoraEventCode_T DoPeriodicWork() { return 0; }

    // One of the sources the loop also waits on (sockets) is ready; Source
    // is its 0-based position in the list given to Run. -135 ends the loop.
    virtual KoraEventCode_T HandleSourceReady(size_t Source)
    {
        (void)Source;
        return 0;
    }

    // The command within a received text. The error handler's senders put
    // their task name and ':' before it; the other tasks take it whole.
    virtual const char* CommandWithin(const char* Received) { return Received; }

    // Called after the loop reported Text as "Command decode Unknown" with
    // Result, for a task that reports more of it.
    virtual void CommandRefused(KoraEventCode_T Result, const char* Text)
    {
        (void)Result;
        (void)Text;
    }
};

// The command-pipe side of a task's loop: poll, read one message, decode it
// by prefix, answer the error handler's liveness poll, end on "Shutdown",
// hand everything else to the task and report what it could not handle.
class CTaskCommandLoop
{
public:
    // Function names the task's loop in reports ("PingTask::Start").
    CTaskCommandLoop(IOSSFactory* Factory, ITaskCommandHandler* Handler, const char* Function);
    virtual ~CTaskCommandLoop() = default;

    // Acts on one received message. Returns 0, -135 when the task is to
    // end, or the failure, already reported here as "Command decode Unknown"
    // (-127 for a text that is no command or one the task does not handle).
    KoraEventCode_T DispatchMessage(const Buffer_Bytes_T* Message);

    // Reads one message from the task's pipe and dispatches it. A read
    // failure is reported and returned.
    KoraEventCode_T ReadAndDispatch(IOSSFile* Pipe);

    // Waits up to TimeoutMs for a message on Pipe and handles it. Returns
    // 0 on time-out or after a handled message, -135 when the task is to
    // end, the pipe's error when the poll failed, or a read failure.
    KoraEventCode_T PollOnce(IOSSFile* Pipe, int TimeoutMs);

    // Serves Pipe for TotalMs in all, however many messages arrive (a wait
    // of 0 polls once without blocking); the handler's periodic work is not
    // called. Returns 0 once the time has passed, -135 at once after
    // "Shutdown", or the pipe's error when a poll failed (after the rest of
    // the time has been waited out, so that a caller that goes on does not
    // spin; an interrupted poll is made again). Read failures and refused
    // commands are reported and the wait goes on.
    KoraEventCode_T ServeFor(IOSSFile* Pipe, int TotalMs);

    // Called by the handler between the steps of long work (a backup on a
    // slow flash), from inside HandleCommand, DoPeriodicWork or
    // HandleSourceReady: every message waiting on Pipe is read without
    // waiting; "Are You Alive?" is answered at once, and every other
    // message is kept, in order, for Run to dispatch once the handler has
    // returned, so that no command runs inside another's work. At most
    // MAX_KEPT_MESSAGES are kept; the rest wait in the pipe.
    void AnswerBetweenSteps(IOSSFile* Pipe);
    static const size_t MAX_KEPT_MESSAGES = 64;

    // PollOnce and the handler's periodic work until either gives -135,
    // which is returned. Poll failures are reported and the loop goes on.
    KoraEventCode_T Run(IOSSFile* Pipe, int TimeoutMs);

    // The same, waiting on the pipe and Sources together: each pass serves
    // the messages AnswerBetweenSteps kept, then the first ready member in
    // the order pipe, Sources (so the pipe wins), the messages kept
    // meanwhile, then does the periodic work. A failed poll is reported with the
    // pipe's error and PollFailureText, and the loop goes on.
    KoraEventCode_T Run(IOSSFile* Pipe, const PollMembers_T& Sources, int TimeoutMs, const char* PollFailureText);

    // The messages AnswerBetweenSteps kept, dispatched in order (and any
    // kept meanwhile): 0, or -135 at once when one ends the task.
    KoraEventCode_T DispatchKept();

    // "ACK_" followed by the task name.
    static std::string AckText(const std::string& TaskName);

    // The text of a read failure's report ("failed to read from command
    // pipe" unless set).
    void SetReadFailureText(const char* Text);
    // On: a refused command is reported as "Command decode Unknown "
    // followed by the received command text.
    void SetRefusalNamesCommand(bool On);

private:
    IOSSFactory* m_Factory;
    ITaskCommandHandler* m_Handler;
    std::string m_Function;
    std::string m_ReadFailureText;
    bool m_RefusalNamesCommand;
    CPipeCommandMap m_CommandMap;
    CPipeReader m_PipeReader;
    std::deque<std::vector<uint8_t>> m_Kept;  // by AnswerBetweenSteps, for Run
};

#endif
