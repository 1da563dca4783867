// The whole program above its devices, and the one place where its parts are put together.
//
// A Program is built over the five seams (terminal, waiter, time source, serial port, file
// system) and owns the console, the clock, the meter link, the reading log, the error trap
// and the program's variables. Its constructor connects them, and nothing else does: the
// waiter watches the console's keyboard, runs the console's frame timer and the log's sync
// timer from every wait, tells the console of a new terminal size (the console's part is
// its ConsoleWiring), and before a stop of the program puts the log's held blocks on the disk
// and gives the terminal back (taking it again after); the error screens and the main sequence
// get the parts they use. (The meter link is watched while it is open.) run() opens the console
// once, runs the main sequence under the error trap and returns the exit status; whatever ends
// the run, the log is closed with its buffered readings before the meter link. main() builds it
// over the POSIX devices, the tests over fakes.
#pragma once

#include <string>

#include "console/clock.h"
#include "console/console.h"
#include "console/console_wiring.h"
#include "fault/recovery/error_screens.h"
#include "fault/recovery/error_trap.h"
#include "log/reading_log.h"
#include "main/main_sequence.h"
#include "main/program_state.h"
#include "meter/meter_link.h"
#include "wait/waiter.h"

namespace dmm {

class FileSystem;
class SerialPort;
class Terminal;
class TimeSource;

struct Devices {
    Terminal& terminal;
    Waiter& waiter;
    const TimeSource& timeSource;
    SerialPort& serialPort;
    FileSystem& fileSystem;
    std::string driveDirectory;  // the directory that stands for drive A
};

class Program {
public:
    explicit Program(const Devices& devices);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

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
    ConsoleWiring consoleWiring_;
    WaitHold jobControl_;
    Clock clock_;
    MeterLink link_;
    ReadingLog log_;
    WaitHold syncs_;
    ErrorTrap trap_;
    ProgramState state_;
    ErrorScreens screens_;
    MainSequence sequence_;
};

}  // namespace dmm
