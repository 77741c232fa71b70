#ifndef BRIMWORK_FILE_H
#define BRIMWORK_FILE_H

// The display-side library's thin wrapper of the file layer (FileIO, shared
// with the sounder code): its open of a path that comes from outside and its
// whole-file replacement, a refusal logged through ELADebugEx (level 3) in
// the layer's one wording followed by the path, "Service file is a link or
// not a regular file, refused /etc/avahi/services/TslQpidNode.service".
// Any other failure is left to the caller, who words it as before.

#include "FileOpen.h"
#include "FileReplace.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace BrimworkFile
{

// Where a report comes from, as ELADebugEx names it.
struct Caller_T
{
    const char* m_File;
    int m_Line;
    const char* m_Function;
};

// The refusal of Path for What ("Service file") in the layer's wording,
// the path after it; empty when Refusal is none.
std::string RefusalLine(const char* What, const std::string& Path, FileIO::Refusal_T Refusal, FileIO::Kind_T Kind);

// Logs the refusal of Path, if Refusal is one; true when it was.
bool ReportRefusal(const Caller_T& Caller, const char* What, const std::string& Path, FileIO::Refusal_T Refusal,
                   FileIO::Kind_T Kind);

// FileIO::Open, a refusal logged.
FileIO::Opened_T Open(const Caller_T& Caller, const char* What, const std::string& Path, int Flags, mode_t Mode,
                      FileIO::Kind_T Kind);

// Replaces Path whole by the Size bytes of Data (FileIO::Replacement), a
// refusal of what stands at the path logged: 0 or the errno value of the
// step that failed, the old file then left as it was.
int Replace(const Caller_T& Caller, const char* What, const std::string& Path, const void* Data, size_t Size,
            const FileIO::ReplaceOptions_T& Options);

}

#endif
