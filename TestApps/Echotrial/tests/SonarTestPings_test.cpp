// Echotrial's test pings: the legacy ping on the simulated TR front end,
// the x70 ping replaying a capture file on the simulated Tsl FPGA, the
// Lumeko ping's settings and sequence and the Lumeko ping on the simulated
// Lumeko FPGA, and the two sample block formats.

#include "EchotrialTestSupport.h"
#include "FPGAIFTRUart.h"
#include "FPGAIFTslSpi.h"
#include "FPGAIFLumekoSPI.h"
#include "LumekoSpiDevice.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace echotrialtest;

// The name is relative to the simulated unit: WriteFile takes it as it is, while a command
// argument needs m_Unit.Path(CAPTURE). Both must use this constant, or the command is pointed at a
// capture that was not written.
const std::string CAPTURE = "/capture.txt";

// Builds the text a three digit block should hold for 8 bit samples. Each sample gives exactly
// three characters, since a uint8_t stops at 255: {7, 45, 255} becomes "007045255". Tests can
// therefore check a block's length as three times its sample count.
std::string ThreeDigits(const std::vector<uint8_t>& Samples)
{
    std::string digits;
    for (uint8_t sample : Samples)
    {
        char text[8];
        std::snprintf(text, sizeof(text), "%03u", static_cast<unsigned>(sample));
        digits += text;
    }
    return digits;
}

// Scalar values of a capture file; a value left empty leaves its line out.
struct CaptureValues_T
{
    // The defaults together make a capture that pings successfully. A test changes just the value
    // it is about, so a new default must keep the other tests' captures usable. The filter byte
    // 245 stands for element 0 in the low frequency band, as the table in
    // TheCapturedFilterByteGivesElementBandAndPingCommand expects.
    std::string m_ChannelFilter = "245";
    // The expected outputs build on 64: 128 buffer bytes, 16 values printed at a requested step of
    // 5, and 63 commas when every sample is printed.
    std::string m_Samples = "64";
    std::string m_SubSampleRate = "1";
    std::string m_Threshold = "100";
    std::string m_Boost = "40";
    std::string m_Divisor = "4";
    std::string m_Selection = "1";
    std::string m_Scaling = "2";
    std::string m_CentreFrequency = "2000";
    std::string m_DownShift = "16";
    std::string m_CorrelationScaling = "243";
    // Holds the row count and the rows together, because CaptureText puts it straight after the
    // word "size". Here 2 announces two rows of two values; a test makes the table unreadable by
    // announcing more rows than follow.
    std::string m_ChirpTable = "2\n0x0010, 0x0020,\n0x0030, 0x0000,\n";
};

// Writes one call in the form of the capture file, such as "FpgaInterface->SetBoostLevel( 40);".
// The text up to and including the opening bracket is the key that the missing value errors quote,
// so the spelling and spacing must stay as they are.
std::string Line(const std::string& Call, const std::string& Value)
{
    // An empty value removes the whole line and not just the number, so the key itself is missing
    // from the file.
    return Value.empty() ? std::string() : "FpgaInterface->" + Call + "( " + Value + ");\n";
}

// Puts the capture together in a fixed order, which is part of the format: a value can be
// delimited by the key of the line after it. Leaving out the boost level therefore loses the
// threshold too, and the test for that case expects two errors. Moving or adding lines can change
// which errors a missing value gives.
std::string CaptureText(const CaptureValues_T& V)
{
    // The correlation scaling differs from the other values: its name appears first as a heading
    // with a colon, then again on a line indented by two spaces. The indent is part of the key
    // quoted in the errors, so this line is built by hand instead of by Line. An empty scaling
    // also drops the closing END banner.
    return "-------------------CONFIGURE FPGA VALUES  START ----------------\n" +
           Line("SetChannelFilterRegister", V.m_ChannelFilter) + "FpgaInterface->SetADCFrequencyRegister( 2);\n" +
           Line("SetNumberOfSamplesToReceive", V.m_Samples) + Line("SetSubSampleRate", V.m_SubSampleRate) +
           "FpgaInterface->SetSubSampleMode( 2);\n" + Line("SetSubSampleThreshold", V.m_Threshold) +
           Line("SetBoostLevel", V.m_Boost) + "FpgaInterface->SetChirpTable Details : size " + V.m_ChirpTable +
           "FpgaInterface->SetTVGTable: details size: 2\n1, 10,\n20, 3,\n" +
           Line("GetBBFilterSubSampleDivisor", V.m_Divisor) + Line("SetBaseBandFilterSelection", V.m_Selection) +
           Line("SetBaseBandFilterScalingReg", V.m_Scaling) +
           Line("SetBaseBandFilterCentreFreq", V.m_CentreFrequency) +
           "FpgaInterface->SetCorrelationFilter Details size 3\n0, 100,\n0, -200,\n0, 100,\n" +
           Line("SetCorralationDownShift", V.m_DownShift) + "FpgaInterface->SetCorralationScaling:\n" +
           (V.m_CorrelationScaling.empty() ? std::string()
                                           : "  FpgaInterface->SetCorralationScaling( " + V.m_CorrelationScaling +
                                                 ");\n-------------------CONFIGURE FPGA VALUES  END ----------------\n");
}

// The values written to one register of a packet FPGA, in order.
std::vector<uint8_t> Writes(const CSpiPacketDevice& Fpga, TslFPGAAddress_T Address)
{
    // Collects the first payload byte of each packet sent to exactly this address. Comparing the
    // whole list, instead of looking for one value, also proves how often and in which order the
    // register was written.
    std::vector<uint8_t> values;
    for (const SpiPacketRecord_T& packet : Fpga.Packets())
    {
        // A packet can carry no payload, and reading its first byte would then be out of range.
        if (packet.m_Address == Address && !packet.m_Payload.empty())
        {
            values.push_back(packet.m_Payload[0]);
        }
    }
    return values;
}

// A facade that records the calls of the Lumeko and legacy pings and
// answers as set.
class RecordingFpga : public CFPGAIF
{
public:
    // The call list belongs to the test and must outlive the facade. The facade is handed over to
    // the code under test as a unique_ptr, so a list kept inside it could be gone before the test
    // looks at it.
    explicit RecordingFpga(std::vector<std::string>* Calls) : CFPGAIF(PRODUCT_TYPE_LUMEKO), m_Calls(Calls) {}

    // With -1 no call fails, because the position compared with it starts at 0.
    KoraEventCode_T m_FailAt = -1;    // the call (counted from 0) that fails with 9
    std::vector<float> m_Samples;     // what GetPing delivers
    bool m_X70Reads = false;          // the x70 GetPing reads every byte asked for (all 0); else none

    // Fills in version 4.2, which the tests expect back as "Firmware Version: 4.2". The version is
    // set even when this call is the one told to fail.
    KoraEventCode_T GetVersion(SWVersion_T* Version) override
    {
        Version->m_Major = 4;
        Version->m_Minor = 2;
        return Called("GetVersion");
    }
    KoraEventCode_T SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel) override
    {
        return Called("SetNumberOfSamplesToReceive " + Text(Count, Channel));
    }
    KoraEventCode_T SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel) override
    {
        return Called("SetSteppedAnalogueGain " + Text(Level, Channel));
    }
    KoraEventCode_T SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel) override
    {
        return Called("SetBaseBandFilterCentreFreq " + Text(Frequency, Channel));
    }
    KoraEventCode_T SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                         unsigned char Channel) override
    {
        // Records the number of coefficients and not their values; the values are checked by
        // LumekoCorrelationTableTest.
        return Called("SetCorrelationFilter " + Text(static_cast<unsigned>(Table.size()), Channel));
    }
    KoraEventCode_T SetCorralationDownShift(unsigned char Shift, unsigned char Channel) override
    {
        return Called("SetCorralationDownShift " + Text(Shift, Channel));
    }
    KoraEventCode_T SetSubSampleRate(unsigned int Rate, unsigned char Channel) override
    {
        return Called("SetSubSampleRate " + Text(Rate, Channel));
    }
    KoraEventCode_T SetStartFreq(unsigned int Frequency, unsigned char Channel) override
    {
        return Called("SetStartFreq " + Text(Frequency, Channel));
    }
    KoraEventCode_T SetChirpIncrement(unsigned int Increment, unsigned char Channel) override
    {
        return Called("SetChirpIncrement " + Text(Increment, Channel));
    }
    KoraEventCode_T SetBurstLength(unsigned int Length, unsigned char Channel) override
    {
        return Called("SetBurstLength " + Text(Length, Channel));
    }
    KoraEventCode_T SetCorralationScaling(unsigned char Scaling, unsigned char Channel) override
    {
        return Called("SetCorralationScaling " + Text(Scaling, Channel));
    }
    KoraEventCode_T SetBoostLevel(unsigned char Level) override
    {
        return Called("SetBoostLevel " + std::to_string(Level));
    }
    KoraEventCode_T UpdateFPGA() override { return Called("UpdateFPGA"); }
    KoraEventCode_T PingNow(bLumekoCommandByte Command) override
    {
        // The command number goes into the record, so a Lumeko ping shows as "PingNow 5" while the
        // legacy overload below shows as a bare "PingNow". A test can thus tell which of the two
        // was called.
        return Called("PingNow " + std::to_string(static_cast<unsigned>(Command)));
    }
    // Delivers m_Samples into the caller's buffer before reporting the result. A list shorter than
    // the buffer leaves the remaining samples as the caller set them, so an empty list acts as a
    // ping that succeeds but brings nothing back.
    KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value) override
    {
        for (size_t i = 0; i < m_Samples.size() && i < Samples->size(); ++i)
        {
            reinterpret_cast<float*>(Samples->data())[i] = m_Samples[i];
        }
        // Size and capacity are both part of the record, so the settings test pins both numbers
        // for the buffer handed in: 1024 and 4096.
        return Called("GetPing " + std::to_string(Channel) + " " + std::to_string(Samples->size()) + " " +
                      std::to_string(Samples->capacity()) + " " + std::to_string(Value));
    }
    // Answers with a byte count instead of a status, so a full read returns the buffer's size and
    // 0 means that nothing was read. It does not go through Called: it leaves no record and
    // m_FailAt cannot make it fail. The buffer is left untouched in both cases.
    KoraEventCode_T GetPing(Buffer_Bytes_T* Data) override
    {
        return m_X70Reads ? static_cast<KoraEventCode_T>(Data->size()) : 0;
    }
    // The legacy ping's calls.
    KoraEventCode_T Flush(unsigned char Channel) override { return Called("Flush " + std::to_string(Channel)); }
    KoraEventCode_T setUpForPing(TRFpgaCompleteConfigure_T) override { return Called("setUpForPing"); }
    KoraEventCode_T PingNow() override { return Called("PingNow"); }
    KoraEventCode_T WaitForData() override { return Called("WaitForData"); }
    // Ignores both buffers, so the legacy ping shows whatever its buffers held before the call.
    KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T*, Buffer_Bytes_T*) override
    {
        return Called("GetPing " + std::to_string(Channel));
    }

private:
    static std::string Text(unsigned Value, unsigned Channel)
    {
        return std::to_string(Value) + " " + std::to_string(Channel);
    }
    // Every recorded call ends here. Its position is the length of the list before it is added, so
    // with m_FailAt at 2 the third call answers 9. The failing call is recorded too. The count
    // belongs to the list and not to the facade: clearing the list restarts it, and a second
    // facade sharing the list carries on from where the first stopped.
    KoraEventCode_T Called(const std::string& Call)
    {
        const KoraEventCode_T result = static_cast<KoraEventCode_T>(m_Calls->size()) == m_FailAt ? 9 : SUCCESS;
        m_Calls->push_back(Call);
        return result;
    }

    std::vector<std::string>* m_Calls;
};

class SonarTestPingsTest : public EchotrialTest
{
protected:
    // Arranges a VX100 unit, the platform the legacy ping tests run on. The kill script consists
    // of its interpreter line alone, so running it does nothing.
    void OnVX100()
    {
        OnSkelda("VX100\n");
        m_Unit.WriteFile(KILL_SCRIPT, "#!/bin/sh\n");
    }

    // Every facade Echotrial makes is a recording fake sharing m_Calls.
    void UseRecordingFpga(KoraEventCode_T FailAt = -1, const std::vector<float>& Samples = {}, bool X70Reads = false)
    {
        m_CreateFpga = [this, FailAt, Samples, X70Reads](IOSSFactory*, unsigned char) {
            RecordingFpga* fpga = new RecordingFpga(&m_Calls);
            fpga->m_FailAt = FailAt;
            fpga->m_Samples = Samples;
            fpga->m_X70Reads = X70Reads;
            return std::unique_ptr<CFPGAIF>(fpga);
        };
    }

    std::unique_ptr<CSonarTestController> Controller()
    {
        // Swallows whatever is printed while the controller is built. A capture that a test starts
        // afterwards then holds nothing but the output of the method it calls.
        vxtest::StdoutCapture quiet;
        return std::unique_ptr<CSonarTestController>(new CSonarTestController(Seams()));
    }

    // Grows over all runs of a test. A test that runs more than one command has to clear it in
    // between, or both its positions and m_FailAt are counted from the earlier run's calls.
    std::vector<std::string> m_Calls;
};

TEST_F(SonarTestPingsTest, TheLegacyPingProgramsBothChannelBlocksAndPrintsTheChannel)
{
    OnVX100();
    CTRFrontEndSimulator& frontEnd = UseTRFrontEnd();
    // The arguments after the command are start frequency, end frequency, the 27 from which the
    // decimation is worked out, the pulse period, the channel and the gain level.
    const std::vector<std::string> arguments = {"ping", "200000", "210000", "27", "45", "0", "medium"};
    const std::string out = Run(arguments);

    // Decimation: 27 / 0.0003562607 / 993 = 76.3, truncated.
    for (unsigned channel = 0; channel < 2; ++channel)
    {
        // The decimation sits in the upper half of the word and a 1 in the lower: 76 * 65536 + 1 =
        // 4980737. Both channel blocks get the same sampling words, although one channel was asked
        // for.
        EXPECT_EQ((76u << 16) + 1u, frontEnd.Register(TRRegister::SAMPLING_WORD_1[channel])) << channel;
        EXPECT_EQ(993u, frontEnd.Register(TRRegister::SAMPLING_WORD_2[channel])) << channel;
        // What tells the two blocks apart is the pulse period: 45 on the chosen channel and 0 on
        // the other, with the same frequencies in both.
        EXPECT_EQ(CFPGAIFTRUart::PulseWord1(channel == 0 ? 45 : 0, 200000.0, 210000.0),
                  frontEnd.Register(TRRegister::PULSE_WORD_1[channel]))
            << channel;
        EXPECT_EQ(CFPGAIFTRUart::GainWord(0.0), frontEnd.Register(TRRegister::GAIN[channel])) << channel;
        EXPECT_EQ(CFPGAIFTRUart::ColourGainWord(1.0), frontEnd.Register(TRRegister::COLOUR_GAIN[channel])) << channel;
    }
    EXPECT_EQ(45u << 16, frontEnd.Register(TRRegister::PULSE_WORD_2[0]));
    EXPECT_EQ(0u, frontEnd.Register(TRRegister::PULSE_WORD_2[1]));
    EXPECT_EQ(181u | 0x80000000u, frontEnd.Register(TRRegister::BOOST));
    // The gain word "medium" gives 10 here; "low" gives 20 in the next test.
    EXPECT_EQ(10u, frontEnd.Register(TRRegister::ANALOGUE_GAIN_LEVEL));
    EXPECT_EQ(1u, frontEnd.PingCount());

    EXPECT_TRUE(Contains(out, "3\n" + HINT)) << out;
    EXPECT_TRUE(Contains(out, "\nParameters:\nCh0Period = 45; Ch1Period = 0 ; Start freq = 200000.000000; End freq = "
                              "210000.000000; Decimation rate = 76 ; Samples = 993\n"))
        << out;
    const std::string block = SampleBlock(out);
    EXPECT_EQ(993u * 3, block.size());
    // Compares the printed block with the simulated scene itself, so the samples must have come
    // through the link from channel 0, at decimation 76, from ping 1.
    EXPECT_EQ(ThreeDigits(frontEnd.Scene().Samples(0, 993, 76, 1)), block);
    EXPECT_EQ("Firmware Version: 2.7\n" + PASSED, Body(out, arguments));
}

TEST_F(SonarTestPingsTest, TheLegacyPingOnChannelOneOrAnInvalidChannel)
{
    OnVX100();
    CTRFrontEndSimulator& frontEnd = UseTRFrontEnd();
    // Equal start and end frequencies are accepted. With channel 1 the period moves to the second
    // block and the first block's period becomes 0, the mirror image of the run on channel 0.
    std::string out = Run({"ping", "50000", "50000", "27", "30", "1", "low"});
    EXPECT_EQ(0u, frontEnd.Register(TRRegister::PULSE_WORD_2[0]));
    EXPECT_EQ(30u << 16, frontEnd.Register(TRRegister::PULSE_WORD_2[1]));
    EXPECT_EQ(20u, frontEnd.Register(TRRegister::ANALOGUE_GAIN_LEVEL));
    EXPECT_EQ(ThreeDigits(frontEnd.Scene().Samples(1, 993, 76, 1)), SampleBlock(out));
    EXPECT_TRUE(EndsWith(out, PASSED)) << out;

    // Channel 2: both channels ping, the second channel's samples are
    // shown, and the ping fails.
    const std::vector<std::string> arguments = {"ping", "200000", "210000", "27", "45", "2", "high"};
    // The front end is the one from the first run, so its registers are overwritten and its ping
    // count goes on to 2. That is why the samples below are compared with those of ping 2.
    out = Run(arguments);
    EXPECT_TRUE(Contains(out, HINT + "Invalid channel Specified: 2\nChannel must be 1 or 0.\n")) << out;
    EXPECT_EQ(45u << 16, frontEnd.Register(TRRegister::PULSE_WORD_2[0]));
    EXPECT_EQ(45u << 16, frontEnd.Register(TRRegister::PULSE_WORD_2[1]));
    EXPECT_EQ(2u, frontEnd.PingCount());
    EXPECT_TRUE(Contains(out, "Ch0Period = 45; Ch1Period = 45 ;")) << out;
    EXPECT_EQ(ThreeDigits(frontEnd.Scene().Samples(1, 993, 76, 2)), SampleBlock(out));
    EXPECT_TRUE(StartsWith(Body(out, arguments), "Firmware Version: 2.7\n" + UNIT_DATA_START)) << out;
    EXPECT_TRUE(EndsWith(out, FAILED));
}

TEST_F(SonarTestPingsTest, AFailingLegacyCallIsReportedAndTheSequenceGoesOn)
{
    OnVX100();
    // The position counts from 0: GetVersion is 0, Flush is 1 and setUpForPing is 2.
    UseRecordingFpga(2);  // setUpForPing
    const std::vector<std::string> arguments = {"ping", "200000", "210000", "27", "45", "0", "low"};
    const std::string out = Run(arguments);
    // The calls after the failing one are still made, so the list holds all six. The Lumeko ping
    // behaves differently and stops at its first failure.
    EXPECT_EQ((std::vector<std::string>{"GetVersion", "Flush 0", "setUpForPing", "PingNow", "WaitForData",
                                        "GetPing 0"}),
              m_Calls);
    EXPECT_TRUE(Contains(out, "Call to Tiderun function from CSonarTestController Failed, return value: 9\n")) << out;
    // The recording facade writes no samples, so the block shows 993 zeros of three digits each.
    // It is still printed after the failed call, at full length.
    EXPECT_EQ(std::string(993 * 3, '0'), SampleBlock(out));
    EXPECT_TRUE(EndsWith(out, FAILED));
}

TEST_F(SonarTestPingsTest, TheLegacyPingRefusesTheNewerFamilies)
{
    const std::vector<std::string> arguments = {"ping", "200000", "210000", "27", "45", "0", "low"};
    for (const char* platform : {"ZI345\n", "Lumeko4pro\n", "Lumeko4dv\n", "Lumeko4dvs\n", "Lumeko5dvs\n",
                                 "Lumeko5m\n", "Lumeko5pro\n", "Plovendv\n"})
    {
        OnSkelda(platform);
        m_Unit.WriteFile(ADC_DIR + "in_voltage1_raw", "700");
        // The recording facade is there to catch mistakes: any call the refused command made to it
        // would show up in m_Calls.
        UseRecordingFpga();
        m_Calls.clear();
        const std::string out = Run(arguments);
        EXPECT_TRUE(StartsWith(Body(out, arguments), "ERROR: Do not use ping for Lumeko or New VX derivitives. Use "
                                                     "lumekoping instead.\n" +
                                                         UNIT_DATA_START))
            << platform;
        // Not even the firmware version is asked for, so the refusal comes before the first use of
        // the FPGA.
        EXPECT_TRUE(m_Calls.empty()) << platform;
        EXPECT_FALSE(Contains(out, HINT)) << platform;
    }
}

TEST_F(SonarTestPingsTest, TheLumekoPingsSettingsAndOrder)
{
    OnSkelda("Lumeko4dvs\n");
    std::vector<float> samples;
    for (int i = 0; i < 1024; ++i)
    {
        // The fraction shows that samples are cut and not rounded: 255.75 must print as 255, where
        // rounding would give 256. The remainder keeps the values within three digits, so the ramp
        // from 0 to 255 runs four times through the 1024 samples.
        samples.push_back(static_cast<float>(i % 256) + 0.75f);
    }
    UseRecordingFpga(-1, samples);
    const std::string out = Run({"tiderunping", "350long"});
    // Pins the complete sequence of 15 calls with their values. The settings come first,
    // UpdateFPGA follows them, then the ping and the read. The positions are relied on elsewhere:
    // 1 to 11 are the settings, 12 is UpdateFPGA, 13 the ping and 14 the read. Adding or moving a
    // call means changing the failure tests that use these numbers.
    EXPECT_EQ((std::vector<std::string>{
                  "GetVersion", "SetNumberOfSamplesToReceive 1024 1", "SetSteppedAnalogueGain 50 1",
                  "SetBaseBandFilterCentreFreq 21262214 1", "SetCorrelationFilter 169 1", "SetCorralationDownShift 16 1",
                  "SetSubSampleRate 3 1", "SetStartFreq 21172373 1", "SetChirpIncrement 0 1", "SetBurstLength 359 1",
                  "SetCorralationScaling 243 1", "SetBoostLevel 91", "UpdateFPGA", "PingNow 5", "GetPing 1 1024 4096 0"}),
              m_Calls);
    EXPECT_TRUE(Contains(out, "Attempting ping on channel 1 (Tiderun) at start frequency of: 21172373\n")) << out;
    std::string expected;
    for (int i = 0; i < 1024; ++i)
    {
        char text[8];
        std::snprintf(text, sizeof(text), "%03d", i % 256);
        expected += text;
    }
    EXPECT_EQ(expected, SampleBlock(out));
    EXPECT_EQ("Firmware Version: 4.2\n" + PASSED, Body(out, {"tiderunping", "350long"}));

    // Starts the record afresh, so that the second run's calls are found at the same positions as
    // the first's.
    m_Calls.clear();
    const std::string sonar = Run({"lumekoping", "200long"});
    // Stops the test on a wrong count, since the lines below index into the list.
    ASSERT_EQ(15u, m_Calls.size());
    // For 200long the centre and start frequencies are the same number, while for 350long they
    // differ by 89841. The two are separate settings and cannot be derived from each other by one
    // rule here.
    EXPECT_EQ("SetBaseBandFilterCentreFreq 12098499 0", m_Calls[3]);
    EXPECT_EQ("SetStartFreq 12098499 0", m_Calls[7]);
    EXPECT_EQ("SetBurstLength 205 0", m_Calls[9]);
    // The command combines a channel bit with the ping bit 1: 2 + 1 = 3 for channel 0, and 4 + 1 =
    // 5 for channel 1 above.
    EXPECT_EQ("PingNow 3", m_Calls[13]);
    EXPECT_TRUE(Contains(sonar, "Attempting ping on channel 0 (Sonar) at start frequency of: 12098499\n"));
}

TEST_F(SonarTestPingsTest, TheFirstFailingLumekoSetUpCallEndsThePing)
{
    struct Case_T
    {
        // Each position refers to the sequence pinned in TheLumekoPingsSettingsAndOrder. Positions
        // 1 and 6 are the first setting and one from the middle.
        KoraEventCode_T m_FailAt;
        bool m_Printed;  // the message is printed at once, not appended
        std::string m_Appended;
    };
    const std::vector<Case_T> cases = {
        {1, true, ""},
        {6, true, ""},
        {12, false, "ERROR: UpdateFPGA failed.\n"},
        {13, false, "ERROR: Ping failed.\n"},
        {14, false, "ERROR: Get ping failed.\n"},
    };
    OnSkelda("Lumeko4dvs\n");
    for (const Case_T& row : cases)
    {
        UseRecordingFpga(row.m_FailAt);
        m_Calls.clear();
        const std::string out = Run({"tiderunping", "350long"});
        // The failing call is recorded as well, so a failure at position 12 leaves 13 records. One
        // record more would mean that the ping went on after the failure.
        EXPECT_EQ(static_cast<size_t>(row.m_FailAt) + 1, m_Calls.size()) << row.m_FailAt;
        EXPECT_EQ(row.m_Printed, Contains(out, "ERROR: Failed to populate FPGA data.\n")) << row.m_FailAt;
        // The unit data must follow directly after the version and the appended message. For a
        // failed setting nothing may stand between them, because that message is printed while the
        // ping runs.
        EXPECT_TRUE(StartsWith(Body(out, {"tiderunping", "350long"}),
                               "Firmware Version: 4.2\n" + row.m_Appended + UNIT_DATA_START))
            << row.m_FailAt << out;
    }
}

TEST_F(SonarTestPingsTest, TheLumekoPingRefusesTheMissingSonarChannel)
{
    for (const char* platform : {"Lumeko4dv\n", "Plovendv\n"})
    {
        OnSkelda(platform);
        UseRecordingFpga();
        m_Calls.clear();
        const std::string out = Run({"lumekoping", "200long"});
        EXPECT_TRUE(StartsWith(Body(out, {"lumekoping", "200long"}),
                               "ERROR: Channel 0 (Sonar) does not exist. Will not ping.\n" + UNIT_DATA_START))
            << platform << out;
        EXPECT_TRUE(m_Calls.empty()) << platform;
        // The word 350long selects channel 1, whichever of the two command names is used, and
        // these units do have that channel. The same unit that refused 200long therefore pings
        // here.
        Run({"lumekoping", "350long"});
        // The size is checked before indexing, so a refused ping shows up as a readable mismatch
        // instead of reading past the end of the list.
        EXPECT_EQ("PingNow 5", m_Calls.size() == 15 ? m_Calls[13] : "<not pinged>") << platform;
    }
}

TEST_F(SonarTestPingsTest, TheLumekoPingFiresItsChannelOnTheSimulatedLumekoFpga)
{
    struct Case_T
    {
        const char* m_Platform;
        std::vector<std::string> m_Arguments;
        unsigned m_Channel;
        uint8_t m_Command;  // the channel's bit with the ping bit
    };
    const std::vector<Case_T> cases = {
        {"Lumeko4dv\n", {"tiderunping", "350long"}, 1, 0x05},
        {"Lumeko4dvs\n", {"lumekoping", "200long"}, 0, 0x03},
    };
    const size_t SAMPLES = 1024;
    for (const Case_T& row : cases)
    {
        SCOPED_TRACE(row.m_Platform);
        OnSkelda(row.m_Platform);
        // Each case gets a device of its own, so its packet list and ping count start from
        // nothing.
        auto fpga = std::make_shared<CLumekoSpiDevice>(TRSceneSettings_T());
        UseSpiFrontEnd(fpga);
        const std::string out = Run(row.m_Arguments);

        // One command, naming the channel, fires one ping; the settings went
        // to that channel's register block and correlation table alone.
        EXPECT_EQ(std::vector<uint8_t>{row.m_Command}, Writes(*fpga, LumekoRegister::COMMAND));
        EXPECT_EQ(1u, fpga->PingCount());
        const TslFPGAAddress_T block = LumekoRegister::Base(static_cast<unsigned char>(row.m_Channel));
        EXPECT_EQ(std::vector<uint8_t>{3}, Writes(*fpga, block + LumekoRegister::SUB_SAMPLE_RATE));
        // The boost register is addressed without the channel's block, because one boost level
        // serves the whole FPGA.
        EXPECT_EQ(std::vector<uint8_t>{91}, Writes(*fpga, LumekoRegister::BOOST));
        for (const SpiPacketRecord_T& packet : fpga->Packets())
        {
            // Addresses below the first channel's base belong to no channel block and are left
            // out. Every other packet must go to the channel being pinged, which would expose a
            // stray write to the neighbouring block or table.
            if (packet.m_Address >= LumekoRegister::CHANNEL_0_BASE)
            {
                EXPECT_EQ(row.m_Channel, CLumekoSpiDevice::ChannelOf(packet.m_Address)) << packet.m_Address;
            }
        }
        // The block is that channel's transfer of the ping, one group a sample.
        const std::string samples = ThreeDigits(fpga->PingSamples(row.m_Channel, SAMPLES, 1));
        // Guards the comparison that follows: if the simulated ping were silent, a block of zeros
        // would match it and prove nothing.
        EXPECT_NE(std::string(SAMPLES * 3, '0'), samples);
        EXPECT_EQ(samples, SampleBlock(out));
        EXPECT_EQ("Firmware Version: 2.0\n" + PASSED, Body(out, row.m_Arguments));
    }

    // No sonar channel on the LUMEKO4DV: nothing is programmed or fired.
    OnSkelda("Lumeko4dv\n");
    auto fpga = std::make_shared<CLumekoSpiDevice>(TRSceneSettings_T());
    UseSpiFrontEnd(fpga);
    const std::string out = Run({"lumekoping", "200long"});
    EXPECT_TRUE(StartsWith(Body(out, {"lumekoping", "200long"}),
                           "ERROR: Channel 0 (Sonar) does not exist. Will not ping.\n" + UNIT_DATA_START))
        << out;
    EXPECT_TRUE(fpga->Packets().empty());
    EXPECT_EQ(0u, fpga->PingCount());
    // The sample block must be missing altogether, which is a stronger demand than a block without
    // samples.
    EXPECT_EQ("<none>", SampleBlock(out));
}

TEST_F(SonarTestPingsTest, OnlyTheProFishfindersKeepTheirLoadedImage)
{
    struct Case_T
    {
        const char* m_Platform;
        bool m_Loads;
    };
    const std::vector<Case_T> cases = {
        {"Lumeko4pro\n", false}, {"Lumeko5pro\n", false}, {"Lumeko4dvs\n", true}, {"Plovendv\n", true}};
    for (const Case_T& row : cases)
    {
        OnSkelda(row.m_Platform);
        // The image is installed for every platform, the pro models included. When one of those
        // keeps its old content, a missing image cannot be the reason.
        InstallFirmware({{"Lumeko_FPGA_7.rbf", "image"}});
        // Puts known content on the device beforehand, so the test can tell an untouched device
        // from one that was written.
        m_Unit.WriteFile(FPGA_DEVICE, "loaded before");
        // One sample other than 0 is enough for a pass. Without it the ping would fail as having
        // received nothing, and the check for PASSED would say nothing about loading.
        UseRecordingFpga(-1, {12.0f});
        const std::string out = Run({"tiderunping", "350long"});
        EXPECT_EQ(row.m_Loads, Contains(out, "Loading FPGA...\n")) << row.m_Platform;
        EXPECT_EQ(row.m_Loads ? "image" : "loaded before", m_Unit.ReadFile(FPGA_DEVICE)) << row.m_Platform;
        EXPECT_TRUE(EndsWith(out, PASSED)) << row.m_Platform;
    }
}

TEST(LumekoCorrelationTableTest, SymmetricWindowsThroughTheGivenValues)
{
    struct Case_T
    {
        const char* m_Word;
        std::vector<int16_t> m_Head;
        // These are the four coefficients before the peak, at indexes 80 to 83. They are given
        // outright because the values rise very little there.
        std::vector<int16_t> m_NearPeak;
    };
    const std::vector<Case_T> cases = {
        {"350long", {1147, 1326, 1515, 1716, 1929, 2154, 2390, 2639}, {32599, 32672, 32725, 32756}},
        {"200long", {1137, 1315, 1504, 1705, 1917, 2141, 2377, 2625}, {32598, 32672, 32725, 32756}},
    };
    // Single coefficients inside the window that are 0 in both tables. They are not placed
    // symmetrically: index 29 is 0, but its mirror 168 - 29 = 139 is not.
    const std::vector<unsigned> zeros = {29, 38, 47, 56, 109, 118, 127, 136, 145, 155, 165};
    for (const Case_T& row : cases)
    {
        CPingMetaData settings;
        ASSERT_TRUE(CPingMetaData::ForFrequencyWord(row.m_Word, settings));
        const std::vector<CorrelationFilterCoefficientSet_T>& table = settings.m_CorrelationTable;
        // Stops here on a wrong length, since the checks below read up to index 168.
        ASSERT_EQ(169u, table.size());
        for (unsigned k = 0; k < 8; ++k)
        {
            EXPECT_EQ(row.m_Head[k], table[k].m_Q) << row.m_Word << " " << k;
        }
        for (unsigned k = 0; k < 4; ++k)
        {
            EXPECT_EQ(row.m_NearPeak[k], table[80 + k].m_Q) << row.m_Word << " " << k;
        }
        // The middle of the 169 entries, 168 / 2 = 84, holds the peak, and 32767 is the largest
        // value an int16_t can take.
        EXPECT_EQ(32767, table[84].m_Q);
        int16_t previous = 0;
        for (unsigned k = 0; k < 169; ++k)
        {
            const bool zero = std::find(zeros.begin(), zeros.end(), k) != zeros.end();
            // When the opposite coefficient is one of the zeros, the two values cannot match and
            // the comparison is left out. Index 139 is such a case: it has to be positive, but is
            // not compared with index 29.
            const bool mirrorZero = std::find(zeros.begin(), zeros.end(), 168 - k) != zeros.end();
            EXPECT_EQ(0, table[k].m_I) << row.m_Word << " " << k;
            // A zero is skipped before it can reach the previous value. The rise is therefore
            // checked across the gap, for example from index 28 straight to index 30.
            if (zero)
            {
                EXPECT_EQ(0, table[k].m_Q) << row.m_Word << " " << k;
                continue;
            }
            EXPECT_GT(table[k].m_Q, 0) << row.m_Word << " " << k;
            if (!mirrorZero)
            {
                EXPECT_EQ(table[168 - k].m_Q, table[k].m_Q) << row.m_Word << " " << k;
            }
            // Only the rising half, peak included, is checked for order. The falling half follows
            // from the comparison with its mirror, except next to a zero, where being positive is
            // the demand that remains.
            if (k <= 84)
            {
                EXPECT_GT(table[k].m_Q, previous) << row.m_Word << " rises at " << k;
                previous = table[k].m_Q;
            }
        }
    }
    CPingMetaData settings;
    // Near misses of the known words: the ending left out, the start cut off, other capitals and
    // an empty word. The lookup must match the whole word exactly instead of accepting a part of
    // it.
    for (const char* word : {"350", "200", "50long", "350LONG", ""})
    {
        EXPECT_FALSE(CPingMetaData::ForFrequencyWord(word, settings)) << word;
    }
}

class X70PingTest : public SonarTestPingsTest
{
protected:
    // A VX370 (or VX570) with its image and the capture file.
    CTslSpiDevice& OnX70(const std::string& BoardId, const CaptureValues_T& Values, unsigned Variable = 0)
    {
        OnSonarBoard(BoardId);
        // Images for both board families are installed each time, so it is the board and not the
        // choice of files that decides which one is used.
        InstallFirmware({{"VX370_470_A2_1.rbf", "image"}, {"VX570_A4_1.rbf", "image"}});
        m_Unit.WriteFile(CAPTURE, CaptureText(Values));
        // The board, the images and the capture are in place before the FPGA is set up. The third
        // parameter is passed on to the simulated FPGA, and the returned reference gives a test
        // access to the packets it received.
        return UseTslFpga(TRSceneSettings_T(), Variable);
    }
};

TEST_F(X70PingTest, TheCapturedFilterByteGivesElementBandAndPingCommand)
{
    struct Case_T
    {
        // 245 and 246 name the same band on different elements, while 222, 238 and 246 name the
        // three bands on element 1. Together the rows show that element and band are read
        // independently from the byte.
        const char* m_Byte;
        uint8_t m_Element;
        const char* m_Band;
    };
    const std::vector<Case_T> cases = {
        {"245", 0, "PingConfigRxBand_LF"},
        {"222", 1, "PingConfigRxBand_HF"},
        {"238", 1, "PingConfigRxBand_MF"},
        {"246", 1, "PingConfigRxBand_LF"},
    };
    for (const Case_T& row : cases)
    {
        CaptureValues_T values;
        values.m_ChannelFilter = row.m_Byte;
        CTslSpiDevice& fpga = OnX70("400", values);
        // The last two arguments are the channel and the requested print step.
        const std::vector<std::string> arguments = {"x70ping", m_Unit.Path(CAPTURE), "0", "5"};
        const std::string out = Run(arguments);
        const uint8_t command = static_cast<uint8_t>(row.m_Element * 2);
        // The command register is written four times: 0 and 2 first, then the element's command
        // without and with the ping bit. For element 1 this gives 0, 2, 2, 3. The repeated 2 is
        // intended, so the whole list is compared.
        EXPECT_EQ((std::vector<uint8_t>{0, 2, command, static_cast<uint8_t>(command + 1)}),
                  Writes(fpga, TslRegister::COMMAND))
            << row.m_Byte;
        EXPECT_EQ(std::vector<uint8_t>{static_cast<uint8_t>(std::stoi(row.m_Byte))},
                  Writes(fpga, TslRegister::CHANNEL_FILTER))
            << row.m_Byte;
        EXPECT_EQ(std::vector<uint8_t>{2}, Writes(fpga, TslRegister::ADC_FREQUENCY)) << row.m_Byte;
        EXPECT_EQ(std::vector<uint8_t>{40}, Writes(fpga, TslRegister::BOOST)) << row.m_Byte;
        // The register does not take the sample count as it stands: the capture's 64 samples
        // arrive here as 4.
        EXPECT_EQ(std::vector<uint8_t>{4}, Writes(fpga, TslRegister::SAMPLES_LOW)) << row.m_Byte;
        EXPECT_EQ(std::vector<uint8_t>{4}, Writes(fpga, TslRegister::FILTER_SUB_SAMPLE)) << row.m_Byte;
        EXPECT_EQ(std::vector<uint8_t>{243}, Writes(fpga, TslRegister::CORRELATION_SCALING)) << row.m_Byte;
        EXPECT_EQ(1u, fpga.PingCount()) << row.m_Byte;

        // 64 samples, every fourth (the largest step up to 5 that divides 64).
        const std::vector<uint16_t> samples = fpga.PingSamples(64, 1);
        std::string block;
        // The step works out as 4: 64 cannot be divided by 5, the step asked for, but it can by 4.
        // The samples at 0, 4, 8 and so on up to 60 are printed, 16 in all.
        for (size_t i = 0; i < samples.size(); i += 4)
        {
            block += (i == 0 ? "" : ",") + std::to_string(samples[i]);
        }
        EXPECT_EQ(block, SampleBlock(out)) << row.m_Byte;
        // The buffer is twice the sample count, 64 * 2 = 128 bytes, as each sample has 16 bits.
        EXPECT_TRUE(Contains(out, "<EndSonarFPGAData>\nElement: " + std::to_string(row.m_Element) +
                                      " Centre Freq: 2000 & RxBand: " + row.m_Band +
                                      "\n\nSamples: 64 Buffer Bytes: 128\n"))
            << out;
        EXPECT_EQ(PASSED, Body(out, arguments)) << row.m_Byte;
    }
}

TEST_F(X70PingTest, OnTheVX570TheChannelChoosesTheElementsLink)
{
    CTslSpiDevice& fpga = OnX70("700", CaptureValues_T(), 0);
    // The channel is 1 here and the step 0, which prints every sample.
    const std::vector<std::string> arguments = {"x70ping", m_Unit.Path(CAPTURE), "1", "0"};
    const std::string out = Run(arguments);
    // Band 1 as the VX570 front end's filter code, then no filter byte.
    EXPECT_EQ(std::vector<uint8_t>{2}, Writes(fpga, TslRegister::CHANNEL_FILTER));
    // The capture asks for 2, yet 3 is written on this board, so the captured ADC frequency is not
    // passed through as it is on the other board.
    EXPECT_EQ(std::vector<uint8_t>{3}, Writes(fpga, TslRegister::ADC_FREQUENCY));
    EXPECT_EQ(1u, fpga.PingCount());
    const std::string block = SampleBlock(out);
    // 64 values separated by commas have 63 commas between them, so no sample is left out and none
    // follows with a trailing comma.
    EXPECT_EQ(63, std::count(block.begin(), block.end(), ','));
    // The printed channel and element differ. The channel comes from the command's argument, while
    // element 0 comes from the captured filter byte 245.
    EXPECT_TRUE(Contains(out, "Channel: 1 Element: 0 Centre Freq: 2000 & RxBand: PingConfigRxBand_LF\n")) << out;
    EXPECT_EQ(PASSED, Body(out, arguments));
}

TEST_F(X70PingTest, ACaptureWithoutUsableValuesProgramsNothing)
{
    struct Case_T
    {
        const char* m_Name;
        // Changes one value of an otherwise good capture, so the expected message can be traced to
        // that value alone.
        std::function<void(CaptureValues_T&)> m_Change;
        std::string m_Message;
    };
    // The sample counts mark the edges of the allowed range: 0 is just below it and 198657 just
    // above. A number followed by other text, such as "3x", counts as no value. A missing filter
    // byte is reported as -1 and so looks like an unknown byte. The bad chirp table announces five
    // rows but brings one.
    const std::vector<Case_T> cases = {
        {"no sample count", [](CaptureValues_T& v) { v.m_Samples = ""; },
         "ERROR: No value in capture file for: FpgaInterface->SetNumberOfSamplesToReceive(\n"},
        {"too many samples", [](CaptureValues_T& v) { v.m_Samples = "198657"; },
         "ERROR: Number of samples out of range (1 to 198656): 198657.\n"},
        {"negative samples", [](CaptureValues_T& v) { v.m_Samples = "-5"; },
         "ERROR: Number of samples out of range (1 to 198656): -5.\n"},
        // A ping of no samples shows nothing of the unit.
        {"no samples", [](CaptureValues_T& v) { v.m_Samples = "0"; },
         "ERROR: Number of samples out of range (1 to 198656): 0.\n"},
        // Text that is no number is no value (it was taken as 0 and programmed).
        {"sample count not a number", [](CaptureValues_T& v) { v.m_Samples = "many"; },
         "ERROR: No value in capture file for: FpgaInterface->SetNumberOfSamplesToReceive(\n"},
        {"correlation scaling not a number", [](CaptureValues_T& v) { v.m_CorrelationScaling = "3x"; },
         "ERROR: No value in capture file for:   FpgaInterface->SetCorralationScaling(\n"},
        // The threshold's end key is the boost level's line.
        {"no boost level", [](CaptureValues_T& v) { v.m_Boost = ""; },
         "ERROR: No value in capture file for: FpgaInterface->SetSubSampleThreshold(\n"
         "ERROR: No value in capture file for: FpgaInterface->SetBoostLevel(\n"},
        {"no correlation scaling", [](CaptureValues_T& v) { v.m_CorrelationScaling = ""; },
         "ERROR: No value in capture file for:   FpgaInterface->SetCorralationScaling(\n"},
        {"no filter byte", [](CaptureValues_T& v) { v.m_ChannelFilter = ""; },
         "ERROR: No valid channel filter byte: -1.\n"},
        {"unknown filter byte", [](CaptureValues_T& v) { v.m_ChannelFilter = "200"; },
         "ERROR: No valid channel filter byte: 200.\n"},
        {"bad chirp table", [](CaptureValues_T& v) { v.m_ChirpTable = "5\n1,2\n"; },
         "ERROR: Failed to read Chirp Table .\n"},
    };
    for (const Case_T& row : cases)
    {
        CaptureValues_T values;
        row.m_Change(values);
        CTslSpiDevice& fpga = OnX70("400", values);
        const std::vector<std::string> arguments = {"x70ping", m_Unit.Path(CAPTURE), "0", "5"};
        const std::string out = Run(arguments);
        // The unit data has to follow the message at once, so a further error would fail the test.
        // This also means that each bad value is reported exactly as often as listed.
        EXPECT_TRUE(StartsWith(Body(out, arguments), row.m_Message + UNIT_DATA_START)) << row.m_Name << "\n" << out;
        // No packet at all was sent, so the capture is judged before the first register is
        // written. A partly usable file cannot leave the FPGA half programmed.
        EXPECT_TRUE(fpga.Packets().empty()) << row.m_Name;
        EXPECT_FALSE(Contains(out, HINT)) << row.m_Name;
    }
}

TEST_F(X70PingTest, TheCommandRefusesANegativeStepAndTheOtherFamilies)
{
    OnX70("400", CaptureValues_T());
    std::vector<std::string> arguments = {"x70ping", m_Unit.Path(CAPTURE), "0", "-1"};
    std::string out = Run(arguments);
    EXPECT_TRUE(StartsWith(Body(out, arguments), "ERROR: IncrementBy must be 0 or more.\n" + UNIT_DATA_START)) << out;
    // The step is checked before the FPGA image is loaded, so a mistyped command does not disturb
    // the unit.
    EXPECT_FALSE(Contains(out, "Loading FPGA"));
    EXPECT_TRUE(m_TslFpga->Packets().empty());

    OnSkelda("Skelda\n");
    InstallFirmware({});
    arguments = {"x70ping", m_Unit.Path(CAPTURE), "0", "1"};
    out = Run(arguments);
    EXPECT_TRUE(StartsWith(Body(out, arguments),
                           "ERROR: Product not supported.\nERROR: Use only for x70 derivitives.\n" + UNIT_DATA_START))
        << out;
}

TEST_F(SonarTestPingsTest, TheSteppedBlockPrintsEveryStepThatDividesTheCount)
{
    struct Case_T
    {
        int m_Count;
        int m_Step;
        // The number of values printed shows which step was really taken: the largest one, up to
        // the step asked for, that divides the count. For 100 and 3 that is 2, giving 50 values.
        // 101 is a prime number, so a step of 5 falls back to 1. For 12 and 40 it is 12, which
        // leaves a single value.
        int m_Printed;
    };
    const std::vector<Case_T> cases = {
        {101, 5, 101}, {100, 3, 50}, {100, 0, 100}, {100, 1, 100}, {12, 40, 1}, {64, 5, 16}, {0, 3, 0}};
    std::unique_ptr<CSonarTestController> controller = Controller();
    for (const Case_T& row : cases)
    {
        std::vector<unsigned short> samples;
        for (int i = 0; i < row.m_Count; ++i)
        {
            // Counting down from 65535 keeps the samples in the upper half of the 16 bit range,
            // where treating them as signed would print negative numbers.
            samples.push_back(static_cast<unsigned short>(65535 - i));
        }
        vxtest::StdoutCapture capture;
        EXPECT_EQ(0, controller->OutputAsStringShort(samples.data(), row.m_Count, row.m_Step));
        const std::string out = capture.Stop();
        std::string expected;
        // Works the step out from the expected number of values, rounding up: (100 + 50 - 1) / 50
        // = 2 and (64 + 16 - 1) / 16 = 4. An empty block gets 1 to avoid dividing by zero; the
        // loop then does not run.
        const int step = row.m_Printed == 0 ? 1 : (row.m_Count + row.m_Printed - 1) / row.m_Printed;
        for (int i = 0, printed = 0; printed < row.m_Printed; i += step, ++printed)
        {
            expected += (printed == 0 ? "" : ",") + std::to_string(65535 - i);
        }
        // Even with no samples both markers are printed, with nothing between them.
        EXPECT_EQ("\n<SonarFPGAData>" + expected + "<EndSonarFPGAData>\n", out) << row.m_Count << "/" << row.m_Step;
    }
}

TEST_F(SonarTestPingsTest, TheThreeDigitBlockTakesOnlyThreeCharacters)
{
    struct Case_T
    {
        float m_Sample;
        std::string m_Digits;  // empty: refused
        int m_Length;          // of the refused text
    };
    // The limit is on characters and not on the value. The fraction is dropped and a minus sign
    // takes one of the three places, so -99.5 fits as "-99" while -100 needs four. Not a number
    // and 1e20 lie outside what an int can hold, and both are refused with a reported length of 7.
    const std::vector<Case_T> cases = {
        {5.0f, "005", 0},   {0.0f, "000", 0},  {255.9f, "255", 0},   {-5.0f, "-05", 0},  {-99.5f, "-99", 0},
        {1000.0f, "", 4},   {-100.0f, "", 4},  {std::nanf(""), "", 7}, {1e20f, "", 7},
    };
    std::unique_ptr<CSonarTestController> controller = Controller();
    for (const Case_T& row : cases)
    {
        // The second sample is always good, which shows that a refused one does not end the block.
        const float samples[2] = {row.m_Sample, 7.0f};
        vxtest::StdoutCapture capture;
        const int result = controller->OutputAsString(samples, 2);
        const std::string out = capture.Stop();
        if (row.m_Digits.empty())
        {
            EXPECT_EQ(1, result) << row.m_Sample;
            // The error comes before the whole block, and the refused sample is left out without a
            // placeholder. The block is then shorter than its sample count suggests, and the
            // result 1 is what tells the caller.
            EXPECT_EQ("ERROR: Sample value expected to be three digits. Actual size: " + std::to_string(row.m_Length) +
                          ".\n\n<SonarFPGAData>007<EndSonarFPGAData>\n",
                      out);
        }
        else
        {
            EXPECT_EQ(0, result) << row.m_Sample;
            EXPECT_EQ("\n<SonarFPGAData>" + row.m_Digits + "007<EndSonarFPGAData>\n", out);
        }
    }
}

// Pings and speed readings where nothing happened: nothing pinged or
// counted, no sample came back, or the unit went away. Each verdict is a
// failure that says why, never a pass on the zero-filled buffer or the
// preset count.
TEST_F(X70PingTest, APingWhereNothingHappenedFailsWithTheReason)
{
    const std::string nothing = "ERROR: No samples received: every sample is 0, so nothing pinged or nothing came back.\n";
    const std::vector<std::string> legacy = {"ping", "200000", "210000", "27", "45", "0", "medium"};
    const std::vector<std::string> lumeko = {"tiderunping", "350long"};
    const std::vector<std::string> x70 = {"x70ping", m_Unit.Path(CAPTURE), "0", "5"};
    // Arranges the unit alone and leaves the FPGA to each case, which can then decide how the link
    // behaves. The x70 helper below does the same.
    const auto onLumeko = [this]() {
        OnSkelda("Lumeko4dvs\n");
        InstallFirmware({{"Lumeko_FPGA_7.rbf", "image"}});
    };
    const auto onX70 = [this]() {
        OnSonarBoard("400");
        InstallFirmware({{"VX370_470_A2_1.rbf", "image"}});
        m_Unit.WriteFile(CAPTURE, CaptureText(CaptureValues_T()));
    };
    struct Case_T
    {
        const char* m_Name;
        std::function<void()> m_Arrange;
        std::vector<std::string> m_Arguments;
        std::string m_Reason;
    };
    const std::vector<Case_T> cases = {
        // The VX100's facade takes the Lumeko calls and does nothing.
        {"the Lumeko ping on a VX100: nothing pings",
         [this]() {
             // The front end works here, so the failure can only come from asking for a Lumeko
             // ping on a unit without that link.
             OnVX100();
             UseTRFrontEnd();
         },
         lumeko, "ERROR: This unit has no Lumeko FPGA link: nothing would be programmed or pinged. Will not ping.\n"},
        {"the Lumeko ping brings no samples", [&]() { onLumeko(); UseRecordingFpga(); }, lumeko, nothing},
        {"the Lumeko unit goes away at its samples", [&]() { onLumeko(); UseRecordingFpga(14); }, lumeko,
         "ERROR: Get ping failed.\n"},
        {"the legacy ping brings no samples",
         [this]() {
             OnVX100();
             // Every call succeeds, but the facade writes no samples. The zeros in the block are
             // the buffer's own, and the ping must not pass on them.
             UseRecordingFpga();
         },
         legacy, nothing},
        // The TR front end sends its framed stream; the samples in it are
        // the scene's, all 0 here.
        {"the legacy ping hears nothing: no bottom, no noise, no ring-down",
         [this]() {
             OnVX100();
             TRSceneSettings_T silent;
             silent.m_DepthCm = INT_MIN;
             silent.m_NoiseLevel = 0;
             silent.m_RingDownSamples = 0;
             UseTRFrontEnd(silent);
         },
         legacy, nothing},
        {"the legacy ping's front end is gone",
         [this]() {
             OnVX100();
             // Points both channels at device files that were not created in the unit, so opening
             // the link has nothing to connect to.
             m_Env.Set("FPGA_CHANNEL_0_COMMS", m_Unit.Path("/dev/gone0"));
             m_Env.Set("FPGA_CHANNEL_1_COMMS", m_Unit.Path("/dev/gone1"));
         },
         legacy, "ERROR: Failed to get version.\n"},
        {"the x70 ping brings no samples", [&]() { onX70(); UseRecordingFpga(-1, {}, true); }, x70, nothing},
        {"the x70 unit goes away at its samples", [&]() { onX70(); UseRecordingFpga(); }, x70,
         "ERROR: Get ping failed with error code: "},
        // Only the x70 link counts speed: elsewhere the preset count would show.
        {"the speed on a VX100: nothing counts",
         [this]() {
             OnVX100();
             InstallFirmware({{"VX100_1.bin", "image"}});
             UseTRFrontEnd();
         },
         {"speed", "2"}, "ERROR: This unit has no speed counter on its FPGA link: no speed reading can be made.\n"},
        {"the speed counter of an x70 that is gone", [&]() { onX70(); }, {"speed", "2"},
         "ERROR: Speed reading failed with return code: "},
    };
    for (const Case_T& row : cases)
    {
        // Removes the facade factory left by the previous case. Without this, cases that arrange
        // no fake of their own, such as the last one, would run against the earlier fake.
        m_CreateFpga = nullptr;
        m_Calls.clear();
        // Has to run after the two lines above, because a case may set the factory again here.
        row.m_Arrange();
        const std::string out = Run(row.m_Arguments);
        EXPECT_TRUE(EndsWith(out, FAILED)) << row.m_Name << "\n" << out.substr(0, 2000);
        // Some reasons end just before an error code, so the code itself is left open and the text
        // alone is required.
        EXPECT_TRUE(Contains(out, row.m_Reason)) << row.m_Name << "\n" << out.substr(0, 2000);
        // The ending was checked above; this makes sure that no pass is printed earlier in the
        // output either.
        EXPECT_FALSE(Contains(out, PASSED)) << row.m_Name;
    }
}

}
