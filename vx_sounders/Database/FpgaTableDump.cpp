#include "FpgaTableDump.h"

void AppendFpgaTables(CTextRecordWriter& Writer, const char* Prefix, const std::vector<ChirpTableEntry_T>& Chirp,
                      const std::vector<TVGTableEntry_T>& TVG,
                      const std::vector<CorrelationFilterCoefficientSet_T>& Correlation)
{
    Writer.Append("%sCurrentChirpTable Table Size = %zu \n", Prefix, Chirp.size());
    for (const ChirpTableEntry_T& entry : Chirp)
    {
        Writer.Append("%d,%d, ", entry.m_PulseWord, entry.m_GapWord);
    }
    Writer.Append("\n");
    Writer.Append("%sCurrentTVGTable Table Size = %zu \n", Prefix, TVG.size());
    for (const TVGTableEntry_T& entry : TVG)
    {
        Writer.Append("%d,%d, ", entry.m_Count, entry.m_Value);
    }
    Writer.Append("\n");
    Writer.Append("%sCurrentCorrelationFilterTable Table Size = %zu \n", Prefix, Correlation.size());
    for (const CorrelationFilterCoefficientSet_T& entry : Correlation)
    {
        Writer.Append("%d,%d, ", entry.m_I, entry.m_Q);
    }
    Writer.Append("\n");
}
