// The main sequence: the checklist and port choice, the meter check and log start, the
// reading loop and the shutdown.
//
// It arms the error trap's screens at the places where a failure of the meter link or of
// the log must lead to one: before every operation of the link the serial failure screen,
// before every operation of the log the disk error screen. So the same screen is often armed
// twice in a row (before the request and again before the reply read); each arming belongs to
// the operation after it and stays in place if the one before it moves.
//
// It runs on one thread: every wait (the port key, the settle wait, the reply, the Enter
// prompts) is a wait of the one waiter, through the console, the meter link or (the settle
// wait) directly. That wait keeps collecting keys and meter characters meanwhile and runs the
// timers that are due; the console's frame timer brings the display up to date.
#pragma once

#include "main/program_state.h"

namespace dmm {

class Clock;
class Console;
class ErrorTrap;
class MeterLink;
class ReadingLog;
class Waiter;

// What the sequence works with; the program owns all of it.
struct SequenceServices {
    Console& console;
    Waiter& waiter;
    const Clock& clock;
    MeterLink& link;
    ReadingLog& log;
    ErrorTrap& trap;
};

class MainSequence {
public:
    static constexpr float readingLimit = 8000.0F;
    static constexpr int replyLength = 14;

    MainSequence(const SequenceServices& services, ProgramState& state)
        : services_(services), state_(state) {}

    // The top: the checklist, the port key, and on a valid key the rest of the run.
    void runFromTop();
    // Opens the link on `port` (1 or 2), proves the meter answers, opens the log and lets
    // the meter settle.
    void checkMeterAndStartLog(int port);
    // The status screen and the readings until a stop key or the limit; then the shutdown
    // and the end of the program: the trap off, the log and the link closed.
    void runReadings();

private:
    void writeChecklist();
    void writePortPrompt();
    void settle();
    void drawStatusScreen();
    void takeReading();
    void shutDown();
    void endProgram();

    SequenceServices services_;
    ProgramState& state_;
};

}  // namespace dmm
