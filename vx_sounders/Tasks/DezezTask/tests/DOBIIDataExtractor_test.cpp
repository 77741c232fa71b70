// Verification and unpacking of .dob files built from the file layout,
// read through the real file layer from a temporary tree.

#include "DOBIIDataExtractor.h"
#include "DezezToolMessages.h"
#include "EventCodes.h"
#include "OSSLinuxFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>

namespace
{

using vxtest::DezezBytes_T;
using vxtest::DobFile_T;

// Overwrites four bytes of a built file in place. The tests use it on the header's size and
// checksum fields: the covered count at 44, the executable size at 48, the payload size at 52 and
// the header checksum at 56.
void PutU32(DezezBytes_T& Bytes, size_t Offset, uint32_t Value)
{
    DobFile_T::PutU32(Bytes, Offset, Value);
}

// Each test gets a fresh fixture, so a test may change m_Dob freely without affecting the next
// one. Damage that m_Dob cannot express is made on the bytes it has built.
class DOBIIDataExtractorTest : public ::testing::Test
{
protected:
    DOBIIDataExtractorTest()
    {
        // The two parts differ in length, so an extraction that mixed them up would show in the
        // comparison.
        m_Dob.m_Exe = vxtest::PatternBytes(2500, 3);
        m_Dob.m_PayloadData = vxtest::PatternBytes(1300, 77);
    }

    // With Content the file is written first and then opened; without it, O_CREAT makes the file
    // if it is missing. There is no O_TRUNC, so what was just written survives the open. The
    // caller owns the result and keeps it while an extractor holds its raw pointer.
    std::unique_ptr<COSSLinuxFile> Open(const std::string& Relative, const DezezBytes_T* Content = nullptr)
    {
        if (Content != nullptr)
        {
            m_Tree.WriteFile(Relative, std::string(Content->begin(), Content->end()));
        }
        std::unique_ptr<COSSLinuxFile> file(new COSSLinuxFile(m_Tree.Path(Relative).c_str(), O_RDWR | O_CREAT, 0600));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(0, file->GetErrorCode());
        return file;
    }

    // Reason: why the file was refused, empty when it was not.
    KoraEventCode_T VerifyBytes(const DezezBytes_T& File, std::string* Reason = nullptr)
    {
        // Every call reuses this name, so the write has to replace the earlier content whole: a
        // short case that follows a longer one depends on it.
        std::unique_ptr<COSSLinuxFile> dump = Open("dump.dob", &File);
        CDOBIIDataExtractor extractor(dump.get());
        // The three answers have to agree for every file: SUCCESS, verified and an empty reason go
        // together, or none of them holds.
        EXPECT_EQ(extractor.GetErrorCode() == SUCCESS, extractor.IsVerified());
        EXPECT_EQ(extractor.IsVerified(), extractor.GetReason().empty()) << extractor.GetReason();
        if (Reason != nullptr)
        {
            *Reason = extractor.GetReason();
        }
        return extractor.GetErrorCode();
    }

    vxtest::TempTree m_Tree;
    DobFile_T m_Dob;
};

// Each refusal names its damage: the reason begins with the words given.
TEST_F(DOBIIDataExtractorTest, VerificationTable)
{
    const DezezBytes_T good = m_Dob.Bytes();
    // The bytes after the 148-byte header, which is what the executable and payload sizes add up
    // to. A file of 5000 bytes would give 4852, and 4851 are left once its last byte is dropped.
    const std::string body = std::to_string(good.size() - 148);
    // The rows also fix the order of the checks. A wrong first byte or covered count is reported
    // as such, although it upsets the header sum too, and a changed executable size is a header
    // checksum error before the sizes are compared with the file.
    const struct
    {
        const char* m_Name;
        std::function<void(DezezBytes_T&)> m_Damage;
        KoraEventCode_T m_Result;
        // Only the beginning of the text; rows whose message goes on with a computed checksum stop
        // at "0x".
        std::string m_Reason;
    } cases[] = {
        {"as built", [](DezezBytes_T&) {}, SUCCESS, ""},
        {"first byte not D", [](DezezBytes_T& b) { b[0] = 'd'; }, DEZEZ_HEADER_EXTRACTION_FAILED,
         "its first byte is 0x64, not 'D': no upgrade file"},
        {"shorter than a header", [](DezezBytes_T& b) { b.resize(147); }, DEZEZ_HEADER_EXTRACTION_FAILED,
         "it holds 147 bytes, fewer than its 148-byte header"},
        {"empty", [](DezezBytes_T& b) { b.clear(); }, DEZEZ_HEADER_EXTRACTION_FAILED,
         "it holds 0 bytes, fewer than its 148-byte header"},
        {"covered count above 148", [](DezezBytes_T& b) { PutU32(b, 44, 149); }, DEZEZ_HEADER_EXTRACTION_FAILED,
         "its header checksum covers 149 bytes, more than its 148-byte header"},
        {"covered count huge", [](DezezBytes_T& b) { PutU32(b, 44, 0xFFFFFFFF); }, DEZEZ_HEADER_EXTRACTION_FAILED,
         "its header checksum covers 4294967295 bytes"},
        {"covered byte changed", [](DezezBytes_T& b) { b[20] ^= 1; }, DEZEZ_HEADER_CHECKSUM_WRONG,
         "its header checksum is 0x"},
        {"last covered byte changed", [](DezezBytes_T& b) { b[147] ^= 1; }, DEZEZ_HEADER_CHECKSUM_WRONG,
         "its header checksum is 0x"},
        {"executable size changed", [](DezezBytes_T& b) { b[48] ^= 1; }, DEZEZ_HEADER_CHECKSUM_WRONG,
         "its header checksum is 0x"},
        {"header checksum changed", [](DezezBytes_T& b) { b[57] ^= 1; }, DEZEZ_HEADER_CHECKSUM_WRONG,
         "its header checksum is 0x"},
        {"executable byte changed", [](DezezBytes_T& b) { b[148] ^= 1; }, DEZEZ_CHECKSUM_FAILED,
         "its file checksum is 0x"},
        {"payload byte changed", [](DezezBytes_T& b) { b[b.size() - 1] ^= 1; }, DEZEZ_CHECKSUM_FAILED,
         "its file checksum is 0x"},
        {"one byte short", [](DezezBytes_T& b) { b.pop_back(); }, DEZEZ_CHECKSUM_FAILED,
         "it holds " + std::to_string(good.size() - 149) + " bytes after its header, its executable and payload "
         "sizes say " + body},
        {"header only", [](DezezBytes_T& b) { b.resize(148); }, DEZEZ_CHECKSUM_FAILED,
         "it holds 0 bytes after its header, its executable and payload sizes say " + body},
        {"longer than its sizes", [](DezezBytes_T& b) { b.push_back(1); }, SUCCESS, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        DezezBytes_T file = good;
        c.m_Damage(file);
        std::string reason;
        EXPECT_EQ(c.m_Result, VerifyBytes(file, &reason));
        // Position 0 means the reason begins with these words; finding them later, or not at all,
        // fails.
        EXPECT_EQ(0u, reason.find(c.m_Reason)) << reason;
        // Needed beside the prefix check, since an empty expectation is found at 0 in whatever
        // text is given.
        EXPECT_EQ(c.m_Reason.empty(), reason.empty()) << reason;
    }
}

TEST_F(DOBIIDataExtractorTest, CoveredRangeAndPayloadSizes)
{
    // With 100 covered bytes, a change behind them changes nothing.
    m_Dob.m_CoveredCount = 100;
    DezezBytes_T file = m_Dob.Bytes();
    file[120] ^= 0xFF;
    EXPECT_EQ(SUCCESS, VerifyBytes(file));
    // Byte 99 is the last of the 100 covered ones (0 to 99), so this change counts while the one
    // at 120 still does not.
    file[99] ^= 0xFF;
    EXPECT_EQ(DEZEZ_HEADER_CHECKSUM_WRONG, VerifyBytes(file));
    // A count of 0 covers no header byte and is accepted.
    m_Dob.m_CoveredCount = 0;
    EXPECT_EQ(SUCCESS, VerifyBytes(m_Dob.Bytes()));

    // A payload too small for its 16-byte block is refused; 16 is an empty payload.
    const struct
    {
        // Block and data together make the payload size: 0 + 15 is refused, 16 + 0 passes, and 0 +
        // 0 means no payload at all.
        size_t m_BlockBytes;
        size_t m_DataBytes;
        KoraEventCode_T m_Result;
    } sizes[] = {{0, 1, DEZEZ_HEADER_EXTRACTION_FAILED}, {0, 15, DEZEZ_HEADER_EXTRACTION_FAILED},
                 {16, 0, SUCCESS}, {0, 0, SUCCESS}};
    m_Dob.m_CoveredCount = 148;
    for (const auto& size : sizes)
    {
        SCOPED_TRACE(size.m_DataBytes);
        m_Dob.m_Block = DezezBytes_T(size.m_BlockBytes, 5);
        m_Dob.m_PayloadData = DezezBytes_T(size.m_DataBytes, 6);
        EXPECT_EQ(size.m_Result, VerifyBytes(m_Dob.Bytes()));
    }
}

TEST_F(DOBIIDataExtractorTest, SizesThatWouldWrapIn32BitsAreRefused)
{
    // Executable and payload sizes whose 32-bit sum is small.
    DezezBytes_T file = m_Dob.Bytes();
    // 0xFFFFFF00 + 0x200 is 4294967552, far more than the file holds, but only 256 when cut to 32
    // bits, which would fit.
    PutU32(file, 48, 0xFFFFFF00);
    PutU32(file, 52, 0x00000200);
    uint32_t header = 0;
    for (size_t i = 0; i < 148; ++i)
    {
        // The header is summed again, with its checksum field counted as zero, so that the new
        // sizes pass the header check and reach the size check.
        header += (i >= 56 && i < 60) ? 0u : file[i];
    }
    PutU32(file, 56, header);
    EXPECT_EQ(DEZEZ_CHECKSUM_FAILED, VerifyBytes(file));
}

TEST_F(DOBIIDataExtractorTest, ExtractsTheExecutableAndExactlyThePayloadData)
{
    const DezezBytes_T file = m_Dob.Bytes();
    std::unique_ptr<COSSLinuxFile> dump = Open("dump.dob", &file);
    CDOBIIDataExtractor extractor(dump.get());
    ASSERT_EQ(SUCCESS, extractor.GetErrorCode());
    std::unique_ptr<COSSLinuxFile> exe = Open("app.exe");
    std::unique_ptr<COSSLinuxFile> payload = Open("payload.bin");
    // The payload first: the order of the two does not matter.
    EXPECT_EQ(SUCCESS, extractor.ExtractPayload(payload.get()));
    EXPECT_EQ(SUCCESS, extractor.ExtractExe(exe.get()));
    exe.reset();
    payload.reset();
    // Both outputs must match in full: the payload file holds the data alone, without the block
    // that the payload size also counts.
    EXPECT_EQ(std::string(m_Dob.m_Exe.begin(), m_Dob.m_Exe.end()), m_Tree.ReadFile("app.exe"));
    EXPECT_EQ(std::string(m_Dob.m_PayloadData.begin(), m_Dob.m_PayloadData.end()), m_Tree.ReadFile("payload.bin"));

    EXPECT_EQ(FAILED_TO_CREATE_FILE_POINTER, extractor.ExtractExe(nullptr));
    EXPECT_EQ(FAILED_TO_CREATE_FILE_POINTER, extractor.ExtractPayload(nullptr));
}

TEST_F(DOBIIDataExtractorTest, ExtractionRefusals)
{
    // Not verified: -150 for both.
    DezezBytes_T bad = m_Dob.Bytes();
    bad[0] = 'X';
    std::unique_ptr<COSSLinuxFile> dump = Open("bad.dob", &bad);
    CDOBIIDataExtractor unverified(dump.get());
    std::unique_ptr<COSSLinuxFile> out = Open("out.bin");
    EXPECT_EQ(DEZEZ_FILE_CHECKSUM_WRONG, unverified.ExtractExe(out.get()));
    EXPECT_EQ(DEZEZ_FILE_CHECKSUM_WRONG, unverified.ExtractPayload(out.get()));

    // Executable size 0 verifies but is not extracted; no payload likewise.
    m_Dob.m_Exe.clear();
    // The block has to go too; left in, it would make an empty payload instead of none.
    m_Dob.m_Block.clear();
    m_Dob.m_PayloadData.clear();
    const DezezBytes_T empty = m_Dob.Bytes();
    std::unique_ptr<COSSLinuxFile> emptyDump = Open("empty.dob", &empty);
    CDOBIIDataExtractor extractor(emptyDump.get());
    ASSERT_EQ(SUCCESS, extractor.GetErrorCode());
    EXPECT_EQ(CODE_BLOCK_LENGTH_ZERO, extractor.ExtractExe(out.get()));
    EXPECT_EQ(CODE_BLOCK_LENGTH_ZERO, extractor.ExtractPayload(out.get()));

    // The file shrinks after verification: the copy ends early.
    m_Dob.m_Exe = vxtest::PatternBytes(3000, 1);
    const DezezBytes_T file = m_Dob.Bytes();
    std::unique_ptr<COSSLinuxFile> shrinking = Open("shrinking.dob", &file);
    CDOBIIDataExtractor cut(shrinking.get());
    ASSERT_EQ(SUCCESS, cut.GetErrorCode());
    // Verification was done at construction. Of the 3000 executable bytes only 1000 - 148 = 852
    // are left, so the copy runs out of data.
    ASSERT_EQ(0, shrinking->Ftruncate(1000));
    EXPECT_EQ(FAILED_TO_EXTRACT_DATA_FROM_FILE, cut.ExtractExe(out.get()));

    // No dump file at all.
    CDOBIIDataExtractor none(nullptr);
    EXPECT_EQ(DEZEZ_HEADER_EXTRACTION_FAILED, none.GetErrorCode());
}

}
