/*
 * Restarts the main sequence after each error screen; the loop ends when the sequence returns or
 * when something other than a Failure, such as the report's ProgramEnd, passes through.
 */
#include "fault/recovery/error_trap.h"

#include <optional>

#include "fault/failure.h"

namespace dmm {

void ErrorTrap::runWithRecovery(const std::function<void()>& runFromTop,
                                FailureHandlers& handlers) {
    for (;;) {
        std::optional<Failure> raised;
        try {
            runFromTop();
            return;
        } catch (const Failure& failure) {
            raised = failure;
        }
        // An input that has ended can answer no screen's prompt: it ends the program.
        if (inErrorScreen_ || armedScreen_ == ArmedScreen::none ||
            raised->kind() == FailureKind::inputPastEnd) {
            handlers.reportUntrappedFailure(*raised);
        }
        showArmedScreen(*raised, handlers);
    }
}

void ErrorTrap::showArmedScreen(const Failure& failure, FailureHandlers& handlers) {
    inErrorScreen_ = true;
    try {
        if (armedScreen_ == ArmedScreen::disk) {
            handlers.showDiskErrorScreen(failure);
        } else {
            handlers.showSerialFailureScreen(failure);
        }
    } catch (const Failure& duringScreen) {
        // A failure of the screen itself, say while it closes the log, is reported and does not
        // open a second screen.
        handlers.reportUntrappedFailure(duringScreen);
    }
    // Reached only when the screen returned, so a failure after the restart can have a screen
    // again.
    inErrorScreen_ = false;
}

}  // namespace dmm
