/*
 * Binds each of Unittrial's command words to one call on the controller, together with a rule for
 * the argument count. The entries hold the controller's address and the Argv pointer, and they
 * read the arguments when a command runs, not while the table is built. RunUnittrial builds the
 * table and hands it to the shared program frame along with the same controller. The handlers
 * index Argv without a check of their own, so an entry's count has to cover the highest index its
 * lambda reads.
 */
#include "UnittrialProgram.h"

#include <cstdlib>

namespace
{

const int ONE_ARGUMENT = 3;   // program, word, argument
const int TWO_ARGUMENTS = 4;  // program, word, two arguments
// Program, word, test temperature, three channel constants and the overwrite flag, so the flag is
// Argv[6]. The count is matched exactly because the flag is found as the last argument, and one
// argument more or less would shift it.
const int TEMPERATURE_WITHOUT_CHANNEL_5 = 7;
// The constant of channel 5 adds one argument between those of channels 4 and 6, which moves the
// flag to Argv[7].
const int TEMPERATURE_WITH_CHANNEL_5 = 8;

}

// The caller's controller and argument array must outlive the returned table, since its entries
// keep pointers to both.
std::vector<TestCommand_T> UnittrialCommands(CSystemTestController& Controller, int Argc, const char* const Argv[])
{
    // The lambdas copy this pointer, so they act on the caller's controller and not on a copy of
    // it.
    CSystemTestController* c = &Controller;
    const unsigned argc = static_cast<unsigned>(Argc);
    // Takes an index into Argv, so number(2) is the first argument after the command word.
    const auto number = [c, argc, Argv](unsigned index) {
        return c->CharToDouble(argc, Argv[index], index);
    };
    // The overwrite flag, the last argument.
    const auto overwrite = [Argc, Argv]() { return std::strtol(Argv[Argc - 1], nullptr, 10) != 0; };
    // Shared by two command words. NO_CHANNEL_5 fills the place of the missing constant, so
    // number(5) is channel 6 here. strtol gives 0 for a flag that does not start with a number,
    // which leaves an existing file alone.
    const auto calibrationWithoutChannel5 = [c, number, overwrite](std::string* t) {
        return c->WriteTempCalConstants(t, number(2), number(3), number(4), CSystemTestController::NO_CHANNEL_5,
                                        number(5), overwrite());
    };
    typedef TestCommand_T C;
    return {
        {"readIPaddress", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadIPAddress(t); }},
        {"writeIPaddress", C::AT_LEAST, ONE_ARGUMENT, [c, Argv](std::string* t) { return c->WriteIPAddress(t, Argv[2]); }},
        {"readbatteryvoltage", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadBatteryVoltage(t); }},
        {"readbtMACaddress", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadBTMACAddress(t); }},
        {"writebtMACaddress", C::AT_LEAST, ONE_ARGUMENT,
         [c, Argv](std::string* t) { return c->WriteBTMACAddress(t, Argv[2]); }},
        {"readMACaddress", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadMACAddress(t); }},
        {"writeMACaddress", C::AT_LEAST, ONE_ARGUMENT,
         [c, Argv](std::string* t) { return c->WriteMACAddress(t, Argv[2]); }},
        {"writeserialnumber", C::AT_LEAST, TWO_ARGUMENTS,
         [c, Argv](std::string* t) {
             return c->WriteSerialNumber(t, QString::fromLatin1(Argv[2]), QString::fromLatin1(Argv[3]));
         }},
        {"forceserialnumber", C::AT_LEAST, TWO_ARGUMENTS,
         [c, Argv](std::string* t) { return c->ForceSerialNumber(t, Argv[2], Argv[3]); }},
        {"readserialnumber", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadSerialNumber(t); }},
        {"readappversion", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadApplicationVersionNumber(t); }},
        {"readcartversion", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadCartographyVersionNumber(t); }},
        {"readOSversion", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadOperatingSystemVersionNumber(t); }},
        {"readfactorycode", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadFactoryCode(t); }},
        {"readfatetimedatepass", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadFateTimeDatePass(t); }},
        {"readeoltimedatepass", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadEOLTimeDatePass(t); }},
        {"writefatetimedatepass", C::AT_LEAST, ONE_ARGUMENT,
         [c, Argv](std::string* t) { return c->WriteFateTimeDatePass(t, Argv[2]); }},
        {"writeeoltimedatepass", C::AT_LEAST, ONE_ARGUMENT,
         [c, Argv](std::string* t) { return c->WriteEOLTimeDatePass(t, Argv[2]); }},
        {"writefactorycode", C::AT_LEAST, ONE_ARGUMENT,
         [c, Argv](std::string* t) { return c->WriteFactoryCode(t, Argv[2]); }},
        {"check_mmcblk0p11", C::ANY_COUNT, 0, [c](std::string* t) { return c->Check_mmcblk0p11(t); }},
        {"writetempJn6Jn7", C::EXACTLY, TEMPERATURE_WITHOUT_CHANNEL_5, calibrationWithoutChannel5},
        {"writetemp", C::EXACTLY, TEMPERATURE_WITHOUT_CHANNEL_5, calibrationWithoutChannel5},
        {"writetempJn9Jn12", C::EXACTLY, TEMPERATURE_WITH_CHANNEL_5,
         [c, number, overwrite](std::string* t) {
             // Here number(5) is channel 5 and number(6) is channel 6, one place later than in the
             // form without channel 5.
             return c->WriteTempCalConstants(t, number(2), number(3), number(4), number(5), number(6), overwrite());
         }},
        {"writetempoffsetskd7", C::AT_LEAST, TWO_ARGUMENTS,
         [c, number](std::string* t) { return c->WriteTempOffsetSKN7(t, number(2), number(3)); }},
        {"readtemp", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadTempCalConstants(t); }},
        {"readtemperatures", C::ANY_COUNT, 0, [c](std::string* t) { return c->ReadTemperatures(t); }},
        {"disablewifi", C::ANY_COUNT, 0, [c](std::string* t) { return c->DisableWiFi(t); }},
        {"enablewifi", C::ANY_COUNT, 0, [c](std::string* t) { return c->EnableWiFi(t); }},
        {"disablebluetooth", C::ANY_COUNT, 0, [c](std::string* t) { return c->DisableBlueTooth(t); }},
        {"enablebluetooth", C::ANY_COUNT, 0, [c](std::string* t) { return c->EnableBlueTooth(t); }},
        {"platformcompatibility", C::ANY_COUNT, 0, [c](std::string* t) { return c->PlatformCompatibility(*t); }},
    };
}

// The controller goes both into the table and to the frame; they have to be the same object, so
// that the commands and the report act on one state.
int RunUnittrial(CSystemTestController& Controller, int Argc, const char* const Argv[])
{
    return RunTestProgram(Controller, Argc, Argv, UnittrialCommands(Controller, Argc, Argv), COMMAND_TEXT_WORD);
}
