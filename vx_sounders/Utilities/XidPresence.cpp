/*
 * Decides which transducer is in use and keeps the identification record, the settings' selection
 * and TransducersFitted in step with that decision. A chip scan fills the presence fields; one or
 * two readable chips supply the record, otherwise it comes from the user's selection in the
 * settings. The periodic SetTransducerFitted calls then compare the selection with the one the
 * record holds, load or clear the record, check its power against the sensed class and store the
 * outcome. Helpers change the message objects in memory before writing them, so the order of
 * clearing, filling and writing matters.
 */
#include "XidPresence.h"

#include "DatabaseSupportedTransducersMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseTransducersFittedMessage.h"
#include "EventCodes.h"
#include "EventSpell.h"
#include "TransducerId.h"

#include <cstdio>
#include <vector>

namespace
{


constexpr const char* FN_READ_XID = "ReadTransducerId";
constexpr const char* FN_SELECTION = "SetTransducerFitted()";
constexpr const char* FN_WRITE = "SetTransducerFitted";

constexpr int SENSE_CLASS_TOP = 1000;  // watts: the sensed class of every transducer of 1000 W and more

// A null Factory drops the event, so callers here log without checking it.
void Log(IOSSFactory* Factory, int Level, KoraEventCode_T Code, const char* Function, const char* Reason)
{
    if (Factory != nullptr)
    {
        Factory->SendEvent(Level, Code, Function, Reason);
    }
}

// Sets the settings' depth selection (and with Both the speed selection)
// to Value; a change raises the stamp by 100 and writes the settings. A
// byte that already holds Value is no change and writes nothing.
void SetSettingsSelection(CDatabaseSystemSettingsMessage* Settings, uint8_t Value, bool Both = false)
{
    using namespace SystemSettingsLayout;
    // Compared before the Set below overwrites the byte; afterwards the two would be equal and the
    // change would go unnoticed.
    bool changed = Settings->Get(DEPTH_TRANSDUCER_SELECTION) != Value;
    Settings->Set(DEPTH_TRANSDUCER_SELECTION, Value);
    if (Both)
    {
        // The Set stays outside the condition, so the speed byte is stored even when the depth
        // byte has already counted as the change.
        changed = changed || Settings->Get(SPEED_TRANSDUCER_SELECTION) != Value;
        Settings->Set(SPEED_TRANSDUCER_SELECTION, Value);
    }
    if (!changed)
    {
        return;
    }
    Settings->Set(CHANGE_COUNTER, Settings->Get(CHANGE_COUNTER) + CDatabaseSystemSettingsMessage::CHANGE_COUNTER_STEP);
    Settings->writeDB();
}

// Clearing means selecting 255. Callers follow it with writeDB where the cleared record must also
// be stored.
void ClearRecord(CDatabaseTransducerIdMessage* Record)
{
    Record->SelectLegacyTransducer(XidPresence_T::TRANSDUCER_SELECTION_NONE);
}

// A list index names a library file only when the list has that entry.
bool InList(unsigned Selection)
{
    return Selection < CDatabaseSupportedTransducersMessage::GetNumberOfTransducers();
}

// Selects a legacy transducer, refusing an index beyond the supported list
// (the record is then cleared, as for a missing file).
KoraEventCode_T SelectLegacy(CDatabaseTransducerIdMessage* Record, unsigned Selection)
{
    // 254 and 255 are markers, not list indexes, and skip the list check. With a list of 40, 39 is
    // passed on while 40 to 253 are refused here.
    if (Selection < XidPresence_T::TRANSDUCER_SELECTION_AUTO && !InList(Selection))
    {
        ClearRecord(Record);
        return OSS_FILE_FAILURE;
    }
    return Record->SelectLegacyTransducer(static_cast<int>(Selection));
}

// Loads the user's choice, a test transducer where those are included and
// the choice lies past the depth transducers; a failure is logged.
void LoadUserChoice(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record, unsigned char UserSelection,
                    bool IncludeTestTransducers)
{
    const unsigned depthCount = CDatabaseSupportedTransducersMessage::GetNumberOfDepthTransducers();
    KoraEventCode_T result = 0;
    if (IncludeTestTransducers && UserSelection >= depthCount)
    {
        if (InList(UserSelection))
        {
            // Test transducers follow the depth ones in the list but are numbered from 0 on their
            // own: with 30 depth transducers, choice 32 is test transducer 2.
            result = Record->SelectTestTransducer(static_cast<int>(UserSelection - depthCount));
        }
        else
        {
            ClearRecord(Record);
            result = OSS_FILE_FAILURE;
        }
    }
    else
    {
        result = SelectLegacy(Record, UserSelection);
    }
    // Tried again at every pass while the choice stands: said once a spell.
    char reason[96];
    std::snprintf(reason, sizeof(reason), "Users Selection of depth transducer (%u) does not exist",
                  static_cast<unsigned>(UserSelection));
    // Called after a success as well as a failure, so the outcome that ends a spell is noted too.
    NoteOutcome(Factory, std::string(FN_SELECTION) + " does not exist", EVENT_LEVEL_ERROR, result, FN_SELECTION,
                reason);
}

// TransducersFitted from the record as it now stands.
void FillFitted(CDatabaseTransducerIdMessage* Record, CDatabaseTransducersFittedMessage* Fitted, uint8_t Flag,
                uint8_t Status)
{
    // The description is copied from the record, so the record must be loaded or cleared before
    // this runs.
    TransducerDescription_T description;
    Record->GetTransducerInfo(description);
    Fitted->SetTransducerFitted(Flag);
    Fitted->SetTransducer(description);
    Fitted->SetFittedStatus(Status);
}

// Writes the identification record (when WriteRecord) and then
// TransducersFitted; the result is the latter's, -140 counting as done.
KoraEventCode_T WriteRecords(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record,
                             CDatabaseTransducersFittedMessage* Fitted, bool WriteRecord)
{
    if (WriteRecord)
    {
        // Written again while it fails: said once a spell.
        const KoraEventCode_T result = Record->writeDB();
        if (result != FILE_ACCESS_DENIED)
        {
            NoteOutcome(Factory, EVENT_LEVEL_ERROR, result, FN_WRITE, "Failed to write TransducerId Database");
        }
    }
    // Written even when the identification record could not be, so a failure there does not hold
    // back the fitted state.
    KoraEventCode_T result = Fitted->writeDB();
    if (result == FILE_ACCESS_DENIED)
    {
        result = 0;
    }
    NoteOutcome(Factory, EVENT_LEVEL_ERROR, result, FN_WRITE, "Failed to write TransducersFitted Database");
    return result;
}

// Nothing (or a refused transducer) in use: clear, say not fitted, write both.
KoraEventCode_T WriteNotFitted(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record,
                               CDatabaseTransducersFittedMessage* Fitted, bool Fits)
{
    // Cleared before filling, so TransducersFitted describes no transducer rather than the refused
    // one. Fits was worked out by the caller before this point.
    ClearRecord(Record);
    FillFitted(Record, Fitted, 0, Fits ? XidPresence_T::FITTED_STATUS_FITS : XidPresence_T::FITTED_STATUS_MISMATCH);
    return WriteRecords(Factory, Record, Fitted, true);
}

// Expects the record to hold the accepted transducer already; only TransducersFitted is written
// here.
KoraEventCode_T WriteFitted(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record,
                            CDatabaseTransducersFittedMessage* Fitted)
{
    FillFitted(Record, Fitted, 1, XidPresence_T::FITTED_STATUS_FITS);
    return WriteRecords(Factory, Record, Fitted, false);
}

// No transducer: the user's selection becomes none, the record is cleared
// and written.
KoraEventCode_T NoTransducer(CDatabaseSystemSettingsMessage* Settings, CDatabaseTransducerIdMessage* Record,
                             KoraEventCode_T Code)
{
    // Code is handed through unchanged, so a caller can clean up and return its own error in one
    // statement. The settings are written only if the selection was not 255 already, the record
    // every time.
    SetSettingsSelection(Settings, XidPresence_T::TRANSDUCER_SELECTION_NONE);
    ClearRecord(Record);
    Record->writeDB();
    return Code;
}

// The settings' depth selection, 254 turned into 255: without chips there
// is nothing to identify automatically.
uint8_t LegacySelection(CDatabaseSystemSettingsMessage* Settings)
{
    uint8_t selection = Settings->Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION);
    if (selection == XidPresence_T::TRANSDUCER_SELECTION_AUTO)
    {
        // Stored as well as returned, so later readers of the settings also see 255.
        SetSettingsSelection(Settings, XidPresence_T::TRANSDUCER_SELECTION_NONE);
        selection = XidPresence_T::TRANSDUCER_SELECTION_NONE;
    }
    return selection;
}

}

bool XidPresence_T::PowerFits(const CDatabaseTransducerIdMessage* Record, int SensePower)
{
    const uint32_t a = Record->GetPower(0);
    const uint32_t b = Record->GetPower(1);
    const uint16_t power = static_cast<uint16_t>((a > b ? a : b) & 0xFFFF);
    // Zero on either side is no match; without this test a record without power would fit an empty
    // connector as 0 == 0.
    if (power == 0 || SensePower == 0)
    {
        return false;
    }
    // A 600 W record needs a sensed 600, but a 1500 W record fits a sensed 1000, because the
    // sensed class goes no higher.
    return power == SensePower || (power >= SENSE_CLASS_TOP && SensePower == SENSE_CLASS_TOP);
}

// Scans the chips, then fills Record from them or from the user's selection, and writes it only
// after IsValid accepts it. Failures before that write go through NoTransducer, which leaves
// selection and record at none.
KoraEventCode_T XidPresence_T::ReadTransducerId(IOSSFactory* Factory, CDatabaseSystemSettingsMessage* Settings,
                                                CDatabaseTransducerIdMessage* Record, CFPGAIF* Fpga)
{
    TransducerId reader(Factory, nullptr, Fpga);
    std::vector<uint8_t> blockA;
    std::vector<uint8_t> blockB;
    *this = reader.GetXidPresence();

    char reason[112];
    bool identified = false;
    KoraEventCode_T result = 0;
    if (m_Count == 1 || m_Count == 2)
    {
        std::snprintf(reason, sizeof(reason), "Number Of Xids attached is %d", static_cast<int>(m_Count));
        Log(Factory, EVENT_LEVEL_INFORMATION, 0, FN_READ_XID, reason);
        result = reader.ReadTransducerId(&blockA, m_First);
        if (result == 0 && m_Count == 2)
        {
            result = reader.ReadTransducerId(&blockB, m_Second);
        }
        identified = result == 0;
        // Missing identification data is not final: it leaves identified false and falls through
        // to the user's selection. Any other read error ends with no transducer.
        if (result != 0 && result != NO_TRANSDUCER_ID_DATA)
        {
            return NoTransducer(Settings, Record, result);
        }
    }
    else
    {
        // Reached with no chips as well as with three or more; both continue with the user's
        // selection.
        std::snprintf(reason, sizeof(reason), "Warning Too Many Xids attached total is %d so setting to Legacy only",
                      static_cast<int>(m_Count));
        Log(Factory, EVENT_LEVEL_WARNING, NO_TRANSDUCER_ID_DATA, FN_READ_XID, reason);
    }

    if (identified)
    {
        const size_t size = CDatabaseTransducerIdMessage::MESSAGE_SIZE;
        // Checked before the record is touched. The second block counts only with two chips; with
        // one it stays empty and is passed on that way.
        if (blockA.size() != size || (m_Count == 2 && blockB.size() != size))
        {
            Log(Factory, EVENT_LEVEL_INFORMATION, NO_TRANSDUCER_ID_DATA, FN_READ_XID, "TransducerId is the wrong size");
            return NoTransducer(Settings, Record, NO_TRANSDUCER_ID_DATA);
        }
        Record->SetTransducerIdData(blockA, blockB);
        // Chips override the user: both the depth and the speed selection become 254.
        SetSettingsSelection(Settings, TRANSDUCER_SELECTION_AUTO, true);
    }
    else
    {
        // The stored record is read first and the settings' selection is then applied on top of
        // it.
        result = Record->readDB();
        if (result != 0)
        {
            return NoTransducer(Settings, Record, result);
        }
        result = SelectLegacy(Record, LegacySelection(Settings));
        if (result != 0)
        {
            return NoTransducer(Settings, Record, result);
        }
    }

    if (!Record->IsValid(identified ? 1 : 0))
    {
        Log(Factory, EVENT_LEVEL_INFORMATION, NO_TRANSDUCER_ID_DATA, FN_READ_XID, "TransducerId is invalid");
        return NoTransducer(Settings, Record, NO_TRANSDUCER_ID_DATA);
    }
    result = Record->writeDB();
    if (result != 0)
    {
        return result;
    }
    // The record has been written on both paths; the code only tells the caller which one supplied
    // it.
    return identified ? 0 : NO_TRANSDUCER_ID_DATA;
}

// Uses the count and positions already held by this object and does not scan again, so
// ReadTransducerId must have run before. Record is passed here because the elements have to be
// mapped to sensor channels.
KoraEventCode_T XidPresence_T::ReadTransducerTemperatures(IOSSFactory* Factory, CDatabaseTransducerIdMessage* Record,
                                                          CFPGAIF* Fpga, short Out[2])
{
    TransducerId reader(Factory, Record, Fpga);
    return reader.ReadTemperatures(Out, *this);
}

KoraEventCode_T XidPresence_T::ApplyUserTransducerSelection(CDatabaseSystemSettingsMessage* Settings,
                                                            CDatabaseTransducerIdMessage* Record)
{
    // A selection of 254 has become 255 by the time it is applied, so this path never asks for
    // automatic identification.
    const KoraEventCode_T result = SelectLegacy(Record, LegacySelection(Settings));
    if (result == 0)
    {
        return Record->writeDB();
    }
    return NoTransducer(Settings, Record, result);
}

// Moves at most one step per call. With 3 loaded and 5 chosen, this call clears the record and
// writes not fitted; the next finds 255, loads 5 and writes fitted if the power matches. On a
// mismatch the record is cleared again, so the choice is retried on the next call.
KoraEventCode_T XidPresence_T::SetTransducerFitted(IOSSFactory* Factory, unsigned char UserSelection, int SensePower,
                                                   CDatabaseTransducerIdMessage* Record,
                                                   CDatabaseTransducersFittedMessage* Fitted,
                                                   bool IncludeTestTransducers)
{
    const uint8_t current = Record->GetSelection();
    if (current == TRANSDUCER_SELECTION_NONE)
    {
        if (UserSelection == TRANSDUCER_SELECTION_NONE || UserSelection == TRANSDUCER_SELECTION_AUTO)
        {
            // Nothing loaded and nothing to load: returns without writing, which keeps idle passes
            // off the database.
            return 0;
        }
        LoadUserChoice(Factory, Record, UserSelection, IncludeTestTransducers);
    }
    else
    {
        if (UserSelection == current)
        {
            // A choice that is already loaded is kept without looking at SensePower.
            return 0;
        }
        // The new choice is loaded on the next call.
        ClearRecord(Record);
    }

    const bool fits = PowerFits(Record, SensePower);
    // True after the clearing above and also when the user's choice could not be loaded.
    if (Record->GetSelection() == TRANSDUCER_SELECTION_NONE)
    {
        return WriteNotFitted(Factory, Record, Fitted, fits);
    }
    if (fits)
    {
        return WriteFitted(Factory, Record, Fitted);
    }
    return WriteNotFitted(Factory, Record, Fitted, false);
}

KoraEventCode_T XidPresence_T::SetTransducerFitted(IOSSFactory* Factory, CDatabaseSystemSettingsMessage* Settings,
                                                   int SensePower, CDatabaseTransducerIdMessage* Record,
                                                   CDatabaseTransducersFittedMessage* Fitted,
                                                   bool IncludeTestTransducers)
{
    Settings->readDB();
    const uint8_t userSelection = Settings->Get(SystemSettingsLayout::DEPTH_TRANSDUCER_SELECTION);
    const uint8_t current = Record->GetSelection();
    // 254 leaves the record as it is, since then the chips decide and not the user.
    const bool wanted = userSelection != current && userSelection != TRANSDUCER_SELECTION_AUTO;
    bool changed = false;
    if (current != TRANSDUCER_SELECTION_NONE && !IncludeTestTransducers)
    {
        if (wanted)
        {
            char reason[96];
            std::snprintf(reason, sizeof(reason), "Users Selection of depth transducer (%u) being assigned",
                          static_cast<unsigned>(userSelection));
            Log(Factory, EVENT_LEVEL_ERROR, 0, FN_SELECTION, reason);
            // The result is not needed: an index beyond the list leaves the record at 255, which
            // the selection check below turns into not fitted.
            SelectLegacy(Record, userSelection);
            changed = true;
        }
    }
    else if (wanted)
    {
        LoadUserChoice(Factory, Record, userSelection, IncludeTestTransducers);
        changed = true;
    }

    const bool fits = PowerFits(Record, SensePower);
    // Leaves early only if nothing was loaded in this call. An unchanged user choice whose power
    // does not fit goes on and is withdrawn below; automatic selection and included test
    // transducers are exempt from that.
    if ((fits || userSelection == TRANSDUCER_SELECTION_AUTO || IncludeTestTransducers) && !changed)
    {
        return 0;
    }
    if (Record->GetSelection() == TRANSDUCER_SELECTION_NONE)
    {
        // The settings are reset too, so the next call sees 255 on both sides and does not load
        // the failed choice again.
        SetSettingsSelection(Settings, TRANSDUCER_SELECTION_NONE);
        return WriteNotFitted(Factory, Record, Fitted, fits);
    }
    // With test transducers included, a loaded transducer is accepted whatever its power.
    if (fits || IncludeTestTransducers)
    {
        return WriteFitted(Factory, Record, Fitted);
    }
    // The power does not fit: the user's choice is withdrawn from the settings before the record
    // is cleared and stored.
    SetSettingsSelection(Settings, TRANSDUCER_SELECTION_NONE);
    return WriteNotFitted(Factory, Record, Fitted, false);
}

bool XidPresence_T::IsUserTransducerSelectionConfirmed(bool IdentifiedByChips, unsigned TransducerCount,
                                                       CDatabaseTransducerIdMessage* Record,
                                                       unsigned char UserSelection)
{
    const uint8_t selection = Record->GetSelection();
    // The range check keeps 255 in the record from matching a user selection of 255 and passing as
    // a confirmed choice.
    return (IdentifiedByChips && selection == TRANSDUCER_SELECTION_AUTO) ||
           (selection < TransducerCount && selection == UserSelection);
}

bool XidPresence_T::IsTransducerConnected(int SensePower)
{
    return SensePower != 0;
}

bool XidPresence_T::DoesSensePowerMatch(bool IdentifiedByChips, int SensePower, CDatabaseTransducerIdMessage* Record)
{
    // A transducer identified by its chips is accepted without comparing power, and Record is then
    // not read.
    return IdentifiedByChips || PowerFits(Record, SensePower);
}
