#ifndef PING_TASK_VX100_H
#define PING_TASK_VX100_H

// The ping task of the VX100 family (the Jn displays with a sounder inside,
// Skelda, Skelda7, VX100 and VX200): the two channels of the TR front end,
// each pinged through its ping metadata record's facade, and the
// transducer's sense resistor read from the board ADC (or, on the Jn
// displays, from the front end's own ADC readings).

#include "DatabasePingMetaData.h"
#include "PingTaskTwoChannel.h"

class PingTaskVX100 : public PingTaskTwoChannel<CDatabasePingMetaData>
{
public:
    // Seconds between two reads of the front end's ADC readings.
    static constexpr double FPGA_ADC_PERIOD_S = 1.0;
    // How far in the past RunTask puts the last read, so the first pass reads.
    static constexpr double FPGA_ADC_FIRST_READ_S = 2.0;

    explicit PingTaskVX100(IOSSFactory* Factory, const FacadeMaker_T& MakeFacade = FacadeMaker_T(),
                           const MicrosecondClock_T& Clock = MicrosecondClock_T());

    // Every FPGA_ADC_PERIOD_S, with hardware: the sense value and the water
    // temperature from the front end's ADC readings (only the Jn displays'
    // link delivers them). Always 0.
    KoraEventCode_T UpdateFpgaAdcReadings();
    double GetFpgaAdcSense() const { return m_FpgaAdcSense; }

protected:
    double ReadSenseValue() override;
    void SenseResistorStartUp() override;
    void TransducerCheck() override;
    KoraEventCode_T IdleDuty() override { return UpdateFpgaAdcReadings(); }
    KoraEventCode_T FirePing() override;
    KoraEventCode_T AfterPing() override { return UpdateFpgaAdcReadings(); }

private:
    // The product senses its transducer (Jn displays, VX100, VX200).
    bool SensesTransducer() const;
    // One channel's samples, with the block trailers into its statistics.
    KoraEventCode_T ReadChannelData(CDatabasePingMetaData* Record);

    double m_FpgaAdcSense;  // kOhm, not a number before the first reading
};

#endif
