/*
 * Converts a transducer description between its host struct and the fixed 39-byte wire form.
 * Encode and Decode go field by field through the same layout offsets, since the struct's padding
 * and byte order depend on the host. Both check pointer and size before touching their output, so
 * a false return leaves it unchanged.
 */
#include "TransducerDescription.h"

#include <cstring>

using namespace TransducerDescriptionLayout;

void ClearTransducerDescription(TransducerDescription_T& Description)
{
    std::memset(Description.m_Name, 0, sizeof(Description.m_Name));
    Description.m_SpeedSensor = 0;
    Description.m_FrequencyA = 0;
    Description.m_FrequencyB = 0;
    Description.m_BeamAngle2A = 0;
    Description.m_BeamAngle1A = 0;
    Description.m_BeamAngle2B = 0;
    Description.m_BeamAngle1B = 0;
    Description.m_PowerA = 0;
    Description.m_PowerB = 0;
    Description.m_Broadband = 0;
}

bool EncodeTransducerDescription(const TransducerDescription_T& Description, uint8_t* Data, size_t Size)
{
    // The last field, BROADBAND, lies at offset 38 and ends at 39, so this one check covers every
    // Put below; a larger buffer keeps its bytes from 39 on.
    if (Data == nullptr || Size < TRANSDUCER_DESCRIPTION_SIZE)
    {
        return false;
    }
    std::memset(Data, 0, TRANSDUCER_DESCRIPTION_SIZE);
    // The index stops at 23, so byte 24 keeps the zero from the memset even when the name has no
    // NUL.
    for (size_t i = 0; i + 1 < TRANSDUCER_DESCRIPTION_NAME_SIZE && Description.m_Name[i] != '\0'; ++i)
    {
        Data[NAME + i] = static_cast<uint8_t>(Description.m_Name[i]);
    }
    // A frequency A of 2000 (0x07D0) goes out as D0 in byte 26 and 07 in byte 27.
    ByteOrder::Put(Data, Size, SPEED_SENSOR, Description.m_SpeedSensor);
    ByteOrder::Put(Data, Size, FREQUENCY_A, Description.m_FrequencyA);
    ByteOrder::Put(Data, Size, FREQUENCY_B, Description.m_FrequencyB);
    ByteOrder::Put(Data, Size, BEAM_ANGLE_2_A, Description.m_BeamAngle2A);
    ByteOrder::Put(Data, Size, BEAM_ANGLE_1_A, Description.m_BeamAngle1A);
    ByteOrder::Put(Data, Size, BEAM_ANGLE_2_B, Description.m_BeamAngle2B);
    ByteOrder::Put(Data, Size, BEAM_ANGLE_1_B, Description.m_BeamAngle1B);
    ByteOrder::Put(Data, Size, POWER_A, Description.m_PowerA);
    ByteOrder::Put(Data, Size, POWER_B, Description.m_PowerB);
    ByteOrder::Put(Data, Size, BROADBAND, Description.m_Broadband);
    return true;
}

bool DecodeTransducerDescription(const uint8_t* Data, size_t Size, TransducerDescription_T& Description)
{
    if (Data == nullptr || Size < TRANSDUCER_DESCRIPTION_SIZE)
    {
        return false;
    }
    // Decoding fills a local copy that is assigned only at the end, so the caller's struct is
    // replaced as a whole.
    TransducerDescription_T d;
    ClearTransducerDescription(d);
    // Unlike Encode, this does not stop at the first NUL: bytes behind it are copied too, up to
    // index 23.
    for (size_t i = 0; i + 1 < TRANSDUCER_DESCRIPTION_NAME_SIZE; ++i)
    {
        d.m_Name[i] = static_cast<char>(Data[NAME + i]);
    }
    d.m_Name[TRANSDUCER_DESCRIPTION_NAME_SIZE - 1] = '\0';
    ByteOrder::Get(Data, Size, SPEED_SENSOR, d.m_SpeedSensor);
    ByteOrder::Get(Data, Size, FREQUENCY_A, d.m_FrequencyA);
    ByteOrder::Get(Data, Size, FREQUENCY_B, d.m_FrequencyB);
    ByteOrder::Get(Data, Size, BEAM_ANGLE_2_A, d.m_BeamAngle2A);
    ByteOrder::Get(Data, Size, BEAM_ANGLE_1_A, d.m_BeamAngle1A);
    ByteOrder::Get(Data, Size, BEAM_ANGLE_2_B, d.m_BeamAngle2B);
    ByteOrder::Get(Data, Size, BEAM_ANGLE_1_B, d.m_BeamAngle1B);
    ByteOrder::Get(Data, Size, POWER_A, d.m_PowerA);
    ByteOrder::Get(Data, Size, POWER_B, d.m_PowerB);
    ByteOrder::Get(Data, Size, BROADBAND, d.m_Broadband);
    Description = d;
    return true;
}
