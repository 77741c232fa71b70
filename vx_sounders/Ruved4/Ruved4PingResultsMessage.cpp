/*
 * Keeps just the factory pointer; no record or file is created.
 */
#include "Ruved4PingResultsMessage.h"

CRuved4PingResultsMessage::CRuved4PingResultsMessage(IOSSFactory* Factory) : m_Factory(Factory) {}

CRuved4PingResultsMessage::~CRuved4PingResultsMessage()
{
    m_Factory = nullptr;
}
