/*
 * Reads text commands from a task's pipe and turns each into an action: an alive question is
 * acknowledged here, a shutdown becomes SHUTDOWN_TASK_REQUEST, and the rest go to the handler. Run
 * is the endless loop, PollOnce serves one poll and ServeFor a span of time; these reach
 * DispatchMessage through ReadAndDispatch. A handler busy with a long command can call
 * AnswerBetweenSteps, which answers alive questions and parks other messages in m_Kept. Run
 * empties that queue through DispatchKept before it polls again, so commands keep their arrival
 * order.
 */
#include "TaskCommandLoop.h"

#include "EventCodes.h"
#include "EventSpell.h"
#include "KeptDescriptors.h"
#include "PipeCommands.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace
{

const char* const REFUSAL_TEXT = "Command decode Unknown";

}

CTaskCommandLoop::CTaskCommandLoop(IOSSFactory* Factory, ITaskCommandHandler* Handler, const char* Function)
    : m_Factory(Factory),
      m_Handler(Handler),
      m_Function(Function != nullptr ? Function : ""),
      m_ReadFailureText("failed to read from command pipe"),
      m_RefusalNamesCommand(false)
{
}

void CTaskCommandLoop::SetReadFailureText(const char* Text)
{
    m_ReadFailureText = Text != nullptr ? Text : "";
}

void CTaskCommandLoop::SetRefusalNamesCommand(bool On)
{
    m_RefusalNamesCommand = On;
}

std::string CTaskCommandLoop::AckText(const std::string& TaskName)
{
    return std::string(PIPE_WORD_ACK) + TaskName;
}

KoraEventCode_T CTaskCommandLoop::DispatchMessage(const Buffer_Bytes_T* Message)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    // The handler gets a NUL-terminated copy: a message cut short without
    // its NUL must not let a parser read past what was received.
    char text[Pipe_Buffer_T::PIPE_BUFFER_SIZE + 1];
    // Stays 0 for a null message, which is then handled as an empty text.
    size_t length = 0;
    if (Message != nullptr && Message->data() != nullptr)
    {
        length = Message->size();
        if (length > Pipe_Buffer_T::PIPE_BUFFER_SIZE)
        {
            length = Pipe_Buffer_T::PIPE_BUFFER_SIZE;
        }
        std::memcpy(text, Message->data(), length);
    }
    // The array is one byte larger than the longest copy, so the terminator fits even after the
    // cut to PIPE_BUFFER_SIZE.
    text[length] = '\0';
    const char* command = m_Handler != nullptr ? m_Handler->CommandWithin(text) : text;

    const int commandId = m_CommandMap.GetCommandId(command);
    KoraEventCode_T result = SUCCESS;
    if (commandId == PIPE_COMMAND_ARE_YOU_ALIVE)
    {
        const KoraEventCode_T ackResult =
            m_Factory->SendAckToErrorHandler(AckText(m_Factory->GetTaskName()).c_str());
        // Asked every ten seconds: a failure is said once a spell.
        NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, ackResult, m_Function.c_str(), "failed to answer Are You Alive?");
        // A failed acknowledgement is only noted; the question counts as handled, so callers see
        // no refusal.
        return SUCCESS;
    }
    if (commandId == PIPE_COMMAND_SHUTDOWN)
    {
        result = SHUTDOWN_TASK_REQUEST;
    }
    else if (commandId == PIPE_COMMAND_NONE || m_Handler == nullptr)
    {
        result = PIPE_COMMAND_UNKNOWN;
    }
    else
    {
        result = m_Handler->HandleCommand(commandId, command);
    }
    // A refusal is reported each time it occurs, unlike the failures noted by spell, and the
    // handler is told after the event is sent. The code is still returned, but it does not end Run
    // or ServeFor.
    if (result != SUCCESS && result != SHUTDOWN_TASK_REQUEST)
    {
        const std::string refusal = m_RefusalNamesCommand ? std::string(REFUSAL_TEXT) + " " + command : REFUSAL_TEXT;
        m_Factory->SendEvent(EVENT_LEVEL_ERROR, result, m_Function.c_str(), refusal.c_str());
        if (m_Handler != nullptr)
        {
            m_Handler->CommandRefused(result, command);
        }
    }
    return result;
}

KoraEventCode_T CTaskCommandLoop::ReadAndDispatch(IOSSFile* Pipe)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    if (Pipe == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    Pipe_Buffer_T buffer;
    buffer.Clear();
    const KoraEventCode_T readResult = m_PipeReader.Read(Pipe, &buffer, 0);
    // Read at every pass: a failure is said once a spell.
    NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, readResult, m_Function.c_str(), m_ReadFailureText.c_str());
    if (readResult != SUCCESS)
    {
        return readResult;
    }
    const KoraEventCode_T result = DispatchMessage(&buffer);
    buffer.Clear();
    return result;
}

KoraEventCode_T CTaskCommandLoop::PollOnce(IOSSFile* Pipe, int TimeoutMs)
{
    if (Pipe == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    const int ready = Pipe->Poll(POLLIN, TimeoutMs);
    KeptDescriptors::Expire();
    if (ready < 0)
    {
        return Pipe->GetErrorCode();
    }
    // A timeout gives the same result as a served message; a caller cannot tell them apart.
    if (ready == 0)
    {
        return SUCCESS;
    }
    return ReadAndDispatch(Pipe);
}

namespace
{

// Whole milliseconds since Start, rounded, never beyond Total.
int WaitedMs(const std::chrono::steady_clock::time_point& Start, int Total)
{
    const long long elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - Start).count();
    // Half a millisecond rounds up: 1499 us count as 1 ms, 1500 us as 2 ms. The cap at Total keeps
    // the remaining time from going negative, which poll() would take as no limit.
    const long long elapsed_ms = (elapsed_us + 500) / 1000;
    return elapsed_ms < Total ? static_cast<int>(elapsed_ms) : Total;
}

}

// Serves the pipe for about TotalMs. Read failures and refused commands do not end the wait; a
// shutdown or a poll failing with other than EINTR does.
KoraEventCode_T CTaskCommandLoop::ServeFor(IOSSFile* Pipe, int TotalMs)
{
    if (Pipe == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    const int total = TotalMs > 0 ? TotalMs : 0;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int waited = 0;
    for (;;)
    {
        // The wait shrinks with the time spent: of 1000 ms, a message served by 400 leaves 600. At
        // 0 the poll only looks.
        const int ready = Pipe->Poll(POLLIN, total - waited);
        const KoraEventCode_T pollError = ready < 0 ? Pipe->GetErrorCode() : SUCCESS;
        KeptDescriptors::Expire();
        if (ready < 0 && pollError != EINTR)
        {
            // The rest of the time is waited out, so that a caller that goes
            // on after a failing poll does not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(total - WaitedMs(start, total)));
            return pollError;
        }
        if (ready > 0 && ReadAndDispatch(Pipe) == SHUTDOWN_TASK_REQUEST)
        {
            return SHUTDOWN_TASK_REQUEST;
        }
        waited = WaitedMs(start, total);
        // After a message the pipe is looked at once more, so a queue of
        // messages is served even when the time is up; an interrupted poll
        // is made again for the rest of the time.
        if (ready <= 0 && waited >= total)
        {
            return SUCCESS;
        }
    }
}

// Drains the pipe without waiting. A shutdown is parked like other commands, so it takes effect
// only when DispatchKept reaches it.
void CTaskCommandLoop::AnswerBetweenSteps(IOSSFile* Pipe)
{
    if (Pipe == nullptr || m_Factory == nullptr)
    {
        return;
    }
    // The room is checked before the poll, so no message is read that could not be kept; the rest
    // stay in the pipe.
    while (m_Kept.size() < MAX_KEPT_MESSAGES && Pipe->Poll(POLLIN, 0) > 0)
    {
        Pipe_Buffer_T buffer;
        buffer.Clear();
        const KoraEventCode_T readResult = m_PipeReader.Read(Pipe, &buffer, 0);
        NoteOutcome(m_Factory, EVENT_LEVEL_ERROR, readResult, m_Function.c_str(), m_ReadFailureText.c_str());
        if (readResult != SUCCESS)
        {
            return;
        }
        // The same NUL-terminated view of the message as DispatchMessage's.
        std::string text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
        text = text.c_str();
        const char* command = m_Handler != nullptr ? m_Handler->CommandWithin(text.c_str()) : text.c_str();
        if (m_CommandMap.GetCommandId(command) == PIPE_COMMAND_ARE_YOU_ALIVE)
        {
            DispatchMessage(&buffer);
        }
        else
        {
            // Copied out because buffer lives for this pass only; the raw bytes are kept so that
            // DispatchMessage can parse them afresh.
            m_Kept.emplace_back(buffer.data(), buffer.data() + buffer.size());
        }
    }
}

KoraEventCode_T CTaskCommandLoop::DispatchKept()
{
    while (!m_Kept.empty())
    {
        // Taken off the queue before dispatch, because the handler may call AnswerBetweenSteps and
        // append to m_Kept meanwhile; such messages are served by this same loop.
        std::vector<uint8_t> bytes = std::move(m_Kept.front());
        m_Kept.pop_front();
        Buffer_Bytes_T message(bytes.data(), bytes.size());
        if (DispatchMessage(&message) == SHUTDOWN_TASK_REQUEST)
        {
            // Messages behind a shutdown stay in m_Kept undispatched.
            return SHUTDOWN_TASK_REQUEST;
        }
    }
    return SUCCESS;
}

KoraEventCode_T CTaskCommandLoop::Run(IOSSFile* Pipe, int TimeoutMs)
{
    return Run(Pipe, PollMembers_T(), TimeoutMs, "failed to poll command pipe");
}

// Returns only for a missing factory or pipe or for a shutdown; failed polls, failed reads and
// refused commands let the loop go on.
KoraEventCode_T CTaskCommandLoop::Run(IOSSFile* Pipe, const PollMembers_T& Sources, int TimeoutMs,
                                      const char* PollFailureText)
{
    if (m_Factory == nullptr)
    {
        return NO_FACTORY_PRESENT;
    }
    if (Pipe == nullptr)
    {
        return FILE_HANDLE_UNINITIALISED;
    }
    // Positions as MultiPoll reports them: 1 the pipe, 2 the first source.
    const int PIPE_POSITION = 1;
    PollMembers_T members;
    // The descriptor is taken once, so Pipe must stay open on the same one while Run lasts.
    members.push_back({Pipe->GetFileDescriptor(), POLLIN});
    members.insert(members.end(), Sources.begin(), Sources.end());
    for (;;)
    {
        // What the handler kept from between its steps came before what the
        // pipe still holds.
        if (DispatchKept() == SHUTDOWN_TASK_REQUEST)
        {
            return SHUTDOWN_TASK_REQUEST;
        }
        const int ready = Pipe->MultiPoll(&members, TimeoutMs);
        // An idle task keeps no record's descriptor past its time.
        KeptDescriptors::Expire();
        KoraEventCode_T result = SUCCESS;
        // Polled at every pass: a failure is said once a spell.
        const char* const pollFailure = PollFailureText != nullptr ? PollFailureText : "";
        if (ready < 0)
        {
            NoteFailure(m_Factory, m_Function + " " + pollFailure, EVENT_LEVEL_ERROR, Pipe->GetErrorCode(),
                        m_Function.c_str(), pollFailure);
        }
        else
        {
            NoteSuccess(m_Factory, m_Function, pollFailure);
        }
        if (ready == PIPE_POSITION)
        {
            result = ReadAndDispatch(Pipe);
        }
        else if (ready > PIPE_POSITION && m_Handler != nullptr)
        {
            // Turns the position into an index into Sources: ready 3 is the second source, index
            // 1.
            result = m_Handler->HandleSourceReady(static_cast<size_t>(ready - PIPE_POSITION - 1));
        }
        // A shutdown skips whatever was kept. Otherwise messages parked during this pass are
        // dispatched before the periodic work.
        if (result == SHUTDOWN_TASK_REQUEST || DispatchKept() == SHUTDOWN_TASK_REQUEST)
        {
            return SHUTDOWN_TASK_REQUEST;
        }
        // Reached after timeouts and failed polls too, so TimeoutMs bounds how long an idle task
        // goes without it.
        if (m_Handler != nullptr && m_Handler->DoPeriodicWork() == SHUTDOWN_TASK_REQUEST)
        {
            return SHUTDOWN_TASK_REQUEST;
        }
    }
}
