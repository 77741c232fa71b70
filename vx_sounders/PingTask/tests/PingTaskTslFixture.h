#ifndef PING_TASK_TSL_FIXTURE_H
#define PING_TASK_TSL_FIXTURE_H

// The VX370, VX470 and VX570 ping task objects in the test's process: the
// shared ping task tree with the other VX570 task's pipe, both file
// extensions and a transducer sense file; clocks the test moves for the
// ten-second report and the sensor timers; the records a display writes
// (ping parameters, settings, heartbeat); and the packet batches the
// simulated Tsl FPGA took, one text each.

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "../../Utilities/tests/FakeXidFpga.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DisplayPeer.h"
#include "PingTaskFixture.h"
#include "PingTaskTsl.h"
#include "TransducerId.h"
#include "TslPacket.h"
#include "TslSpiDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pingtasktest
{

const char* const PRIMARY_EXTENSION = "_p";
const char* const SECONDARY_EXTENSION = "_s";
const char* const SENSE_FILE = "xdcr_sense";

class PingTaskTslFixture : public PingTaskFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(PingTaskFixture::SetUp());
        if (IsSkipped())
        {
            return;
        }
        s_Now = 1000000;
        m_Env.Set("PRIMARY_PING_TASK_FILE_EXTENSTION", PRIMARY_EXTENSION);
        m_Env.Set("SECONDARY_PING_TASK_FILE_EXTENSTION", SECONDARY_EXTENSION);
        m_Peer.reset(new vxtest::FifoReader(m_Tree.Path("peer.fifo")));
        m_Env.Set("IPC_SPT_PING_TASK", m_Peer->Path());
        // A saturated sense divider reads 0 kOhm: a 600 W transducer.
        m_Env.Set("XDCR_SENSE_ADC_FILE", m_Tree.WriteFile(SENSE_FILE, "4095\n"));
        m_Env.Unset("FPGA_CHANNEL_0_COMMS");
        m_Env.Unset("FPGA_CHANNEL_1_COMMS");
        // The chip reader's pauses are recorded, not slept.
        xidtest::Pauses().clear();
        TransducerId::SetPauseFunction(xidtest::RecordPause);
    }

    void TearDown() override
    {
        TransducerId::SetPauseFunction(nullptr);
        PingTaskFixture::TearDown();
    }

    // The test's FIFO becomes the secondary VX570 task's own pipe, and the
    // reader's the primary's.
    void OwnPipeIsTheSecondarys()
    {
        m_Env.Set("IPC_SPT_PING_TASK", m_OwnPipe);
        m_Env.Set("IPC_PING_TASK", m_Peer->Path());
    }

    // Real sensors' timer clock (whole seconds) and the report's clock.
    static time_t TimerClock() { return s_Now; }
    void Advance(time_t Seconds) { s_Now += Seconds; }

    // Seams with the test's clocks and a recording facade of Kind (Kind 0:
    // the real facade), kept in m_Fpga.
    PingTaskTsl::Seams_T Seams(VXSounderType_T Kind)
    {
        PingTaskTsl::Seams_T seams;
        if (Kind != PRODUCT_TYPE_UNKNOWN)
        {
            seams.m_MakeFacade = [this, Kind](IOSSFactory*, unsigned char Channel) {
                m_FacadeChannel = Channel;
                m_Fpga = new vxtest::RecordingFacade(Kind);
                m_Fpga->Pinging() = m_FacadeAnswers;
                return m_Fpga;
            };
        }
        seams.m_RateClock = [this]() { return m_Now_us; };
        seams.m_TimerClock = &PingTaskTslFixture::TimerClock;
        return seams;
    }

    // A simulated Tsl FPGA behind FPGA_CHANNEL_0_COMMS (Channel 0) or
    // FPGA_CHANNEL_1_COMMS, answering version Major.
    std::shared_ptr<CTslSpiDevice> UseSimulatedFpga(unsigned Channel, uint8_t Major)
    {
        TRSceneSettings_T scene;
        scene.m_VersionMajor = Major;
        std::shared_ptr<CTslSpiDevice> fpga = std::make_shared<CTslSpiDevice>(scene);
        m_Env.Set(Channel == 0 ? "FPGA_CHANNEL_0_COMMS" : "FPGA_CHANNEL_1_COMMS",
                  Channel == 0 ? "/dev/fpga_spi_0" : "/dev/fpga_spi_1");
        m_Factory.UseSpiDevice(Channel, fpga);
        return fpga;
    }

    // One packet of a batch the FPGA took: its header and the payload
    // bytes the batch holds of it (none for a read request).
    struct Packet_T
    {
        TslFPGADataHeader_T m_Header;
        std::vector<uint8_t> m_Payload;
    };
    static std::vector<Packet_T> PacketsOf(const std::vector<uint8_t>& Batch)
    {
        std::vector<Packet_T> packets;
        size_t at = 0;
        TslFPGADataHeader_T header;
        while (at < Batch.size() && TslPacket::ReadHeader(Batch.data() + at, Batch.size() - at, &header))
        {
            const size_t length = header.m_LengthMinusOne + 1u;
            const size_t payload = std::min(at + TslPacket::HEADER_SIZE, Batch.size());
            const size_t end = (header.m_Flags & TslPacket::FLAG_READ) != 0 ? payload
                                                                              : std::min(payload + length, Batch.size());
            packets.push_back({header, std::vector<uint8_t>(Batch.begin() + payload, Batch.begin() + end)});
            at += TslPacket::HEADER_SIZE + length + TslPacket::SUM_SIZE;
        }
        return packets;
    }

    // The packet batches the FPGA took, in order, one text each: "96=255"
    // for a one-byte write, "0=0 24=1" for a batch of two, "read 2" for a
    // read request, "block 12288+64" for a block of 64 bytes at 12288.
    template <typename DEVICE>
    static std::vector<std::string> Batches(const DEVICE& Fpga)
    {
        std::vector<std::string> batches;
        for (const auto& transaction : Fpga.Transactions())
        {
            if (transaction.Text().compare(0, 6, "write ") != 0)
            {
                continue;
            }
            std::string batch;
            for (const Packet_T& p : PacketsOf(transaction.m_Bytes))
            {
                const size_t length = p.m_Header.m_LengthMinusOne + 1u;
                std::string packet;
                if ((p.m_Header.m_Flags & TslPacket::FLAG_READ) != 0)
                {
                    packet = "read " + std::to_string(p.m_Header.m_Address);
                }
                else if (length == 1 && !p.m_Payload.empty())
                {
                    packet = std::to_string(p.m_Header.m_Address) + "=" + std::to_string(p.m_Payload[0]);
                }
                else
                {
                    packet = "block " + std::to_string(p.m_Header.m_Address) + "+" + std::to_string(length);
                }
                batch += (batch.empty() ? "" : " ") + packet;
            }
            batches.push_back(batch);
        }
        return batches;
    }

    // The ping-parameter file of Index as a display sends it (RangeDepth
    // 0: the sender's; AutoRange 0: the range is RangeDepth).
    void WritePingParameters(uint8_t Index, uint8_t Enabled, uint8_t Element = 0, uint8_t AutoFreq = 0,
                             uint16_t Budget = 0, int32_t RangeDepth_cm = 0, uint8_t AutoRange = 0)
    {
        vxtest::Datagram_T image = vxtest::PingParametersMessage(std::stoul(UNIT_SERIAL), Index);
        const size_t payload = 16;
        image[payload + 38] = Element;
        image[payload + 39] = Enabled;
        image[payload + 40] = AutoFreq;
        image[payload + 46] = AutoRange;
        for (size_t i = 0; RangeDepth_cm != 0 && i < 4; ++i)
        {
            image[payload + 51 + i] = static_cast<uint8_t>((static_cast<uint32_t>(RangeDepth_cm) >> (8 * i)) & 0xFF);
        }
        image[payload + 55] = static_cast<uint8_t>(Budget & 0xFF);
        image[payload + 56] = static_cast<uint8_t>(Budget >> 8);
        // Whole at once (a new file renamed over it): the record's own
        // writers never leave it short, and a task that read it between a
        // truncate and its write would remove it as bad and write its
        // defaults over the display's change, which then went to the
        // removed file.
        m_Tree.ReplaceFile("persisted/ping/PingParameters" + std::to_string(Index) + ".bin",
                           std::string(image.begin(), image.end()));
    }

    // Every ping index disabled but the ones in Enabled.
    void EnableOnly(const std::vector<uint8_t>& Enabled)
    {
        for (uint8_t index = 0; index < PingTaskTsl::PING_INDEX_COUNT; ++index)
        {
            bool on = false;
            for (uint8_t e : Enabled)
            {
                on = on || e == index;
            }
            WritePingParameters(index, on ? 1 : 0);
        }
    }

    // The system settings as the display link writes them.
    void ChangeSettings(const std::function<void(CDatabaseSystemSettingsMessage&)>& Change)
    {
        vxtest::RecordingFactory factory;
        CDatabaseSystemSettingsMessage settings(&factory);
        Change(settings);
        // Beside a running task, whose reads lock the record a moment.
        ASSERT_EQ(SUCCESS, vxtest::RetryWhileLocked([&settings] { return settings.writeDB(); }));
    }

    // Pinging allowed, every ping index in the mask, user selection Selection.
    void AllowPinging(uint8_t Selection = 0)
    {
        ChangeSettings([Selection](CDatabaseSystemSettingsMessage& settings) {
            settings.Set(SystemSettingsLayout::PING_ENABLE, 1);
            settings.Set(SystemSettingsLayout::DISPLAY_PROTOCOL, -1);
            settings.Set(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION, Selection);
        });
    }

    // The heartbeat a display sent, with its production-test byte.
    void WriteHeartbeat(uint8_t ProductionTest)
    {
        vxtest::Datagram_T image = vxtest::HeartbeatMessage(1234);
        image[16] = ProductionTest;
        m_Tree.WriteFile("nonpersisted/Heartbeat.bin", std::string(image.begin(), image.end()));
    }

    // A transducer identification record whose speed sensor gives
    // Hundreds x 100 pulses per nautical mile.
    void WriteTransducerRecordWithTicks(uint16_t Hundreds)
    {
        xdcrtest::BlockBuilder block;
        block.GoodElement(0).TicksHundreds(Hundreds);
        vxtest::RecordingFactory factory;
        CDatabaseTransducerIdMessage record(&factory);
        ASSERT_EQ(SUCCESS, record.SetTransducerIdData(block.Bytes()));
        // Beside a running task, whose reads lock the record a moment.
        ASSERT_EQ(SUCCESS, vxtest::RetryWhileLocked([&record] { return record.writeDB(); }));
    }

    // The environment cache as another task (the primary) wrote it.
    void WriteCacheTemperatures(int16_t First, int16_t Second)
    {
        vxtest::RecordingFactory factory;
        CDatabaseEnvironmentCache cache(&factory);
        const short temperatures[2] = {First, Second};
        cache.SetTransducerTemperatures(temperatures);
        // Beside a running task, whose reads lock the record a moment.
        ASSERT_EQ(SUCCESS, vxtest::RetryWhileLocked([&cache] { return cache.writeDB(); }));
    }

    std::string NonPersisted(const std::string& Name) const { return m_Tree.ReadFile("nonpersisted/" + Name); }

    // Events whose text begins with Prefix.
    int CountStartingWith(const std::string& Prefix) const
    {
        int count = 0;
        for (const vxtest::RecordedEvent& event : m_Factory.Events())
        {
            count += event.Text.compare(0, Prefix.size(), Prefix) == 0 ? 1 : 0;
        }
        return count;
    }

    static inline time_t s_Now = 0;
    int64_t m_Now_us = 0;
    std::unique_ptr<vxtest::FifoReader> m_Peer;
    unsigned char m_FacadeChannel = 0xEE;
};

}

#endif
