#ifndef LUMEKO_SPI_DEVICE_H
#define LUMEKO_SPI_DEVICE_H

// The sounder FPGA of the Lumeko family as its SPI driver's device file
// shows it (the packet front end of CSpiPacketDevice): the global registers
// (command, status, version, boost, sync, Wi-Fi LEDs, the Hx models' ADC
// values), a register block per receive channel (0x4000 channel 0, 0x8000
// channel 1) and the correlation tables at 0x6000 and 0xA000. A ping
// command fires the channels its bits name; the transfer that follows a
// begin request naming a channel's ping data register fills the written
// buffer with one byte per sample of a seeded scene, the bottom where the
// channel's sub-sample rate puts it, and sets the channel's FIFO status.

#include "SpiPacketDevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CLumekoSpiDevice : public CSpiPacketDevice
{
public:
    static const unsigned int CHANNELS = 2;
    // Metres between samples per step of a channel's sub-sample rate (its
    // register + 1): the front end's sampling at 1500 m/s.
    static constexpr double METRES_PER_SUB_SAMPLE_STEP = 0.004542084507042253;
    static constexpr uint8_t STATUS_IDLE = 0;
    static constexpr uint8_t FIFO_CLEAN = 4;
    static constexpr uint8_t FIFO_UNCLEAN = 0x0C;
    // Command register bits beside bit 0 (ping): the channels to fire.
    static constexpr uint8_t COMMAND_CHANNEL_0 = 0x02;
    static constexpr uint8_t COMMAND_CHANNEL_1 = 0x04;

    explicit CLumekoSpiDevice(const TRSceneSettings_T& Scene);

    // The channel of a register block base (0x8000 channel 1, else 0).
    static unsigned int ChannelOf(uint32_t Register);
    // Metres between samples of Channel for its sub-sample rate register.
    double MetresPerSample(unsigned int Channel) const;
    // Samples to receive of Channel as its two registers hold them.
    size_t SampleCount(unsigned int Channel) const;
    // The samples (scene levels) of Channel for ping PingNumber.
    std::vector<uint8_t> PingSamples(unsigned int Channel, size_t Count, uint32_t PingNumber) const;
    // The value word of the last begin request (passed through from the
    // link's caller).
    uint32_t LastTransferValue() const;

protected:
    void WriteByte(TslFPGAAddress_T Address, uint8_t Value) override;
    uint8_t ReadByte(TslFPGAAddress_T Address) const override;
    bool OpenTransfer(const uint32_t* Words) override;
    std::vector<uint8_t> TransferBytes(size_t Size, bool& Collected) override;
    void TransferDone(bool Clean) override;

private:
    double MetresPerSampleLocked(unsigned int Channel) const;

    bool m_PingWaiting[CHANNELS] = {false, false};
    uint8_t m_FifoStatus[CHANNELS] = {FIFO_CLEAN, FIFO_CLEAN};
    unsigned int m_TransferChannel = 0;
    uint32_t m_TransferValue = 0;
};

#endif
