#ifndef FPGAIF_H
#define FPGAIF_H

#include "ByteBuffer.h"
#include "FpgaTypes.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"
#include "LumekoSubType.h"
#include "PingProcessingTypes.h"
#include "SounderInfo.h"

#include <memory>
#include <string>
#include <vector>

class CFPGAIFLumekoSPI;
class CFPGAIFTRSPI;
class CFPGAIFTRUart;
class CFPGAIFTslSpi;

// The one object through which a ping task reaches its FPGA. The link kind
// follows the product type (VXSounderType_T numbering); every operation goes
// to the link of that kind. An operation the kind lacks returns 0 and does
// nothing; with no product match (kind 0) operations return -177.
//
// Links: the Lumeko packet SPI link (kind 1), the TR SPI link (kind 2),
// the two TR UARTs (kinds 3-6) and the Tsl packet SPI link (kinds 7-9).
//
// Every operation is virtual so that a test can stand a fake in its place.
class CFPGAIF
{
public:
    // Channel: the VX570 element whose link is wanted; other kinds ignore it.
    CFPGAIF(IOSSFactory* Factory, unsigned char Channel);
    // Closes and deletes the links.
    virtual ~CFPGAIF();
    CFPGAIF(const CFPGAIF&) = delete;
    CFPGAIF& operator=(const CFPGAIF&) = delete;

    VXSounderType_T GetInterfaceKind() const { return m_Kind; }
    LumekoSubType_T GetLumekoSubType() const { return m_LumekoSubType; }

    virtual KoraEventCode_T GetErrorCode() const;
    virtual KoraEventCode_T Flush(unsigned char Channel);
    virtual KoraEventCode_T GetVersion(SWVersion_T* Version);
    virtual KoraEventCode_T GetADCReadings(TRADCReadings_T* Readings);
    virtual KoraEventCode_T PingNow();
    virtual KoraEventCode_T PingNow(bLumekoCommandByte Command);
    virtual KoraEventCode_T PingNow(bFpgaCommandByte Command);
    virtual KoraEventCode_T WaitForData();
    virtual KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, Buffer_Bytes_T* Trailers);
    virtual KoraEventCode_T GetPing(unsigned char Channel, Buffer_Bytes_T* Samples, int Value);
    virtual KoraEventCode_T GetPing(Buffer_Bytes_T* Data);
    virtual KoraEventCode_T setUpForPing(TRFpgaCompleteConfigure_T Configuration);
    virtual KoraEventCode_T GetTransducerData(unsigned char* Data);
    virtual KoraEventCode_T SetTransducerData(unsigned char Data);
    virtual KoraEventCode_T GetStatusRegister(bFpgaStatusByte* Status);
    virtual KoraEventCode_T GetStatusRegister(bLumekoStatusByte* Status);
    virtual KoraEventCode_T SetCommandRegister(bFpgaCommandByte Command);
    virtual KoraEventCode_T SetCommandRegister(bLumekoCommandByte Command);
    virtual KoraEventCode_T SetChannelFilterRegister(const FpgaChnlFltByte_T* Filter);
    virtual KoraEventCode_T SetFilterSelectionRegister(unsigned char Band);
    virtual KoraEventCode_T SetADCFrequencyRegister(eFpgaAdcFrequency_T Frequency);
    virtual KoraEventCode_T SetNumberOfSamplesToReceive(unsigned int Count, unsigned char Channel);
    virtual KoraEventCode_T SetSteppedAnalogueGain(unsigned char Level, unsigned char Channel);
    virtual KoraEventCode_T SetBoostLevel(unsigned char Level);
    virtual KoraEventCode_T SetChirpTable(const std::vector<ChirpTableEntry_T>& Table);
    virtual KoraEventCode_T SetTVGTable(const std::vector<TVGTableEntry_T>& Table);
    virtual KoraEventCode_T SetBasebandFilterSubSample(unsigned char SubSample);
    virtual KoraEventCode_T SetBaseBandFilterSelection(unsigned char Selection);
    virtual KoraEventCode_T SetBaseBandFilterCentreFreq(const unsigned int& Frequency, unsigned char Channel);
    virtual KoraEventCode_T SetBaseBandFilterScalingReg(unsigned char Scaling);
    virtual KoraEventCode_T SetCorrelationFilter(const std::vector<CorrelationFilterCoefficientSet_T>& Table,
                                                 unsigned char Channel);
    virtual KoraEventCode_T SetCorralationDownShift(unsigned char Shift, unsigned char Channel);
    virtual KoraEventCode_T SetCorralationScaling(unsigned char Scaling, unsigned char Channel);
    virtual KoraEventCode_T UpdateFPGA();
    virtual KoraEventCode_T GetSpeedReading(FPGASpeedReading_T* Reading);
    virtual KoraEventCode_T HasPingDataTransferCompleted();
    virtual KoraEventCode_T TestFPGAAccess(Buffer_Bytes_T* Data, unsigned short Address, bool Read, bool Block);
    virtual KoraEventCode_T IsSpiBusy() const;
    virtual KoraEventCode_T SetBusy();
    virtual KoraEventCode_T SetFree();
    virtual KoraEventCode_T SetSyncRegister(bFpgaPSUSyncRegister Sync);
    virtual KoraEventCode_T SetSubSampleRate(unsigned int Rate, unsigned char Channel);
    virtual KoraEventCode_T SetStartFreq(unsigned int Frequency, unsigned char Channel);
    virtual KoraEventCode_T SetChirpIncrement(unsigned int Increment, unsigned char Channel);
    virtual KoraEventCode_T SetBurstLength(unsigned int Length, unsigned char Channel);
    virtual KoraEventCode_T SetFifoCntrlRegister(bTslFifoCntrlByte Control, unsigned char Channel);
    virtual KoraEventCode_T SetWifiLEDRegister(FpgaWifiLEDRegister_T Leds);
    virtual KoraEventCode_T SetOutputDataToLog();
    virtual KoraEventCode_T SetSubSampleRate(unsigned char Rate);
    virtual KoraEventCode_T SetSubSampleMode(FpgaSubSampleMode_T Mode);
    virtual KoraEventCode_T SetSubSampleThreshold(unsigned short Threshold);
    virtual KoraEventCode_T GetADCReference(unsigned int* Value);
    virtual KoraEventCode_T GetSenseResistor(unsigned int* Value);
    virtual KoraEventCode_T GetWaterTemp(unsigned int* Value);

protected:
    // For fakes: a facade of the given kind that opens no device and holds
    // no link.
    explicit CFPGAIF(VXSounderType_T Kind);

private:
    bool HasTRUart() const;
    CFPGAIFTRUart* TRUart(unsigned char Channel) const;
    // Result of an operation the kind does not have: -177 without a product
    // match, otherwise 0.
    KoraEventCode_T Lacking() const;
    // The Lumeko link where its ADC registers exist (the Hx displays),
    // else null.
    CFPGAIFLumekoSPI* LumekoAdcLink() const;
    void CreateTRUarts();
    void CreateTslSpi(bool Primary, const char* Variable);
    void CreateLumekoSpi();
    // The Tsl link of kinds 7-9, else null.
    CFPGAIFTslSpi* Tsl() const { return m_TslSpi.get(); }
    // The Lumeko link of kind 1, else null.
    CFPGAIFLumekoSPI* Lumeko() const { return m_LumekoSpi.get(); }
    // The TR SPI link of kind 2, else null.
    CFPGAIFTRSPI* TRSpi() const { return m_TRSpi.get(); }
    // The device path in Variable; empty (the open then fails) with a log
    // line when the variable is unset.
    std::string DevicePath(const char* Variable);
    void LogInfo(KoraEventCode_T Code, const char* Text);

    KoraEventCode_T m_ErrorCode;
    IOSSFactory* m_Factory;  // not owned
    VXSounderType_T m_Kind;
    std::unique_ptr<CFPGAIFTRSPI> m_TRSpi;          // kind 2
    std::unique_ptr<CFPGAIFTRUart> m_TRUart[2];     // kinds 3-6: channel 0, channel 1
    std::unique_ptr<CFPGAIFTslSpi> m_TslSpi;        // kinds 7-9
    std::unique_ptr<CFPGAIFLumekoSPI> m_LumekoSpi;  // kind 1
    LumekoSubType_T m_LumekoSubType;                // kind 1 only
};

#endif
