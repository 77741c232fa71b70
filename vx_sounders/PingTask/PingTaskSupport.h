#ifndef PING_TASK_SUPPORT_H
#define PING_TASK_SUPPORT_H

// What every ping task class does the same way: the small text files it
// publishes (version files, the ping rate file), the answer to a refused
// record access, its data socket, the ping results record it fills, the
// record images a recorded ping carries and the recording status it sends.

#include "DataRecorder.h"
#include "IOSSFactory.h"
#include "IOSSNetwork.h"
#include "KoraEventCode.h"
#include "Ruved4PingParameters.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

class CDatabaseHeartbeatMessage;
class CDatabaseMasterBottomRecordMessage;
class CDatabasePingParametersMessage;
class CPingIntervalCalculator;
class CDatabasePingResultsMessage;
class CDatabaseRecordingStatusMessage;
class CDatabaseSystemSettingsMessage;
class CDatabaseTransducerIdMessage;
class CPingDataTransmitter;

namespace PingTaskSupport
{

// What the pipe to the Ethernet transmit task asks at start and every ten
// seconds.
constexpr const char* START_PERIODIC_MESSAGES = "StartPeriodicMessages";

// HARDWARE_PRESENT holds a number other than 0 (text that is not one
// number counts as 0: no sonar hardware).
bool HardwarePresent(IOSSFactory* Factory);

// Name in the directory named by NONPERSISTED_DATABASE_ROOT (the default
// non-persisted database directory where it is unset).
std::string NonPersistedPath(IOSSFactory* Factory, const char* Name);

// Writes Text with its NUL over the start of the file at Path (mode 0600);
// a shorter text leaves an older text's tail behind its NUL. The file is
// replaced whole (FileIO::Replace), so a reader sees the old image or the
// new one, whole, and a failure leaves the old one; durably, but for a file
// in the non-persisted database's directory. A link or anything but a
// regular file at Path is refused with the refusal line and its code
// (ELOOP, EINVAL, EISDIR) and left as it is. 0, the failure's errno, or
// -106 when Path is null.
KoraEventCode_T WriteTextFromStart(IOSSFactory* Factory, const char* Path, const std::string& Text);

// "<major>.<minor as two digits>" ("2.05") into the file at Path.
KoraEventCode_T WriteVersionFile(IOSSFactory* Factory, const std::string& Path, uint8_t Major, uint8_t Minor);

// The ping rate (pings per ten seconds) and a line feed into the file
// named by PING_RATE_FILE followed by Extension; -106 when the variable is
// unset.
KoraEventCode_T WritePingRateFile(IOSSFactory* Factory, const std::string& Extension, uint16_t Rate);

// A record access that another process's lock refused (-140) costs the
// caller this pass only.
bool Tolerated(KoraEventCode_T Result);

// 0 for a tolerated record access; any other result is reported (level 3)
// and returned.
KoraEventCode_T ReportUnlessTolerated(IOSSFactory* Factory, KoraEventCode_T Result, const char* Function,
                                      const char* Text);

// One record a pass re-reads: its readDB, and the name its failure is
// reported with ("Failed to read <name> Database").
struct RecordRead_T
{
    std::function<KoraEventCode_T()> m_Read;
    const char* m_Name;
};

// Reads the records in turn until one fails; that failure is reported
// under Function, once a spell, and returned. Another process's lock held
// past a moment, and a missing record that cannot be made on a full flash,
// count as read: the record keeps what it holds in memory.
KoraEventCode_T ReadRecords(IOSSFactory* Factory, const std::string& Function,
                            std::initializer_list<RecordRead_T> Records);

// Ping index Index's parameters made anew into Slot at a pass: kept where
// they were read, and where they are missing and cannot be made on a full
// flash (their defaults, held in memory until the stored ones can be
// read); else Slot is emptied. Either failure is said once a spell under
// Spell. True when Slot holds them.
bool MakePingParameters(IOSSFactory* Factory, const std::string& Spell, const char* Function, unsigned Index,
                        std::unique_ptr<CDatabasePingParametersMessage>& Slot);

// The wait (ms) before the next ping, at the rate Settings hold now: read
// again first, since the pass read them before its wait, up to a slow
// ping's interval ago, and a rate raised meanwhile would otherwise pace one
// more ping at the rate before it. A failed read keeps what they held.
int TimeToNextPingMs(CPingIntervalCalculator& Interval, int32_t WorkingDepth_cm,
                     CDatabaseSystemSettingsMessage& Settings);

// The UDP socket the pings go out of, on Interface, with multicast sending
// enabled. 0, -102 when none was made, or the socket's error.
KoraEventCode_T OpenDataSocket(IOSSFactory* Factory, NetworkInterface_T Interface,
                               std::unique_ptr<IOSSNetwork>* Socket);

// What a ping's results record says beyond its ping parameters and the
// transducer's beam angles, as the family knows it.
struct PingResultsFields_T
{
    uint8_t m_Sequence;             // of the ping's messages
    uint8_t m_Element;              // transducer element selected
    uint8_t m_FilterSelection;
    uint8_t m_FrequencyPercent;     // centre in the transducer band
    uint8_t m_BandwidthPercent;
    uint8_t m_TransmitPowerPercent;
    uint8_t m_ColourGainPercent;    // what the processing used
    uint8_t m_GainPercent;          // what the processing used
    uint8_t m_ClutterOrTvgLevel;
    uint8_t m_BurstLengthPercent;
    int32_t m_StartDepth_cm;        // first processed sample as a distance
    int32_t m_RequestedDepth_cm;
    int16_t m_Temperature;          // 0.01 degC, -32768 none
    uint16_t m_Impedance;
    uint8_t m_Spare;                // each of the six spare bytes
    uint16_t m_StartFrequency;      // 100 Hz
    uint16_t m_EndFrequency;        // 100 Hz
};

// The range PingResults tells a display (cm): the depth asked for
// (Requested_cm), or the depth that the ping's samples sent reach where that
// is shallower: Samples processed samples of MetresPerSample each. A display
// spreads the samples it is sent over the range it is told; told more than
// they reach, it draws every echo deeper than it was measured. INT_MIN (no
// range) is kept.
int32_t RangeSampled_cm(int32_t Requested_cm, uint32_t Samples, double MetresPerSample);

// Fills Results (the record of the ping's index) with Parameters, the beam
// angles of their element and Fields, and writes it; its two reserved bytes
// keep what the record holds. 0 (also when another process held the file),
// or the write failure, reported under Function.
KoraEventCode_T WritePingResults(IOSSFactory* Factory, CDatabasePingResultsMessage& Results,
                                 const Ruved4PingParameters_T& Parameters, const CDatabaseTransducerIdMessage& TransducerId,
                                 const PingResultsFields_T& Fields, const char* Function);

// The record images a recorded ping carries, copied as they stand.
struct RecordedImages_T
{
    CDataRecorder::SystemSettingsImage_T m_SystemSettings;
    CDataRecorder::HeartbeatImage_T m_Heartbeat;
    CDataRecorder::MasterBottomImage_T m_MasterBottom;
};

RecordedImages_T CopyRecordedImages(const CDatabaseSystemSettingsMessage& SystemSettings,
                                    const CDatabaseHeartbeatMessage& Heartbeat,
                                    const CDatabaseMasterBottomRecordMessage& MasterBottom);

// The recorder's store usage and status text into the recording status
// record, which is written, and then sent. 0, or the transmitter's failure.
KoraEventCode_T SendRecordingStatus(CDataRecorder& Recorder, CDatabaseRecordingStatusMessage& Status,
                                    CPingDataTransmitter& Transmitter);

}

#endif
