#ifndef OSS_LINUX_FILE_H
#define OSS_LINUX_FILE_H

#include "FileLockRegistry.h"
#include "FileOpen.h"
#include "IOSSFile.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

// FILE_ACCESS_DENIED: another process holds a conflicting lock.
const int OSS_FILE_LOCKED = -140;

// A file, named pipe or device node on a POSIX descriptor with a stdio
// stream over it. Write-only opens hold a write lock and read-only opens a
// read lock for the object's life, so a reader never sees a file that
// another process is writing; read-write opens (pipes, device nodes) take
// none. A conflicting lock fails the open at once with -140. Locks go
// through the process's FileLockRegistry, so a second object of this
// process on the same file neither weakens nor drops the first one's lock.
// Every descriptor is close-on-exec; O_TRUNC takes effect only once the
// lock is held. With a kind requirement in the flags (OSS_REGULAR_FILE_ONLY
// and the others, IOSSFile.h) the path is opened as one from outside
// (FileIO::Open) and a refusal is the object's error code.
class COSSLinuxFile : public IOSSFile
{
public:
    static const unsigned int MAX_FILE_NAME = 255;

    // While one lives, this thread's opens say no "locked by" line: a
    // retry of an open that met a lock has said its wait at the first
    // refusal (CRecordLockWait). Nests.
    class CQuietLockLines
    {
    public:
        CQuietLockLines();
        ~CQuietLockLines();
        CQuietLockLines(const CQuietLockLines&) = delete;
        CQuietLockLines& operator=(const CQuietLockLines&) = delete;
    };

    COSSLinuxFile(const char* Path, int Flags, int Mode);
    ~COSSLinuxFile() override;
    COSSLinuxFile(const COSSLinuxFile&) = delete;
    COSSLinuxFile& operator=(const COSSLinuxFile&) = delete;

    bool Lseek(int Offset, int Whence) override;
    bool Read(Buffer_Bytes_T* Buffer) override;
    bool Write(const Buffer_Bytes_T* Buffer) override;
    bool Ioctl(unsigned long Request, int* Argument) override;

    bool ReadStream(unsigned char* Value) override;
    bool ReadStream(unsigned short* Value) override;
    bool ReadStream(unsigned int* Value) override;
    bool ReadStream(int* Value) override;
    bool ReadStream(unsigned long* Value) override;
    bool ReadStream(int* Values, unsigned int Count) override;
    bool ReadStream(double* Value) override;
    bool ReadStream(float* Value) override;
    bool ReadStream(float* Values, unsigned int Count) override;
    bool ReadStream(char* Value) override;
    bool ReadStream(char* Value, const char* Format) override;
    bool ReadStream(short* Value) override;
    bool ReadStream(short* Values, unsigned int Count) override;
    bool ReadStream(bool* Value) override;

    bool WriteStream(const char* Text) override;
    int Poll(short Events, int TimeoutMs) override;
    int MultiPoll(PollMembers_T* Members, int TimeoutMs) override;
    int GetErrorCode() const override;
    int GetFileDescriptor() const override;
    bool Fseek(int Offset, int Whence) override;
    long Ftell() override;
    int Fsync() override;
    int ReleaseLock() override;
    void NoLongerAtPath() override;
    int Ftruncate(long Length) override;
    bool Status(struct stat& Info) const override;

    const char* GetFileName() const { return m_FileName; }

    // True when Format holds exactly one assigning conversion, any string or
    // set conversion in it carries a field width, and none is positional
    // ("%1$s") or wide ("%7ls").
    static bool IsBoundedScanFormat(const char* Format);

private:
    // Holder pid of a lock that would block this open (0 when the lock
    // belongs to an open file description, which names no process and is
    // printed as -1), -1 when none, or -2 when the test itself failed
    // (error code set).
    int CheckForLock();
    // The stream over the descriptor, made on first use; null without a
    // descriptor (or when fdopen failed, error code set).
    FILE* Stream();
    // Open, lock test and lock; false with the error code set on failure.
    bool OpenAndLock(const char* Path, int Flags, int Mode);
    // The lock of the object's access (read or write) on a descriptor of
    // Path that the process kept (OSS_KEEP_OPEN), where one is kept and,
    // once locked, its file still has its one name: true when the object
    // now holds it.
    bool TakeKept(const char* Path, int Flags);
    // Gives the descriptor back to be kept, its lock let go; false where it
    // is not to be kept (the caller then closes it).
    bool GiveBack();
    // Where this object's reads and writes go: its own position when it may
    // be kept (a kept descriptor's offset is another object's), else -1,
    // the descriptor's offset.
    off_t IoOffset() const { return m_Keep ? m_Position : -1; }
    // True when Path still names the open file (FileIO::StillAtPath), whose
    // status it then keeps.
    bool StillNamedByPath(const char* Path);
    // Closes (or parks, see FileLockRegistry) the descriptor and stream;
    // the errno value of a failed close.
    int CloseDescriptor();
    void ApplyLock(int Flags);
    // The open of a writer of a regular file: the lock first, then one
    // fstat under it for every check (FileLockRegistry::AcquireWriteThenIdentify).
    bool OpenWriterLockedFirst(const char* Path, int Flags, int Mode);
    // A lock request refused with Error: -140 with the "locked by" line
    // when another process holds the file, else the error and its line.
    void ReportLockRefusal(int Flags, int Error);
    bool ScanSigned(const char* Format, long long* Value);
    bool ScanUnsigned(const char* Format, unsigned long long* Value);
    bool ScanDouble(const char* Format, double* Value);
    // One decimal number in [Min, Max] from the stream (white space before
    // it skipped; after it too when Format ends in a blank). False with the
    // error code set: end of input (errno, or ENODATA), no number or a
    // number run into other text (EINVAL), out of range (ERANGE).
    bool ScanInteger(const char* Format, int64_t Min, int64_t Max, int64_t& Value);
    template <typename T, typename Scan>
    bool ReadArray(T* Values, unsigned int Count, Scan ScanOne);
    template <typename T>
    bool ScanOne(const char* Format, T* Value);
    template <typename T, typename Wide, typename Store>
    bool ReadSingle(T* Value, bool (COSSLinuxFile::*Scan)(const char*, Wide*), const char* Format, Store StoreValue);

    int m_FileDescriptor;
    int m_ErrorCode;
    char m_FileName[MAX_FILE_NAME + 1];
    FILE* m_Stream;            // made at the first text operation, see Stream
    const char* m_StreamMode;  // fdopen mode; null when no stream is to be made
    int m_OpenFlags;
    FileLockRegistry::FileId_T m_FileId;
    bool m_Regular;      // the open file is a regular file (from the open's fstat)
    struct stat m_Info;  // the open's fstat; a writer's refreshed once it holds its lock
    FileLockRegistry::Hold_T m_Hold;
    FileIO::Kind_T m_Kind;  // the kind required, when m_KindRequired
    bool m_KindRequired;
    bool m_IdentifiedUnderLock;  // m_Info was taken under the write lock
    bool m_Keep;                 // the descriptor may be kept when the object ends (OSS_KEEP_OPEN)
    bool m_Reused;               // the descriptor was a kept one
    off_t m_Position;            // where reads and writes go while m_Keep

    // Opens of a path whose file is replaced while we wait for its lock.
    static const unsigned int REOPEN_ATTEMPTS = 3;
    // Longest number text kept: a sign and more digits than any 32-bit value.
    static const unsigned int NUMBER_TEXT_LIMIT = 24;
};

#endif
