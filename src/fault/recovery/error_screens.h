// The two error screens and the untrapped failure report, as the error trap uses them.
//
// The disk error screen names the disk trouble (the critical device error's code and text,
// or the failure's own message for any other disk failure), the serial failure screen the
// kind number of the failure on the line. Each closes the meter link and the log, so that the
// readings buffered so far reach the disk and the restart that follows opens both anew, and
// waits for Enter. The disk error screen closes them after Enter, once the disk may have been
// put right; the serial failure screen as soon as it is shown, so that nothing counted waits
// in memory for the operator and a USB adapter unplugged and plugged back comes back under the
// name the restart opens (the driver frees a name only at the last close of the old device).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fault/recovery/error_trap.h"
#include "fault/recovery/untrapped_report.h"

namespace dmm {

// The line or lines the disk error screen writes for a critical device error code; none for
// a code without text.
std::vector<std::string_view> diskErrorTexts(int code);

class ErrorScreens final : public FailureHandlers {
public:
    ErrorScreens(const ReportTargets& targets, std::string& keyString)
        : targets_(targets), keyString_(keyString) {}

    void showDiskErrorScreen(const Failure& failure) override;
    void showSerialFailureScreen(const Failure& failure) override;
    [[noreturn]] void reportUntrappedFailure(const Failure& failure) override;
    [[noreturn]] void reportUntrappedFailure(const Failure& failure, ReportEnding ending);

    // The text of a report that ended the program without waiting for a key: at a terminal it
    // was on the screen that the end takes away. Empty when there was none.
    const std::string& reportedAtOnce() const { return reportedAtOnce_; }

    // The code the disk error screen showed last, 0 until it is first shown.
    std::int16_t diskErrorCode() const { return diskErrorCode_; }

private:
    void waitForEnter();
    void closeLinkAndLog();

    ReportTargets targets_;
    std::string& keyString_;
    std::int16_t diskErrorCode_ = 0;
    std::string reportedAtOnce_;
};

}  // namespace dmm
