/*
 * Finds the command id of a pipe message by comparing its start with the rows of
 * PIPE_COMMAND_TABLE, first match first; "LedSetPattern:4" gives 11.
 */
#include "PipeCommandMap.h"

#include "PipeCommands.h"

#include <cstring>

int CPipeCommandMap::GetCommandId(const char* Text) const
{
    if (Text == nullptr)
    {
        return PIPE_COMMAND_NONE;
    }
    for (size_t i = 0; i < PIPE_COMMAND_TABLE_SIZE; ++i)
    {
        const char* word = PIPE_COMMAND_TABLE[i].m_Word;
        // strncmp stops at Text's NUL, so a text shorter than the word just differs.
        if (std::strncmp(Text, word, std::strlen(word)) == 0)
        {
            return PIPE_COMMAND_TABLE[i].m_Id;
        }
    }
    return PIPE_COMMAND_NONE;
}

int CPipeCommandMap::GetCommandId(const Buffer_Bytes_T* Message) const
{
    if (Message == nullptr || Message->data() == nullptr)
    {
        return PIPE_COMMAND_NONE;
    }
    const char* text = reinterpret_cast<const char*>(Message->data());
    const size_t length = Message->size();
    for (size_t i = 0; i < PIPE_COMMAND_TABLE_SIZE; ++i)
    {
        const char* word = PIPE_COMMAND_TABLE[i].m_Word;
        const size_t wordLength = std::strlen(word);
        // The length test comes first: memcmp on the 3 bytes "ACK" against "ACK_" would read past
        // the message.
        if (wordLength <= length && std::memcmp(text, word, wordLength) == 0)
        {
            return PIPE_COMMAND_TABLE[i].m_Id;
        }
    }
    return PIPE_COMMAND_NONE;
}
