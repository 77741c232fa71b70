#include "DatabaseTransducersFittedMessage.h"

#include <cstring>

namespace
{

constexpr ByteOrder::Field_T<uint8_t> TRANSDUCER_FITTED{16};  // 1: described below; 0: none
constexpr size_t TRANSDUCER = 17;                              // TransducerDescription_T, 39 bytes
constexpr ByteOrder::Field_T<uint8_t> FITTED_STATUS{56};

static_assert(TRANSDUCER + TRANSDUCER_DESCRIPTION_SIZE == FITTED_STATUS.m_Offset, "description before the status");
static_assert(FITTED_STATUS.End() == CDatabaseTransducersFittedMessage::MESSAGE_SIZE, "layout fills the image");

}

const char* const CDatabaseTransducersFittedMessage::CLASS_NAME = "CDatabaseTransducersFittedMessage";
const char* const CDatabaseTransducersFittedMessage::FILE_NAME = "TransducersFitted.bin";

const RecordDescription_T CDatabaseTransducersFittedMessage::DESCRIPTION = {
    CLASS_NAME,
    RUVED4_MSG_ID_TRANSDUCERS_FITTED,
    MESSAGE_SIZE,
    "NONPERSISTED_DATABASE_ROOT",
    RECORD_CHECKS_VERSION_AND_SERIAL,
    RECORD_MISSING_WRITE_IMAGE,
    true,
};

CDatabaseTransducersFittedMessage::CDatabaseTransducersFittedMessage(IOSSFactory* Factory)
    : m_Record(Factory, DESCRIPTION, FILE_NAME, [this]() { SetPayloadDefaults(); })
{
    m_Record.ReadOrCreate();
}

void CDatabaseTransducersFittedMessage::SetPayloadDefaults()
{
    m_Record.Set(TRANSDUCER_FITTED, 1);
    ClearTransducer();
    m_Record.Set(FITTED_STATUS, FITTED_STATUS_SELECTED);
}

void CDatabaseTransducersFittedMessage::SetTransducerFitted(uint8_t Fitted)
{
    m_Record.Set(TRANSDUCER_FITTED, Fitted);
}

void CDatabaseTransducersFittedMessage::SetTransducer(const TransducerDescription_T& Description)
{
    EncodeTransducerDescription(Description, m_Record.Image() + TRANSDUCER, TRANSDUCER_DESCRIPTION_SIZE);
}

void CDatabaseTransducersFittedMessage::ClearTransducer()
{
    std::memset(m_Record.Image() + TRANSDUCER, 0, TRANSDUCER_DESCRIPTION_SIZE);
}

void CDatabaseTransducersFittedMessage::SetFittedStatus(uint8_t Status)
{
    m_Record.Set(FITTED_STATUS, Status);
}

uint8_t CDatabaseTransducersFittedMessage::GetTransducerFitted() const
{
    return m_Record.Get(TRANSDUCER_FITTED);
}

bool CDatabaseTransducersFittedMessage::GetTransducer(TransducerDescription_T& Description) const
{
    return DecodeTransducerDescription(m_Record.Image() + TRANSDUCER, TRANSDUCER_DESCRIPTION_SIZE, Description);
}

uint8_t CDatabaseTransducersFittedMessage::GetFittedStatus() const
{
    return m_Record.Get(FITTED_STATUS);
}
