#ifndef FPGA_TABLE_DUMP_H
#define FPGA_TABLE_DUMP_H

#include "PingProcessingTypes.h"
#include "TextRecordFile.h"

#include <vector>

// The three FPGA tables of a cache dump, each as a heading line with its
// entry count ("<Prefix>CurrentChirpTable Table Size = n "), its entries
// as "a,b, " pairs, and a line end.
void AppendFpgaTables(CTextRecordWriter& Writer, const char* Prefix, const std::vector<ChirpTableEntry_T>& Chirp,
                      const std::vector<TVGTableEntry_T>& TVG,
                      const std::vector<CorrelationFilterCoefficientSet_T>& Correlation);

#endif
