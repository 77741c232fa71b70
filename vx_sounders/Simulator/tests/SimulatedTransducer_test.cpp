// The library entry of the simulated front end's transducer, as the
// sounder's own transducer record reads it from the library: a valid
// two-element transducer whose power is what a VX100-family unit reads
// from the sense resistor the run's ADC file gives.

#include "DatabaseEnvironmentCache.h"
#include "DatabaseTransducerIdMessage.h"
#include "RecordingFactory.h"
#include "SimulatedTransducer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(SimulatedTransducerTest, TheLibraryEntryIsATransducerTheSounderTakes)
{
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    env.UseTree(tree);
    env.SetAllModelVariables();
    env.SetProduct("PRODUCT_ID_VX100");
    env.SetSerialNumberOverride("1000");
    env.Set("SUPPORTED_TRANSDUCER_DIR", tree.MakeDir("library"));
    std::string error;
    ASSERT_TRUE(WriteSimulatedTransducerLibraryEntry(tree.Path("library/TransducerId0.bin"), &error)) << error;
    EXPECT_EQ(234u, tree.ReadFile("library/TransducerId0.bin").size());

    vxtest::RecordingFactory factory;
    CDatabaseTransducerIdMessage record(&factory);
    ASSERT_EQ(0, record.SelectTransducerFile("TransducerId", 0));
    EXPECT_EQ(1, record.IsValid(1));
    for (int element = 0; element < 2; ++element)
    {
        EXPECT_EQ(1000, record.GetFrequency(element)) << element;  // 100 kHz, in 100 Hz
        EXPECT_EQ(200u, record.GetPower(element)) << element;
        EXPECT_EQ(20, record.GetBeamAngle1(element)) << element;
        EXPECT_EQ(24, record.GetBeamAngle2(element)) << element;
        uint16_t low = 0;
        uint16_t high = 0;
        record.GetFrequencyRange(element, low, high);
        EXPECT_EQ(800, low) << element;
        EXPECT_EQ(1200, high) << element;
    }
    // The run's sense resistor file gives about 10 kilo-ohms.
    EXPECT_EQ(record.GetPower(0), TransducerSensePowerClass(PRODUCT_TYPE_VX100, LUMEKO_SUBTYPE_NONE, 10.0, 0, 0));
    EXPECT_EQ(record.GetTransducerIdData(), SimulatedTransducerBlock());
}

TEST(SimulatedTransducerTest, AnEntryThatCannotBeWrittenIsReported)
{
    vxtest::TempTree tree;
    std::string error;
    const std::string path = tree.Path("missing/TransducerId0.bin");
    EXPECT_FALSE(WriteSimulatedTransducerLibraryEntry(path, &error));
    EXPECT_EQ(path + ": No such file or directory", error);
}

}
