#ifndef FILE_REFUSAL_H
#define FILE_REFUSAL_H

// The sounder tasks' report of a path that the file layer refused to open
// (FileIO::Open, or a factory file object opened with a kind requirement):
// one event in the file layer's one wording.

#include "FileOpen.h"
#include "IOSSFactory.h"

#include <string>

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
// pattern, opened at each pass): a path's refusal is a failure that
// repeats, said by the factory's spells (EventSpell.h) as ReportFileRefusal
// words it when it begins, and with its count once a use of the path is no
// longer refused (or is refused otherwise). Each path and function has a
// spell of its own, whichever object meets it. Nothing is reported without
// a factory.
class CRefusalSpell
{
public:
    // NamesPath: the line names the path after the reason (false for the
    // records' refusals, which name their class only).
    CRefusalSpell(IOSSFactory* Factory, const char* ClassName, const char* What, FileIO::Kind_T Kind,
                  bool NamesPath = true);

    // A use of Path under the function text ClassName + Ending that ended
    // with Code (0 when it went well, else the errno or error code). True
    // when Code is a refusal (said or counted); any other outcome ends the
    // path's spell, and a failure that is not a refusal is left to the
    // caller.
    bool Note(const char* Path, int Code, const char* Ending = "");

private:
    IOSSFactory* m_Factory;
    const char* m_ClassName;
    const char* m_What;
    FileIO::Kind_T m_Kind;
    bool m_NamesPath;
};

#endif
