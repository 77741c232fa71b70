/*
 * Wraps one CQPIDMessageReceiver on the default broker URL, handing it addresses and shutdown and
 * re-emitting its MessageReceived signal as its own.
 */
#include "LocalQpidReceiver.h"

#include "ELADebug.h"
#include "MessageHandlerUtils.h"

CLocalQpidReceiver::CLocalQpidReceiver() : QObject(nullptr), m_MessageRx(c_DefaultBrokerURL)
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "CLocalQpidReceiver",
               "CLocalQpidReceiver::CLocalQpidReceiver entry, MessageRx:%p", static_cast<void*>(&m_MessageRx));
    // Direct, so the signal is passed on within the emitting thread and needs no event loop.
    connect(&m_MessageRx, &CQPIDMessageReceiver::MessageReceived, this, &CLocalQpidReceiver::MessageReceived,
            Qt::DirectConnection);
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "CLocalQpidReceiver", "CLocalQpidReceiver::CLocalQpidReceiver exit");
}

CLocalQpidReceiver::~CLocalQpidReceiver()
{
    ELADebugEx(ELA_DEBUG, __FILE__, __LINE__, "~CLocalQpidReceiver", "CLocalQpidReceiver::~CLocalQpidReceiver entry");
    // Runs before m_MessageRx is destroyed, and again if an owner already called Shutdown.
    Shutdown();
}

void CLocalQpidReceiver::Shutdown()
{
    m_MessageRx.Shutdown();
}

void CLocalQpidReceiver::AddAddress(const std::string& Address)
{
    m_MessageRx.AddAddress(Address);
}
