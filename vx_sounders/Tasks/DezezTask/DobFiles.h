#ifndef DOB_FILES_H
#define DOB_FILES_H

// The files of an upgrade: where they lie and how they are opened.

#include "FileReplace.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <sys/types.h>

#include <memory>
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

// Opens Path (created when missing) through the file layer as a regular
// file only (no link followed, no FIFO or device, no file of several names)
// and checks that it is this process's user's (so nobody else's file is
// written), and given Mode after the checks. Returns the file, or null with
// *Error set to -146 (and *Reason to a log text: a refusal in the file
// layer's words).
IOSSFile* Open(IOSSFactory* Factory, const std::string& Path, int Flags, mode_t Mode, KoraEventCode_T* Error,
               std::string* Reason);

// An upgrade file replaced whole (the dump as it arrives, an unpacked file):
// written through the file object Begin gives (on a hidden temporary beside
// Path, this process's own), then put in place with Mode by Commit, durably. Until then, and after any failure,
// the file at Path stays as it was and the temporary goes with the object.
class Replacement
{
public:
    Replacement(IOSSFactory* Factory, const std::string& Path, mode_t Mode);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Makes the temporary: its file object, or null with *Error set to -146
    // and *Reason to a log text.
    IOSSFile* Begin(KoraEventCode_T* Error, std::string* Reason);
    // 0, or the errno of the step that failed.
    int Commit();

private:
    IOSSFactory* m_Factory;
    std::string m_Path;
    FileIO::Replacement m_Replacement;
    std::unique_ptr<IOSSFile> m_File;
};

}

#endif
