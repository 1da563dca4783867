// dmmlog: logs a digital multimeter on a serial port to the file DMM.PRN on drive A.
//
// main owns every resource of the run (the terminal, the serial port, the log file, the
// signal handling), opens the console once and runs the main sequence under the error
// trap. Whatever ends the program (the normal end, the untrapped failure report, a break at
// an input line, a termination signal), the log is closed with its buffered readings, the
// meter link is closed and the terminal is restored, in that order.
#include <cstdio>
#include <exception>

#include "console/clock.h"
#include "console/console.h"
#include "console/posix_terminal.h"
#include "console/posix_time_source.h"
#include "fault/error_screens.h"
#include "fault/error_trap.h"
#include "fault/failure.h"
#include "fault/posix_waiter.h"
#include "log/posix_file_system.h"
#include "log/reading_log.h"
#include "main/main_sequence.h"
#include "main/program_state.h"
#include "meter/meter_link.h"
#include "meter/posix_serial_port.h"

namespace {

constexpr int normalExitStatus = 0;
constexpr int untrappedExitStatus = 255;

// Closes what is still open when the program ends other than at its normal end. The log
// comes first, so that the readings already shown reach the disk.
void closeQuietly(dmm::ReadingLog& log, dmm::MeterLink& link) {
    try {
        log.close();
    } catch (const dmm::Failure&) {
        // Nothing more can be done for the log on the way out.
    }
    link.close();
}

int runLogger() {
    dmm::PosixWaiter waiter;
    dmm::PosixTerminal terminal;
    dmm::Console console(terminal, waiter);
    dmm::PosixTimeSource timeSource;
    const dmm::Clock clock(timeSource);
    dmm::PosixSerialPort serialPort(DMM_COM1_DEVICE, DMM_COM2_DEVICE);
    dmm::MeterLink link(serialPort, waiter);
    dmm::PosixFileSystem fileSystem;
    dmm::ReadingLog log(fileSystem, DMM_DRIVE_A);
    dmm::ErrorTrap trap;
    dmm::ProgramState state;
    dmm::ErrorScreens screens({console, waiter, trap, log, link}, state.keyString);
    dmm::MainSequence sequence({console, waiter, clock, link, log, trap}, state);

    try {
        try {
            console.open();
            trap.runWithRecovery([&] { sequence.runFromTop(); }, screens);
            return normalExitStatus;
        } catch (const dmm::Failure& failure) {
            screens.reportUntrappedFailure(failure);
        }
    } catch (const dmm::ProgramEnd& end) {
        closeQuietly(log, link);
        return end.exitStatus();
    }
}

}  // namespace

int main() {
    try {
        return runLogger();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dmmlog: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "dmmlog: unexpected failure\n");
    }
    return untrappedExitStatus;
}
