#ifndef FILE_REFUSAL_H
#define FILE_REFUSAL_H

// The sounder tasks' report of a path that the file layer refused to open
// (FileIO::Open, or a factory file object opened with a kind requirement):
// one event in the file layer's one wording.

#include "FileOpen.h"
#include "IOSSFactory.h"

// What the FPGA's device node is called in a refusal line.
const char* const FPGA_DEVICE_WHAT = "FPGA device";

// When Code (a failed open's errno, or a file object's error code) stands
// for a refusal of a file of Kind: reports it at level 3 with Code under
// the function text ClassName + Ending, worded for What ("Record file")
// and followed by " " and Path when Path is given, and returns true. Any
// other failure is left to the caller: false, nothing reported.
bool ReportFileRefusal(IOSSFactory& Factory, const char* ClassName, const char* Ending, const char* What,
                       FileIO::Kind_T Kind, int Code, const char* Path = nullptr);

#endif
