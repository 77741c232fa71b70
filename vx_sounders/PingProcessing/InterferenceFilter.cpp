#include "InterferenceFilter.h"

#include <algorithm>

namespace
{

const int32_t THRESHOLD_AT_LEVEL_0 = 16;
const int32_t THRESHOLD_STEP_PER_LEVEL = 5;
const uint8_t STRICT_LEVEL = 3;
const int32_t STRICT_THRESHOLD = 1;

// One pass over Count samples. X: the ping before last, overwritten with
// the current ping; Y: the last ping. Unprimed histories pass the input.
template <typename T>
void FilterRows(T* X, const T* Y, const T* In, T* Out, size_t Count, int32_t Threshold, bool Primed)
{
    size_t j = 0;
    while (j < Count)
    {
        size_t run = 0;
        while (j + run < Count && Y[j + run] > X[j + run] && Y[j + run] > In[j + run])
        {
            ++run;
        }
        // The sample that breaks the streak belongs to it.
        const size_t k = j + run < Count ? run + 1 : run;
        const bool longStreak = static_cast<int64_t>(k) > Threshold;
        for (size_t i = j; i < j + k; ++i)
        {
            if (!Primed)
            {
                Out[i] = In[i];
            }
            else
            {
                Out[i] = longStreak ? std::min(X[i], In[i]) : Y[i];
            }
            X[i] = In[i];
        }
        j += k;
    }
}

template <typename SLOT, typename T>
void FilterSlot(SLOT& Slot, const InterferenceSetting_T& Setting, bool Reset, const T* In, T* Out, size_t Count)
{
    if (Reset)
    {
        Slot.Reset();
    }
    Count = std::min(Count, SLOT::ROW);
    if (Setting.level == 0)
    {
        std::copy(In, In + Count, Out);
    }
    else
    {
        FilterRows(Slot.BeforeLast(), Slot.Last(), In, Out, Count, Setting.threshold, Slot.primed != 0);
        Slot.CountPing();
    }
    Slot.Flip();
}

}

InterferenceSetting_T GetInterferenceSetting(const Ruved4PingParameters_T& Params)
{
    if (Params.AutoInterference == 1)
    {
        return {STRICT_LEVEL, STRICT_THRESHOLD};
    }
    return {Params.ManualInterference,
            THRESHOLD_AT_LEVEL_0 - THRESHOLD_STEP_PER_LEVEL * static_cast<int32_t>(Params.ManualInterference)};
}

CInterferenceHistory::CInterferenceHistory()
    : m_FloatSlots(PING_CONFIGURATION_COUNT), m_LargeSlots(PING_CONFIGURATION_COUNT), m_ByteSlots(PING_CONFIGURATION_COUNT)
{
}

void CInterferenceHistory::Filter(uint8_t Pci, const InterferenceSetting_T& Setting, bool Reset, const float* In,
                                  float* Out, size_t Count)
{
    if (Pci < PING_CONFIGURATION_COUNT)
    {
        FilterSlot(m_FloatSlots[Pci], Setting, Reset, In, Out, Count);
    }
}

void CInterferenceHistory::Filter(uint8_t Pci, const InterferenceSetting_T& Setting, bool Reset, const uint8_t* In,
                                  uint8_t* Out, size_t Count)
{
    if (Pci < PING_CONFIGURATION_COUNT)
    {
        FilterSlot(m_ByteSlots[Pci], Setting, Reset, In, Out, Count);
    }
}

void CInterferenceHistory::FilterLarge(uint8_t Pci, const InterferenceSetting_T& Setting, bool Reset,
                                       const float* In, float* Out, size_t Count)
{
    if (Pci >= PING_CONFIGURATION_COUNT)
    {
        return;
    }
    std::unique_ptr<LargeSlot_T>& slot = m_LargeSlots[Pci];
    if (!slot)
    {
        slot.reset(new LargeSlot_T);
        slot->rowA.assign(LARGE_ROW, 0.0f);
        slot->rowB.assign(LARGE_ROW, 0.0f);
    }
    else if (Reset)
    {
        std::fill(slot->rowA.begin(), slot->rowA.end(), 0.0f);
        std::fill(slot->rowB.begin(), slot->rowB.end(), 0.0f);
        slot->count = 0;
        slot->primed = 0;
    }
    Count = std::min(Count, LARGE_ROW);
    if (Setting.level == 0)
    {
        std::copy(In, In + Count, Out);
    }
    else
    {
        float* x = slot->selector == 0 ? slot->rowA.data() : slot->rowB.data();
        const float* y = slot->selector == 0 ? slot->rowB.data() : slot->rowA.data();
        FilterRows(x, y, In, Out, Count, Setting.threshold, slot->primed != 0);
        if (slot->primed == 0 && ++slot->count > PingHistorySlot_T<float, FLOAT_ROW>::PRIMING_PINGS)
        {
            slot->primed = 1;
        }
    }
    slot->selector = slot->selector == 0 ? 1 : 0;
}
