#include "EchotrialProgram.h"

#include <QString>

namespace
{

const int ONE_ARGUMENT = 3;     // program, word, argument
const int THREE_ARGUMENTS = 5;  // x70ping: capture file, channel, increment
const int SIX_ARGUMENTS = 8;    // ping: start, end, depth, period, channel, gain word

// The frequency words the Lumeko ping commands let through to the ping.
const char* const FREQUENCY_WORD_NAMES[] = {"200", "350", "350long", "200long", "50long"};

bool IsFrequencyWord(const char* Word)
{
    for (const char* word : FREQUENCY_WORD_NAMES)
    {
        if (QString::fromLatin1(Word) == QLatin1String(word))
        {
            return true;
        }
    }
    return false;
}

bool IsGainWord(const char* Word)
{
    return CSonarTestController::GetAppropriateAnalogueGainLevel(QString::fromLatin1(Word)) != 0;
}

}

std::vector<TestCommand_T> EchotrialCommands(CSonarTestController& Controller, int Argc, const char* const Argv[])
{
    CSonarTestController* c = &Controller;
    const unsigned argc = static_cast<unsigned>(Argc);
    const auto number = [argc, Argv](unsigned index) {
        return CSonarTestController::CharToUnsignedInt(argc, Argv[index], index);
    };
    const auto lumekoPing = [c, Argv](std::string* t) {
        if (!IsFrequencyWord(Argv[2]))
        {
            c->Message("ERROR: Start freq must be 200, 350, 350long or 200long.", t, false, true);
            return TEST_RESULT_FAILED;
        }
        return c->LumekoPing(t, QString::fromLatin1(Argv[2]));
    };
    typedef TestCommand_T C;
    return {
        {"tiderunping", C::EXACTLY, ONE_ARGUMENT, lumekoPing},
        {"lumekoping", C::EXACTLY, ONE_ARGUMENT, lumekoPing},
        {"x70ping", C::EXACTLY, THREE_ARGUMENTS,
         [c, Argv, number](std::string* t) {
             const int step = static_cast<int>(number(4));
             if (step < 0)
             {
                 c->Message("ERROR: IncrementBy must be 0 or more.\n", t, false, true);
                 return TEST_RESULT_FAILED;
             }
             return c->x70Ping(t, QString::fromLatin1(Argv[2]), static_cast<unsigned char>(number(3)), step);
         }},
        {"ping", C::EXACTLY, SIX_ARGUMENTS,
         [c, Argv, number](std::string* t) {
             if (!IsGainWord(Argv[7]))
             {
                 c->PrintVerbatim(std::string(Argv[7]) + " is not a valid Analogue Gain level.\n");
                 return TEST_RESULT_FAILED;
             }
             c->PrintVerbatim("3\n");
             return c->Ping(t, static_cast<double>(number(2)), static_cast<double>(number(3)), number(4), number(5),
                            number(6), QString::fromLatin1(Argv[7]));
         }},
        {"batteryvoltage", C::ANY_COUNT, 0, [c](std::string* t) { return c->BatteryVoltage(*t); }},
        {"lcdtemperature", C::ANY_COUNT, 0, [c](std::string* t) { return c->LCDTemperature(*t); }},
        {"watertemperature", C::ANY_COUNT, 0, [c](std::string* t) { return c->WaterTemperature(*t); }},
        {"loadfpgabinary", C::ANY_COUNT, 0, [c](std::string* t) { return c->LoadFPGABinary(*t, true); }},
        {"speed", C::EXACTLY, ONE_ARGUMENT,
         [c, number](std::string* t) { return c->GetWaterSpeed(*t, static_cast<int>(number(2))); }},
        {"sensepin", C::ANY_COUNT, 0, [c](std::string* t) { return c->SensePin(*t); }},
    };
}

int RunEchotrial(CSonarTestController& Controller, int Argc, const char* const Argv[])
{
    CSonarTestController* c = &Controller;
    // No command runs, an unknown one included, while the sonar is off.
    const TestProgramGate_T sonarPowered = [c](std::string* Text) {
        std::string powerText;
        if (c->EnableSonar(&powerText) == TEST_RESULT_PERFORMED)
        {
            return true;
        }
        c->Message("ERROR: Cannot enable Sonar.\n", Text, false, true);
        c->Message(powerText, Text, false, true);
        return false;
    };
    return RunTestProgram(Controller, Argc, Argv, EchotrialCommands(Controller, Argc, Argv), COMMAND_TEXT_ARGUMENTS,
                          sonarPowered);
}
