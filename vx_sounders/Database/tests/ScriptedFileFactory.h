#ifndef DATABASE_SCRIPTED_FILE_FACTORY_H
#define DATABASE_SCRIPTED_FILE_FACTORY_H

// A recording factory whose file objects can be made to fail on purpose:
// the next N opens for writing report an error code (as a file locked by
// another process does), or the writes of a text dump fail from the k-th
// WriteStream on. Everything else goes to real files.

#include "IOSSFile.h"
#include "OSSLinuxFile.h"
#include "RecordingFactory.h"

#include <fcntl.h>

#include <cerrno>

#include <memory>
#include <string>

namespace dbtest
{

// A file object that failed to open: every operation fails.
class FailedOpenFile : public IOSSFile
{
public:
    explicit FailedOpenFile(int ErrorCode) : m_ErrorCode(ErrorCode) {}

    bool Lseek(int, int) override { return false; }
    bool Read(Buffer_Bytes_T*) override { return false; }
    bool Write(const Buffer_Bytes_T*) override { return false; }
    bool Ioctl(unsigned long, int*) override { return false; }
    bool ReadStream(unsigned char*) override { return false; }
    bool ReadStream(unsigned short*) override { return false; }
    bool ReadStream(unsigned int*) override { return false; }
    bool ReadStream(int*) override { return false; }
    bool ReadStream(unsigned long*) override { return false; }
    bool ReadStream(int*, unsigned int) override { return false; }
    bool ReadStream(double*) override { return false; }
    bool ReadStream(float*) override { return false; }
    bool ReadStream(float*, unsigned int) override { return false; }
    bool ReadStream(char*) override { return false; }
    bool ReadStream(char*, const char*) override { return false; }
    bool ReadStream(short*) override { return false; }
    bool ReadStream(short*, unsigned int) override { return false; }
    bool ReadStream(bool*) override { return false; }
    bool WriteStream(const char*) override { return false; }
    int Poll(short, int) override { return 0; }
    int MultiPoll(PollMembers_T*, int) override { return 0; }
    int GetErrorCode() const override { return m_ErrorCode; }
    int GetFileDescriptor() const override { return -1; }
    bool Fseek(int, int) override { return false; }
    long Ftell() override { return -1; }
    int Fsync() override { return 0; }
    int Ftruncate(long) override { return 0; }

private:
    int m_ErrorCode;
};

// A real file whose writes (Write or WriteStream) fail with EIO from call
// FailFrom on (1-based); the calls before it go to the file.
class FailingStreamFile : public FailedOpenFile
{
public:
    FailingStreamFile(const char* Path, int Flags, int Mode, unsigned FailFrom)
        : FailedOpenFile(0), m_File(Path, Flags, Mode), m_FailFrom(FailFrom), m_Calls(0), m_Failed(false)
    {
    }

    bool WriteStream(const char* Text) override
    {
        ++m_Calls;
        if (m_Calls >= m_FailFrom)
        {
            m_Failed = true;
            return false;
        }
        return m_File.WriteStream(Text);
    }
    bool Write(const Buffer_Bytes_T* Buffer) override
    {
        ++m_Calls;
        if (m_Calls >= m_FailFrom)
        {
            m_Failed = true;
            return false;
        }
        return m_File.Write(Buffer);
    }
    int GetErrorCode() const override { return m_Failed ? EIO : m_File.GetErrorCode(); }
    long Ftell() override { return m_File.Ftell(); }
    int Ftruncate(long Length) override { return m_File.Ftruncate(Length); }

private:
    COSSLinuxFile m_File;
    unsigned m_FailFrom;
    unsigned m_Calls;
    bool m_Failed;
};

class ScriptedFileFactory : public vxtest::RecordingFactory
{
public:
    // The next Count opens for writing fail with Code.
    void FailWriteOpens(unsigned Count, int Code = -140)
    {
        m_FailOpens = Count;
        m_OpenError = Code;
    }
    // The next open for writing gives a file whose writes fail from call FailFrom on.
    void FailStreamWritesFrom(unsigned FailFrom) { m_FailStreamFrom = FailFrom; }
    unsigned WriteOpens() const { return m_WriteOpens; }

    IOSSFile* CreateFile(const char* Path, int Flags, int Mode) override
    {
        if ((Flags & O_ACCMODE) == O_WRONLY)
        {
            ++m_WriteOpens;
            if (m_FailOpens > 0)
            {
                --m_FailOpens;
                return new FailedOpenFile(m_OpenError);
            }
            if (m_FailStreamFrom > 0)
            {
                const unsigned from = m_FailStreamFrom;
                m_FailStreamFrom = 0;
                return new FailingStreamFile(Path, Flags, Mode, from);
            }
        }
        return vxtest::RecordingFactory::CreateFile(Path, Flags, Mode);
    }

private:
    unsigned m_FailOpens = 0;
    int m_OpenError = -140;
    unsigned m_FailStreamFrom = 0;
    unsigned m_WriteOpens = 0;
};

}

#endif
