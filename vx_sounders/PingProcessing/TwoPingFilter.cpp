/*
 * Blends each ping with the two before it, using a separate history slot for each ping
 * configuration index. Filter reads both stored rows, overwrites the older one with raw input, not
 * filtered output, and flips the slot for the next call. SetScale changes weights that all slots
 * share.
 */
#include "TwoPingFilter.h"

#include "Ruved4PingParameters.h"

#include <algorithm>

namespace
{

const float STARTING_COEFFICIENTS[CTwoPingFilter::COEFFICIENT_COUNT] = {
    -0.4f, -0.2f, 0.2f,  // ping before last
    -0.4f, 1.0f, 0.4f,   // last ping
    -0.2f, 0.2f, 0.4f,   // current ping
};
const size_t LAST_PING_CENTRE = 4;

}

CTwoPingFilter::CTwoPingFilter() : m_Slots(PING_CONFIGURATION_COUNT), m_Coefficients()
{
    std::copy(STARTING_COEFFICIENTS, STARTING_COEFFICIENTS + COEFFICIENT_COUNT, m_Coefficients);
}

void CTwoPingFilter::SetScale(float Scale)
{
    for (size_t i = 0; i < COEFFICIENT_COUNT; ++i)
    {
        // Scaling from the starting values keeps repeated calls from compounding: 0.5 twice gives
        // -0.2 for the first weight, not -0.1.
        m_Coefficients[i] = Scale * STARTING_COEFFICIENTS[i];
    }
    m_Coefficients[LAST_PING_CENTRE] = 1.0f;
}

void CTwoPingFilter::Filter(uint8_t Pci, bool Reset, bool Enabled, const float* In, float* Out, size_t Count)
{
    if (Pci >= PING_CONFIGURATION_COUNT)
    {
        return;
    }
    PingHistorySlot_T<float, ROW>& slot = m_Slots[Pci];
    if (Reset)
    {
        slot.Reset();
    }
    Count = std::min(Count, ROW);
    float* x = slot.BeforeLast();
    const float* y = slot.Last();
    const float* c = m_Coefficients;
    const bool smoothing = Enabled && slot.primed != 0;
    // Written as j + 1 < Count because Count - 1 would wrap for an empty ping.
    for (size_t j = 1; j + 1 < Count; ++j)
    {
        if (smoothing)
        {
            Out[j] = c[0] * x[j - 1] + c[1] * x[j] + c[2] * x[j + 1] + c[3] * y[j - 1] + c[4] * y[j] +
                     c[5] * y[j + 1] + c[6] * In[j - 1] + c[7] * In[j] + c[8] * In[j + 1];
            // Stored one sample late, since the next step still reads the old x[j] as its left
            // neighbour.
            x[j - 1] = In[j - 1];
        }
        else
        {
            x[j] = In[j];
            Out[j] = In[j];
        }
    }
    // The edges have no neighbour on one side: the first sample passes
    // through, the last repeats the sample before it.
    if (Count >= 1)
    {
        Out[0] = In[0];
    }
    if (Count >= 2)
    {
        Out[Count - 1] = In[Count - 2];
    }
    slot.CountPing();
    slot.Flip();
}
