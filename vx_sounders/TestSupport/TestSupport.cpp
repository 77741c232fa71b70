/*
 * Gives tests a controlled environment and helper processes: a scratch directory tree, environment
 * changes that are undone, locks held by another process, children stepped through pipes, captured
 * output and private network namespaces. The guard objects work on state the whole process shares
 * (environment variables, descriptor 1, child processes) and put it back or reap it in their
 * destructors, so their lifetimes should nest. Helpers that need a second process fork it, talk to
 * it over pipes where an end of file means "go on" or "finished", and then wait for it. The
 * remaining functions start programs with the current environment, or read /proc to learn what
 * processes, descriptors and locks exist.
 */
#include "TestSupport.h"

#include "LockHoldReport.h"

#include "OSSLinuxFile.h"
#include "ProgressDeadline.h"

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

// SpawnAndWait hands this array to the programs it starts, so they see whatever an EnvGuard has
// set at that moment. It is read afresh at each use because setenv and clearenv may replace it.
extern char** environ;

namespace vxtest
{

namespace
{

// Callback for nftw in ~TempTree. A result other than 0 ends the walk, so the first entry that
// cannot be removed leaves the rest of the tree in place.
int RemoveEntry(const char* Path, const struct stat*, int, struct FTW*)
{
    return ::remove(Path);
}

// Creates every missing directory along Path, one level at a time. "/a//b" makes "/a/" and then
// "/a/b/": the leading slash is put in by hand, and the empty parts that getline yields between
// slashes are skipped.
void MakeDirs(const std::string& Path)
{
    std::string partial;
    std::stringstream parts(Path);
    std::string part;
    if (!Path.empty() && Path[0] == '/')
    {
        partial = "/";
    }
    while (std::getline(parts, part, '/'))
    {
        if (part.empty())
        {
            continue;
        }
        partial += part + "/";
        // EEXIST is the normal case for shared parents: "persisted/ping" finds "persisted" already
        // made for "persisted/system".
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
        {
            throw std::runtime_error("mkdir " + partial + ": " + std::strerror(errno));
        }
    }
}

// An unlinked temporary file (a child's output, a capture).
int AnonymousFile()
{
    char name[] = "/tmp/vxoutput.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0)
    {
        ::unlink(name);
    }
    return fd;
}

// Goes back to the start first: whoever wrote through a duplicated or inherited descriptor shares
// this file offset and left it at the end. A read error ends the text as an end of file does.
std::string ReadAllFrom(int Fd)
{
    std::string text;
    ::lseek(Fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(Fd, chunk, sizeof(chunk))) > 0)
    {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

}

// The directories made here are those that EnvGuard::UseTree points the programs at. TMPDIR
// chooses the parent directory, and an unset or empty one means /tmp.
TempTree::TempTree()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vxtest.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
    // own terminating NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
    {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    m_Root = name.data();
    MakeDir("nonpersisted");
    MakeDir("persisted/system");
    MakeDir("persisted/ping");
    MakeDir("pid");
}

// FTW_DEPTH hands over a directory after its contents, when remove can succeed on it, and FTW_PHYS
// keeps the walk from following symbolic links out of the tree. Entries that tests planted
// themselves go too.
TempTree::~TempTree()
{
    ::nftw(m_Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempTree::Path(const std::string& Relative) const
{
    return m_Root + "/" + Relative;
}

std::string TempTree::MakeDir(const std::string& Relative) const
{
    std::string path = Path(Relative);
    MakeDirs(path);
    return path;
}

// Replaces the old content in place, so a concurrent reader can see the file empty or half
// written; ReplaceFile avoids that. The parent directory must exist already, as none is created
// here.
std::string TempTree::WriteFile(const std::string& Relative, const std::string& Content) const
{
    std::string path = Path(Relative);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(Content.data(), static_cast<std::streamsize>(Content.size()));
    if (!out)
    {
        throw std::runtime_error("write " + path);
    }
    return path;
}

// Writes the content to a ".new" file beside the target and renames it over the target, so a
// reader opens either the whole old file or the whole new one. A Modified of 0 keeps the time of
// writing.
std::string TempTree::ReplaceFile(const std::string& Relative, const std::string& Content, time_t Modified) const
{
    const std::string path = Path(Relative);
    const std::string fresh = WriteFile(Relative + ".new", Content);
    const struct timespec times[2] = {{Modified, 0}, {Modified, 0}};
    // The time is set before the rename, so the new content never appears under its final name
    // with another modification time.
    if (Modified != 0 && ::utimensat(AT_FDCWD, fresh.c_str(), times, 0) != 0)
    {
        throw std::runtime_error("utimensat " + fresh + ": " + std::strerror(errno));
    }
    if (std::rename(fresh.c_str(), path.c_str()) != 0)
    {
        throw std::runtime_error("rename " + fresh + ": " + std::strerror(errno));
    }
    return path;
}

// A file that cannot be opened gives an empty string, the same as an empty file; Exists tells the
// two apart.
std::string TempTree::ReadFile(const std::string& Relative) const
{
    std::ifstream in(Path(Relative), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Reads the file under a shared record lock, waiting for any writer's lock to go, so a record is
// not seen half written. The result is empty when the file cannot be opened or locked. Closing the
// descriptor also drops any other record lock this process has on the same file, as POSIX locks
// belong to the process and not to the descriptor.
std::string TempTree::ReadRecordFile(const std::string& Relative) const
{
    const int fd = ::open(Path(Relative).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        return std::string();
    }
    // The zeroed start and length, with SEEK_SET, cover the whole file, including whatever is
    // appended later.
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    std::string content;
    int locked = -1;
    do
    {
        locked = ::fcntl(fd, F_SETLKW, &lock);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0)
    {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(fd, buffer, sizeof(buffer))) > 0)
        {
            content.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(fd);
    return content;
}

// Looks at the entry itself, so a symbolic link whose target is missing still exists here.
bool TempTree::Exists(const std::string& Relative) const
{
    struct stat st;
    return ::lstat(Path(Relative).c_str(), &st) == 0;
}

// Undoes the single changes first and then, if a snapshot was taken, replaces the whole
// environment by it. The snapshot therefore has the last word, also over variables that code under
// test set without going through this guard.
EnvGuard::~EnvGuard()
{
    for (const auto& entry : m_WasSet)
    {
        if (entry.second)
        {
            ::setenv(entry.first.c_str(), m_Saved[entry.first].c_str(), 1);
        }
        else
        {
            ::unsetenv(entry.first.c_str());
        }
    }
    if (m_RestoreWhole)
    {
        ::clearenv();
        for (const auto& variable : m_WholeEnvironment)
        {
            ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
        }
    }
}

// To be called before the first Set or Unset: the destructor applies the snapshot last, so values
// already changed by then would be what it brings back.
void EnvGuard::SnapshotWholeEnvironment()
{
    m_RestoreWhole = true;
    m_WholeEnvironment.clear();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        const std::string::size_type equals = text.find('=');
        if (equals != std::string::npos)
        {
            m_WholeEnvironment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        }
    }
}

// Only the first call for a name records anything. With A=1, Set to 2 and then Set to 3, the saved
// value stays 1, which is what the destructor restores. Whether the variable existed is kept apart
// from its value, so an empty variable does not come back as an unset one.
void EnvGuard::Remember(const std::string& Name)
{
    if (m_WasSet.count(Name) != 0)
    {
        return;
    }
    const char* value = std::getenv(Name.c_str());
    m_WasSet[Name] = value != nullptr;
    if (value != nullptr)
    {
        m_Saved[Name] = value;
    }
}

void EnvGuard::Set(const std::string& Name, const std::string& Value)
{
    Remember(Name);
    ::setenv(Name.c_str(), Value.c_str(), 1);
}

void EnvGuard::Unset(const std::string& Name)
{
    Remember(Name);
    ::unsetenv(Name.c_str());
}

void EnvGuard::UseTree(const TempTree& Tree)
{
    Set("NONPERSISTED_DATABASE_ROOT", Tree.NonPersisted());
    Set("PERSISTED_DATABASE_ROOT", Tree.Persisted());
    Set("DATABASE_DIR_SYSTEM_DATA", Tree.SystemData());
    Set("DATABASE_DIR_PING_PARAMETERS", Tree.PingParameters());
    Set("PID_LOCATION", Tree.PidDir());
    // Never the unit's real serial number file: a missing one inside the tree.
    Set("SERIAL_NUMBER_FILE", Tree.Path("config/SerialNumber"));
}

void EnvGuard::SetAllModelVariables()
{
    for (const ModelPartNumber_T& model : ModelPartNumbers())
    {
        Set(model.m_Variable, model.m_PartNumber);
    }
}

// Checks the name before changing anything, so a mistyped model variable throws and does not
// quietly run the test with a wrong product.
void EnvGuard::SetProduct(const std::string& ModelVariable)
{
    if (PartNumberOf(ModelVariable).empty())
    {
        throw std::invalid_argument("no model variable " + ModelVariable);
    }
    Set("PRODUCT_ID", ProductIdOf(ModelVariable));
}

void EnvGuard::SetUnknownProduct()
{
    Set("PRODUCT_ID", UNKNOWN_PRODUCT_ID);
}

// Null stands for the unknown product, which lets a table of test cases hold both sorts in one
// column.
void EnvGuard::SetProductOrUnknown(const char* ModelVariable)
{
    if (ModelVariable != nullptr)
    {
        SetProduct(ModelVariable);
    }
    else
    {
        SetUnknownProduct();
    }
}

void EnvGuard::SetSerialNumberOverride(const std::string& Serial)
{
    Set("EMBEDDED_SERIAL_NUMBER_OVERRIDE", Serial);
}

namespace
{

// Size bytes from Fd into Data, across short reads; false at an end or
// error first.
bool ReadFull(int Fd, void* Data, size_t Size)
{
    char* at = static_cast<char*>(Data);
    while (Size > 0)
    {
        const ssize_t got = ::read(Fd, at, Size);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            return false;
        }
        at += got;
        Size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

// Takes the lock in a forked child, because POSIX record locks never conflict within one process:
// a lock taken by the test itself would not hinder its own calls. The child sends one status byte
// once it has tried, waits for the release pipe to close, unlocks, and then sends the time it held
// the lock. The constructor returns after the status byte, so Held is settled by then.
LockHolder::LockHolder(const std::string& Path, LockType_T Type)
{
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0)
    {
        throw std::runtime_error("pipe");
    }
    m_Pid = ::fork();
    if (m_Pid < 0)
    {
        throw std::runtime_error("fork");
    }
    if (m_Pid == 0)
    {
        ::close(ready[0]);
        ::close(release[1]);
        // A write lock needs a descriptor open for writing and creates a missing file; a read lock
        // needs the file to be there, and without it the status stays 0.
        int fd = ::open(Path.c_str(), Type == WRITE_LOCK ? (O_RDWR | O_CREAT) : O_RDONLY, 0640);
        char status = 0;
        if (fd >= 0)
        {
            struct flock lock;
            std::memset(&lock, 0, sizeof(lock));
            lock.l_type = Type == WRITE_LOCK ? F_WRLCK : F_RDLCK;
            lock.l_whence = SEEK_SET;
            // F_SETLK does not wait: if another process has a conflicting lock, the child reports
            // 0 at once, and HoldOnceFree can try again with a new child.
            status = ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
        }
        const std::chrono::steady_clock::time_point locked = std::chrono::steady_clock::now();
        if (::write(ready[1], &status, 1) != 1)
        {
            ::_exit(2);
        }
        char byte;
        // Hold until the parent releases or goes away.
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
        if (fd >= 0)
        {
            ::close(fd);
        }
        // How long the lock was held, by this process's own clock: on a
        // loaded machine it may be put aside between its lock and its unlock.
        const int64_t heldUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - locked).count();
        if (::write(ready[1], &heldUs, sizeof(heldUs)) != static_cast<ssize_t>(sizeof(heldUs)))
        {
            ::_exit(2);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_ReleaseFd = release[1];
    m_ReadyFd = ready[0];
    char status = 0;
    ssize_t got;
    do
    {
        got = ::read(m_ReadyFd, &status, 1);
    } while (got < 0 && errno == EINTR);
    // No byte at all means that the child died before it could report, which counts as not held.
    m_Held = got == 1 && status == 1;
}

// Returns the result of the last attempt, so a caller still gets OSS_FILE_LOCKED when the lock did
// not go away in time. Any other result, including a different error, ends the retries.
int RetryWhileLocked(const std::function<int()>& Operation)
{
    int result = 0;
    ProgressDeadline().Await([&result, &Operation] {
        result = Operation();
        return result != OSS_FILE_LOCKED;
    });
    return result;
}

// Starts a new holder for each attempt, since a LockHolder tries its lock just once. The caller
// must still check Held, because the wait can end with a holder that did not get the lock.
std::unique_ptr<LockHolder> HoldOnceFree(const std::string& Path, LockHolder::LockType_T Type)
{
    std::unique_ptr<LockHolder> holder;
    ProgressDeadline().Await([&]() {
        holder.reset();  // the last one's child gone before the next asks
        holder.reset(new LockHolder(Path, Type));
        return holder->Held();
    });
    return holder;
}

LockHolder::~LockHolder()
{
    Release();
}

// Closing the release pipe ends the child's read, the child unlocks and sends its time, and only
// then is it reaped; waiting for it before the close would never end. Once this returns the lock
// is gone. A second call, such as the destructor's after an explicit one, finds no pid and does
// nothing.
void LockHolder::Release()
{
    if (m_Pid <= 0)
    {
        return;
    }
    ::close(m_ReleaseFd);
    m_ReleaseFd = -1;
    int64_t heldUs = -1;
    // A child that never had the lock has no meaningful time to tell, so m_HeldUs is left as it
    // was.
    if (m_Held && ReadFull(m_ReadyFd, &heldUs, sizeof(heldUs)))
    {
        m_HeldUs = heldUs;
    }
    ::close(m_ReadyFd);
    m_ReadyFd = -1;
    int status = 0;
    while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_Pid = -1;
    m_Held = false;
}

namespace
{

// True only for a byte that really came; an end of file, when the other side has closed or died,
// gives false.
bool ReadByte(int Fd)
{
    char byte = 0;
    ssize_t got;
    do
    {
        got = ::read(Fd, &byte, 1);
    } while (got < 0 && errno == EINTR);
    return got == 1;
}

void WriteByte(int Fd)
{
    const char byte = 1;
    while (::write(Fd, &byte, 1) < 0 && errno == EINTR)
    {
    }
}

// The exit status, or -1 when the child was killed by a signal or could not be waited for. An
// interrupted wait is taken up again.
int WaitForExit(pid_t Pid)
{
    int status = 0;
    while (::waitpid(Pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

void SteppedChild::Steps::Ready()
{
    WriteByte(m_ReadyFd);
}

// Returns on a byte from Go or on the end of the pipe, and does not tell which. A test that gives
// up and calls Wait thus lets the body run on to its end.
void SteppedChild::Steps::AwaitGo()
{
    ReadByte(m_GoFd);
}

// Runs Body in a forked child that stops at the points where it calls AwaitGo. Each side closes
// the pipe ends it does not use: a child that kept the write end of its own go pipe would never
// see the end of file that Wait relies on, and a parent that kept the ready pipe's would wait
// forever for a child that died.
SteppedChild::SteppedChild(const std::function<int(Steps&)>& Body)
{
    int ready[2];
    int go[2];
    // Close-on-exec keeps the ends out of programs that either side starts; an inherited copy of a
    // write end would hold back the end of file.
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("pipe");
    }
    // Text still in the stdio buffer would be copied by fork and printed by both processes.
    std::fflush(stdout);
    m_Pid = ::fork();
    if (m_Pid < 0)
    {
        throw std::runtime_error("fork");
    }
    if (m_Pid == 0)
    {
        ::close(ready[0]);
        ::close(go[1]);
        Steps steps;
        steps.m_ReadyFd = ready[1];
        steps.m_GoFd = go[0];
        const int status = Body(steps);
        // _exit skips the stdio cleanup, so what Body printed has to be flushed by hand.
        std::fflush(stdout);
        ::_exit(status);
    }
    ::close(ready[1]);
    ::close(go[0]);
    m_ReadyFd = ready[0];
    m_GoFd = go[1];
}

SteppedChild::~SteppedChild()
{
    Wait();
}

// False when the child ended without another Ready, or after Wait has closed the pipe.
bool SteppedChild::AwaitReady()
{
    return m_ReadyFd >= 0 && ReadByte(m_ReadyFd);
}

// Each call lets one AwaitGo pass. The byte stays in the pipe, so a Go that comes before the child
// reaches AwaitGo is not lost.
void SteppedChild::Go()
{
    if (m_GoFd >= 0)
    {
        WriteByte(m_GoFd);
    }
}

// Gives the child's exit status once; later calls, the destructor's among them, return -1 without
// waiting.
int SteppedChild::Wait()
{
    if (m_Pid <= 0)
    {
        return -1;
    }
    // Closing our end lets a child still in AwaitGo go on.
    ::close(m_GoFd);
    ::close(m_ReadyFd);
    m_GoFd = -1;
    m_ReadyFd = -1;
    const int status = WaitForExit(m_Pid);
    m_Pid = -1;
    return status;
}

// Body's result passes through an exit status, which keeps its low 8 bits: 256 would arrive as 0.
// A result of -1 means that the fork failed or the child did not exit normally.
int RunInChild(const std::function<int()>& Body)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        return -1;
    }
    if (pid == 0)
    {
        const int status = Body();
        std::fflush(stdout);
        ::_exit(status);
    }
    return WaitForExit(pid);
}

// Redirects descriptor 1 itself, so output from children and started programs is captured along
// with this process's own. The flush beforehand sends earlier text to the real output.
StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    m_CaptureFd = AnonymousFile();
    if (m_CaptureFd < 0)
    {
        throw std::runtime_error("mkstemp");
    }
    m_SavedFd = ::dup(1);
    ::dup2(m_CaptureFd, 1);
}

StdoutCapture::~StdoutCapture()
{
    Stop();
}

std::string StdoutCapture::Stop()
{
    // A second call, or the destructor after a call, finds the output already restored and returns
    // the text taken the first time.
    if (m_SavedFd < 0)
    {
        return m_Text;
    }
    // Must come before descriptor 1 is put back, or text still in the buffer would go to the real
    // output and be missing from the capture.
    std::fflush(stdout);
    ::dup2(m_SavedFd, 1);
    ::close(m_SavedFd);
    m_SavedFd = -1;
    const std::string printed = ReadAllFrom(m_CaptureFd);
    const std::string holdLine = std::string(" in ") + CLockHoldReport::FUNCTION + " because ";
    // Sorts the text line by line: lines that report a lock hold go to m_HoldReports, so tests
    // comparing m_Text do not depend on how loaded the machine was.
    for (size_t at = 0; at < printed.size();)
    {
        // The position after the line's newline, or after the last character when there is none.
        // For "ab\ncd" the ends are 3 and then 5, giving "ab\n" and "cd". The loop does not run on
        // empty text, so size() - 1 cannot wrap.
        const size_t end = std::min(printed.find('\n', at), printed.size() - 1) + 1;
        const std::string line = printed.substr(at, end - at);
        (line.find(holdLine) != std::string::npos ? m_HoldReports : m_Text) += line;
        at = end;
    }
    ::close(m_CaptureFd);
    m_CaptureFd = -1;
    return m_Text;
}

namespace
{

// Starts Argv (argv[0] searched in PATH) with Actions and waits; the raw
// wait status in *Status. False when it could not be started or waited for.
bool SpawnAndWait(const std::vector<std::string>& Argv, const posix_spawn_file_actions_t* Actions, int* Status)
{
    if (Argv.empty())
    {
        return false;
    }
    // These pointers lead into Argv's strings, which outlive the spawn call.
    std::vector<char*> args = ExecArguments(Argv);
    pid_t pid;
    if (::posix_spawnp(&pid, args[0], Actions, nullptr, args.data(), environ) != 0)
    {
        return false;
    }
    while (::waitpid(pid, Status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return false;
        }
    }
    return true;
}

}

// Counts occurrences that do not overlap, as each search starts behind the last match: "aa" is
// found twice in "aaaa" and once in "aaa".
size_t CountOf(const std::string& Text, const std::string& Part)
{
    size_t count = 0;
    // An empty Part counts nothing (it would stand everywhere, forever).
    for (size_t at = Part.empty() ? std::string::npos : Text.find(Part); at != std::string::npos;
         at = Text.find(Part, at + Part.size()))
    {
        ++count;
    }
    return count;
}

// Newlines are dropped, empty lines in between are kept, and a final newline adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::istringstream stream(Text);
    std::string line;
    while (std::getline(stream, line))
    {
        lines.push_back(line);
    }
    return lines;
}

namespace
{

// Expects the result of lstat: stat would follow a symbolic link and 'l' could never come out.
// Device nodes give '?'.
char KindOf(const struct stat& St)
{
    return S_ISREG(St.st_mode)    ? 'f'
           : S_ISDIR(St.st_mode)  ? 'd'
           : S_ISLNK(St.st_mode)  ? 'l'
           : S_ISFIFO(St.st_mode) ? 'p'
           : S_ISSOCK(St.st_mode) ? 's'
                                  : '?';
}

// Adds everything below Dir, keyed by its path relative to the first directory, such as
// "persisted/ping". A symbolic link to a directory is listed but not entered, because lstat
// reports the link itself.
void AddEntryKinds(const std::string& Dir, const std::string& Prefix, std::map<std::string, char>* Kinds)
{
    DIR* directory = ::opendir(Dir.c_str());
    if (directory == nullptr)
    {
        throw std::runtime_error("opendir " + Dir + ": " + std::strerror(errno));
    }
    // Subdirectories are visited after this directory is closed, so the depth of the tree does not
    // add up open descriptors.
    std::vector<std::string> below;
    while (const struct dirent* entry = ::readdir(directory))
    {
        const std::string name = entry->d_name;
        struct stat st;
        // An entry that vanished between readdir and lstat is left out and is no error.
        if (name == "." || name == ".." || ::lstat((Dir + "/" + name).c_str(), &st) != 0)
        {
            continue;
        }
        (*Kinds)[Prefix + name] = KindOf(st);
        if (S_ISDIR(st.st_mode))
        {
            below.push_back(name);
        }
    }
    ::closedir(directory);
    for (const std::string& name : below)
    {
        AddEntryKinds(Dir + "/" + name, Prefix + name + "/", Kinds);
    }
}

}

std::map<std::string, char> EntryKinds(const std::string& Dir)
{
    std::map<std::string, char> kinds;
    AddEntryKinds(Dir, "", &kinds);
    return kinds;
}

int RunProgram(const std::vector<std::string>& Argv)
{
    int status = 0;
    if (!SpawnAndWait(Argv, nullptr, &status))
    {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sends both streams to unlinked files and reads them after the program has ended. With files the
// program can print any amount without blocking, where a pipe that nobody reads until the end
// would fill up. If it cannot be started, the result keeps its initial values.
ProgramResult RunProgramCaptured(const std::vector<std::string>& Argv)
{
    ProgramResult result;
    const int out = AnonymousFile();
    const int err = AnonymousFile();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out, 1);
    ::posix_spawn_file_actions_adddup2(&actions, err, 2);
    int status = 0;
    if (out >= 0 && err >= 0 && SpawnAndWait(Argv, &actions, &status))
    {
        result.Started = true;
        // An ExitStatus of -1 goes with a nonzero Signal when a signal ended the program.
        result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result.Out = ReadAllFrom(out);
        result.Err = ReadAllFrom(err);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    if (out >= 0)
    {
        ::close(out);
    }
    if (err >= 0)
    {
        ::close(err);
    }
    return result;
}

bool RunningUnderEmulation()
{
    const char* flag = std::getenv("VX_TEST_EMULATED");
    return flag != nullptr && flag[0] == '1';
}

const char* const NO_MULTICAST_INTERFACE =
    "user-mode emulation does not pass IP_MULTICAST_IF through to the kernel, with which the task (or the test's "
    "display peer) picks its sending address";

// Fields begins behind the process name, so index 0 is the state letter and index 1 the parent's
// pid: "12 (a b) S 1" gives "S", "1". False when the process is gone, in which case Fields is left
// unchanged.
bool ProcessStatFields(pid_t Pid, std::vector<std::string>* Fields)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
    {
        return false;
    }
    // The name may hold spaces and parentheses: it ends at the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
    {
        return false;
    }
    std::istringstream rest(line.substr(close + 1));
    Fields->clear();
    std::string field;
    while (rest >> field)
    {
        Fields->push_back(field);
    }
    return !Fields->empty();
}

// The reason to skip a test, or an empty string when the link tasks can run.
std::string LinkTasksCannotRunHere()
{
    if (!CanUseNetworkNamespace())
    {
        return "network namespaces cannot be created here (needs root and unshare(CLONE_NEWNET)): "
               "the link tasks bind fixed ports";
    }
    return EmulationRefusesMulticastInterface() ? NO_MULTICAST_INTERFACE : std::string();
}

// Finds out by trying: INADDR_ANY selects the default interface, which a kernel accepts, so
// ENOPROTOOPT shows that the option itself is not known. Any other failure, even to open the
// socket, counts as not refused.
bool EmulationRefusesMulticastInterface()
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (probe < 0)
    {
        return false;
    }
    in_addr any;
    any.s_addr = htonl(INADDR_ANY);
    const bool refused =
        ::setsockopt(probe, IPPROTO_IP, IP_MULTICAST_IF, &any, sizeof(any)) != 0 && errno == ENOPROTOOPT;
    ::close(probe);
    return refused;
}

bool EmulationRefusesTenNetMulticast()
{
    if (!EmulationRefusesMulticastInterface())
    {
        return false;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
    {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next)
    {
        // getifaddrs also lists interfaces without an address, whose ifa_addr is null.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
        {
            const sockaddr_in* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            found = (ntohl(address->sin_addr.s_addr) >> 24) == 10;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// The result points into Words and owns nothing, so Words must stay alive and unchanged until the
// exec or spawn call is done. The null at the end is the terminator that exec needs.
std::vector<char*> ExecArguments(const std::vector<std::string>& Words)
{
    std::vector<char*> pointers;
    pointers.reserve(Words.size() + 1);
    for (const std::string& word : Words)
    {
        // exec takes char* const[] and never writes through them.
        pointers.push_back(const_cast<char*>(word.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Puts the words of VX_TEST_EXEC_WRAPPER before the command: "wrap -x" and {"prog", "a"} give
// {"wrap", "-x", "prog", "a"}. The variable is split at white space without regard to quotes, so
// no single word can contain a space. An empty one leaves the command as it is.
std::vector<std::string> WrapForTarget(std::vector<std::string> Argv)
{
    const char* wrapper = std::getenv("VX_TEST_EXEC_WRAPPER");
    if (wrapper == nullptr)
    {
        return Argv;
    }
    std::vector<std::string> wrapped;
    std::istringstream words(wrapper);
    std::string word;
    while (words >> word)
    {
        wrapped.push_back(word);
    }
    wrapped.insert(wrapped.end(), std::make_move_iterator(Argv.begin()), std::make_move_iterator(Argv.end()));
    return wrapped;
}

// Tries unshare in a child that exits at once, because success would move the calling process
// itself into the new namespace.
bool CanUseNetworkNamespace()
{
    if (::geteuid() != 0)
    {
        return false;
    }
    pid_t pid = ::fork();
    if (pid < 0)
    {
        return false;
    }
    if (pid == 0)
    {
        ::_exit(::unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace
{

// Goes on after short writes, which a pipe may give for a long text; false means that some of
// Bytes may not have been written.
bool WriteAll(int Fd, const std::string& Bytes)
{
    size_t done = 0;
    while (done < Bytes.size())
    {
        ssize_t n = ::write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}

// Looks in the usual places first, since a PATH without the sbin directories would not find the
// tool. When none of them has it, the plain name is left for SpawnAndWait to search in PATH.
int RunIpCommand(const std::vector<std::string>& Arguments)
{
    static const char* const candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    std::string program = "ip";
    for (const char* path : candidates)
    {
        if (::access(path, X_OK) == 0)
        {
            program = path;
            break;
        }
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), Arguments.begin(), Arguments.end());
    return RunProgram(argv);
}

int RunInNetworkNamespace(const std::vector<std::string>& LoAddresses, const std::function<int()>& Check)
{
    std::string unused;
    return RunInNetworkNamespace(
        LoAddresses, [&Check](std::string&) { return Check(); }, &unused);
}

// Runs Check in a child with a network namespace of its own, which disappears with the last
// process in it, so addresses and ports there cannot clash with the host's. Check's result comes
// back as an exit status, so it must lie within 0 to 255 and differ from NAMESPACE_SETUP_FAILED
// and NAMESPACE_REPORT_FAILED to be told from them. Variables that Check changes stay in the
// child; only its report text returns.
int RunInNetworkNamespace(const std::vector<std::string>& LoAddresses,
                          const std::function<int(std::string& Report)>& Check, std::string* Report)
{
    Report->clear();
    int channel[2];
    if (::pipe(channel) != 0)
    {
        return -1;
    }
    pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return -1;
    }
    if (child == 0)
    {
        ::close(channel[0]);
        // A new namespace has just a loopback interface, and that one is down, so it must be
        // brought up before Check can use it.
        if (::unshare(CLONE_NEWNET) != 0 || RunIpCommand({"link", "set", "lo", "up"}) != 0)
        {
            ::_exit(NAMESPACE_SETUP_FAILED);
        }
        for (const std::string& address : LoAddresses)
        {
            if (RunIpCommand({"addr", "add", address, "dev", "lo"}) != 0)
            {
                ::_exit(NAMESPACE_SETUP_FAILED);
            }
        }
        std::string report;
        const int result = Check(report);
        // A report cut short must not pass for a whole one.
        ::_exit(WriteAll(channel[1], report) ? result : NAMESPACE_REPORT_FAILED);
    }
    ::close(channel[1]);
    char chunk[4096];
    // Reads to the end of the pipe before waiting for the child. In the other order, a report
    // larger than the pipe holds would block the child in its write while the parent waited for
    // its exit.
    for (;;)
    {
        ssize_t n = ::read(channel[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            break;
        }
        Report->append(chunk, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The descriptors of this process that are open on Path, in ascending order. The comparison is
// with the kernel's link text, so Path must be absolute and free of symbolic links, and a file
// that has since been deleted does not match.
std::vector<int> DescriptorsOn(const std::string& Path)
{
    std::vector<int> found;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr)
    {
        return found;
    }
    const int own = ::dirfd(directory);
    while (struct dirent* entry = ::readdir(directory))
    {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", and the descriptor that this listing itself has opened.
        if (end == entry->d_name || *end != '\0' || fd == own)
        {
            continue;
        }
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
        // readlink adds no terminating NUL, so the length it returns bounds the text.
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == Path)
        {
            found.push_back(static_cast<int>(fd));
        }
    }
    ::closedir(directory);
    std::sort(found.begin(), found.end());
    return found;
}

bool IsStopped(pid_t Pid)
{
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t name = line.rfind(')');
    // The state letter stands two places after the closing parenthesis: in "12 (sh) T 1" that one
    // is at 6 and the T at 8. For a process that is gone the line is empty and the answer is
    // false.
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'T';
}

// The numeric names in /proc are the process ids. The list is a snapshot: a process in it may have
// ended by the time the caller looks at it.
std::vector<pid_t> AllProcesses()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
    {
        return pids;
    }
    while (struct dirent* entry = ::readdir(proc))
    {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0')
        {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return pids;
}

// Appends the direct children of Pid to Children without clearing it. The kernel lists a child
// under the thread that created it, so the lists of all threads are joined. False means that a
// living thread had no list, so the result may be incomplete; a process that is already gone gives
// true and adds nothing.
bool ChildProcesses(pid_t Pid, std::vector<pid_t>* Children)
{
    const std::string tasks = "/proc/" + std::to_string(Pid) + "/task/";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
    {
        return true;
    }
    bool listed = true;
    while (struct dirent* entry = ::readdir(dir))
    {
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        std::ifstream children(tasks + entry->d_name + "/children");
        if (!children.is_open())
        {
            // A thread that ended meanwhile has no list; one that lives
            // always does where the kernel keeps them.
            listed = listed && ::access((tasks + entry->d_name).c_str(), F_OK) != 0;
            continue;
        }
        long pid = 0;
        while (children >> pid)
        {
            Children->push_back(static_cast<pid_t>(pid));
        }
    }
    ::closedir(dir);
    return listed;
}

bool HoldsALockOn(pid_t Pid, const std::string& Path)
{
    struct stat info;
    if (::stat(Path.c_str(), &info) != 0)
    {
        return false;
    }
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 0 EOF": the holder's pid,
    // then the file as major:minor (hex) and inode; a waiter's line has
    // "->" after its number and holds nothing.
    char file[64];
    std::snprintf(file, sizeof(file), "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
    {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, where;
        if (fields >> number >> kind >> advisory >> access >> pid >> where && kind != "->" &&
            pid == std::to_string(Pid) && where == file)
        {
            return true;
        }
    }
    return false;
}

// Stops Pid at a moment when it holds no lock on Path. It is stopped first and examined
// afterwards, because a running process could take the lock right after the look. On true the
// process stays stopped, and the caller has to send SIGCONT.
bool StopOutsideItsLockOn(pid_t Pid, const std::string& Path)
{
    ProgressDeadline deadline;
    while (!deadline.Passed())
    {
        // kill returns before the stop has taken effect, so the state in /proc is awaited before
        // the locks are read.
        if (::kill(Pid, SIGSTOP) != 0 || !deadline.Await([Pid]() { return IsStopped(Pid); }, 1))
        {
            return false;
        }
        if (!HoldsALockOn(Pid, Path))
        {
            return true;
        }
        ::kill(Pid, SIGCONT);
        ::usleep(1000);
    }
    return false;
}

// Each m_Plant returns 0, or -1 with errno set, as the system call behind it does. Only "link"
// uses Target; the other kinds ignore it.
const std::vector<NonRegularKind_T>& NonRegularKinds()
{
    static const std::vector<NonRegularKind_T> kinds = {
        {"link", [](const std::string& Target, const std::string& Path) { return ::symlink(Target.c_str(), Path.c_str()); }},
        {"fifo", [](const std::string&, const std::string& Path) { return ::mkfifo(Path.c_str(), 0600); }},
        {"directory", [](const std::string&, const std::string& Path) { return ::mkdir(Path.c_str(), 0700); }},
    };
    return kinds;
}

int PlantEntry(const std::string& Kind, const std::string& Target, const std::string& Path)
{
    // Kept out of NonRegularKinds because a hard link to a regular file is itself a regular file.
    if (Kind == "hard link")
    {
        return ::link(Target.c_str(), Path.c_str());
    }
    for (const NonRegularKind_T& kind : NonRegularKinds())
    {
        if (Kind == kind.m_Name)
        {
            return kind.m_Plant(Target, Path);
        }
    }
    // An unknown kind fails just as a system call would, so callers need a single check for both.
    errno = EINVAL;
    return -1;
}

}
