#ifndef XID_PRESENCE_H
#define XID_PRESENCE_H

#include "FPGAIF.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <cstdint>

class CDatabaseSystemSettingsMessage;
class CDatabaseTransducerIdMessage;
class CDatabaseTransducersFittedMessage;

// The ping task's transducer identification: the result of the last chip
// presence scan, and the decisions that keep the transducer identification
// record, the user's selection in the system settings and the
// TransducersFitted record in step with the transducer in use.
//
// Selections: 0..252 index the supported transducer list (depth, then test
// transducers), 254 identified from the chips, 255 none. Sense power: the
// class the sense resistor shows, 0 nothing connected, else 200, 600, 1000 W.
struct XidPresence_T
{
    static constexpr uint8_t TRANSDUCER_SELECTION_AUTO = 254;
    static constexpr uint8_t TRANSDUCER_SELECTION_NONE = 255;
    static constexpr uint8_t FITTED_STATUS_FITS = 0;
    static constexpr uint8_t FITTED_STATUS_MISMATCH = 4;  // power does not fit the sensed class, or none fitted

    int32_t m_Count = 0;        // chips found, 0..8
    unsigned char m_First = 0;  // position of the lowest chip
    unsigned char m_Second = 0; // position of the second chip

    // 0 when the chips identified the transducer and its record was
    // written; -144 when the transducer, if any, is the user's selection.
    KoraEventCode_T ReadTransducerId(IOSSFactory* Factory, CDatabaseSystemSettingsMessage* Settings,
                                     CDatabaseTransducerIdMessage* Record, CFPGAIF* Fpga);
    KoraEventCode_T ReadTransducerTemperatures(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record,
                                               CFPGAIF* Fpga, short Out[2]);
    KoraEventCode_T ApplyUserTransducerSelection(CDatabaseSystemSettingsMessage* Settings,
                                                 CDatabaseTransducerIdMessage* Record);
    // Models without chips, called on every pass with the settings' depth selection.
    KoraEventCode_T SetTransducerFitted(IOSSFactory* Factory, unsigned char UserSelection, int SensePower,
                                        CDatabaseTransducerIdMessage* Record,
                                        CDatabaseTransducersFittedMessage* Fitted, bool IncludeTestTransducers);
    // Models with chips, called on every pass; re-reads the settings.
    KoraEventCode_T SetTransducerFitted(IOSSFactory* Factory, CDatabaseSystemSettingsMessage* Settings,
                                        int SensePower, CDatabaseTransducerIdMessage* Record,
                                        CDatabaseTransducersFittedMessage* Fitted, bool IncludeTestTransducers);
    bool IsUserTransducerSelectionConfirmed(bool IdentifiedByChips, unsigned TransducerCount,
                                            CDatabaseTransducerIdMessage* Record, unsigned char UserSelection);
    bool IsTransducerConnected(int SensePower);
    bool DoesSensePowerMatch(bool IdentifiedByChips, int SensePower, CDatabaseTransducerIdMessage* Record);

    // The record's larger element power fits the sensed class.
    static bool PowerFits(const CDatabaseTransducerIdMessage* Record, int SensePower);
};

#endif
