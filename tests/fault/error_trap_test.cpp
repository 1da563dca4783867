/*
 * Runs a body under the error trap and checks where each failure it raises ends up: at the armed
 * screen, after which the body starts again, or at the report of an untrapped failure, which ends
 * the program. The handlers write down each call in order, so one list shows both the way taken
 * and the failure passed on.
 */
#include "fault/recovery/error_trap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault/failure.h"

namespace dmm {
namespace {

// Records what the trap handed over; the screens may fail on demand.
class RecordingHandlers final : public FailureHandlers {
public:
    // The call is noted before the screen fails, so the list keeps the first failure as well as
    // the one raised here.
    void showDiskErrorScreen(const Failure& failure) override {
        shown.push_back("disk:" + std::string(failureMessage(failure.kind())));
        if (failInScreen) {
            raiseFailure(FailureKind::diskFull, "ReadingLog::close");
        }
    }
    void showSerialFailureScreen(const Failure& failure) override {
        shown.push_back("serial:" + std::string(failureMessage(failure.kind())));
    }
    // This handler must not return. The ProgramEnd it throws is what the tests expect to come out
    // of runWithRecovery.
    [[noreturn]] void reportUntrappedFailure(const Failure& failure) override {
        shown.push_back("untrapped:" + std::string(failureMessage(failure.kind())));
        throw ProgramEnd(255);
    }

    std::vector<std::string> shown;
    bool failInScreen = false;
};

// One pass and one report: without an armed screen the body is not started again.
TEST(ErrorTrapTest, AFailureWithNothingArmedIsUntrapped) {
    ErrorTrap trap;
    RecordingHandlers handlers;
    int passes = 0;
    EXPECT_THROW(trap.runWithRecovery(
                     [&] {
                         ++passes;
                         raiseFailure(FailureKind::illegalFunctionCall, "Console::placeCursor");
                     },
                     handlers),
                 ProgramEnd);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(handlers.shown, std::vector<std::string>{"untrapped:Illegal function call"});
}

// Pass 1 arms the serial screen and fails, pass 2 finds it armed, arms the disk screen and fails,
// and pass 3 finds that one armed and returns normally, which ends runWithRecovery.
TEST(ErrorTrapTest, TheArmedScreenShowsTheFailureAndTheTopRunsAgainWithTheScreenStillArmed) {
    ErrorTrap trap;
    RecordingHandlers handlers;
    std::vector<ArmedScreen> armedAtTop;
    int passes = 0;
    trap.runWithRecovery(
        [&] {
            // Taken before the pass arms anything, so it shows what the previous pass left behind.
            armedAtTop.push_back(trap.armedScreen());
            // By the time the body runs again the trap must have left the error screen, or the
            // next failure would count as one raised inside it.
            EXPECT_FALSE(trap.inErrorScreen());
            if (++passes == 1) {
                trap.armSerialScreen();
                raiseFailure(FailureKind::deviceTimeout, "MeterLink::readExactly");
            }
            if (passes == 2) {
                trap.armDiskScreen();
                raiseFailure(FailureKind::diskFull, "ReadingLog::appendRecord");
            }
        },
        handlers);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(handlers.shown,
              (std::vector<std::string>{"serial:Device timeout", "disk:Disk full"}));
    EXPECT_EQ(armedAtTop, (std::vector<ArmedScreen>{ArmedScreen::none, ArmedScreen::serial,
                                                    ArmedScreen::disk}));
}

// The body's permissionDenied brings up the disk screen, whose own diskFull is then the failure
// reported. The screen is not shown a second time, although it was armed.
TEST(ErrorTrapTest, AFailureDuringAnErrorScreenIsUntrapped) {
    ErrorTrap trap;
    RecordingHandlers handlers;
    handlers.failInScreen = true;
    EXPECT_THROW(trap.runWithRecovery(
                     [&] {
                         trap.armDiskScreen();
                         raiseFailure(FailureKind::permissionDenied, "ReadingLog::open");
                     },
                     handlers),
                 ProgramEnd);
    EXPECT_EQ(handlers.shown,
              (std::vector<std::string>{"disk:Permission denied", "untrapped:Disk full"}));
}

// Arming and disarming in the same pass leaves nothing armed, so no screen appears before the
// report.
TEST(ErrorTrapTest, DisarmingSendsTheNextFailureToTheReport) {
    ErrorTrap trap;
    RecordingHandlers handlers;
    EXPECT_THROW(trap.runWithRecovery(
                     [&] {
                         trap.armSerialScreen();
                         trap.disarm();
                         raiseFailure(FailureKind::diskFull, "ReadingLog::close");
                     },
                     handlers),
                 ProgramEnd);
    EXPECT_EQ(handlers.shown, std::vector<std::string>{"untrapped:Disk full"});
}

}  // namespace
}  // namespace dmm
