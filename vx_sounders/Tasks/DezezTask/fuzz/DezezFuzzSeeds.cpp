// Writes the seed corpora of the DEZEZ fuzz targets: .dob files (valid and
// damaged) and datagram sequences of whole and broken upgrade sessions.
//   dezez_fuzz_seeds PACKETS_DIR DOB_DIR

#include "DezezToolMessages.h"
#include "FuzzSeedFile.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using vxtest::DezezBytes_T;

// Datagrams in the packet target's input form.
class Session
{
public:
    // Appends one record: the sender byte, the length low byte first, then the datagram. A
    // datagram of 300 bytes (0x012C) gets the length bytes 0x2C, 0x01. Only 16 bits of length are
    // kept, so a datagram must stay below 65536 bytes or the records after it are misread.
    Session& Add(const DezezBytes_T& Datagram, int Sender = 0)
    {
        m_Bytes.push_back(static_cast<uint8_t>(Sender));
        m_Bytes.push_back(static_cast<uint8_t>(Datagram.size() & 0xFF));
        m_Bytes.push_back(static_cast<uint8_t>(Datagram.size() >> 8));
        m_Bytes.insert(m_Bytes.end(), Datagram.begin(), Datagram.end());
        return *this;
    }
    // Adds one record per data packet of File, numbered from FirstSequence. It adds no end of
    // transfer: callers follow it with an empty data datagram.
    Session& Download(const DezezBytes_T& File, uint8_t FirstSequence, size_t Chunk, int Sender = 0)
    {
        for (const DezezBytes_T& packet : vxtest::DezezDataPackets(File, FirstSequence, Chunk))
        {
            Add(packet, Sender);
        }
        return *this;
    }
    const DezezBytes_T& Bytes() const { return m_Bytes; }

private:
    // Records lie back to back with no count or end mark; the packet target reads on until fewer
    // than three bytes are left.
    DezezBytes_T m_Bytes;
};

// The valid file the variants start from: each caller changes fields of a fresh copy and then
// builds its bytes.
vxtest::DobFile_T SmallDob()
{
    vxtest::DobFile_T dob;
    dob.m_Exe = vxtest::PatternBytes(300, 1);
    dob.m_PayloadData = vxtest::PatternBytes(200, 7);
    return dob;
}

}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s PACKETS_DIR DOB_DIR\n", argv[0]);
        return 2;
    }
    const std::string packets = argv[1];
    const std::string dobs = argv[2];
    bool ok = true;

    const DezezBytes_T good = SmallDob().Bytes();
    // The save stands left of && so that it runs even after an earlier one failed; the other order
    // would skip the remaining seeds.
    ok = vxfuzz::SaveSeed(dobs, "small.dob", good) && ok;
    vxtest::DobFile_T partly = SmallDob();
    partly.m_CoveredCount = 64;
    ok = vxfuzz::SaveSeed(dobs, "covered64.dob", partly.Bytes()) && ok;
    vxtest::DobFile_T noExe = SmallDob();
    noExe.m_Exe.clear();
    ok = vxfuzz::SaveSeed(dobs, "no-exe.dob", noExe.Bytes()) && ok;
    vxtest::DobFile_T noPayload = SmallDob();
    // The block is cleared along with the data, since the payload size counts both and only a size
    // of zero reaches the empty-payload case.
    noPayload.m_Block.clear();
    noPayload.m_PayloadData.clear();
    ok = vxfuzz::SaveSeed(dobs, "no-payload.dob", noPayload.Bytes()) && ok;
    DezezBytes_T damaged = good;
    // One bit is flipped in the finished bytes, not in a field, so nothing computed while building
    // the file takes the change into account.
    damaged[200] ^= 0x40;
    ok = vxfuzz::SaveSeed(dobs, "body-damaged.dob", damaged) && ok;
    // The cut needs at least 400 bytes in good, which the 300 and 200 bytes of SmallDob provide;
    // shrinking those means lowering this number too.
    ok = vxfuzz::SaveSeed(dobs, "truncated.dob", DezezBytes_T(good.begin(), good.begin() + 400)) && ok;

    // A whole session: identify, fetch the target information, download,
    // end, unpack, start the install and ask for progress.
    Session whole;
    whole.Add(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY))
        .Add(vxtest::DezezDataRequest(2))
        .Add(vxtest::DezezDataRequest(3))
        .Add(vxtest::DezezCommand(4, vxtest::DEZEZ_TRANSFER))
        .Download(good, 10, 200)
        .Add(vxtest::DezezData(20, {}));
    // Fifteen requests with the numbers 30 to 44, each new, so none of them repeats the one
    // before.
    for (uint8_t sequence = 30; sequence < 45; ++sequence)
    {
        whole.Add(vxtest::DezezDataRequest(sequence));
    }
    ok = vxfuzz::SaveSeed(packets, "whole-session", whole.Bytes()) && ok;

    // Repeats, a second host, broken packets and an end before any data.
    Session broken;
    // The empty data at 2 is the early end, and the two equal datagrams at 5 are the repeat. The
    // bare byte lists bypass the packet builders, down to one of only two bytes.
    broken.Add(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER))
        .Add(vxtest::DezezData(2, {}))
        .Add(vxtest::DezezCommand(3, vxtest::DEZEZ_TRANSFER), 1)
        .Add(vxtest::DezezCommand(4, vxtest::DEZEZ_TRANSFER))
        .Add(vxtest::DezezData(5, {'D', 0, 1}))
        .Add(vxtest::DezezData(5, {'D', 0, 1}))
        .Add({3, 6, 9, 0, 1})
        .Add({2, 7, 0, 0})
        .Add({0, 8})
        .Add(vxtest::DezezPacket(vxtest::DEZEZ_ACK, 9, 0))
        .Add(vxtest::DezezData(10, {}))
        .Add(vxtest::DezezDataRequest(11))
        .Add(vxtest::DezezDataRequest(12));
    ok = vxfuzz::SaveSeed(packets, "broken-session", broken.Bytes()) && ok;

    // Two tools: one identifies while the other has none of the sounder,
    // one transfers, the other is refused until the first has been silent.
    const int otherHost = 1;
    // 3 sets both sender bits: bit 0 picks the second host, bit 1 moves the target's clock on by
    // the silence time before the datagram is handled.
    const int otherHostAfterSilence = 3;
    Session twoTools;
    // Only the datagram at 8 carries the silence bit. The clock stands still otherwise, so the
    // second host's later datagrams use the plain sender value.
    twoTools.Add(vxtest::DezezCommand(1, vxtest::DEZEZ_IDENTIFY), otherHost)
        .Add(vxtest::DezezDataRequest(2), otherHost)
        .Add(vxtest::DezezCommand(3, vxtest::DEZEZ_IDENTIFY))
        .Add(vxtest::DezezDataRequest(4))
        .Add(vxtest::DezezCommand(5, vxtest::DEZEZ_TRANSFER))
        .Add(vxtest::DezezData(6, {'D', 0}))
        .Add(vxtest::DezezData(7, {1, 2}), otherHost)
        .Add(vxtest::DezezCommand(8, vxtest::DEZEZ_TRANSFER), otherHostAfterSilence)
        .Download(good, 9, 300, otherHost)
        .Add(vxtest::DezezData(20, {}), otherHost)
        .Add(vxtest::DezezDataRequest(21), otherHost)
        .Add(vxtest::DezezDataRequest(22));
    ok = vxfuzz::SaveSeed(packets, "two-tools", twoTools.Bytes()) && ok;

    Session damagedSession;
    // The file with the flipped bit arrives through the packet path here, with no identify before
    // the transfer.
    damagedSession.Add(vxtest::DezezCommand(1, vxtest::DEZEZ_TRANSFER))
        .Download(damaged, 2, 496)
        .Add(vxtest::DezezData(9, {}))
        .Add(vxtest::DezezDataRequest(10))
        .Add(vxtest::DezezDataRequest(11));
    ok = vxfuzz::SaveSeed(packets, "damaged-download", damagedSession.Bytes()) && ok;
    // One failed save is enough for exit status 1, though the other seeds have still been tried.
    return ok ? 0 : 1;
}
