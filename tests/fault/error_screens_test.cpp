/*
 * Shows the disk and serial error screens on a fake terminal and checks their text, the line typed
 * back and the closing of the link and the log. The function given to setAdvance runs while a
 * screen waits for input: it first records what the test wants to see, then types the line that
 * lets the screen go on. That line ends up in keyString, which the screens share with the fixture.
 */
#include "fault/recovery/error_screens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_wiring.h"
#include "fault/failure.h"
#include "log/reading_log.h"
#include "meter/meter_link.h"
#include "support/blank_text.h"
#include "support/fake_file_system.h"
#include "support/fake_serial_port.h"
#include "support/fake_terminal.h"
#include "support/scripted_waiter.h"

namespace dmm {
namespace {

// The disk error screen on its own, with the code table: the input line's row follows the
// number of text lines a code has.
class ErrorScreensTest : public ::testing::Test {
public:
    // "A" is the drive the log below is built with; its directory has to exist before the log can
    // be opened on it.
    ErrorScreensTest() {
        terminal.inputTerminal = terminal.outputTerminal = false;
        files.directories.insert("A");
    }

    // Rows count from 1. Leading blanks stay, as in " error code #  0", while the padding to the
    // screen's width is dropped.
    std::vector<std::string> rows(int last) const {
        std::vector<std::string> texts;
        for (int row = 1; row <= last; ++row) {
            texts.push_back(testing::trimmedRow(console.rowText(row)));
        }
        return texts;
    }

    // The order of these members matters: each one is built from those above it, and screens,
    // which refers to nearly all of them, comes last.
    testing::FakeTerminal terminal;
    testing::ScriptedWaiter waiter;
    Console console{terminal, waiter};
    ConsoleWiring wiring{waiter, console};
    testing::FakeSerialPort port;
    MeterLink link{port, waiter};
    testing::FakeFileSystem files;
    ReadingLog log{files, waiter, "A"};
    ErrorTrap trap;
    std::string keyString = "1";
    ErrorScreens screens{{console, waiter, trap, log, link}, keyString};
};

struct CodeCase {
    int code;
    std::vector<std::string> rows;
};

// With no text line for code 9, one for code 0 and two for code 2, the "?" stands in row 13, 14
// and 15.
TEST_F(ErrorScreensTest, TheDiskErrorScreenWritesEachCodesTextAndMovesTheRowsBelow) {
    const std::string please = "Please correct the problem and";
    const CodeCase cases[] = {
        {0,
         {"DISK ERROR", "", "", "Write protect error", "", "", please, "press enter", "", "",
          " error code #  0", "", "", "?"}},
        {2,
         {"DISK ERROR", "", "", "Drive not ready", "Try closing drive door", "", "", please,
          "press enter", "", "", " error code #  2", "", "", "?"}},
        {9,
         {"DISK ERROR", "", "", "", "", please, "press enter", "", "", " error code #  9", "", "",
          "?"}},
        {12,
         {"DISK ERROR", "", "", "General failure", "", "", please, "press enter", "", "",
          " error code #  12", "", "", "?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The device error word and the failure below carry the same code.
        recordDeviceError(static_cast<std::uint16_t>(c.code));
        std::vector<std::string> shown;
        waiter.setAdvance([&](std::optional<Duration>) -> std::optional<Duration> {
            // The rows are copied before the answer is typed, so the snapshot ends with a bare
            // "?".
            shown = rows(static_cast<int>(c.rows.size()));
            terminal.input += "typed\r";
            return Duration{1};
        });
        screens.showDiskErrorScreen(
            Failure(criticalDeviceErrorFailure(static_cast<std::uint8_t>(c.code)),
                    "ReadingLog::open", true));
        EXPECT_EQ(shown, c.rows);
        EXPECT_EQ(screens.diskErrorCode(), c.code);
        EXPECT_EQ(keyString, "typed");
        // The screen ends with a clear.
        EXPECT_EQ(console.rowText(1), std::string(40, ' '));
    }
}

TEST_F(ErrorScreensTest, ALineTheInputLineRejectsIsAskedForAgain) {
    int asked = 0;
    waiter.setAdvance([&](std::optional<Duration>) -> std::optional<Duration> {
        // The comma makes the first line unacceptable. The second wait types "ok", so two waits
        // mean exactly one repeat.
        terminal.input += ++asked == 1 ? "a,b\r" : "ok\r";
        return Duration{1};
    });
    screens.showSerialFailureScreen(Failure(FailureKind::deviceIoError, "MeterLink::readExactly"));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(keyString, "ok");
}

// The serial failure screen lets the port go as it comes up, so that a replugged adapter gets
// its old name back before Enter; the disk error screen keeps both until Enter, when the
// operator has had the chance to put the disk right. After either, both are closed.
TEST_F(ErrorScreensTest, EachScreenClosesTheLinkAndTheLogAtItsOwnMoment) {
    struct Case {
        const char* name;
        // A member pointer lets both screens go through the same steps below.
        void (ErrorScreens::*show)(const Failure&);
        Failure failure;
        bool openWhileWaiting;
    };
    const Case cases[] = {
        {"serial failure screen", &ErrorScreens::showSerialFailureScreen,
         Failure(FailureKind::deviceIoError, "MeterLink::readExactly"), false},
        {"disk error screen", &ErrorScreens::showDiskErrorScreen,
         Failure(FailureKind::diskFull, "ReadingLog::appendRecord"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.open("COM1: 1200, N,7,2, RS, CS, DS, CD");
        log.open();
        log.writeOpeningLine("03-01-2000", "09:05:07");
        std::optional<bool> linkOpenAtWait;
        std::optional<bool> logOpenAtWait;
        waiter.setAdvance([&](std::optional<Duration>) -> std::optional<Duration> {
            // Only the first wait counts; a later one would otherwise overwrite the state seen
            // when the screen came up.
            if (!linkOpenAtWait) {
                linkOpenAtWait = port.isOpen();
                logOpenAtWait = log.isOpen();
            }
            terminal.input += "\r";
            return Duration{1};
        });
        (screens.*c.show)(c.failure);
        EXPECT_EQ(linkOpenAtWait, c.openWhileWaiting);
        EXPECT_EQ(logOpenAtWait, c.openWhileWaiting);
        EXPECT_FALSE(link.isOpen());
        EXPECT_FALSE(port.isOpen());
        EXPECT_FALSE(log.isOpen());
        // The 57 bytes are the opening line alone, which shows that closing the log wrote out what
        // it still held.
        EXPECT_EQ(files.bytesOf("A/DMM.PRN").size(), 57U);
        // The next case starts without a log file, but the drive's directory stays.
        files.files.clear();
    }
}

}  // namespace
}  // namespace dmm
