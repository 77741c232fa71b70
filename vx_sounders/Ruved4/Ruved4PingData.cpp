/*
 * Builds the ping-data record from the factory and answers every decode with 1, leaving the buffer
 * unread.
 */
#include "Ruved4PingData.h"

CRuved4PingData::CRuved4PingData(IOSSFactory* Factory) : m_Factory(Factory), m_Record(Factory) {}

CRuved4PingData::~CRuved4PingData()
{
    m_Factory = nullptr;
}

KoraEventCode_T CRuved4PingData::DecodeMessage(Buffer_Bytes_T*)
{
    return DECODE_NOT_SUPPORTED;
}
