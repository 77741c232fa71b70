#ifndef TSL_SPI_DEVICE_H
#define TSL_SPI_DEVICE_H

// The sonar FPGA of the VX370, VX470 and VX570 as its SPI driver's device
// file shows it (the packet front end of CSpiPacketDevice). A ping command
// and the bulk transfer that follows the begin request fill the written
// buffer with 16-bit samples of a seeded scene, the bottom where the
// programmed sampling registers put it, behind the delay of the programmed
// receive filters. The transducer identification chips
// sit on their bus behind the command register and registers 66/67.

#include "SpiPacketDevice.h"
#include "XidChipBus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CTslSpiDevice : public CSpiPacketDevice
{
public:
    // What the scene's distances assume: the speed of sound and the
    // baseband filter's input rate (the ADC clock after its fixed 16:1).
    static constexpr double SPEED_OF_SOUND_M_S = 1500.0;
    static constexpr double INPUT_SAMPLE_RATE_HZ = 1082000.0;
    static constexpr uint8_t FIFO_UNCLEAN = 0x0C;
    static constexpr uint8_t STATUS_IDLE = 0;

    explicit CTslSpiDevice(const TRSceneSettings_T& Scene);

    // The model's control lines, and the chip bus's ("xid", "xid-sensor",
    // "xid-remove": CXidChipBus::ApplyCommand), so a test can fit, heat and
    // remove the transducer's chips while a program runs.
    bool ApplyCommand(const std::string& Line, std::string* Error) override;
    // Speed sensor count in registers 64 (low) and 65 (high).
    void SetSpeedCount(uint16_t Count);
    // Runs Change on the chip bus under the device's lock (insert chips,
    // switch the bus's own faults, read its log).
    void WithChipBus(const std::function<void(CXidChipBus&)>& Change);
    unsigned long FifoClears() const;

    // Metres between delivered samples for the sampling registers as they
    // stand: the speed of sound x 0.5 x decimation (register 38, 0 as 1) x
    // (sub-sample rate, register 52, + 1) / the input rate.
    double MetresPerSample() const;
    // Samples to receive as registers 16 and 17 hold them.
    size_t SampleCount() const;
    // Delivered samples by which the receive filters delay every echo: the
    // baseband filter by half its length (taps by the filter selection,
    // register 36, in input samples: over its decimation), the matched
    // filter of a sweep by its length (the correlation table's entries up
    // to the last non-zero one, in decimated samples), of a pulse of one
    // frequency (a table without sine parts) by 8; both over the sub-sample
    // factor.
    unsigned FilterDelaySamples() const;
    // The 16-bit samples (level x 257, little-endian in the transfer) of
    // ping PingNumber for the registers as they stand: silence while the
    // filters fill, then the scene from its surface on.
    std::vector<uint16_t> PingSamples(size_t Count, uint32_t PingNumber) const;

protected:
    void WriteByte(TslFPGAAddress_T Address, uint8_t Value) override;
    uint8_t ReadByte(TslFPGAAddress_T Address) const override;
    bool OpenTransfer(const uint32_t* Words) override;
    std::vector<uint8_t> TransferBytes(size_t Size, bool& Collected) override;
    void TransferDone(bool Clean) override;

private:
    double MetresPerSampleLocked() const;
    unsigned FilterDelaySamplesLocked() const;
    std::vector<uint16_t> PingSamplesLocked(size_t Count, uint32_t PingNumber) const;

    CXidChipBus m_ChipBus;
    unsigned long m_FifoClears = 0;
    uint16_t m_SpeedCount = 0;
    bool m_PingCollected = false;  // a ping fired and not yet transferred
    uint8_t m_FifoStatus;
};

#endif
