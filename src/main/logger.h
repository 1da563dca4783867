// The logger above its devices: everything of the program but the operating system.
//
// A Logger is built over the five seams (terminal, waiter, time source, serial port, file
// system) and owns the console, the clock, the meter link, the reading log, the error trap
// and the program's variables. run() opens the console once, runs the main sequence under
// the error trap and returns the exit status; whatever ends the run, the log is closed with
// its buffered readings before the meter link. main() builds it over the POSIX devices, the
// tests over fakes.
#pragma once

#include <string>

#include "console/clock.h"
#include "console/console.h"
#include "fault/error_screens.h"
#include "fault/error_trap.h"
#include "log/reading_log.h"
#include "main/main_sequence.h"
#include "main/program_state.h"
#include "meter/meter_link.h"

namespace dmm {

class FileSystem;
class SerialPort;
class Terminal;
class TimeSource;
class Waiter;

struct Devices {
    Terminal& terminal;
    Waiter& waiter;
    const TimeSource& timeSource;
    SerialPort& serialPort;
    FileSystem& fileSystem;
    std::string driveDirectory;  // the directory that stands for drive A
};

class Logger {
public:
    static constexpr int normalExitStatus = 0;

    explicit Logger(const Devices& devices);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The whole run; returns the exit status.
    int run();

    const ProgramState& state() const { return state_; }
    const Console& console() const { return console_; }
    const ErrorTrap& trap() const { return trap_; }
    const ErrorScreens& screens() const { return screens_; }
    const ReadingLog& log() const { return log_; }
    const MeterLink& link() const { return link_; }

private:
    int closeAfterEnd(const ProgramEnd& end);

    Console console_;
    Clock clock_;
    MeterLink link_;
    ReadingLog log_;
    ErrorTrap trap_;
    ProgramState state_;
    ErrorScreens screens_;
    MainSequence sequence_;
};

}  // namespace dmm
