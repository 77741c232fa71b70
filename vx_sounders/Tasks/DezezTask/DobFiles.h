#ifndef DOB_FILES_H
#define DOB_FILES_H

// The files of an upgrade: where they lie and how they are opened.

#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <sys/types.h>

#include <string>

struct DobFileLocations_T
{
    std::string m_Dump;     // DOB_DUMP_LOCATION: the downloaded .dob file
    std::string m_Exe;      // DOB_EXE_LOCATION: the unpacked executable
    std::string m_Payload;  // DOB_PAYLOAD_LOCATION: the unpacked payload data

    // The variables' texts; an unset variable leaves an empty path, which
    // no open accepts.
    static DobFileLocations_T FromEnvironment(IOSSFactory* Factory);
};

namespace DobFiles
{

// Files of the upgrade are the task user's own: the downloaded image and
// payload 0600, the executable 0700.
const mode_t PRIVATE_MODE = 0600;
const mode_t EXECUTABLE_MODE = 0700;

// Opens Path (created when missing) without following a link, and checks
// the open file: a regular file of this process's user with one link (so
// nobody else's file, and no hard link to one, is written). Truncated to 0
// after the check where Truncate, and given Mode. Returns the file, or null
// with *Error set to -146 (and *Reason to a log text).
IOSSFile* Open(IOSSFactory* Factory, const std::string& Path, int Flags, mode_t Mode, bool Truncate,
               KoraEventCode_T* Error, std::string* Reason);

}

#endif
