#ifndef FILE_REPLACE_H
#define FILE_REPLACE_H

// The file layer's whole-file replacement: the new content is written under
// a hidden name beside the file ("." + its name + a unique ending, which no
// lister of records, recordings or logs takes for one of its files), given
// its mode, fsynced, renamed over the path and the directory fsynced. A
// failure at any step removes the temporary and leaves the old file as it
// was; a reader finds the old file or the new one whole, and after a power
// cut so does the next start. A replacement never writes into the old file,
// so a hard link planted at the path is replaced, not written through.
// A power cut or a kill in the middle can leave the temporary behind (its
// create made durable by a sync): whoever owns a directory removes them
// there when it starts (RemoveTemporaries). The writer holds a flock on its
// temporary until it has renamed it, and only a temporary that nobody holds
// is removed, so an owner that starts while other processes write beside it
// takes none of theirs. (flock, not fcntl: it never meets the record files'
// fcntl locks, so the renamed file is never locked against their readers
// and writers.)
// POSIX and the C++ standard library only.

#include "FileOpen.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace FileIO
{

// What a replacement does with what stands at the path.
enum Existing_T
{
    // Nothing or a regular file is replaced; anything else is refused and
    // left untouched (ELOOP for a link, EISDIR for a directory, EINVAL for
    // a FIFO, socket or device).
    REFUSE_OTHER_KINDS,
    // A link, FIFO, socket or device is replaced as a name (never followed
    // or opened); a directory is refused (EISDIR).
    REPLACE_ANY_ENTRY,
    // The file is put only where nothing stands (EEXIST otherwise, also
    // for a file made meanwhile): for a destination that other processes
    // write in place under their locks.
    ONLY_WHERE_NOTHING_IS
};

struct ReplaceOptions_T
{
    // The new file's mode: exactly so (fchmod), or under the process's
    // umask as a file that open(2) makes (m_UnderUmask).
    mode_t m_Mode = 0644;
    bool m_UnderUmask = false;
    // Fsync the file before the rename and the directory after it. Files in
    // a directory kept in memory (the non-persisted database) need neither.
    bool m_Durable = true;
    Existing_T m_Existing = REFUSE_OTHER_KINDS;
    // A regular file at the path that has other names too is refused
    // (EMLINK) where it would be replaced: for a path in a directory that
    // others write (/tmp), where a second name is one planted there.
    bool m_RefuseSecondNames = false;
};

// One replacement in steps, for writers that produce their content as they
// go (a copy): Begin, write through Fd (or Write), Commit. Whatever is not
// committed is removed when the object goes.
class Replacement
{
public:
    Replacement(const std::string& Path, const ReplaceOptions_T& Options);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Checks what stands at the path and makes the temporary: 0 or the
    // errno value (a refusal's, see Existing_T; Refusal() says which).
    int Begin();
    // The temporary's descriptor (-1 before Begin or after Commit).
    int Fd() const { return m_Fd.Get(); }
    // Appends Size bytes to the temporary: 0 or the errno value.
    int Write(const void* Data, size_t Size);
    // Mode and fsync of the temporary, once it holds all it will: for a
    // writer that makes them durable before it takes a lock that readers
    // wait on. Commit then only renames. 0 or the errno value (the
    // temporary then removed).
    int Prepare();
    // Mode, fsync, rename over the path (or where nothing is), close, fsync
    // of the directory: 0 or the errno of the first step that failed. Before
    // the rename a failure leaves the old file; a failed close or fsync of
    // the directory is reported with the new file already in place.
    int Commit();

    Refusal_T Refusal() const { return m_Refusal; }
    const std::string& TemporaryPath() const { return m_Temporary; }

private:
    void Discard();

    std::string m_Path;
    ReplaceOptions_T m_Options;
    std::string m_Temporary;
    Descriptor m_Fd;
    Refusal_T m_Refusal = NOT_REFUSED;
    bool m_Prepared = false;
};

// Replaces Path by a file holding the Size bytes of Data, as above: 0 or
// the errno value of the first failure, Path then being as it was and no
// temporary left (but after a failed fsync of the directory, see Commit).
int Replace(const std::string& Path, const void* Data, size_t Size, const ReplaceOptions_T& Options);

// A hidden name for a temporary beside Path: "." + Path's last part (cut
// to fit) + "." + six characters that differ from call to call.
std::string TemporaryName(const std::string& Path);

// The directory of Path ("a/b" -> "a", "b" -> ".", "/b" -> "/").
std::string DirectoryOf(const std::string& Path);

// Holds Fd's temporary against RemoveTemporaries until Fd is closed (a
// writer that makes a temporary of its own, as the crash handler does):
// 0, EWOULDBLOCK when RemoveTemporaries holds it (it is removing it: make
// another), or the errno value of a failed flock. Async-signal-safe.
int HoldTemporary(int Fd);

// The name of the file whose temporary Name is (as TemporaryName makes
// them, a long name cut), or empty when Name is none: for an owner that
// finds its files by their names.
std::string TemporaryOf(const std::string& Name);

// True when Path names a temporary (as TemporaryName makes them) that no
// live writer holds (HoldTemporary): one a power cut or a kill left, which
// RemoveTemporaries would remove. A writer's temporary in progress (empty
// while it is being filled) is not.
bool IsLeftTemporary(const std::string& Path);

// What RemoveTemporaries looks at.
enum Temporaries_T
{
    TEMPORARIES_OF_THE_FILE,    // Path is a file: its own temporaries, beside it (in a directory others share)
    TEMPORARIES_IN_DIRECTORY,   // Path is a directory: every file's temporaries in it
    TEMPORARIES_IN_TREE         // and in the directories below it (never through a link)
};

// Removes the temporaries that replacements left at Path (see Temporaries_T)
// when a power cut or a kill stopped them: the regular files named as
// TemporaryName names them that no live writer holds (HoldTemporary).
// For the owner of a directory, at its start. Returns how many it removed;
// a directory that cannot be read is passed over.
unsigned RemoveTemporaries(const std::string& Path, Temporaries_T Which);

// Removes the name Path (a link itself, never what it names) and fsyncs its
// directory, so the removal survives a power cut: 0, or the errno value of
// the step that failed (ENOENT: nothing was there).
int RemoveFile(const std::string& Path);

}

#endif
