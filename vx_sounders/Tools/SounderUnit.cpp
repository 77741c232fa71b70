#include "SounderUnit.h"

#include "FileReplace.h"
#include "FileTreeOperations.h"
#include "ModelVariables.h"
#include "OrphanGuard.h"
#include "UpgradeNews.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace
{

const Product_T PRODUCTS[] = {
    {"VX100", TR_FRONT_END, "PRODUCT_ID_VX100", "2094", "1365"},
    {"VX200", TR_FRONT_END, "PRODUCT_ID_VX200", "1396", "1365"},
    {"Skelda", TR_FRONT_END, "PRODUCT_ID_Skelda", "2094", "2730"},
    {"Skelda7", TR_FRONT_END, "PRODUCT_ID_Skelda7", "2094", "2730"},
    {"Lumeko5pro", LUMEKO_FPGA, "PRODUCT_ID_LUMEKO5pro", "2094", "2730"},
};
// 25 degC ambient, 15 degC water (the VX100 family's conversions).
const char* const AMBIENT_COUNTS = "2280";
const char* const WATER_COUNTS = "2487";

// The task programs in the order the unit starts them: the database first,
// the error handler last (it supervises the tasks whose PID files it finds
// when it starts). Each program decides itself whether it runs on the
// product (the Vodoz2 bridge only on a VX370, the master bottom task only
// on a VX570) and ends at once when it does not.
const char* const TASKS[] = {"database_task", "led_task",           "environment_monitor_task",
                             "eth_rx_task",   "eth_tx_task",        "spc_rx_task",
                             "spc_tx_task",   "master_bottom_task", "dezez_task",
                             "ping_task",     "error_handler_task"};

const char* const PIPE_VARIABLES[] = {
    "IPC_PING_TASK",          "IPC_SPT_PING_TASK",     "IPC_ETH_RX_TASK",        "IPC_ETH_TX_TASK",
    "IPC_MASTER_BOTTOM_TASK", "IPC_SPC_RX_TASK",       "IPC_SPC_TX_TASK",        "IPC_DATABASE_TASK",
    "IPC_ERROR_HANDLER_TASK", "IPC_ENVIRONMENT_MONITOR_TASK", "IPC_LED_TASK", "IPC_DEZEZ_TASK"};

const char* const DIRECTORIES[] = {"nonpersisted",        "pid",
                                   "pipes",               "fpga",
                                   "adc",                 "config",
                                   "log",                 "recordings",
                                   "transducers",         "application",
                                   "bin",                 "reset",
                                   "persisted/SystemData", "persisted/PingParameters",
                                   "backup1/SystemData",  "backup1/PingParameters",
                                   "backup2/SystemData",  "backup2/PingParameters"};

typedef std::vector<std::pair<const char*, std::string>> Named_T;

}

const char* EndByDesign(const std::string& Task)
{
    // Started with a finite life, as the unit starts it: it waits for an
    // upgrade tool that long after its last packet.
    return Task == "dezez_task" ? "the upgrade task ends by design after 300 s without an upgrade tool" : nullptr;
}

const Product_T* FindProduct(const std::string& Name)
{
    for (const Product_T& product : PRODUCTS)
    {
        if (Name == product.m_Name)
        {
            return &product;
        }
    }
    return nullptr;
}

std::vector<std::string> ProductNames()
{
    std::vector<std::string> names;
    for (const Product_T& product : PRODUCTS)
    {
        names.push_back(product.m_Name);
    }
    return names;
}

std::string ProductIdOf(const Product_T& Product)
{
    return vxtest::ProductIdOf(Product.m_ModelVariable);
}

std::vector<std::string> TasksOf(const Product_T& Product)
{
    std::vector<std::string> tasks;
    for (const char* task : TASKS)
    {
        const std::string name = task;
        tasks.push_back(Product.m_FrontEnd == LUMEKO_FPGA && name == "ping_task" ? "ping_task_spi_sim" : name);
    }
    return tasks;
}

bool WriteTextFile(const std::string& Path, const std::string& Text, mode_t Mode)
{
    FileIO::ReplaceOptions_T options;
    options.m_Mode = Mode;
    options.m_UnderUmask = true;
    return FileIO::Replace(Path, Text.data(), Text.size(), options) == 0;
}

bool MakeUnitFiles(const std::string& Root, const Product_T& Product)
{
    bool made = true;
    for (const char* dir : DIRECTORIES)
    {
        made = FileTreeOperations::MakePath((Root + "/" + dir).c_str(), 0755) == 0 && made;
    }
    for (const char* variable : PIPE_VARIABLES)
    {
        made = ::mkfifo((Root + "/pipes/" + variable).c_str(), 0600) == 0 && made;
    }
    const Named_T files = {
        {"adc/xdcr-sense", std::string(Product.m_SenseCounts) + "\n"},
        {"adc/ambient-temp", std::string(AMBIENT_COUNTS) + "\n"},
        {"adc/water-temp", std::string(WATER_COUNTS) + "\n"},
        {"adc/battery-volts", std::string(Product.m_SupplyCounts) + "\n"},
        {"adc/speed-sense", "0\n"},
        {"config/AmbientTempCal.txt", "0\n"},
        {"config/config.txt", ""},
    };
    for (const auto& file : files)
    {
        made = WriteTextFile(Root + "/" + file.first, file.second) && made;
    }
    // An upgrade never installs anything on this machine, nor reboots it.
    const Named_T programs = {
        {"bin/reboot", "#!/bin/sh\necho \"dezez_task asked for a reboot: not done in a run on this machine\"\n"},
        {"application/DobInstall.sh", UpgradeNews::InstallScriptStandIn()},
    };
    for (const auto& program : programs)
    {
        const std::string path = Root + "/" + program.first;
        made = WriteTextFile(path, program.second, 0755) && ::chmod(path.c_str(), 0755) == 0 && made;
    }
    return made;
}

std::vector<std::string> UnitEnvironment(const std::string& Root, const Product_T& Product,
                                         const std::string& Control)
{
    const std::string& r = Root;
    std::vector<std::string> environment = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    for (const char* variable : PIPE_VARIABLES)
    {
        environment.push_back(std::string(variable) + "=" + r + "/pipes/" + variable);
    }
    // The model variables with the part numbers the tests give them, and
    // the product's part number in PRODUCT_ID.
    for (const vxtest::ModelPartNumber_T& model : vxtest::ModelPartNumbers())
    {
        environment.push_back(std::string(model.m_Variable) + "=" + model.m_PartNumber);
    }
    Named_T variables = {
        {"PRODUCT_ID", ProductIdOf(Product)},
        {"EMBEDDED_SERIAL_NUMBER_OVERRIDE", UNIT_SERIAL_NUMBER},
        {"SERIAL_NUMBER_FILE", r + "/config/SerialNumber"},
        {"HARDWARE_PRESENT", "1"},
        {"NONPERSISTED_DATABASE_ROOT", r + "/nonpersisted"},
        {"PERSISTED_DATABASE_ROOT", r + "/persisted"},
        {"DATABASE_DIR_SYSTEM_DATA", r + "/persisted/SystemData"},
        {"DATABASE_DIR_PING_PARAMETERS", r + "/persisted/PingParameters"},
        {"BACKUP1_ROOT", r + "/backup1"},
        {"BACKUP2_ROOT", r + "/backup2"},
        {"BACKUP_DATABASE_1_TAG_FILE", r + "/backup1/TagFile.txt"},
        {"BACKUP_DATABASE_2_TAG_FILE", r + "/backup2/TagFile.txt"},
        {"RESET_DATABASE_PATH", r + "/reset"},
        {"RESET_DATABASE_FILENAME", "ResetDatabase"},
        {"PID_LOCATION", r + "/pid"},
        {"PRIMARY_PING_TASK_FILE_EXTENSTION", "_1"},
        {"SECONDARY_PING_TASK_FILE_EXTENSTION", "_0"},
        {"PING_RATE_FILE", r + "/nonpersisted/PingRate.txt"},
        {"RECORDED_DATA_STORE", r + "/recordings"},
        {"RECORDED_DATA_TEMP_FILE", r + "/nonpersisted/RecordedData.tmp"},
        {"RECORDED_DATA_PLAYBACK_START_STOP_FILE_LOCATION", r + "/config"},
        {"SUPPORTED_TRANSDUCER_DIR", r + "/transducers"},
        {"TRANSDUCER_ID_FILE_PREFIX", "TransducerId"},
        {"ROOT_DIR", r},
        {"SOUNDER_ROOT_DIR", r},
        {"PRODUCTION_TEST_RECORD", r + "/config/config.txt"},
        {"XDCR_SENSE_ADC_FILE", r + "/adc/xdcr-sense"},
        {"AMBIENT_TEMP_ADC_FILE", r + "/adc/ambient-temp"},
        {"WATER_TEMP_ADC_FILE", r + "/adc/water-temp"},
        {"BATTERY_VOLTS_ADC_FILE", r + "/adc/battery-volts"},
        {"WATER_SPEED_SENSE_FILE", r + "/adc/speed-sense"},
        {"AMBIENT_TEMP_CAL_FIGURE_FILE", r + "/config/AmbientTempCal.txt"},
        {"LED_DEVICE_PATH", r + "/led"},
        {"SCREEN_BRIGHTNESS_FILE", r + "/brightness"},
        {"DEZEZ_APPLICATION_DIR", r + "/application"},
        {"DEZEZ_INSTALL_SCRIPT", r + "/application/DobInstall.sh"},
        {"DEZEZ_REBOOT_PROGRAM", r + "/bin/reboot"},
        {"DOB_DUMP_LOCATION", r + "/application/dump.dob"},
        {"DOB_EXE_LOCATION", r + "/application/app.exe"},
        {"DOB_PAYLOAD_LOCATION", r + "/application/payload.bin"},
        {"VX_SOUNDER_UPGRADE_INFO", r + "/application/result.txt"},
    };
    // The front end's device paths, and its control file: the simulator's
    // scene and fault lines ("depth 1500"), each applied once as it is added.
    if (Product.m_FrontEnd == LUMEKO_FPGA)
    {
        // ping_task_spi_sim opens the simulated Lumeko FPGA at channel 0's
        // path, the FPGA of both channels; model lines count only when it
        // starts.
        variables.insert(variables.end(), {{"FPGA_CHANNEL_0_COMMS", r + "/fpga/fpga_spi0"},
                                           {"FPGA_CHANNEL_1_COMMS", r + "/fpga/fpga_spi1"},
                                           {"VX_TEST_SPI_CONTROL", Control},
                                           {"VX_TEST_SPI_LOG", r + "/log/transactions.log"}});
    }
    else
    {
        variables.insert(variables.end(), {{"FPGA_CHANNEL_0_COMMS", r + "/fpga/fpga_channel_0"},
                                           {"FPGA_CHANNEL_1_COMMS", r + "/fpga/fpga_channel_1"}});
    }
    // The sanitizers' settings of the build, where the caller gave them, and
    // the marks of the tests that started the run (OrphanGuard.h): a test
    // that ends takes the run's programs with it.
    for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", vxtest::OWNERS_VARIABLE})
    {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
        {
            variables.push_back({variable, value});
        }
    }
    for (const auto& variable : variables)
    {
        environment.push_back(std::string(variable.first) + "=" + variable.second);
    }
    return environment;
}
