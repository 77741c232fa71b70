#include "LiveRecordFilter.h"

#include "ByteOrder.h"
#include "DatabaseEnvironmentDataMessage.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseSystemStatusDataMessage.h"
#include "EventCodes.h"
#include "ProcessorLoad.h"
#include "Ruved4MessageHeader.h"

namespace
{

typedef CDatabaseMasterBottomRecordMessage MasterBottom;
typedef CDatabaseEnvironmentDataMessage Environment;
typedef CDatabaseSystemStatusDataMessage SystemStatus;

// The environment monitor rewrites its records once a second.
const int64_t ONE_SECOND_MS = 1000;

void ClearBottom(uint8_t* Image, size_t Size)
{
    ByteOrder::Put(Image, Size, MasterBottom::BOTTOM_STATE, MasterBottom::BOTTOM_STATE_NONE);
    ByteOrder::Put(Image, Size, MasterBottom::BOTTOM_DEPTH, MasterBottom::NO_DEPTH);
}

// The readings of the moment; the counters, the extremes, the hours and
// what is fitted stay as stored.
void ClearEnvironmentReadings(uint8_t* Image, size_t Size)
{
    for (const auto& field : {Environment::WATER_TEMPERATURE, Environment::AMBIENT_TEMPERATURE,
                              Environment::PA1_TEMPERATURE, Environment::PA2_TEMPERATURE,
                              Environment::ELEMENT_A_TEMPERATURE, Environment::ELEMENT_B_TEMPERATURE})
    {
        ByteOrder::Put(Image, Size, field, Environment::NO_TEMPERATURE);
    }
    for (const auto& field : {Environment::WATER_SPEED, Environment::SUPPLY_VOLTAGE, Environment::INPUT_CURRENT})
    {
        ByteOrder::Put(Image, Size, field, Environment::NO_READING_U16);
    }
}

// The load figures and the ping rate; the versions, the capabilities, the
// last save's result and the production test record stay.
void ClearSystemReadings(uint8_t* Image, size_t Size)
{
    for (const auto& field :
         {SystemStatus::PROCESSOR_LOAD_PERCENT, SystemStatus::MEMORY_USED_PERCENT, SystemStatus::STORAGE_USED_PERCENT})
    {
        ByteOrder::Put(Image, Size, field, CProcessorLoad::NO_READING);
    }
    // No ping counted, as when the ping rate file cannot be read.
    ByteOrder::Put(Image, Size, SystemStatus::PING_RATE, static_cast<uint16_t>(0));
}

}

struct CLiveRecordFilter::Rule_T
{
    uint32_t m_MessageId;
    const char* m_Name;
    bool m_WrittenEachPing;  // else once a second
    const char* m_Replacement;
    void (*m_Clear)(uint8_t* Image, size_t Size);
};

namespace
{

const CLiveRecordFilter::Rule_T RULES[] = {
    {RUVED4_MSG_ID_MASTER_BOTTOM_RECORD, "MasterBottomRecord", true, "sent as no bottom", ClearBottom},
    {RUVED4_MSG_ID_ENVIRONMENT_DATA, "EnvironmentData", false, "its readings sent as none",
     ClearEnvironmentReadings},
    {RUVED4_MSG_ID_SYSTEM_STATUS_DATA, "SystemStatusData", false, "its load and ping rate sent as none",
     ClearSystemReadings},
};

}

CLiveRecordFilter::CLiveRecordFilter(IOSSFactory* Factory, const char* Function, CRecordFreshness::Clock_T Clock)
    : m_Factory(Factory), m_Function(Function != nullptr ? Function : ""), m_Freshness()
{
    m_Freshness.reserve(sizeof(RULES) / sizeof(RULES[0]));
    for (size_t i = 0; i < sizeof(RULES) / sizeof(RULES[0]); ++i)
    {
        const CRecordFreshness::Interval_T perPing = [this]() { return PingIntervalMs(); };
        const CRecordFreshness::Interval_T perSecond = []() { return ONE_SECOND_MS; };
        m_Freshness.emplace_back(Clock, RULES[i].m_WrittenEachPing ? perPing : perSecond);
    }
}

CLiveRecordFilter::~CLiveRecordFilter()
{
    m_Factory = nullptr;
}

int64_t CLiveRecordFilter::PingIntervalMs()
{
    if (m_SystemSettings == nullptr)
    {
        m_SystemSettings.reset(new CDatabaseSystemSettingsMessage(m_Factory));
    }
    // A failed read keeps the rate last read.
    m_SystemSettings->readDB();
    return CRecordFreshness::PingIntervalMs(m_SystemSettings->Get(SystemSettingsLayout::PING_RATE));
}

bool CLiveRecordFilter::Filter(uint32_t Id, const char* Path, uint8_t* Image, size_t Size)
{
    for (size_t i = 0; i < sizeof(RULES) / sizeof(RULES[0]); ++i)
    {
        const Rule_T& rule = RULES[i];
        if (rule.m_MessageId != Id)
        {
            continue;
        }
        CRecordFreshness& freshness = m_Freshness[i];
        freshness.ObservePath(Path);
        const CRecordFreshness::Judgement_T judgement = freshness.Judge();
        if (judgement.m_ReportDue && m_Factory != nullptr)
        {
            const std::string reason = std::string(rule.m_Name) + " not rewritten for more than " +
                                       std::to_string(freshness.CurrentBoundMs()) + " ms, " + rule.m_Replacement;
            m_Factory->SendEvent(EVENT_LEVEL_WARNING, SUCCESS, m_Function.c_str(), reason.c_str());
        }
        if (judgement.m_Current)
        {
            return false;
        }
        rule.m_Clear(Image, Size);
        return true;
    }
    return false;
}
