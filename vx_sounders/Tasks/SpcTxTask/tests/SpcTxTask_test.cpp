// The bridge transmit task's converter mode and routing, driven in this
// process: the service information record points the group address at
// 127.0.0.1, where a UDP receiver stands in for the display.

#include "SpcTxTask.h"

#include "DatabaseServiceInfoMessage.h"
#include "RecordingFactory.h"
#include "TestSupport.h"
#include "Vodoz2TestFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{

using v2test::Bytes_T;

// Same number as COMMAND_START_CONVERTER_MESSAGES, which is local to SpcTxTask.cpp; change both
// together.
const int START_CONVERTER_MESSAGES = 21;

class SpcTxTaskTest : public v2test::Vodoz2Fixture
{
protected:
    // The FIFO, its environment variable and the service record must be in place before the task
    // is constructed, because the constructor already opens the pipe and creates the bridge.
    void SetUp() override
    {
        v2test::Vodoz2Fixture::SetUp();
        const std::string own = m_Tree.Path("spctx.fifo");
        if (::mkfifo(own.c_str(), 0600) != 0)
        {
            throw std::runtime_error("mkfifo " + own + ": " + std::strerror(errno));
        }
        m_Env.Set("IPC_SPC_TX_TASK", own);
        {
            CDatabaseServiceInfoMessage service(&m_Factory);
            // Read first, so that writing the record back changes only the big-endian address at
            // offset 20; 0x7F000001 is 127.0.0.1.
            service.readDB();
            service.Set(ByteOrder::Field_T<uint32_t, ByteOrder::BIG_ENDIAN_FIELD>{20}, 0x7F000001u);
            ASSERT_EQ(0, service.writeDB());
        }
        m_Task.reset(new SpcTxTask(&m_Factory));
        ASSERT_EQ(0, m_Task->GetErrorCode());
        m_Send.reset(m_Factory.CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, NETWORK_INTERFACE_LOOPBACK));
    }

    // Runs one message through the bridge in the task's current mode and returns what reached the
    // receiver; an empty result means the bridge sent nothing.
    std::vector<Bytes_T> Forward(Bytes_T Message)
    {
        Buffer_Bytes_T buffer(Message.data(), Message.size());
        m_Task->ForwardToBridge(&buffer, m_Send.get(), m_Display.Port());
        return m_Display.Drain();
    }

    std::unique_ptr<SpcTxTask> m_Task;
    std::unique_ptr<IOSSNetwork> m_Send;
    v2test::UdpReceiver m_Display;
};

TEST_F(SpcTxTaskTest, ConverterModeFromThePipeCommand)
{
    EXPECT_EQ(0, m_Task->GetConverterMode());
    // The row without a suffix comes after mode 1, so it shows that such a command resets the mode
    // to 0 rather than leaving it alone.
    const std::pair<const char*, int> rows[] = {
        {"StartConverterMessages_2", 2}, {"StartConverterMessages_1", 1}, {"StartConverterMessages", 0}};
    for (const auto& row : rows)
    {
        EXPECT_EQ(0, m_Task->HandleCommand(START_CONVERTER_MESSAGES, row.first));
        EXPECT_EQ(row.second, m_Task->GetConverterMode()) << row.first;
    }
    EXPECT_EQ(-127, m_Task->HandleCommand(5, "Whatever"));
}

// The same task goes through mode 0 (nothing sent), mode 2 (bytes unchanged) and mode 1
// (converted).
TEST_F(SpcTxTaskTest, MessagesFollowTheMode)
{
    const Bytes_T parameters = v2test::Ruved4Message(0x270102, 140);
    EXPECT_TRUE(Forward(parameters).empty());  // no mode yet

    m_Task->HandleCommand(START_CONVERTER_MESSAGES, "StartConverterMessages_2");
    std::vector<Bytes_T> got = Forward(parameters);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(parameters, got[0]);

    m_Task->HandleCommand(START_CONVERTER_MESSAGES, "StartConverterMessages_1");
    got = Forward(Bytes_T{1, 0, 0, 0, 9, 9, 9, 9, 0x77});  // unit information in Vodoz2 form
    ASSERT_EQ(1u, got.size());
    // The input held four bytes of 9 at offset 4, so reading 2 there shows that the message was
    // rewritten and not just passed on.
    EXPECT_EQ(2u, v2test::GetLE(got[0], 4, 4));
}

TEST_F(SpcTxTaskTest, NullFactory)
{
    // Construction must stop before the null factory is used and report NO_FACTORY_PRESENT.
    SpcTxTask task(nullptr);
    EXPECT_EQ(-105, task.GetErrorCode());
}

}
