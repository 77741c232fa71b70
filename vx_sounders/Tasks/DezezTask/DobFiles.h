#ifndef DOB_FILES_H
#define DOB_FILES_H

// The files of an upgrade: where they lie and how they are opened.

#include "FileReplace.h"
#include "IOSSFactory.h"
#include "KoraEventCode.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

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

// The executable and the payload unpacked from one .dob file, put in place
// together or not at all. Each lies in a folder of its own beside the
// executable ("dob-unpacked.XXXXXX"); the link "dob-unpacked" names the
// folder in use, and the executable's and the payload's names are links
// through it. One rename of that link switches both files: a reader, the
// install script or the next boot, finds the old pair or the new one, never
// one of each, whenever the power goes. The first unpacking turns the
// files found at those names into the first such folder (new names for the
// same files, nothing copied).
class UnpackedPair
{
public:
    static const char* const CURRENT_NAME;  // "dob-unpacked"

    UnpackedPair(IOSSFactory* Factory, const DobFileLocations_T& Locations);
    // A folder that was made and not switched to goes with the object.
    ~UnpackedPair();
    UnpackedPair(const UnpackedPair&) = delete;
    UnpackedPair& operator=(const UnpackedPair&) = delete;

    // Removes what an unpacking stopped by a kill or a power cut left: the
    // folders not in use and links not yet renamed. For the start of the
    // task (nothing else unpacks there). Returns how many it removed.
    unsigned RemoveLeftovers();

    // Whether the file system of the folders refuses symbolic links (FAT
    // does: EPERM), which the one-step switch of the pair needs: then true,
    // with *Reason saying so and what the application folder needs. A
    // probe link is made and removed at once.
    bool LinksRefused(std::string* Reason) const;

    // Makes the new folder and its two empty files, written through
    // Executable() and Payload(): 0, or the errno value with *Reason set to
    // a log text. Where links are refused (LinksRefused), nothing is made.
    int Begin(std::string* Reason);
    IOSSFile* Executable() { return m_Files[0].get(); }
    IOSSFile* Payload() { return m_Files[1].get(); }
    // Syncs what was written, makes the names links where they are not yet,
    // switches to the new folder and removes the old one: 0, or the errno
    // value with *Reason set; before the switch a failure leaves the pair
    // in use as it was.
    int Commit(std::string* Reason);

private:
    struct Name_T
    {
        std::string m_Path;    // where the file is read: DOB_EXE_LOCATION or DOB_PAYLOAD_LOCATION
        std::string m_Inside;  // its name inside a folder
        std::string m_Link;    // what the link at m_Path holds
        mode_t m_Mode;
    };

    // The folder the current link names (its name in the directory), or
    // empty when there is none.
    std::string CurrentFolder() const;
    // Makes the names links through the current link where they are not,
    // each naming what it named before: 0 or an errno value.
    int Adopt(std::string* Reason);
    // Makes a new folder in the directory: its name, or empty with *Error set.
    std::string MakeFolder(int* Error) const;
    // Puts a link holding Target at Path by one rename, durably: 0 or errno;
    // *Renamed (when given) tells whether the link was put in place.
    static int PutLink(const std::string& Target, const std::string& Path, bool* Renamed = nullptr);
    void RemoveFolder(const std::string& Name) const;

    IOSSFactory* m_Factory;
    std::string m_Directory;  // the executable's, where the folders lie
    std::string m_Current;    // the current link's path
    Name_T m_Names[2];        // the executable and the payload
    std::string m_NewFolder;  // made by Begin, until switched to
    std::unique_ptr<IOSSFile> m_Files[2];
};

}

#endif
