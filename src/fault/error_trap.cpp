/*
 * Runs the main sequence until it returns normally. A Failure raised while a screen is armed is
 * shown there and the sequence starts again; with none armed it goes to the untrapped report.
 */
#include "fault/error_trap.h"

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
            // Copied out so that the screen runs after the catch clause has ended, outside the
            // handling of the first exception.
            raised = failure;
        }
        if (inErrorScreen_ || armedScreen_ == ArmedScreen::none) {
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
        handlers.reportUntrappedFailure(duringScreen);
    }
    inErrorScreen_ = false;
}

}  // namespace dmm
