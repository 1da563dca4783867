/*
 * Takes the program from the checklist to its end: it asks for a port, gets one reply from the
 * meter, opens the log, then takes readings until a stop key or the limit. Control runs straight
 * down from runFromTop() through checkMeterAndStartLog() to runReadings(), which finishes with
 * shutDown() and endProgram(). The steps hand data on through state_: the last key, reply and
 * count decide what later steps print and log. checkMeterAndStartLog() has to come before
 * runReadings(), since it sets the request text and opens both the link and the log.
 */
#include "main/main_sequence.h"

#include <chrono>
#include <cmath>
#include <string_view>

#include "console/clock.h"
#include "console/console.h"
#include "console/print_channel.h"
#include "fault/recovery/error_trap.h"
#include "log/reading_log.h"
#include "meter/meter_link.h"
#include "wait/waiter.h"

namespace dmm {
namespace {

// parseLineSettings() drops blanks, so the uneven spacing of these two texts has no effect there;
// they differ in the port alone.
constexpr std::string_view port1Settings = "COM1: 1200, N,7,2, RS, CS, DS, CD";
constexpr std::string_view port2Settings = "COM2: 1200, N, 7, 2, RS, CS, DS, CD";
constexpr std::string_view stopMessage = "Q PRESSED, SHUT-DOWN BEGUN";
constexpr std::string_view limitMessage = "MAXIMUM LOOP VALUE OF 8000 REACHED";
constexpr std::string_view stopReason = "USER ABORTED OPERATION";
constexpr std::string_view limitReason = "MAXIMUM LOOP VALUE REACHED";
// Has to stay a whole number: settle() adds it to a floored second and compares for equality, and
// also casts it to a count of second changes.
constexpr float settleSeconds = 3.0F;
// Wakes just after the change of second rather than just before it.
constexpr auto afterSecondChange = std::chrono::milliseconds(5);

// The whole string is compared, so an empty poll result or a longer key string does not stop the
// run.
bool isStopKey(const std::string& key) {
    return key == "q" || key == "Q";
}

}  // namespace

void MainSequence::runFromTop() {
    services_.console.clear();
    writeChecklist();
    for (;;) {
        writePortPrompt();
        state_.keyString = services_.console.waitKey();
        if (state_.keyString == "1" || state_.keyString == "2") {
            // The test above leaves just "1" and "2", so anything other than "1" means port 2
            // here.
            checkMeterAndStartLog(state_.keyString == "1" ? 1 : 2);
            runReadings();
            return;
        }
        // The checklist goes with this clear and is not written again; the next pass shows the
        // message and the prompt alone.
        services_.console.clear();
        PrintChannel(services_.console).printText("INCORRECT INPUT, TRY AGAIN", Separator::lineEnd);
    }
}

void MainSequence::writeChecklist() {
    PrintChannel screen(services_.console);
    screen.printEmptyLines(3);
    screen.printText("Please verify the following.", Separator::lineEnd);
    screen.printEmptyLines(1);
    screen.printText("1", Separator::semicolon);
    screen.printText("  The Digital Volt Meter is on", Separator::lineEnd);
    screen.printEmptyLines(1);
    screen.printText("2", Separator::semicolon);
    screen.printText("  A diskette is in drive A ", Separator::lineEnd);
    screen.printEmptyLines(1);
    screen.printText("3", Separator::semicolon);
    screen.printText("  The serial cable is connected", Separator::lineEnd);
    screen.printText("   to COM 1 or COM 2", Separator::lineEnd);
}

void MainSequence::writePortPrompt() {
    PrintChannel screen(services_.console);
    screen.printEmptyLines(2);
    screen.printText("Please select your COM port by entering a 1 or 2 now", Separator::lineEnd);
}

void MainSequence::checkMeterAndStartLog(int port) {
    PrintChannel screen(services_.console);
    ErrorTrap& trap = services_.trap;
    trap.armSerialScreen();
    services_.link.open(port == 1 ? port1Settings : port2Settings);
    // takeReading() sends this same text for each reading and does not set it itself.
    state_.requestText = "D";
    if (port == 1) {
        screen.printEmptyLines(3);
        screen.printText("Attempting to write to COM port", Separator::semicolon);
        screen.printText(state_.keyString, Separator::lineEnd);
    } else {
        screen.printEmptyLines(1);
        screen.printText(" Attempting to write to COM port 2", Separator::lineEnd);
    }
    trap.armSerialScreen();
    services_.link.sendLine(state_.requestText);
    trap.armSerialScreen();
    state_.replyText = services_.link.readExactly(replyLength);
    if (port == 1) {
        screen.printText("DMM answers on COM 1   ", Separator::semicolon);
    } else {
        // On port 2 the answer is printed with no screen armed, while on port 1 the serial screen
        // stays armed. The two paths meet again at armDiskScreen() below.
        trap.disarm();
        screen.printText("DMM Answers on COM 2  ", Separator::semicolon);
    }
    screen.printText(state_.replyText, Separator::lineEnd);
    screen.printEmptyLines(1);
    screen.printText(" COM ", Separator::semicolon);
    screen.printText(state_.keyString, Separator::semicolon);
    screen.printText(" IS RESPONDING", Separator::lineEnd);

    trap.armDiskScreen();
    services_.log.open();
    settle();
}

// Sleeps until the whole seconds since midnight reach the start + 3. A wait begun in the
// last seconds of a day never meets that value, so it also ends after three changes of the
// whole second.
void MainSequence::settle() {
    const Clock& clock = services_.clock;
    state_.startSecond = std::floor(clock.secondsSinceMidnight());
    const float target = state_.startSecond + settleSeconds;
    float lastSecond = state_.startSecond;
    int secondChanges = 0;
    for (;;) {
        const float now = clock.secondsSinceMidnight();
        const float wholeNow = std::floor(now);
        if (wholeNow == target) {
            return;
        }
        if (wholeNow != lastSecond) {
            lastSecond = wholeNow;
            // Begun at 86398.5, the wait has the target 86401, which a clock that restarts at
            // midnight does not reach; the changes to 86399, 0 and 1 make three and end it. A jump
            // over several seconds counts as one change.
            if (++secondChanges >= static_cast<int>(settleSeconds)) {
                return;
            }
        }
        // At 43200.25 this gives 0.75 s, and the added 5 ms puts the wake-up just inside second
        // 43201, where the floor has changed.
        const auto untilNextSecond = std::chrono::duration<float>(1.0F - (now - wholeNow));
        services_.waiter.pause(std::chrono::duration_cast<Duration>(untilNextSecond) +
                               afterSecondChange);
    }
}

void MainSequence::runReadings() {
    drawStatusScreen();
    // The state outlives a restart from an error screen, so the count of an earlier pass has to be
    // cleared before the first reading.
    state_.readingCount = 0.0F;
    state_.startTimeText = services_.clock.timeText();
    services_.trap.armDiskScreen();
    const std::string dateText = services_.clock.dateText();
    services_.log.writeOpeningLine(dateText, state_.startTimeText);
    for (;;) {
        // The key is polled between readings, so a reading in progress is completed and logged
        // before a stop key takes effect. A stop key at the first poll ends the run with no
        // readings.
        state_.keyString = services_.console.pollKey();
        if (isStopKey(state_.keyString)) {
            break;
        }
        takeReading();
        // Equality is exact here: the count grows by 1 from 0, and single precision holds each
        // whole number up to 8000 without rounding.
        if (state_.readingCount == readingLimit) {
            break;
        }
    }
    shutDown();
    endProgram();
}

// takeReading() writes into this layout by fixed position: the time in row 6, the count in row 7
// and the reply in row 9. A line added or removed here moves the labels away from those values.
void MainSequence::drawStatusScreen() {
    Console& console = services_.console;
    PrintChannel screen(console);
    console.clear();
    screen.printText(" Press 'Q' at any time to halt readings.", Separator::lineEnd);
    screen.printEmptyLines(3);
    screen.printText("Readings started  :", Separator::semicolon);
    screen.printText(services_.clock.timeText(), Separator::lineEnd);
    screen.printText("Last reading at   :", Separator::lineEnd);
    screen.printText("Readings taken    :", Separator::lineEnd);
    screen.printEmptyLines(1);
    screen.printText("Last reading:", Separator::lineEnd);
    screen.printEmptyLines(2);
}

void MainSequence::takeReading() {
    Console& console = services_.console;
    PrintChannel screen(console);
    services_.trap.armSerialScreen();
    services_.link.sendLine(state_.requestText);
    services_.trap.armSerialScreen();
    state_.replyText = services_.link.readExactly(replyLength);
    // Counted once the full reply is in, so a failed request or read leaves the count as it was. A
    // failure in appendRecord() comes after the count has already grown.
    state_.readingCount += 1.0F;
    console.placeCursor(6, 20);
    screen.printText(services_.clock.timeText(), Separator::semicolon);
    console.placeCursor(7, 20);
    screen.printSingle(state_.readingCount, Separator::semicolon);
    console.placeCursor(9, 20);
    screen.printText(state_.replyText, Separator::semicolon);
    services_.trap.armDiskScreen();
    services_.log.appendRecord(state_.readingCount, state_.replyText);
}

void MainSequence::shutDown() {
    Console& console = services_.console;
    ReadingLog& log = services_.log;
    PrintChannel screen(console);
    console.clear();
    services_.trap.armDiskScreen();
    log.writeStopMark();
    console.beep();
    console.clear();
    // Decided now because inputLine() at the end overwrites keyString. After a run that reached
    // the limit this is false: runReadings() breaks without another poll, so the key is still the
    // one that let the last reading go ahead.
    const bool stoppedByKey = isStopKey(state_.keyString);
    if (stoppedByKey) {
        screen.printText(stopMessage, Separator::lineEnd);
    }
    if (state_.readingCount == readingLimit) {
        screen.printText(limitMessage, Separator::lineEnd);
    }
    if (stoppedByKey) {
        log.writeReason(stopReason);
    } else if (state_.readingCount == readingLimit) {
        log.writeReason(limitReason);
    }
    const std::string dateText = services_.clock.dateText();
    const std::string timeText = services_.clock.timeText();
    log.writeClosingLine(dateText, timeText);
    // The record of the run is complete: it reaches the disk before the prompt waits for a
    // person. From here on no screen is armed, and a failure ends as one while closing.
    services_.trap.disarm();
    log.flush();
    screen.printEmptyLines(7);
    screen.printText("Press enter to exit", Separator::lineEnd);
    state_.keyString = console.inputLine("");
}

// The trap is off here: a failure while closing ends in the untrapped failure report.
void MainSequence::endProgram() {
    services_.log.close();
    services_.link.close();
    services_.console.refresh();
}

}  // namespace dmm
