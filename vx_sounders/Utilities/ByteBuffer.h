#ifndef BYTE_BUFFER_H
#define BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>

// A view of bytes owned by someone else: capacity plus the current size
// (bytes to write, or the most to read before a read and the count after).
class Buffer_Bytes_T
{
public:
    Buffer_Bytes_T(uint8_t* data, size_t sizeBytes)
        : m_Data(data),
          m_Original_Size_Bytes(data != nullptr ? sizeBytes : 0),
          m_Size(data != nullptr ? sizeBytes : 0)
    {
    }
    virtual ~Buffer_Bytes_T() = default;

    uint8_t* data() const { return m_Data; }
    size_t capacity() const { return m_Original_Size_Bytes; }
    size_t size() const { return m_Size; }

    // A size above the capacity is a caller error and leaves the size as it was.
    // Writers and senders report a short transfer through it even on a const
    // view, so the size is bookkeeping rather than part of the view's value.
    void size(size_t NewSize) const
    {
        if (NewSize <= m_Original_Size_Bytes)
        {
            m_Size = NewSize;
        }
    }

protected:
    uint8_t* m_Data;
    size_t m_Original_Size_Bytes;
    mutable size_t m_Size;
};

// Receive buffer of a task's command pipe.
class Pipe_Buffer_T : public Buffer_Bytes_T
{
public:
    static const size_t PIPE_BUFFER_SIZE = 512;

    Pipe_Buffer_T() : Buffer_Bytes_T(m_Storage, PIPE_BUFFER_SIZE), m_Storage() {}

    // A copy points at its own storage, never at the source's.
    Pipe_Buffer_T(const Pipe_Buffer_T& other) : Buffer_Bytes_T(m_Storage, PIPE_BUFFER_SIZE), m_Storage()
    {
        for (size_t i = 0; i < PIPE_BUFFER_SIZE; ++i)
        {
            m_Storage[i] = other.m_Storage[i];
        }
        m_Size = other.m_Size;
    }
    Pipe_Buffer_T& operator=(const Pipe_Buffer_T& other)
    {
        for (size_t i = 0; i < PIPE_BUFFER_SIZE; ++i)
        {
            m_Storage[i] = other.m_Storage[i];
        }
        m_Size = other.m_Size;
        return *this;
    }

    // Zero the bytes and restore the size to the capacity.
    void Clear()
    {
        for (size_t i = 0; i < PIPE_BUFFER_SIZE; ++i)
        {
            m_Storage[i] = 0;
        }
        m_Size = PIPE_BUFFER_SIZE;
    }

private:
    uint8_t m_Storage[PIPE_BUFFER_SIZE];
};

#endif
