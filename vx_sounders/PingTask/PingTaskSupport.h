#ifndef PING_TASK_SUPPORT_H
#define PING_TASK_SUPPORT_H

// What every ping task class does the same way: the small text files it
// publishes (version files, the ping rate file), the answer to a refused
// record access, its data socket and the recording status it sends.

#include "IOSSFactory.h"
#include "IOSSNetwork.h"
#include "KoraEventCode.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

class CDataRecorder;
class CDatabaseRecordingStatusMessage;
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

// Writes Text with its NUL from the start of the file at Path, which is
// created (mode 0600) when missing and never truncated: a shorter text
// leaves an older text's tail behind its NUL, as the readers expect. 0, the
// file's error, or -106 when Path is null.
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

// Reads the records in turn until one fails (another process's lock
// counts as read); that failure is reported under Function and returned.
KoraEventCode_T ReadRecords(IOSSFactory* Factory, const std::string& Function,
                            std::initializer_list<RecordRead_T> Records);

// The UDP socket the pings go out of, on Interface, with multicast sending
// enabled. 0, -102 when none was made, or the socket's error.
KoraEventCode_T OpenDataSocket(IOSSFactory* Factory, NetworkInterface_T Interface,
                               std::unique_ptr<IOSSNetwork>* Socket);

// The recorder's store usage and status text into the recording status
// record, which is written, and then sent. 0, or the transmitter's failure.
KoraEventCode_T SendRecordingStatus(CDataRecorder& Recorder, CDatabaseRecordingStatusMessage& Status,
                                    CPingDataTransmitter& Transmitter);

}

#endif
