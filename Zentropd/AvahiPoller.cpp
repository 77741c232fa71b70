/*
 * Browses mDNS for AMQP services and emits a signal for those that resolve to a marked node with a
 * dotted address. The constructor creates the Avahi objects, and Start launches a task that runs
 * their event loop, in which the callbacks arrive: a browse event starts a resolver, and the
 * resolver's answer leads to the signals. A failure sets m_bFailed and quits the loop, after which
 * the same task destroys and recreates the objects. m_PollLock covers creating and destroying them
 * and the destructor's request to quit; the loop itself runs without it.
 */
#include "AvahiPoller.h"

#include "ELADebug.h"
#include "OSSCore.h"
#include "ZentropTypes.h"

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

// Two steps are needed because # does not expand its operand: applied directly, it would give the
// text "__LINE__" and not the number.
#define AVAHI_POLLER_STRINGIFY2(x) #x
#define AVAHI_POLLER_STRINGIFY(x) AVAHI_POLLER_STRINGIFY2(x)

namespace
{

const char* const c_ServiceType = "_amqp._tcp";
// Looked for anywhere in the service's TXT data, so its place among other entries does not matter.
const char* const c_TessalineMarker = "tessaline=true";
const uint32_t c_PollTaskStackSize = 40960;
const OSS_TaskPriority_t c_PollTaskPriority = 2;
// The pause between attempts while there is no browser, which keeps the task from spinning when
// the daemon is down.
const uint32_t c_NoBrowserRetryMs = 1000;
const char* const c_AvahiDaemon = "the Avahi daemon";

// Avahi passes null names with events that concern no particular service, and building a
// std::string from null is undefined.
std::string Text(const char* Value)
{
    return Value != nullptr ? std::string(Value) : std::string();
}

}

CAvahiPoller::CAvahiPoller(QObject* parent)
    : QObject(parent), m_pSimplePoll(nullptr), m_pClient(nullptr), m_pServiceBrowser(nullptr), m_Task(),
      m_bFailed(false), m_bStarted(false), m_BrowseSpell(__FILE__, __LINE__, "_CreatePoller", "mDNS browsing through")
{
    ZentropTypes::RegisterMetaTypes();
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "CAvahiPoller", "CAvahiPoller::CAvahiPoller");
    // _CreatePoller expects its caller to hold m_PollLock, as _DoPoll does too. If creation fails
    // here the object still stands, and the task tries again once it is started.
    std::lock_guard<std::mutex> hold(m_PollLock);
    _CreatePoller();
}

// The order matters: ask the task to stop, wake it from the loop, wait for it, and then free the
// objects it was using.
CAvahiPoller::~CAvahiPoller()
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "~CAvahiPoller", "CAvahiPoller::~CAvahiPoller");
    if (m_bStarted)
    {
        {
            // Shutdown and quit happen under one lock so that the task cannot swap the poll object
            // in between. It either sees the shutdown at its check under the lock, or has already
            // chosen this poll object and is woken by the quit.
            std::lock_guard<std::mutex> hold(m_PollLock);
            OSS_TaskShutdown(&m_Task);
            // Quitting is sticky: a loop not yet entered returns at once.
            if (m_pSimplePoll != nullptr)
            {
                avahi_simple_poll_quit(m_pSimplePoll);
            }
        }
        // Joined with the lock released, because the task may need m_PollLock once more before it
        // can leave its loop.
        OSS_TaskJoin(&m_Task);
    }
    std::lock_guard<std::mutex> hold(m_PollLock);
    _DestroyPoller();
}

void CAvahiPoller::Start()
{
    // Static, so the name remains valid for the task after Start has returned.
    static const char* const c_TaskName = __FILE__ ":" AVAHI_POLLER_STRINGIFY(__LINE__);
    // Zero means the task was created. On any other result m_bStarted stays false, and the
    // destructor skips the shutdown and the join.
    m_bStarted = OSS_LinuxTaskCreate(_PollTaskEntry, this, c_PollTaskStackSize, c_PollTaskPriority, &m_Task,
                                     c_TaskName) == 0;
}

void CAvahiPoller::_PollTaskEntry(void* Argument)
{
    if (Argument != nullptr)
    {
        static_cast<CAvahiPoller*>(Argument)->_DoPoll();
    }
}

// Builds poll object, client and browser in that order, each needing the one before. A failure
// returns early with the later pointers still null, so a non-null m_pServiceBrowser implies that
// all three exist. The pointers are overwritten, so earlier objects must have been destroyed
// first.
void CAvahiPoller::_CreatePoller()
{
    m_pSimplePoll = avahi_simple_poll_new();
    if (m_pSimplePoll == nullptr)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_CreatePoller",
                   "CAvahiPoller::_CreatePoller failed to simple poll. Error:%d: %s", 0, avahi_strerror(0));
        m_BrowseSpell.Note(c_AvahiDaemon, "no poll object");
        return;
    }
    int error = 0;
    // Without the no-fail flag this gives null when the daemon is not running, and the retry in
    // _DoPoll covers that. The callback can already run inside this call, before m_pClient is
    // assigned.
    m_pClient = avahi_client_new(avahi_simple_poll_get(m_pSimplePoll), static_cast<AvahiClientFlags>(0),
                                 ClientCallback, this, &error);
    if (m_pClient == nullptr)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_CreatePoller",
                   "CAvahiPoller::_CreatePoller failed to create client. Error:%d: %s", error, avahi_strerror(error));
        // There is no client to ask for its last error, so the text comes from the error output
        // parameter.
        m_BrowseSpell.Note(c_AvahiDaemon, std::string("no client: ") + avahi_strerror(error));
        return;
    }
    // Any interface, either IP protocol and the default domain.
    m_pServiceBrowser = avahi_service_browser_new(m_pClient, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, c_ServiceType,
                                                  nullptr, static_cast<AvahiLookupFlags>(0), BrowseCallback, this);
    // Noted on success as well, with an empty text in place of a reason.
    m_BrowseSpell.Note(c_AvahiDaemon, m_pServiceBrowser != nullptr
                                          ? std::string()
                                          : std::string("no browser: ") + avahi_strerror(avahi_client_errno(m_pClient)));
}

// Frees in reverse order of creation: the browser before its client, because freeing a client also
// frees what belongs to it, and the poll object last, because the client is attached to it. The
// null checks and resets let it run on a partly built set or twice in a row. The loop must not be
// running.
void CAvahiPoller::_DestroyPoller()
{
    if (m_pSimplePoll != nullptr)
    {
        avahi_simple_poll_quit(m_pSimplePoll);
    }
    if (m_pServiceBrowser != nullptr)
    {
        avahi_service_browser_free(m_pServiceBrowser);
        m_pServiceBrowser = nullptr;
    }
    if (m_pClient != nullptr)
    {
        avahi_client_free(m_pClient);
        m_pClient = nullptr;
    }
    if (m_pSimplePoll != nullptr)
    {
        avahi_simple_poll_free(m_pSimplePoll);
        m_pSimplePoll = nullptr;
    }
}

// Takes no lock: a callback may arrive while _CreatePoller runs under m_PollLock, and a std::mutex
// must not be locked again by the thread that holds it.
void CAvahiPoller::_OnFailure()
{
    // Called inside the running loop of m_pSimplePoll: releasing it here
    // would free the loop under its own feet. The poll task recreates the
    // objects once the loop has returned.
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnFailure", "CAvahiPoller::OnFailure");
    m_bFailed = true;
    if (m_pSimplePoll != nullptr)
    {
        avahi_simple_poll_quit(m_pSimplePoll);
    }
}

// Avahi calls plain functions, so the object travels as the user data that _CreatePoller
// registered.
void CAvahiPoller::ClientCallback(AvahiClient* Client, AvahiClientState State, void* UserData)
{
    if (UserData != nullptr)
    {
        static_cast<CAvahiPoller*>(UserData)->_OnClientEvent(Client, State);
    }
}

// Acts on a failure alone, such as the loss of the daemon; other states pass without a log line.
// The error is read from the Client argument because m_pClient may not be assigned yet.
void CAvahiPoller::_OnClientEvent(AvahiClient* Client, AvahiClientState State)
{
    if (State == AVAHI_CLIENT_FAILURE)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnClientEvent", "Server connection failure: %s",
                   avahi_strerror(avahi_client_errno(Client)));
        m_BrowseSpell.Note(c_AvahiDaemon,
                           std::string("server connection failure: ") + avahi_strerror(avahi_client_errno(Client)));
        _OnFailure();
    }
}

void CAvahiPoller::BrowseCallback(AvahiServiceBrowser* Browser, AvahiIfIndex Interface, AvahiProtocol Protocol,
                                  AvahiBrowserEvent Event, const char* Name, const char* Type, const char* Domain,
                                  AvahiLookupResultFlags Flags, void* UserData)
{
    if (UserData != nullptr)
    {
        static_cast<CAvahiPoller*>(UserData)->_OnBrowseEvent(Browser, Interface, Protocol, Event, Text(Name),
                                                             Text(Type), Text(Domain), Flags);
    }
}

void CAvahiPoller::_OnBrowseEvent(AvahiServiceBrowser* Browser, AvahiIfIndex Interface, AvahiProtocol Protocol,
                                  AvahiBrowserEvent Event, const std::string& Name, const std::string& Type,
                                  const std::string& Domain, AvahiLookupResultFlags)
{
    switch (Event)
    {
    case AVAHI_BROWSER_NEW:
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent",
                   "CAvahiPoller::OnBrowseEvent Creating resolver for service '%s' of type '%s' in domain '%s'",
                   Name.c_str(), Type.c_str(), Domain.c_str());
        // The resolver is not stored: _OnResolveEvent frees it when it answers. Interface and
        // protocol are handed on so that the service is looked up where it was announced. If no
        // resolver can be made, that is logged and browsing goes on.
        if (avahi_service_resolver_new(m_pClient, Interface, Protocol, Name.c_str(), Type.c_str(), Domain.c_str(),
                                       AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), ResolveCallback,
                                       this) == nullptr)
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent", "Failed to resolve service '%s': %s",
                       Name.c_str(), avahi_strerror(avahi_client_errno(m_pClient)));
        }
        break;
    // A departed service is only logged; no signal is emitted for it.
    case AVAHI_BROWSER_REMOVE:
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent",
                   "CAvahiPoller::OnBrowseEvent REMOVE: service '%s' of type '%s' in domain '%s'", Name.c_str(),
                   Type.c_str(), Domain.c_str());
        break;
    // This and the next event report the progress of browsing, not a service, so nothing follows
    // from them.
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent", "CAvahiPoller::OnBrowseEvent %s",
                   "CACHE_EXHAUSTED");
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent", "CAvahiPoller::OnBrowseEvent %s", "ALL_FOR_NOW");
        break;
    case AVAHI_BROWSER_FAILURE:
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent", "CAvahiPoller::OnBrowseEvent AVAHI_BROWSER_FAILURE");
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent", "CAvahiPoller::OnBrowseEvent %s",
                   avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(Browser))));
        m_BrowseSpell.Note(c_AvahiDaemon,
                           std::string("browser failure: ") +
                               avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(Browser))));
        // The browser is of no use after this event, so the whole set is renewed, not the browser
        // alone.
        _OnFailure();
        break;
    default:
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnBrowseEvent", "CAvahiPoller::OnBrowseEvent Unknown event");
        break;
    }
}

void CAvahiPoller::ResolveCallback(AvahiServiceResolver* Resolver, AvahiIfIndex Interface, AvahiProtocol Protocol,
                                   AvahiResolverEvent Event, const char* Name, const char* Type, const char* Domain,
                                   const char* HostName, const AvahiAddress* Address, uint16_t Port,
                                   AvahiStringList* Txt, AvahiLookupResultFlags Flags, void* UserData)
{
    if (UserData != nullptr)
    {
        static_cast<CAvahiPoller*>(UserData)->_OnResolveEvent(Resolver, Interface, Protocol, Event, Text(Name),
                                                              Text(Type), Text(Domain), Text(HostName), Address,
                                                              Port, Txt, Flags);
    }
}

// Handles the one answer awaited from a resolver and then frees it, whatever the event was.
void CAvahiPoller::_OnResolveEvent(AvahiServiceResolver* Resolver, AvahiIfIndex, AvahiProtocol,
                                   AvahiResolverEvent Event, const std::string& Name, const std::string& Type,
                                   const std::string& Domain, const std::string&, const AvahiAddress* Address,
                                   uint16_t Port, AvahiStringList* Txt, AvahiLookupResultFlags Flags)
{
    if (Event == AVAHI_RESOLVER_FOUND)
    {
        // Starts empty, so a missing address fails the test for a dot below and the node is not
        // announced.
        char address[AVAHI_ADDRESS_STR_MAX] = "";
        if (Address != nullptr)
        {
            avahi_address_snprint(address, sizeof(address), Address);
        }
        // Gives one newly allocated string with all TXT entries. It is copied and then released
        // with avahi_free, the counterpart of Avahi's allocator; a null result becomes an empty
        // text.
        char* txt = avahi_string_list_to_string(Txt);
        const std::string txtText = Text(txt);
        avahi_free(txt);
        const std::string addressText(address);
        if (txtText.find(c_TessalineMarker) != std::string::npos && addressText.find('.') != std::string::npos)
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnResolveEvent", "CAvahiPoller::OnResolveEvent Found node:%s:%u",
                       address, static_cast<unsigned>(Port));
            // The unit's own Avahi daemon publishes it: the unit's own
            // announcement, whichever address it has now.
            if ((Flags & AVAHI_LOOKUP_RESULT_LOCAL) != 0)
            {
                emit OwnNodeFound(addressText, Port);
            }
            // Emitted for the unit's own node too, which therefore gives both signals,
            // OwnNodeFound first.
            emit NodeFound(addressText, Port);
        }
        else
        {
            ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnResolveEvent",
                       "CAvahiPoller::OnResolveEvent Found non-Tessaline node:%s", address);
        }
    }
    else if (Event == AVAHI_RESOLVER_FAILURE)
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnResolveEvent",
                   "CAvahiPoller::OnResolveEvent Failed to resolve service '%s' of type '%s' in domain '%s': %s",
                   Name.c_str(), Type.c_str(), Domain.c_str(),
                   avahi_strerror(Resolver != nullptr ? avahi_client_errno(avahi_service_resolver_get_client(Resolver))
                                                      : AVAHI_ERR_FAILURE));
    }
    else
    {
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_OnResolveEvent", "CAvahiPoller::OnResolveEvent Unknown event");
    }
    // Comes last because the failure message above still asks the resolver for its client.
    if (Resolver != nullptr)
    {
        avahi_service_resolver_free(Resolver);
    }
}

// Each pass renews the objects if a failure was flagged, then either runs the loop until it is
// quit or waits and flags another attempt. With the daemon down at construction, the first pass
// finds no browser, sleeps 1000 ms and sets m_bFailed, and the second pass destroys and creates
// again.
void CAvahiPoller::_DoPoll()
{
    while (OSS_IsTaskRunning(&m_Task))
    {
        AvahiSimplePoll* poll = nullptr;
        {
            std::lock_guard<std::mutex> hold(m_PollLock);
            // Checked again under the lock, since the destructor may have asked for the shutdown
            // after the loop condition was read.
            if (!OSS_IsTaskRunning(&m_Task))
            {
                break;
            }
            if (m_bFailed)
            {
                // Cleared before the objects are created: a callback during creation can set it
                // again, and clearing it afterwards would lose that failure.
                m_bFailed = false;
                _DestroyPoller();
                _CreatePoller();
            }
            if (m_pServiceBrowser != nullptr)
            {
                // A local copy lets the loop run with the lock released, so that the destructor
                // can take the lock and quit it. The object stays valid meanwhile, because once
                // started this task alone replaces it, and the destructor frees it after the join.
                poll = m_pSimplePoll;
            }
        }
        if (poll != nullptr)
        {
            // Returns 1 when a callback or the destructor quits it, -1 on an
            // error of the loop itself, after which the objects are renewed.
            if (avahi_simple_poll_loop(poll) < 0)
            {
                m_bFailed = true;
            }
            // Goes straight back without a pause, so a lost connection is followed by an immediate
            // attempt to recreate; the pause below applies once that attempt yields no browser.
            continue;
        }
        ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "_DoPoll", "m_pServiceBrowser is null");
        OSS_SleepMillisecs(c_NoBrowserRetryMs);
        // Without a browser nothing calls back: a daemon that has come up
        // since is found only by trying again.
        m_bFailed = true;
    }
}
