/*
 * Looks a channel up in the table of counts and writes status and result into the caller's
 * request; a read of an unknown channel fails but still counts.
 */
#include "Twl6030Gpadc.h"

#include "ADCInterface.h"

int CTwl6030Gpadc::Answer(unsigned long Request, int* Argument)
{
    if (Request != RAW_READ_REQUEST || Argument == nullptr || m_Failing)
    {
        return -1;
    }
    ++m_Reads;
    Twl6030GpadcRequest_T* request = reinterpret_cast<Twl6030GpadcRequest_T*>(Argument);
    auto found = m_Counts.find(request->m_Channel);
    if (found == m_Counts.end())
    {
        request->m_Status = -1;
        return -1;
    }
    request->m_Status = 0;
    request->m_Result = found->second;
    return 0;
}
