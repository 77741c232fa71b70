/*
 * Decodes the stored register words afresh on each call, so a new write shows in the next ping
 * without any refresh. A ping takes its count and decimation from those words, has the scene make
 * the samples and frames them as a stream.
 */
#include "TRRegisterModel.h"

#include "FPGAIFTRUart.h"

namespace
{

const uint32_t PERIOD_SHIFT = 16;
const uint32_t PERIOD_MASK = 0x3FF;
const uint32_t COUNT_MASK = 0xFFFF;
const uint32_t DECIMATION_SHIFT = 16;

unsigned int Index(unsigned int Channel)
{
    return Channel == 1 ? 1 : 0;
}

}

uint32_t CTRRegisterModel::Register(unsigned short Register) const
{
    auto it = m_Registers.find(Register);
    return it != m_Registers.end() ? it->second : 0;
}

bool CTRRegisterModel::Active(unsigned int Channel) const
{
    // Takes ten bits: 0x00050000 gives a period of 5, active, and 0x0000FFFF gives 0, inactive.
    return ((Register(TRRegister::PULSE_WORD_2[Index(Channel)]) >> PERIOD_SHIFT) & PERIOD_MASK) != 0;
}

size_t CTRRegisterModel::SampleCount(unsigned int Channel) const
{
    return Register(TRRegister::SAMPLING_WORD_2[Index(Channel)]) & COUNT_MASK;
}

unsigned int CTRRegisterModel::Decimation(unsigned int Channel) const
{
    return Register(TRRegister::SAMPLING_WORD_1[Index(Channel)]) >> DECIMATION_SHIFT;
}

std::vector<uint8_t> CTRRegisterModel::PingStream(const CTRScene& Scene, unsigned int Channel,
                                                  uint32_t PingNumber) const
{
    return CTRScene::PingStream(Scene.Samples(Index(Channel), SampleCount(Channel), Decimation(Channel), PingNumber));
}
