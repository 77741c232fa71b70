#include "ControlFile.h"

#include "FileOpen.h"
#include "RetryIO.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

namespace
{

const size_t READ_BLOCK = 4096;
// FNV-1a, 64 bits: tells a beginning rewritten from the one given.
const uint64_t DIGEST_START = 14695981039346656037ull;
const uint64_t DIGEST_PRIME = 1099511628211ull;

uint64_t Digest(uint64_t Digest, const char* Bytes, size_t Size)
{
    for (size_t i = 0; i < Size; ++i)
    {
        Digest = (Digest ^ static_cast<uint8_t>(Bytes[i])) * DIGEST_PRIME;
    }
    return Digest;
}

bool SameTime(const struct timespec& One, const struct timespec& Other)
{
    return One.tv_sec == Other.tv_sec && One.tv_nsec == Other.tv_nsec;
}

// Reads the open file Fd from its start: the digest of its first Prefix
// bytes (all of it when shorter) into *PrefixDigest, the bytes after them
// into *Rest. The bytes read.
off_t ReadAfter(int Fd, off_t Prefix, uint64_t* PrefixDigest, std::string* Rest)
{
    *PrefixDigest = DIGEST_START;
    Rest->clear();
    char block[READ_BLOCK];
    off_t at = 0;
    int error = 0;
    for (;;)
    {
        const size_t got = RetryIO::Read(Fd, block, sizeof(block), at, error);
        if (got == 0)
        {
            return at;
        }
        const size_t inPrefix = at >= Prefix ? 0 : static_cast<size_t>(std::min<off_t>(Prefix - at, got));
        *PrefixDigest = Digest(*PrefixDigest, block, inPrefix);
        Rest->append(block + inPrefix, got - inPrefix);
        at += static_cast<off_t>(got);
    }
}

}

bool CControlFile::Changed(std::vector<std::string>* Lines)
{
    Lines->clear();
    if (m_Path.empty())
    {
        return false;
    }
    // A path from the command line: only a regular file is read, never
    // through a link, never a FIFO waited on.
    const FileIO::Opened_T opened = FileIO::Open(m_Path.c_str(), O_RDONLY, 0, FileIO::KIND_REGULAR);
    if (!opened.Opened())
    {
        return false;
    }
    const struct stat& status = opened.m_Info;
    const bool sameFile = m_Read && status.st_dev == m_Device && status.st_ino == m_Inode;
    if (sameFile && status.st_size == m_LookedSize && SameTime(status.st_mtim, m_LookedModified) &&
        SameTime(status.st_ctim, m_LookedChanged))
    {
        return false;
    }
    uint64_t digest = DIGEST_START;
    std::string rest;
    const off_t read = ReadAfter(opened.m_Fd.Get(), sameFile ? m_Applied : 0, &digest, &rest);
    // The same file, still beginning with what was given: lines were
    // appended (or none). Anything else is new as a whole.
    const bool appended = sameFile && read >= m_Applied && digest == m_Digest;
    if (!appended && sameFile)
    {
        ReadAfter(opened.m_Fd.Get(), 0, &digest, &rest);
    }
    m_Read = true;
    m_Device = status.st_dev;
    m_Inode = status.st_ino;
    m_LookedSize = status.st_size;
    m_LookedModified = status.st_mtim;
    m_LookedChanged = status.st_ctim;

    const size_t lastEnd = rest.rfind('\n');
    const size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    for (size_t from = 0; from < whole;)
    {
        const size_t end = rest.find('\n', from);
        Lines->push_back(rest.substr(from, end - from));
        from = end + 1;
    }
    if (!appended && whole < rest.size())
    {
        Lines->push_back(rest.substr(whole));
    }
    m_Digest = Digest(appended ? m_Digest : DIGEST_START, rest.data(), whole);
    m_Applied = (appended ? m_Applied : 0) + static_cast<off_t>(whole);
    return !Lines->empty();
}
