#ifndef VX_SPI_FRONT_END_CONTROL_H
#define VX_SPI_FRONT_END_CONTROL_H

// The simulated SPI front ends of a test-only task program, set up and
// steered from a control file the test writes:
//   "model <variable> tsl|lumeko|tr-spi"  a front end of that kind behind
//                                         the path the variable names
//                                         (FPGA_CHANNEL_0_COMMS)
//   "log-limit <bytes>"                   the log file is moved aside at
//                                         that size (CTransactionLogFile)
//   any other line                        a scene or fault line for every
//                                         front end (CSpiDeviceModel::ApplyCommand);
//                                         the Tsl FPGA also takes the chip
//                                         lines of its identification chip
//                                         bus ("xid-sensor 1 0 61")
// The file is read at construction and again whenever it has changed,
// checked before every driver request of a front end (a few per ping);
// model and log-limit lines count only at construction (a log-limit line
// added later is refused). Every front end appends its
// transactions to the log file, when one is given.

#include "SimulatedDeviceFactory.h"

#include "ControlFile.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSpiDeviceModel;

namespace vxtest
{

// Outlives the factory's use of the front ends (their device nodes call
// back into it).
class SpiFrontEndControl
{
public:
    // Told of each line refused, as it is refused (from the thread whose
    // driver request read the changed file).
    typedef std::function<void(const std::string& Error)> ErrorSink_T;

    SpiFrontEndControl(SimulatedDeviceFactory& Factory, const std::string& ControlPath, const std::string& LogPath,
                       ErrorSink_T OnError = ErrorSink_T());
    SpiFrontEndControl(const SpiFrontEndControl&) = delete;
    SpiFrontEndControl& operator=(const SpiFrontEndControl&) = delete;

    // Lines of the control file that no front end took, with the reason.
    std::vector<std::string> Errors() const;
    std::vector<std::shared_ptr<CSpiDeviceModel>> FrontEnds() const;

private:
    void Check();
    void Apply(const std::vector<std::string>& Lines);
    void Refused(const std::string& Error);

    mutable std::mutex m_Mutex;
    CControlFile m_Control;
    std::vector<std::shared_ptr<CSpiDeviceModel>> m_FrontEnds;
    std::vector<std::string> m_Errors;
    ErrorSink_T m_OnError;
};

}

#endif
