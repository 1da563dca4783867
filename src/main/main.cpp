// dmmlog: logs a digital multimeter on a serial port to the file DMM.PRN on drive A.
//
// main builds the logger over the POSIX devices, once closed standard descriptors have been
// opened on /dev/null (nothing of the program may take their numbers). The waiter comes first
// (it owns the signal handling), the terminal next, so that the terminal is restored after
// the logger has closed the log and the meter link, whatever ended the run.
#include <cstdio>
#include <exception>
#include <string>

#include "console/posix_terminal.h"
#include "console/posix_time_source.h"
#include "fault/exit_status.h"
#include "log/posix_file_system.h"
#include "main/build_paths.h"
#include "main/posix_standard_descriptors.h"
#include "main/program.h"
#include "meter/posix_serial_port.h"
#include "wait/posix_waiter.h"

namespace {

int runLogger() {
    dmm::PosixWaiter waiter;
    dmm::PosixTerminal terminal;
    dmm::PosixTimeSource timeSource;
    dmm::PosixSerialPort serialPort(dmm::build::com1Device, dmm::build::com2Device);
    dmm::PosixFileSystem fileSystem;
    dmm::Program program(
        {terminal, waiter, timeSource, serialPort, fileSystem, dmm::build::driveA});
    const int exitStatus = program.run();
    // A report that did not wait for a key was on the screen the terminal's end takes away;
    // it is said again once the terminal is given back.
    const std::string& report = program.screens().reportedAtOnce();
    if (!report.empty() && terminal.outputIsTerminal()) {
        terminal.restore();
        static_cast<void>(std::fprintf(stderr, "dmmlog: %s\n", report.c_str()));
    }
    return exitStatus;
}

}  // namespace

int main() {
    try {
        dmm::openClosedStandardDescriptors();
        return runLogger();
    } catch (const std::exception& error) {
        static_cast<void>(std::fprintf(stderr, "dmmlog: %s\n", error.what()));
    } catch (...) {
        static_cast<void>(std::fputs("dmmlog: unexpected failure\n", stderr));
    }
    return dmm::ExitStatus::untrappedFailure;
}
