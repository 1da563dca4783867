/*
 * Reports a failure in a fixed order: the text first, then the trap off, log and link closed, a
 * key wait if asked for at a terminal, a last refresh, and ProgramEnd thrown to unwind the
 * program.
 */
#include "fault/recovery/untrapped_report.h"

#include <chrono>
#include <string>

#include "console/console.h"
#include "fault/exit_status.h"
#include "fault/failure.h"
#include "fault/recovery/error_trap.h"
#include "log/reading_log.h"
#include "meter/meter_link.h"
#include "wait/waiter.h"

namespace dmm {
namespace {

constexpr std::chrono::milliseconds pauseBeforeKeyWait{500};

// A Failure from the close becomes a second report line instead of escaping, so the steps after
// it, closing the link and throwing ProgramEnd, still follow.
void closeLogReportingFailure(Console& console, ReadingLog& log) {
    try {
        log.close();
    } catch (const Failure& failure) {
        writeFailureReport(console, failure);
    }
}

void waitForAnyKey(Console& console, Waiter& waiter) {
    console.write("\rPress any key to return to system");
    waiter.pause(pauseBeforeKeyWait);
    // Comes after the pause so that keys pressed before or during it do not dismiss the report
    // unread.
    console.discardTypeAhead();
    try {
        console.waitKey();
    } catch (const Failure&) {
        // The input ended: there is no key to wait for.
    }
    console.write("\r");
}

}  // namespace

std::string failureReportText(const Failure& failure) {
    std::string text(failureMessage(failure.kind()));
    text += " in ";
    text += failure.location();
    return text;
}

void writeFailureReport(Console& console, const Failure& failure) {
    console.write("\r\n" + failureReportText(failure) + "\r\n");
}

void reportUntrappedFailure(const Failure& failure, const ReportTargets& targets,
                            ReportEnding ending) {
    writeFailureReport(targets.console, failure);
    targets.trap.disarm();
    closeLogReportingFailure(targets.console, targets.log);
    targets.link.close();
    if (ending == ReportEnding::keyWaitAtATerminal && targets.console.interactive()) {
        waitForAnyKey(targets.console, targets.waiter);
    }
    targets.console.refresh();
    // ProgramEnd does not derive from Failure, so the error trap's catch clauses let it through.
    throw ProgramEnd(ExitStatus::untrappedFailure);
}

}  // namespace dmm
