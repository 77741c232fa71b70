// The settings calculation of one product family in steady state, for the
// allocation counts of the benchmark and of its test: the records in a
// temporary tree of their own, a transducer with both elements, the default
// settings and ping parameters, and a clock that never moves, so that no
// range step fires and every ping computes the same settings. The VX100 and
// Lumeko metadata are made without a record directory: their text dumps,
// written on every ping, are record file writes and not part of the count.
#pragma once

#include "../../Database/tests/TransducerBlockBuilder.h"
#include "CalculatePingSettings.h"
#include "DatabaseAlgorithmSettings.h"
#include "DatabaseEnvironmentCache.h"
#include "DatabaseFPGACache.h"
#include "DatabaseHeartbeatMessage.h"
#include "DatabaseLumekoPingMetaData.h"
#include "DatabaseMasterBottomRecordMessage.h"
#include "DatabasePingMetaData.h"
#include "DatabasePingParametersMessage.h"
#include "DatabaseSystemSettingsMessage.h"
#include "DatabaseTransducerIdMessage.h"
#include "DatabaseVX570PingMetaData.h"
#include "RecordingFactory.h"
#include "TestSupport.h"

#include <climits>
#include <cstdint>
#include <memory>

namespace settingsscene
{

const uint8_t PING_INDEX = 3;
const int CONVERTER_MODE = 2;  // as the VX100 and Lumeko tasks pass

// The records every family's calculation reads, in a temporary tree of
// their own; the transducer record empty.
struct Records
{
    Records()
        : heartbeat(&factory),
          settings(&factory),
          transducer(&factory),
          bottom(&factory),
          algorithm(&factory, "")
    {
    }
    vxtest::TempTree tree;
    vxtest::EnvGuard env;
    bool treeInUse = (env.UseTree(tree), true);  // before any record is built
    vxtest::RecordingFactory factory;
    CDatabaseHeartbeatMessage heartbeat;
    CDatabaseSystemSettingsMessage settings;
    CDatabaseTransducerIdMessage transducer;
    CDatabaseMasterBottomRecordMessage bottom;
    CDatabaseAlgorithmSettings algorithm;
};

// The steady state: a transducer with both elements, the other records of
// the cached models and a calculation whose clock never moves.
struct Scene : Records
{
    Scene() : environment(&factory), parameters(&factory, PING_INDEX), calc(&factory, [] { return int64_t(1000000); })
    {
        xdcrtest::BlockBuilder block;
        block.GoodElement(0).GoodElement(1);
        transducer.SetTransducerIdData(block.Bytes());
    }
    CDatabaseEnvironmentCache environment;
    CDatabasePingParametersMessage parameters;
    CCalculatePingSettings calc;
};

// VX100 (RECORD CDatabasePingMetaData) and Lumeko families: both channels
// active, pinging the ping parameters of PING_INDEX.
template <typename RECORD>
class ChannelScene : public Scene
{
public:
    explicit ChannelScene(VXSounderType_T Type) : m_Type(Type)
    {
        env.Unset("NONPERSISTED_DATABASE_ROOT");
        for (unsigned c = 0; c < CCalculatePingSettings::CHANNEL_COUNT; ++c)
        {
            m_Channels[c].reset(new RECORD(&factory, c));
            m_Channels[c]->SetPingParams(parameters.GetPingParameters());
            m_Channels[c]->SetChannel(uint8_t(c));
            m_Channels[c]->SetActive(true);
            m_MetaData[c] = m_Channels[c].get();
        }
    }
    void Ping()
    {
        calc.Calculate(&heartbeat, &settings, &transducer, &bottom, &algorithm, INT_MIN, m_MetaData, false, m_Type,
                       CONVERTER_MODE);
    }
    RECORD& Channel(unsigned Index) { return *m_Channels[Index % CCalculatePingSettings::CHANNEL_COUNT]; }

private:
    VXSounderType_T m_Type;
    std::unique_ptr<RECORD> m_Channels[CCalculatePingSettings::CHANNEL_COUNT];
    RECORD* m_MetaData[CCalculatePingSettings::CHANNEL_COUNT];
};

// VX370 and VX470: the FPGA cache, rewritten only when a value changed.
class Vx370Scene : public Scene
{
public:
    void Ping()
    {
        calc.Calculate(&heartbeat, &settings, &transducer, &parameters, &algorithm, &environment, &bottom, INT_MIN,
                       PRODUCT_TYPE_VX370, &m_Cache, CONVERTER_MODE, 0, INT_MIN);
    }

private:
    CDatabaseFPGACache m_Cache{&factory, "Primary"};
};

// VX570: the element's metadata, rewritten only when a value changed.
class Vx570Scene : public Scene
{
public:
    void Ping()
    {
        calc.Calculate(&heartbeat, &settings, &transducer, &parameters, &algorithm, &environment, 0, INT_MIN,
                       PRODUCT_TYPE_VX570, &m_MetaData, CONVERTER_MODE, 0, INT_MIN);
    }

private:
    CDatabaseVX570PingMetaData m_MetaData{&factory, 1};
};

}  // namespace settingsscene
