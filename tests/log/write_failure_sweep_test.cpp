// Every file-system call of whole runs of the logger failed in turn, with each kind of failure
// the platform gives, through the real main sequence, error trap and screens.
//
// A run is first made without a failure: that gives its calls (with the screen armed at each)
// and the log it leaves. Then for every call N and every kind of failure the run is made
// again with call N failing (and, for a lasting failure, every call after it). After every
// call, the file and both of its power-cut views must be the earlier log or a byte-exact start
// of the run's log, in whole blocks unless the disk is full or the closing after the failure
// wrote the last of them; whenever the program waits, the log holds whole blocks only and the
// file is what it wrote, all of it synced. The screen that comes must name what the errno
// table gives for the call whose failure is told; while it waits and after Enter the file must
// not have grown past what is synced. A failure outside every screen (the shutdown's flush
// and closing, the closing after a signal) ends in the untrapped report, and a failure that
// had a screen never ends there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fault/failure.h"
#include "fault/recovery/error_trap.h"
#include "log/file_errors.h"
#include "log/reading_log.h"
#include "main/program_world.h"

namespace dmm {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileSystem;
using testing::ProgramWorld;

constexpr const char* logPath = "A/DMM.PRN";
constexpr std::string_view portPromptEnd = "a 1 or 2 now";
const std::string earlierLog = std::string(1600, 'E') + "\r\n";

struct RunShape {
    const char* name;
    Duration replyTime;
    std::string earlier = {};  // DMM.PRN before the start; empty: none
    std::string keys = "1";    // typed ahead at the port prompt
    int stopAt = 0;            // Q typed when this count shows (0: never)
    int signalAt = 0;          // a signal from outside when this count shows (0: never)
    int stopAndGoOnAt = 0;     // stopped for job control and going on at this count (0: never)
    // Calls before this many from the end are only made to fail in the shorter runs.
    std::size_t lastCalls = 0;

    friend void PrintTo(const RunShape& shape, std::ostream* out) { *out << shape.name; }
};

// A kind of failure: an errno for the call, once or lasting; or a disk that becomes full in
// the middle of that call (a write), which then takes part of its bytes.
struct FailureClass {
    const char* name;
    int error;
    bool lasting;
    bool fullDisk = false;
};

const FailureClass failureClasses[] = {
    {"EIO once", EIO, false},
    {"EIO lasting", EIO, true},
    {"ENOSPC once", ENOSPC, false},
    {"a disk that fills in this write", ENOSPC, true, true},
    {"EROFS lasting (an error remount)", EROFS, true},
    {"EDQUOT once", EDQUOT, false},
    {"ENOENT once", ENOENT, false},
};

const char* operationName(FileOperation operation) {
    switch (operation) {
        case FileOperation::findDrive:
            return "findDrive";
        case FileOperation::open:
            return "open";
        case FileOperation::create:
            return "create";
        case FileOperation::lock:
            return "lock";
        case FileOperation::checkName:
            return "checkName";
        case FileOperation::cut:
            return "cut";
        case FileOperation::write:
            return "write";
        case FileOperation::sync:
            return "sync";
        case FileOperation::close:
            return "close";
    }
    return "?";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool isDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// One run of the logger over fake devices, as the operator of each shape plays it.
class SweptRun {
public:
    struct CallSeen {
        FakeFileSystem::Call call;
        ArmedScreen armed;
        std::size_t usedAfter;  // bytes of all files after the call
    };

    // With no expected log, the run only records its calls and its log.
    SweptRun(const RunShape& shape, std::optional<std::string> expected)
        : shape_(shape), expected_(std::move(expected)) {
        world_.replyTime = shape.replyTime;
        if (!shape.earlier.empty()) {
            world_.files.files[logPath].bytes = shape.earlier;
        }
        world_.files.afterCall = [this](const FakeFileSystem::Call& call) { afterCall(call); };
        world_.typeAhead(shape.keys);
        keepActing();
    }

    // `usedBefore`: the bytes of all files before the call, for a disk that fills in it.
    void failCall(std::size_t number, const FailureClass& failure, const CallSeen& seen,
                  std::size_t usedBefore) {
        failure_ = failure;
        failedCall_ = number;
        if (failure.fullDisk) {
            world_.files.capacity = usedBefore + seen.call.size / 2;
        } else {
            world_.files.failCall(number, failure.error, failure.lasting);
        }
    }

    int run() { return world_.run(); }

    ProgramWorld& world() { return world_; }
    const std::vector<CallSeen>& calls() const { return calls_; }
    const std::vector<int>& screenCodes() const { return screenCodes_; }
    const std::vector<std::string>& problems() const { return problems_; }
    // The screen's rows as one text, so that a report that wraps reads whole.
    std::string screenText() const {
        std::string text;
        for (int row = 1; row <= 25; ++row) {
            text += world_.program.console().rowText(row);
        }
        return text;
    }

private:
    // The operator: a step that looks at the screen every time the world moves on.
    void keepActing() {
        world_.when(
            [this] {
                checkBetweenSteps();
                return wantsToAct();
            },
            [this] {
                act();
                keepActing();
            });
    }

    std::string takenRow(int count) const { return "Readings taken    : " + std::to_string(count); }

    bool wantsToAct() const {
        if (world_.rowText(1) == "DISK ERROR") {
            return !onScreen_;
        }
        if (world_.rowText(9) == "Press enter to exit") {
            return !enterPressed_;
        }
        if (world_.rowText(15) == portPromptEnd) {
            return onScreen_;
        }
        if (screenCodes_.empty()) {
            const std::string taken = world_.rowText(7);
            for (const int count : {shape_.stopAt, shape_.signalAt, shape_.stopAndGoOnAt}) {
                if (count > 0 && taken == takenRow(count) && actedAt_ != count) {
                    return true;
                }
            }
        }
        return false;
    }

    void act() {
        if (world_.rowText(1) == "DISK ERROR") {
            onScreen_ = true;
            closing_ = true;  // after Enter
            atDiskErrorScreen();
            world_.typeAhead("\r");
            return;
        }
        if (world_.rowText(9) == "Press enter to exit") {
            enterPressed_ = true;
            world_.typeAhead("\r");
            return;
        }
        if (world_.rowText(15) == portPromptEnd) {
            onScreen_ = false;
            atPortPromptAfterAScreen();
            return;
        }
        const std::string taken = world_.rowText(7);
        if (taken == takenRow(shape_.stopAndGoOnAt)) {
            actedAt_ = shape_.stopAndGoOnAt;
            world_.waiter.stopAndContinue();
            if (failure_.error == 0 && world_.program.log().heldBytes() != 0) {
                problem("blocks were held in memory over a stop");
            }
        } else if (taken == takenRow(shape_.stopAt)) {
            actedAt_ = shape_.stopAt;
            world_.typeAhead("Q");
        } else if (taken == takenRow(shape_.signalAt)) {
            actedAt_ = shape_.signalAt;
            throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
        }
    }

    void atDiskErrorScreen() {
        const std::string codeRow = world_.rowText(11);
        constexpr std::string_view label = " error code # ";
        const auto at = codeRow.find(label);
        screenCodes_.push_back(
            at == std::string::npos ? -1 : std::stoi(codeRow.substr(at + label.size())));
        if (screenCodes_.size() == 1) {
            checkOnTheMedium("while the disk error screen waits");
        }
    }

    // After the first screen's Enter the log is closed: the file as it stays. A lasting
    // failure then meets the next start; after that, or after a failure that has passed, a
    // signal ends the program.
    void atPortPromptAfterAScreen() {
        if (firstPass_ && expected_) {
            firstPass_ = false;
            if (world_.files.files.contains(logPath)) {
                checkStartOfTheLog(fileBytes(), "after Enter");
            }
            checkOnTheMedium("after Enter");
            if (failure_.lasting) {
                world_.typeAhead("1");
                return;
            }
        }
        throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
    }

    // Whenever the program waits: the held blocks are whole, and a file holds what the log
    // has written and no more, all of it synced.
    void checkBetweenSteps() {
        const ReadingLog& log = world_.program.log();
        if (!firstPass_ || !expected_ || !log.isOpen()) {
            return;
        }
        if (log.heldBytes() % ReadingLog::blockSize != 0) {
            problem("while the program waits: a part block is held");
        }
        if (log.discardPending() || !world_.files.files.contains(logPath)) {
            return;
        }
        if (fileBytes().size() != log.writtenBytes() ||
            (log.syncedBytes() != log.writtenBytes() && !unreachableSync())) {
            problem("while the program waits: " + std::to_string(fileBytes().size()) +
                    " bytes in the file, " + std::to_string(log.writtenBytes()) +
                    " written by the log, " + std::to_string(log.syncedBytes()) + " synced");
        }
    }

    // A lasting failure from the sync of a write on: no call can take the write back.
    bool unreachableSync() const {
        return failure_.lasting && failedCall_ >= 2 && failedCall_ <= calls_.size() &&
               calls_[failedCall_ - 1].call.operation == FileOperation::sync &&
               calls_[failedCall_ - 2].call.operation == FileOperation::write;
    }

    void afterCall(const FakeFileSystem::Call& call) {
        calls_.push_back({call, world_.program.trap().armedScreen(), usedBytes()});
        const std::size_t number = calls_.size();
        const bool failed = failure_.error != 0 && !failure_.fullDisk &&
                            (number == failedCall_ || (failure_.lasting && number > failedCall_));
        if (call.operation == FileOperation::write) {
            unsyncedWrites_ += call.size;
        } else if (call.operation == FileOperation::sync && !failed) {
            unsyncedWrites_ = 0;
        }
        if (!firstPass_ || !expected_ || !world_.files.files.contains(logPath)) {
            return;
        }
        const std::string at =
            "after call " + std::to_string(number) + " (" + operationName(call.operation) + ")";
        // After a failure has been told, the closing may end the file with its part block.
        const std::string screen = screenText();
        closing_ = closing_ || contains(screen, " in ReadingLog::");
        checkStartOfTheLog(fileBytes(), at);
        for (const std::string& view : world_.files.powerCutViews(logPath)) {
            checkPowerCutView(view, at);
        }
    }

    void checkStartOfTheLog(const std::string& bytes, const std::string& at) {
        if (bytes == shape_.earlier && !shape_.earlier.empty()) {
            return;
        }
        const std::string& expected = *expected_;
        if (bytes.size() > expected.size() || expected.compare(0, bytes.size(), bytes) != 0) {
            const auto differs =
                std::mismatch(bytes.begin(), bytes.end(), expected.begin()).first - bytes.begin();
            problem(at + ": the file (" + std::to_string(bytes.size()) +
                    " bytes) is neither the earlier log nor a start of the run's log; it "
                    "differs from byte " +
                    std::to_string(differs));
        }
    }

    // A power cut now: the earlier log or a start of the run's log, but for zeros in place of
    // bytes written since the last sync that worked; whole blocks unless the disk is full or
    // the closing wrote the last of them.
    void checkPowerCutView(const std::string& view, const std::string& at) {
        if (view == shape_.earlier && !shape_.earlier.empty()) {
            return;
        }
        const auto zerosAtTheEnd = static_cast<std::size_t>(
            std::find_if(view.rbegin(), view.rend(), [](char byte) { return byte != '\0'; }) -
            view.rbegin());
        const std::size_t checked = view.size() - std::min(zerosAtTheEnd, unsyncedWrites_);
        const std::string& expected = *expected_;
        if (view.size() > expected.size() || expected.compare(0, checked, view, 0, checked) != 0) {
            problem(at + ": a power cut would leave " + std::to_string(view.size()) +
                    " bytes that are not a start of the run's log");
            return;
        }
        const bool fullDisk = failure_.fullDisk || isDiskFull(failure_.error);
        if (!fullDisk && !closing_ && view.size() != expected.size() &&
            checked % ReadingLog::blockSize != 0) {
            problem(at + ": a power cut would leave a torn block (" + std::to_string(checked) +
                    " bytes)");
        }
    }

    // Nothing written past what is synced: a power cut that keeps the file's length finds no
    // byte the medium does not hold. But where no call can take a write back.
    void checkOnTheMedium(const std::string& at) {
        if (!expected_ || !world_.files.files.contains(logPath)) {
            return;
        }
        const auto views = world_.files.powerCutViews(logPath);
        const std::string& synced = views[0];
        const std::string& lengthKept = views[1];
        if (lengthKept.size() <= synced.size() &&
            synced.compare(0, lengthKept.size(), lengthKept) == 0) {
            return;
        }
        if (!unreachableSync()) {
            problem(at + ": the file (" + std::to_string(lengthKept.size()) +
                    " bytes) has grown past what is synced (" + std::to_string(synced.size()) +
                    " bytes)");
        }
    }

    std::size_t usedBytes() const {
        std::size_t used = 0;
        for (const auto& [path, file] : world_.files.files) {
            used += file.bytes.size();
        }
        return used;
    }

    const std::string& fileBytes() { return world_.files.bytesOf(logPath); }

    void problem(const std::string& text) {
        if (problems_.size() < 3) {
            problems_.push_back(text);
        }
    }

    RunShape shape_;
    ProgramWorld world_;
    std::optional<std::string> expected_;
    FailureClass failure_{"none", 0, false};
    std::size_t failedCall_ = 0;
    std::vector<CallSeen> calls_;
    std::vector<int> screenCodes_;
    std::vector<std::string> problems_;
    bool firstPass_ = true;
    bool closing_ = false;            // a failure has been told: the closing comes
    std::size_t unsyncedWrites_ = 0;  // bytes offered to writes since the last sync that worked
    bool onScreen_ = false;           // a disk error screen is up and has been answered
    bool enterPressed_ = false;       // at the shutdown prompt
    int actedAt_ = 0;
};

FailureKind raisedKind(const FileErrorOutcome& outcome) {
    return outcome.action == FileErrorOutcome::Action::criticalDeviceError
               ? criticalDeviceErrorFailure(outcome.deviceErrorCode)
               : outcome.kind;
}

// Of the calls of a run in which call `number` failed (and, lasting, every call after it), the
// first whose failure is one for the log: an opening that finds no file creates it.
std::optional<std::size_t> firstFailingCall(const std::vector<SweptRun::CallSeen>& calls,
                                            std::size_t number, const FailureClass& failure) {
    const std::size_t last = failure.lasting ? calls.size() : std::min(number, calls.size());
    for (std::size_t index = number; index <= last; ++index) {
        const FileOperation operation = calls[index - 1].call.operation;
        const bool creates =
            operation == FileOperation::open && failure.error == ENOENT &&
            (index == 1 || calls[index - 2].call.operation != FileOperation::create);
        if (failure.fullDisk) {
            return operation == FileOperation::write ? std::optional(index) : std::nullopt;
        }
        if (!creates && fileErrorOutcome(operation, failure.error, FileKind::regular).action !=
                            FileErrorOutcome::Action::notAFailure) {
            return index;
        }
    }
    return std::nullopt;
}

// The code the disk error screen shows for a failure of this outcome.
int screenCode(const FileErrorOutcome& outcome) {
    return outcome.action == FileErrorOutcome::Action::criticalDeviceError
               ? outcome.deviceErrorCode
               : failureNumber(outcome.kind);
}

class WriteFailureSweepTest : public ::testing::TestWithParam<RunShape> {};

TEST_P(WriteFailureSweepTest, EveryCallFailedInTurnLeavesAStartOfTheLogAndTheRightScreen) {
    const RunShape& shape = GetParam();
    std::string cleanLog;
    std::vector<SweptRun::CallSeen> cleanCalls;
    int cleanExit = 0;
    {
        SweptRun clean(shape, std::nullopt);
        cleanExit = clean.run();
        cleanLog = clean.world().logBytes();
        cleanCalls = clean.calls();
    }
    {
        SweptRun again(shape, cleanLog);
        ASSERT_EQ(again.run(), cleanExit);
        ASSERT_EQ(again.problems(), std::vector<std::string>{});
        ASSERT_EQ(again.world().logBytes(), cleanLog);
    }
    recordDeviceError(0);
    const std::size_t first = shape.lastCalls == 0 || shape.lastCalls >= cleanCalls.size()
                                  ? 1
                                  : cleanCalls.size() - shape.lastCalls + 1;
    int failedCombinations = 0;
    for (std::size_t number = first; number <= cleanCalls.size(); ++number) {
        const SweptRun::CallSeen& seen = cleanCalls[number - 1];
        for (const FailureClass& failure : failureClasses) {
            if (failure.fullDisk && seen.call.operation != FileOperation::write) {
                continue;
            }
            SweptRun run(shape, cleanLog);
            run.failCall(number, failure, seen,
                         number >= 2 ? cleanCalls[number - 2].usedAfter : shape.earlier.size());
            const int exitStatus = run.run();
            recordDeviceError(0);

            std::vector<std::string> problems = run.problems();
            // The call whose failure is told: this one, or for a lasting failure the first
            // call from here on that fails (finding the drive, say, cannot fail on EIO).
            const std::optional<std::size_t> told = firstFailingCall(run.calls(), number, failure);
            const SweptRun::CallSeen& tellingCall = told ? run.calls()[*told - 1] : seen;
            const FileErrorOutcome outcome =
                fileErrorOutcome(tellingCall.call.operation, failure.error, FileKind::regular);
            const bool fails = told.has_value();
            const std::string screen = run.screenText();
            const bool reported = screen.find(" in ReadingLog::") != std::string::npos;
            if (!run.screenCodes().empty()) {
                if (run.screenCodes().front() != screenCode(outcome) || !fails) {
                    problems.push_back(
                        "the screen shows code " + std::to_string(run.screenCodes().front()) +
                        " where the errno table gives " + std::to_string(screenCode(outcome)));
                }
                if (reported || exitStatus == 255) {
                    problems.push_back("after its screen, a second failure was untrapped");
                }
                if (tellingCall.armed == ArmedScreen::none) {
                    problems.push_back("a screen for a call that no screen covers");
                }
            } else if (reported) {
                const std::string message(failureMessage(raisedKind(outcome)));
                const bool inFlush = contains(screen, message + " in ReadingLog::flush");
                const bool inClose = contains(screen, message + " in ReadingLog::close");
                const bool outsideTheTrap =
                    tellingCall.armed == ArmedScreen::none || (shape.signalAt > 0 && inClose);
                if (!fails || !(inFlush || inClose) || !outsideTheTrap || exitStatus != 255) {
                    problems.push_back("the untrapped report, status " +
                                       std::to_string(exitStatus) + ", where the table gives " +
                                       message);
                }
            } else if (fails) {
                problems.push_back("no screen and no report, status " + std::to_string(exitStatus));
            } else if (exitStatus != cleanExit || run.world().logBytes() != cleanLog) {
                problems.push_back("a call that does not fail changed the run: status " +
                                   std::to_string(exitStatus));
            }
            if (!problems.empty()) {
                ++failedCombinations;
                if (failedCombinations <= 12) {
                    std::ostringstream where;
                    where << shape.name << ", call " << number << " of " << cleanCalls.size()
                          << " (" << operationName(seen.call.operation);
                    if (seen.call.operation == FileOperation::write) {
                        where << " of " << seen.call.size << " bytes";
                    }
                    where << ") failing with " << failure.name << ": ";
                    for (const std::string& text : problems) {
                        ADD_FAILURE() << where.str() << text;
                    }
                }
            }
        }
    }
    EXPECT_EQ(failedCombinations, 0) << "calls and failures that went wrong";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WriteFailureSweepTest,
    ::testing::Values(
        RunShape{.name = "AtTheLineRateStoppedWithQ", .replyTime = 133ms, .stopAt = 30},
        RunShape{.name = "AFastMeterWithHeldBlocksStoppedWithQ", .replyTime = 1ms, .stopAt = 300},
        RunShape{.name = "AFastMeterOverAnEarlierLog",
                 .replyTime = 1ms,
                 .earlier = earlierLog,
                 .stopAt = 120},
        RunShape{.name = "NoReadingOverAnEarlierLog",
                 .replyTime = 133ms,
                 .earlier = earlierLog,
                 .keys = "1Q"},
        RunShape{.name = "AFastMeterStoppedAndGoingOn",
                 .replyTime = 1ms,
                 .stopAt = 300,
                 .stopAndGoOnAt = 140},
        RunShape{.name = "AFastMeterToThe8000thReading", .replyTime = 1ms, .lastCalls = 5},
        RunShape{.name = "AFastMeterEndedByASignal", .replyTime = 1ms, .signalAt = 260},
        RunShape{.name = "AtTheLineRateEndedByASignal", .replyTime = 133ms, .signalAt = 25}),
    [](const ::testing::TestParamInfo<RunShape>& shape) { return std::string(shape.param.name); });

}  // namespace
}  // namespace dmm
