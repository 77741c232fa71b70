/*
 * Opens upgrade files and puts an unpacked executable and payload in place as a pair. Each of the
 * two names is a symbolic link that leads through one shared current link into a folder holding
 * both files, so renaming a new current link over the old one switches both at once.
 * UnpackedPair::Begin makes a new folder with two empty files; Commit syncs them, brings the names
 * into this scheme, switches and removes the old folder. A folder that was never switched to goes
 * with the object. Replacement handles a single file through a temporary instead.
 */
#include "DobFiles.h"

#include "EventCodes.h"
#include "FileFaults.h"
#include "FileOpen.h"
#include "FileTreeOperations.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

// There are no default paths here: an unset variable gives an empty path, which Open and both
// Begin methods refuse.
DobFileLocations_T DobFileLocations_T::FromEnvironment(IOSSFactory* Factory)
{
    DobFileLocations_T locations;
    const struct
    {
        const char* m_Variable;
        std::string* m_Path;
    } variables[] = {
        {"DOB_DUMP_LOCATION", &locations.m_Dump},
        {"DOB_EXE_LOCATION", &locations.m_Exe},
        {"DOB_PAYLOAD_LOCATION", &locations.m_Payload},
    };
    for (const auto& variable : variables)
    {
        const char* text = Factory != nullptr ? Factory->GetEnv(variable.m_Variable) : nullptr;
        *variable.m_Path = text != nullptr ? text : "";
    }
    return locations;
}

namespace DobFiles
{

namespace
{

// The log text of a failed open of Path: a refusal in the file layer's
// words, or the error.
std::string OpenFailure(const std::string& Path, int Code)
{
    const FileIO::Refusal_T refusal = FileIO::RefusalOf(FileIO::KIND_REGULAR, Code);
    if (refusal != FileIO::NOT_REFUSED)
    {
        return FileIO::RefusalText("Upgrade file", refusal, FileIO::KIND_REGULAR) + " " + Path;
    }
    // A code that is not positive is no errno value, so it is reported as an I/O error.
    return "failed to open " + Path + ": " + std::string(std::strerror(Code > 0 ? Code : EIO));
}

FileIO::ReplaceOptions_T ReplaceOptions(mode_t Mode)
{
    FileIO::ReplaceOptions_T options;
    options.m_Mode = Mode;
    return options;
}

}

IOSSFile* Open(IOSSFactory* Factory, const std::string& Path, int Flags, mode_t Mode, KoraEventCode_T* Error,
               std::string* Reason)
{
    *Error = FAILED_TO_CREATE_FILE_POINTER;
    if (Factory == nullptr || Path.empty())
    {
        *Reason = "no path for an upgrade file";
        return nullptr;
    }
    // O_TRUNC is taken out because the owner is checked after the open: a file that is then
    // refused must keep its content. An accepted file therefore also keeps its old bytes and
    // length. O_NOFOLLOW makes a symbolic link at the name fail.
    std::unique_ptr<IOSSFile> file(Factory->CreateFile(
        Path.c_str(), (Flags & ~O_TRUNC) | O_CREAT | O_NOFOLLOW | OSS_REGULAR_FILE_ONLY, static_cast<int>(Mode)));
    const int code = file != nullptr ? file->GetErrorCode() : EIO;
    if (code != 0)
    {
        *Reason = OpenFailure(Path, code);
        return nullptr;
    }
    struct stat info;
    if (!file->Status(info) || info.st_uid != ::geteuid())
    {
        *Reason = Path + " refused: not a file of this user";
        return nullptr;
    }
    // The mode given at creation is cut by the umask and has no effect on a file that existed
    // before, so it is set again here.
    if (::fchmod(file->GetFileDescriptor(), Mode) != 0)
    {
        *Reason = "failed to prepare " + Path;
        return nullptr;
    }
    *Error = SUCCESS;
    Reason->clear();
    // The caller owns the file from here on; on the returns above it is destroyed.
    return file.release();
}

Replacement::Replacement(IOSSFactory* Factory, const std::string& Path, mode_t Mode)
    : m_Factory(Factory), m_Path(Path), m_Replacement(Path, ReplaceOptions(Mode))
{
}

IOSSFile* Replacement::Begin(KoraEventCode_T* Error, std::string* Reason)
{
    *Error = FAILED_TO_CREATE_FILE_POINTER;
    if (m_Factory == nullptr || m_Path.empty())
    {
        *Reason = "no path for an upgrade file";
        return nullptr;
    }
    const int begun = m_Replacement.Begin();
    if (begun != 0)
    {
        *Reason = OpenFailure(m_Path, begun);
        return nullptr;
    }
    // The temporary is this process's own, made new beside the file.
    m_File.reset(m_Factory->CreateFile(m_Replacement.TemporaryPath().c_str(),
                                       O_RDWR | O_NONBLOCK | OSS_REGULAR_FILE_ONLY, 0));
    if (m_File == nullptr || m_File->GetErrorCode() != 0)
    {
        *Reason = "failed to open " + m_Path;
        m_File.reset();
        return nullptr;
    }
    *Error = SUCCESS;
    Reason->clear();
    // Stays owned by this object, and Commit destroys it, so the pointer must not be used after
    // that.
    return m_File.get();
}

int Replacement::Commit()
{
    // The file object goes first, so nothing can be written through it once the replacement is
    // committed.
    m_File.reset();
    return m_Replacement.Commit();
}

const char* const UnpackedPair::CURRENT_NAME = "dob-unpacked";

namespace
{

// The current link's temporaries are named as the file layer names
// temporaries of this stem, the folders alike without the leading dot
// (they are no temporaries once in use).
const char* const FOLDER_STEM = "dob-unpacked";
// Users other than the owner and root cannot enter the folder, whatever the modes of the files in
// it.
const mode_t FOLDER_MODE = 0700;
// New names that happen to be taken are tried again this often.
const int NAME_ATTEMPTS = 8;

std::string LastPart(const std::string& Path)
{
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Gives the text of the link at Path without following it. A missing name or a plain file gives an
// empty string, so callers can compare the result without a separate error path. readlink adds no
// terminator, hence the explicit length.
std::string LinkHeld(const std::string& Path)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(Path.c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

bool IsKind(const std::string& Path, mode_t Kind)
{
    struct stat info;
    return FileFaults::StatPath(Path.c_str(), info) == 0 && (info.st_mode & S_IFMT) == Kind;
}

std::vector<std::string> Entries(const std::string& Directory)
{
    std::vector<std::string> names;
    FileTreeOperations::ListEntries(Directory.c_str(), &names);
    return names;
}

// A folder's name is a temporary's name without its dot, so the dot is put back before asking what
// it is a temporary of. Names that do start with a dot are refused, which keeps links not yet
// renamed apart from folders.
bool IsFolderName(const std::string& Name)
{
    return !Name.empty() && Name[0] != '.' && FileIO::TemporaryOf("." + Name) == FOLDER_STEM;
}

std::string Failure(const std::string& What, int Error)
{
    return What + ": " + std::strerror(Error);
}

}

// Works out all paths and link texts without touching a file. With /app/run and /app/data, the
// current link is /app/dob-unpacked and the names are to hold "dob-unpacked/run" and
// "dob-unpacked/data".
UnpackedPair::UnpackedPair(IOSSFactory* Factory, const DobFileLocations_T& Locations)
    : m_Factory(Factory), m_Directory(FileIO::DirectoryOf(Locations.m_Exe))
{
    m_Current = m_Directory + "/" + CURRENT_NAME;
    m_Names[0] = {Locations.m_Exe, LastPart(Locations.m_Exe), "", EXECUTABLE_MODE};
    m_Names[1] = {Locations.m_Payload, LastPart(Locations.m_Payload), "", PRIVATE_MODE};
    if (m_Names[1].m_Inside == m_Names[0].m_Inside)
    {
        // Both files share one folder, so equal last parts must be told apart: /a/x and /b/x
        // become x and x.payload.
        m_Names[1].m_Inside += ".payload";
    }
    for (Name_T& name : m_Names)
    {
        // Relative where the name lies beside the folders, so the tree can
        // be mounted elsewhere; else through the folders' real directory.
        std::string base = CURRENT_NAME;
        // A relative link is resolved from the directory it lies in. With the executable at
        // /app/run, a payload name /data/pay therefore needs "/app/dob-unpacked/pay".
        if (FileIO::DirectoryOf(name.m_Path) != m_Directory)
        {
            char real[PATH_MAX];
            base = (::realpath(m_Directory.c_str(), real) != nullptr ? std::string(real) : m_Directory) + "/" + base;
        }
        name.m_Link = base + "/" + name.m_Inside;
    }
}

UnpackedPair::~UnpackedPair()
{
    m_Files[0].reset();
    m_Files[1].reset();
    // Still set when Commit was not reached or failed before the switch; a folder in use has been
    // cleared from it.
    if (!m_NewFolder.empty())
    {
        RemoveFolder(m_NewFolder);
    }
}

// The name of the folder in use, or empty when the current link is missing or does not hold the
// bare name of an existing folder of this naming. The test for a slash keeps the result inside
// m_Directory, which matters because callers hand it to RemoveFolder.
std::string UnpackedPair::CurrentFolder() const
{
    const std::string folder = LinkHeld(m_Current);
    if (!IsFolderName(folder) || folder.find('/') != std::string::npos || !IsKind(m_Directory + "/" + folder, S_IFDIR))
    {
        return std::string();
    }
    return folder;
}

// Must not run between another object's Begin and Commit on the same directory: a new folder that
// is not yet current looks just like a leftover and would be removed.
unsigned UnpackedPair::RemoveLeftovers()
{
    if (m_Names[0].m_Path.empty())
    {
        return 0;
    }
    unsigned removed = 0;
    // When this is empty it matches no entry, and every folder of this naming goes.
    const std::string current = CurrentFolder();
    for (const std::string& entry : Entries(m_Directory))
    {
        const std::string path = m_Directory + "/" + entry;
        if (entry == current)
        {
            continue;
        }
        if (IsFolderName(entry) && IsKind(path, S_IFDIR))
        {
            RemoveFolder(entry);
            ++removed;
        }
        else if (FileIO::TemporaryOf(entry) == FOLDER_STEM && IsKind(path, S_IFLNK) &&
                 FileFaults::Unlink(path.c_str()) == 0)
        {
            ++removed;
        }
    }
    // A link to a name that was never renamed over it.
    for (const Name_T& name : m_Names)
    {
        const std::string directory = FileIO::DirectoryOf(name.m_Path);
        for (const std::string& entry : Entries(directory))
        {
            const std::string path = directory + "/" + entry;
            // Limited to links, so a regular file with a temporary's name stays.
            if (FileIO::TemporaryOf(entry) == LastPart(name.m_Path) && IsKind(path, S_IFLNK) &&
                FileFaults::Unlink(path.c_str()) == 0)
            {
                ++removed;
            }
        }
    }
    if (removed > 0)
    {
        FileFaults::DirSync(m_Directory.c_str());
    }
    return removed;
}

// Starting from EEXIST gets the loop going, and only a taken name leads to another try. Any other
// error ends it at once, with an empty name returned and the error in Error.
std::string UnpackedPair::MakeFolder(int* Error) const
{
    *Error = EEXIST;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && *Error == EEXIST; ++attempt)
    {
        // Drops the leading dot, giving the form that IsFolderName recognises.
        const std::string name = LastPart(FileIO::TemporaryName(m_Directory + "/" + FOLDER_STEM)).substr(1);
        *Error = ::mkdir((m_Directory + "/" + name).c_str(), FOLDER_MODE) == 0 ? 0 : errno;
        if (*Error == 0)
        {
            return name;
        }
    }
    return std::string();
}

void UnpackedPair::RemoveFolder(const std::string& Name) const
{
    FileTreeOperations::RemoveTree((m_Directory + "/" + Name).c_str());
}

// symlink cannot replace an existing name, so the link is made under a temporary name and renamed
// over Path; a reader finds either the old entry or the new one. Renamed is reported apart from
// the error because the sync afterwards can fail while the new link is already in place.
int UnpackedPair::PutLink(const std::string& Target, const std::string& Path, bool* Renamed)
{
    if (Renamed != nullptr)
    {
        *Renamed = false;
    }
    int error = EEXIST;
    std::string temporary;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && error == EEXIST; ++attempt)
    {
        temporary = FileIO::TemporaryName(Path);
        error = ::symlink(Target.c_str(), temporary.c_str()) == 0 ? 0 : errno;
    }
    if (error != 0)
    {
        return error;
    }
    error = FileFaults::Rename(temporary.c_str(), Path.c_str());
    if (error != 0)
    {
        FileFaults::Unlink(temporary.c_str());
        return error;
    }
    if (Renamed != nullptr)
    {
        *Renamed = true;
    }
    return FileFaults::DirSync(FileIO::DirectoryOf(Path).c_str());
}

// Finds out by making a link under a temporary name and removing it again. The target need not
// exist for this.
bool UnpackedPair::LinksRefused(std::string* Reason) const
{
    if (m_Names[0].m_Path.empty())
    {
        return false;
    }
    int error = EEXIST;
    std::string probe;
    for (int attempt = 0; attempt < NAME_ATTEMPTS && error == EEXIST; ++attempt)
    {
        probe = FileIO::TemporaryName(m_Current);
        error = ::symlink(CURRENT_NAME, probe.c_str()) == 0 ? 0 : errno;
    }
    if (error == 0)
    {
        // (Left by a power cut, the next start removes it as a link not
        // yet renamed.)
        ::unlink(probe.c_str());
        return false;
    }
    // Any other failure (a full disk, a folder that is gone) is the
    // unpacking's own to meet and say.
    if (error != EPERM && error != EOPNOTSUPP && error != ENOSYS)
    {
        return false;
    }
    *Reason = "upgrades cannot be unpacked in " + m_Directory + ": its file system makes no symbolic links (" +
              std::strerror(error) +
              "), by which the executable and the payload are put in place together (a power cut then leaves "
              "the last pair or the new one); the application folder must be on a file system with symbolic "
              "links (such as ext4, not FAT)";
    return true;
}

int UnpackedPair::Begin(std::string* Reason)
{
    if (m_Factory == nullptr || m_Names[0].m_Path.empty() || m_Names[1].m_Path.empty())
    {
        *Reason = "no path for an upgrade file";
        return EINVAL;
    }
    // Asked before anything is made, so a file system without links is reported before any
    // unpacking is done.
    if (LinksRefused(Reason))
    {
        return EPERM;
    }
    int error = 0;
    // Kept in the member from the start, so when a later step here fails the destructor removes
    // the folder with what is in it.
    m_NewFolder = MakeFolder(&error);
    if (m_NewFolder.empty())
    {
        *Reason = Failure("failed to make a folder in " + m_Directory, error);
        return error;
    }
    for (int i = 0; i < 2; ++i)
    {
        const std::string path = m_Directory + "/" + m_NewFolder + "/" + m_Names[i].m_Inside;
        // O_EXCL makes a file already present in the new folder an error.
        m_Files[i].reset(m_Factory->CreateFile(path.c_str(),
                                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | OSS_REGULAR_FILE_ONLY,
                                               static_cast<int>(m_Names[i].m_Mode)));
        error = m_Files[i] == nullptr ? EIO : m_Files[i]->GetErrorCode();
        if (error == 0 && ::fchmod(m_Files[i]->GetFileDescriptor(), m_Names[i].m_Mode) != 0)
        {
            error = errno;
        }
        if (error != 0)
        {
            *Reason = Failure("failed to make " + path, error);
            return error;
        }
    }
    return 0;
}

// Turns both names into links through the current link without changing what is read there. When
// both already are, nothing is done. Otherwise, as with plain files from before or a payload
// location that has changed, the files are gathered in a new folder first, and then the names are
// switched.
int UnpackedPair::Adopt(std::string* Reason)
{
    const std::string current = CurrentFolder();
    bool ours[2];
    for (int i = 0; i < 2; ++i)
    {
        // A link counts only when its text is exactly the one worked out by the constructor and
        // the current folder exists.
        ours[i] = !current.empty() && LinkHeld(m_Names[i].m_Path) == m_Names[i].m_Link;
    }
    if (ours[0] && ours[1])
    {
        return 0;
    }
    // A folder of new names for what is read at the names now: the
    // readers see the same files before and after each step below.
    int error = 0;
    const std::string first = MakeFolder(&error);
    if (first.empty())
    {
        *Reason = Failure("failed to make a folder in " + m_Directory, error);
        return error;
    }
    for (int i = 0; i < 2 && error == 0; ++i)
    {
        // A name that is already ours is a link itself, so its file is taken from inside the
        // current folder.
        const std::string source =
            ours[i] ? m_Directory + "/" + current + "/" + m_Names[i].m_Inside : m_Names[i].m_Path;
        struct stat info;
        // Only a file of this user's is carried over (a link, FIFO or
        // another user's file at the name is not the last upgrade's).
        if (FileFaults::StatPath(source.c_str(), info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        {
            // The new folder then lacks this file, and the name leads nowhere until Commit
            // switches folders.
            continue;
        }
        const std::string to = m_Directory + "/" + first + "/" + m_Names[i].m_Inside;
        // A hard link needs no copy and leaves the old name readable, but it cannot cross file
        // systems: a plain file to be kept must be on the same one as the folders.
        error = FileFaults::Link(source.c_str(), to.c_str());
        if (error != 0)
        {
            *Reason = Failure("failed to keep " + m_Names[i].m_Path + " as " + to, error);
        }
    }
    if (error == 0)
    {
        error = FileFaults::DirSync((m_Directory + "/" + first).c_str());
        error = error == 0 ? PutLink(first, m_Current) : error;
        if (error != 0)
        {
            *Reason = Failure("failed to switch " + m_Current, error);
        }
    }
    if (error != 0)
    {
        RemoveFolder(first);
        return error;
    }
    // Comes after the current link has been switched, since these links lead through it and would
    // otherwise point to nothing. If the second one fails, the first is already a link and the
    // other name is unchanged; the next call finishes the work.
    for (int i = 0; i < 2; ++i)
    {
        if (!ours[i])
        {
            error = PutLink(m_Names[i].m_Link, m_Names[i].m_Path);
            if (error != 0)
            {
                *Reason = Failure("failed to make " + m_Names[i].m_Path + " a link", error);
                return error;
            }
        }
    }
    // Nothing leads to the earlier folder any more, as the current link now names the new one.
    if (!current.empty())
    {
        RemoveFolder(current);
    }
    return 0;
}

int UnpackedPair::Commit(std::string* Reason)
{
    if (m_NewFolder.empty())
    {
        *Reason = "nothing unpacked";
        return EINVAL;
    }
    for (int i = 0; i < 2; ++i)
    {
        // File content has to be on disk before a link leads to it, or a power cut could leave the
        // names on incomplete files. The files are closed on failure too, so a second Commit meets
        // a null file and returns EBADF.
        const int error = m_Files[i] != nullptr ? m_Files[i]->Fsync() : EBADF;
        m_Files[i].reset();
        if (error != 0)
        {
            *Reason = Failure("failed to sync " + m_Names[i].m_Inside, error);
            return error;
        }
    }
    const std::string folder = m_Directory + "/" + m_NewFolder;
    int error = FileFaults::DirSync(folder.c_str());
    if (error != 0)
    {
        *Reason = Failure("failed to sync " + folder, error);
        return error;
    }
    // Has to precede the switch: names that were still plain files would have to be replaced one
    // by one, and a power cut in between would mix an old file with a new one.
    error = Adopt(Reason);
    if (error != 0)
    {
        return error;
    }
    // Read after Adopt, which may have moved the current link to a folder of its own and removed
    // the one before.
    const std::string old = CurrentFolder();
    // The one step that puts both files in place. Once renamed the new
    // folder is in use, even where the directory's sync then failed.
    bool switched = false;
    error = PutLink(m_NewFolder, m_Current, &switched);
    if (switched)
    {
        // Keeps the destructor from removing the folder now in use.
        m_NewFolder.clear();
    }
    if (error != 0)
    {
        *Reason = Failure("failed to switch " + m_Current, error);
        return error;
    }
    // Removed last, because until the switch is synced a power cut may bring back the link to it.
    // After an error above, the old folder stays until RemoveLeftovers.
    if (!old.empty())
    {
        RemoveFolder(old);
        FileFaults::DirSync(m_Directory.c_str());
    }
    return 0;
}

}
