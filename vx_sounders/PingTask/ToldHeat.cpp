/*
 * Decides whether a ping task must hold its pings because of heat. Start marks the machines whose
 * state is awaited, Told settles one with the monitor's word, and Stops is the question asked
 * before pinging. While a machine is awaited, Stops probes the monitor's pipe, and if nobody reads
 * it TakeKept settles the awaited machines from the kept file instead. A later word from Told
 * overrides what the file gave.
 */
#include "ToldHeat.h"

#include "EventCodes.h"
#include "PipeCommands.h"
#include "PipeSender.h"

#include <memory>

// Until Start is called nothing is awaited or hot, so Stops answers false unless Told has reported
// heat.
CToldHeat::CToldHeat(IOSSFactory* Factory, const std::string& Function)
    : m_Factory(Factory),
      m_Function(Function),
      m_Awaited{false, false},
      m_Heard{false, false},
      m_Hot{false, false},
      m_Since(),
      m_WaitSaid(false)
{
}

void CToldHeat::Start(bool Ambient, bool Amplifiers)
{
    m_Awaited[AMBIENT] = Ambient;
    m_Awaited[AMPLIFIERS] = Amplifiers;
    m_Since = std::chrono::steady_clock::now();
    m_WaitSaid = false;
    if (Awaiting() && !MonitorRuns())
    {
        TakeKept(nullptr);
    }
}

void CToldHeat::Told(Machine_T Machine, bool Hot)
{
    // Only a machine's first word is logged, and only when hot; later changes are silent. TakeKept
    // leaves m_Heard alone, so a hot first word is logged even after the file was used.
    if (!m_Heard[Machine] && Hot && m_Factory != nullptr)
    {
        const std::string reason = std::string("Told by the environment monitor that the unit is too hot (") +
                                   (Machine == AMBIENT ? "ambient" : "PA") + "): no ping until it has cooled";
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, m_Function.c_str(), reason.c_str());
    }
    m_Hot[Machine] = Hot;
    m_Heard[Machine] = true;
    m_Awaited[Machine] = false;
}

bool CToldHeat::Stops(Machine_T Machine)
{
    // Once a machine is settled the pipe is no longer probed, and the answer comes from m_Hot
    // alone.
    if (m_Awaited[Machine])
    {
        if (!MonitorRuns())
        {
            // This clears m_Awaited, so the return below already uses the kept state.
            TakeKept("the environment monitor ended before it told the heat state");
        }
        else if (!m_WaitSaid && std::chrono::steady_clock::now() - m_Since >= std::chrono::milliseconds(TOLD_WAIT_MS))
        {
            // A monitor held up is supervision's to restart; a ping while
            // too hot could harm the unit.
            m_WaitSaid = true;
            const std::string reason = "The environment monitor runs but told no heat state within " +
                                       std::to_string(TOLD_WAIT_MS) + " ms; no ping until it tells one";
            if (m_Factory != nullptr)
            {
                m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, m_Function.c_str(), reason.c_str());
            }
        }
    }
    return m_Awaited[Machine] || m_Hot[Machine];
}

bool CToldHeat::Awaiting() const
{
    return m_Awaited[AMBIENT] || m_Awaited[AMPLIFIERS];
}

bool CToldHeat::MonitorRuns() const
{
    const char* path = m_Factory != nullptr ? m_Factory->GetEnv(IPC_ENVIRONMENT_MONITOR_TASK) : nullptr;
    if (path == nullptr)
    {
        return false;
    }
    // Its pipe opens for writing without waiting only while a reader holds
    // it: the monitor holds it for its whole life. Its lock, which another
    // sender holds past the wait of the open, comes after the open: the
    // reader is there then too.
    std::unique_ptr<IOSSFile> pipe;
    const KoraEventCode_T opened = PipeSender::OpenFifo(m_Factory, path, PIPE_TO_READER_FLAGS, pipe);
    // A denied open counts as running, since it means another sender holds the lock.
    return (opened == SUCCESS && pipe != nullptr) || opened == FILE_ACCESS_DENIED;
}

void CToldHeat::TakeKept(const char* Why)
{
    // Starts as not hot, so whatever Read leaves unfilled counts as cool.
    HeatState_T kept = {false, {false, false}};
    CHeatState::Read(m_Factory, m_Function.c_str(), kept);
    // The order must match Machine_T, which indexes it below.
    const bool hot[MACHINE_COUNT] = {kept.m_AmbientHot, kept.AnyPAHot()};
    for (int machine = AMBIENT; machine < MACHINE_COUNT; ++machine)
    {
        if (m_Awaited[machine])
        {
            m_Hot[machine] = hot[machine];
            m_Awaited[machine] = false;
        }
    }
    const bool stopped = m_Hot[AMBIENT] || m_Hot[AMPLIFIERS];
    // Silent only at Start with nothing hot. After Start(true, false) with only a PA hot in the
    // file, m_Hot[AMPLIFIERS] stays false and nothing is logged.
    if (m_Factory == nullptr || (Why == nullptr && !stopped))
    {
        return;
    }
    std::string reason = Why != nullptr ? std::string(Why) + "; going by the heat state kept: "
                                        : std::string("No environment monitor runs; going by the heat state kept: ");
    reason += stopped ? std::string("too hot (") + (m_Hot[AMBIENT] ? "ambient" : "") +
                            (m_Hot[AMBIENT] && m_Hot[AMPLIFIERS] ? ", " : "") + (m_Hot[AMPLIFIERS] ? "PA" : "") +
                            "), no ping until it has cooled"
                      : std::string("not too hot");
    m_Factory->SendEvent(Why != nullptr ? EVENT_LEVEL_WARNING : EVENT_LEVEL_INFORMATION, SUCCESS, m_Function.c_str(),
                         reason.c_str());
}
