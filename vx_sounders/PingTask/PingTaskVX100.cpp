/*
 * Runs the per-ping hardware work of a two-channel sounder and supplies the transducer sense value
 * and water temperature. FirePing empties both channels, triggers one shared ping, waits for it,
 * then hands each active record to ReadChannelData. UpdateFpgaAdcReadings serves as both the idle
 * and the after-ping duty, so one timer paces it whichever caller comes first. It fills
 * m_FpgaAdcSense, which ReadSenseValue returns on one product type while the others ask the board
 * ADC.
 */
#include "PingTaskVX100.h"

#include "ADCInterface.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseVX100PingStatistics.h"
#include "EventCodes.h"

#include <algorithm>
#include <limits>

namespace
{

// Each product type is used as a bit number, so its value must stay below the width of unsigned
// int.
const PingTaskTwoChannel<CDatabasePingMetaData>::Family_T VX100_FAMILY = {
    (1u << PRODUCT_TYPE_SKELDA) | (1u << PRODUCT_TYPE_SKELDA7),
    "Running Skelda so auto Network selection",
    false,
};

// The ADC readings are ratios to the reference, scaled to kilo-ohms of the
// 10 kOhm divider.
const double VX100_DIVIDER_KILO_OHMS = 10.0;

}

PingTaskVX100::PingTaskVX100(IOSSFactory* Factory, const FacadeMaker_T& MakeFacade, const MicrosecondClock_T& Clock)
    : PingTaskTwoChannel<CDatabasePingMetaData>(Factory, VX100_FAMILY, MakeFacade, Clock),
      m_FpgaAdcSense(std::numeric_limits<double>::quiet_NaN())
{
    Construct();
}

bool PingTaskVX100::SensesTransducer() const
{
    return m_ProductType == PRODUCT_TYPE_QUARRO || m_ProductType == PRODUCT_TYPE_VX100 ||
           m_ProductType == PRODUCT_TYPE_VX200;
}

// On PRODUCT_TYPE_QUARRO this is the stored reading and touches no hardware; it stays not-a-number
// until UpdateFpgaAdcReadings first succeeds.
double PingTaskVX100::ReadSenseValue()
{
    return m_ProductType == PRODUCT_TYPE_QUARRO ? m_FpgaAdcSense : m_Adc->ReadXdcrSense();
}

void PingTaskVX100::SenseResistorStartUp()
{
    double value = 0.0;
    if (SensesTransducer())
    {
        if (m_ProductType == PRODUCT_TYPE_VX200)
        {
            m_SenseUpperLimit = VX200_SENSE_UPPER_LIMIT;
            m_SenseLowerLimit = VX200_SENSE_LOWER_LIMIT;
        }
        // 2.0 s ago exceeds the 1.0 s period, so the next UpdateFpgaAdcReadings reads at once.
        SetSensorUpdateSecondsAgo(FPGA_ADC_FIRST_READ_S);
        value = ReadSenseValue();
    }
    // Products that do not sense their transducer store the initial 0.0 here.
    m_EnvironmentCache->SetTransducerSenseResistance(&value, 0);
    m_EnvironmentCache->writeDB();
    if (SensesTransducer())
    {
        m_Factory->SendEvent(EVENT_LEVEL_INFORMATION, SUCCESS, "PingTask::RunTask",
                             KiloOhmsText("Sense Resistor value detected ", value).c_str());
    }
}

void PingTaskVX100::TransducerCheck()
{
    if (m_HardwarePresent && SensesTransducer())
    {
        SetEnableFlag(ENABLE_TRANSDUCER_CONNECTED, GetTransducerConnected());
    }
}

KoraEventCode_T PingTaskVX100::UpdateFpgaAdcReadings()
{
    if (!m_HardwarePresent || SecondsSinceSensorUpdate() <= FPGA_ADC_PERIOD_S)
    {
        return SUCCESS;
    }
    // Restarted before the read, so a failed read waits a full period before the next try.
    SetSensorUpdateSecondsAgo(0.0);
    CFPGAIF* fpga = m_MetaData[0] != nullptr ? m_MetaData[0]->GetTiderunInterface() : nullptr;
    TRADCReadings_T readings = {0, 0, 0};
    if (fpga == nullptr || fpga->GetADCReadings(&readings) != SUCCESS)
    {
        // A failed read keeps the previous values and must not fail the ping pass.
        return SUCCESS;
    }
    // Held as a double so that both ratios are floating-point divisions. A sense reading at half
    // the reference gives 0.5 * 10 = 5.0 kOhm; a water reading at half gives 5.0 - 1.0 = 4.0 for
    // the conversion.
    const double reference = readings.m_Reference;
    m_FpgaAdcSense = readings.m_SenseResistor / reference * VX100_DIVIDER_KILO_OHMS;
    m_EnvironmentCache->SetWaterTemperature(
        CADCInterface::ConvertThermistorRatioToTemp(readings.m_WaterTemperature / reference * VX100_DIVIDER_KILO_OHMS - 1.0));
    m_EnvironmentCache->writeDB();
    return SUCCESS;
}

KoraEventCode_T PingTaskVX100::FirePing()
{
    // Flushing has to precede PingNow; afterwards it could discard the new samples.
    for (CDatabasePingMetaData* record : m_MetaData)
    {
        if (record->GetTiderunInterface() != nullptr)
        {
            record->GetTiderunInterface()->Flush(record->GetChannel());
        }
    }
    KoraEventCode_T result = m_Fpga->PingNow();
    m_Fpga->WaitForData();
    for (CDatabasePingMetaData* record : m_MetaData)
    {
        // The first failure ends the reading: later channels are skipped and keep their earlier
        // raw data state.
        if (result == SUCCESS && record->GetActive())
        {
            result = ReadChannelData(record);
        }
    }
    return result;
}

KoraEventCode_T PingTaskVX100::ReadChannelData(CDatabasePingMetaData* Record)
{
    CFPGAIF* fpga = Record->GetTiderunInterface();
    if (fpga == nullptr)
    {
        Record->SetRawPingDataState(RAW_DATA_FAILED);
        return NO_FPGA_INTERFACE_INSTALLED;
    }
    // The cap keeps the read inside the record's sample array; the buffer size is in bytes, so
    // 1000 samples make 4000.
    const uint32_t count = std::min(Record->GetNumberOfSamples(), CDatabasePingMetaData::MAX_SAMPLES);
    Buffer_Bytes_T samples(reinterpret_cast<uint8_t*>(Record->GetRawPingDataPtr()), count * sizeof(float));
    // The block trailers of the ping go straight into the channel's
    // statistics block table ({mean, max} float pairs).
    CDatabaseVX100PingStatistics* statistics = Record->GetPingStatistics();
    // The cast below relies on blocks being two unpadded floats.
    static_assert(sizeof(CDatabaseVX100PingStatistics::Block_T) == 2 * sizeof(float), "float pairs");
    Buffer_Bytes_T trailers(statistics != nullptr ? reinterpret_cast<uint8_t*>(statistics->GetBlocks()) : nullptr,
                            CDatabaseVX100PingStatistics::BLOCK_COUNT * sizeof(CDatabaseVX100PingStatistics::Block_T));
    const KoraEventCode_T result =
        fpga->GetPing(Record->GetChannel(), &samples, statistics != nullptr ? &trailers : nullptr);
    Record->SetRawPingDataState(result == SUCCESS ? RAW_DATA_READ : RAW_DATA_FAILED);
    return result;
}
