#ifndef FILE_REFUSAL_H
#define FILE_REFUSAL_H

// The sounder tasks' report of a path that the file layer refused to open
// (FileIO::Open, or a factory file object opened with a kind requirement):
// one event in the file layer's one wording.

#include "FileOpen.h"
#include "IOSSFactory.h"

#include <string>
#include <vector>

// What the FPGA's device node is called in a refusal line.
const char* const FPGA_DEVICE_WHAT = "FPGA device";

// When Code (a failed open's errno, or a file object's error code) stands
// for a refusal of a file of Kind: reports it at level 3 with Code under
// the function text ClassName + Ending, worded for What ("Record file")
// and followed by " " and Path when Path is given, and returns true. Any
// other failure is left to the caller: false, nothing reported.
bool ReportFileRefusal(IOSSFactory& Factory, const char* ClassName, const char* Ending, const char* What,
                       FileIO::Kind_T Kind, int Code, const char* Path = nullptr);

// Paths used again and again (read each second, written at each step of a
// pattern): a path's refusal is reported once when it begins, and again
// only after a use of that path that was not refused. Nothing is reported
// without a factory.
class CRefusalSpell
{
public:
    CRefusalSpell(IOSSFactory* Factory, const char* ClassName, const char* What, FileIO::Kind_T Kind);

    // A use of Path that ended with Code (0 when it went well, else the
    // errno or error code); reported as ReportFileRefusal reports it when it
    // is a refusal that begins.
    void Note(const char* Path, int Code);

private:
    IOSSFactory* m_Factory;
    const char* m_ClassName;
    const char* m_What;
    FileIO::Kind_T m_Kind;
    std::vector<std::string> m_Refused;  // the paths whose refusal was reported
};

#endif
