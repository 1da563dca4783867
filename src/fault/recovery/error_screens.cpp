#include "fault/recovery/error_screens.h"

#include <array>

#include "console/console.h"
#include "console/print_channel.h"
#include "fault/failure.h"
#include "log/reading_log.h"
#include "meter/meter_link.h"

namespace dmm {
namespace {

struct CodeText {
    int code;
    std::string_view first;
    std::string_view second;
};

constexpr std::array codeTexts{
    CodeText{0, "Write protect error", {}},
    CodeText{2, "Drive not ready", "Try closing drive door"},
    CodeText{4, "Data error", {}},
    CodeText{6, "Seek error", {}},
    CodeText{7, "Unknown media type", {}},
    CodeText{8, "Sector not found", {}},
    CodeText{10, "Write fault", {}},
    CodeText{11, "Read fault", {}},
    CodeText{12, "General failure", {}},
};

}  // namespace

std::vector<std::string_view> diskErrorTexts(int code) {
    for (const auto& entry : codeTexts) {
        if (entry.code == code) {
            if (entry.second.empty()) {
                return {entry.first};
            }
            return {entry.first, entry.second};
        }
    }
    return {};
}

void ErrorScreens::showDiskErrorScreen(const Failure& failure) {
    Console& console = targets_.console;
    PrintChannel channel(console);
    console.clear();
    channel.printText("DISK ERROR", Separator::lineEnd);
    channel.printEmptyLines(2);
    // A critical device error is named by its code; any other disk failure by its own
    // message, so that a full disk is not reported as a write-protected one.
    std::vector<std::string_view> texts;
    if (failure.isCriticalDeviceError()) {
        diskErrorCode_ = static_cast<std::int16_t>(deviceErrorWord() & 0xFF);
        texts = diskErrorTexts(diskErrorCode_);
    } else {
        diskErrorCode_ = static_cast<std::int16_t>(failureNumber(failure.kind()));
        texts = {failureMessage(failure.kind())};
    }
    for (const auto text : texts) {
        channel.printText(text, Separator::lineEnd);
    }
    channel.printEmptyLines(2);
    channel.printText("Please correct the problem and", Separator::lineEnd);
    channel.printText("press enter", Separator::lineEnd);
    channel.printEmptyLines(2);
    channel.printText(" error code # ", Separator::semicolon);
    channel.printInteger(diskErrorCode_, Separator::lineEnd);
    channel.printEmptyLines(2);
    // The disk is closed only after Enter, when the operator has had the chance to correct it.
    waitForEnter();
    closeLinkAndLog();
}

void ErrorScreens::showSerialFailureScreen(const Failure& failure) {
    Console& console = targets_.console;
    PrintChannel channel(console);
    console.clear();
    channel.printText("Serial port failure", Separator::lineEnd);
    channel.printEmptyLines(2);
    channel.printText("error code ", Separator::semicolon);
    channel.printInteger(static_cast<std::int16_t>(failureNumber(failure.kind())),
                         Separator::lineEnd);
    channel.printEmptyLines(2);
    channel.printText("press enter to continue", Separator::lineEnd);
    // Nothing waits for the operator: a replugged adapter finds its old name free again (a
    // driver frees a device number only at its last close), and the readings counted so far
    // are on the disk.
    closeLinkAndLog();
    waitForEnter();
}

void ErrorScreens::reportUntrappedFailure(const Failure& failure) {
    dmm::reportUntrappedFailure(failure, targets_);
}

void ErrorScreens::reportUntrappedFailure(const Failure& failure, ReportEnding ending) {
    if (ending == ReportEnding::atOnce) {
        reportedAtOnce_ = failureReportText(failure);
    }
    dmm::reportUntrappedFailure(failure, targets_, ending);
}

void ErrorScreens::waitForEnter() {
    keyString_ = targets_.console.inputLine("");
    targets_.console.clear();
}

// Both screens close the link and then the log: the log's buffered readings reach the disk,
// and the restart opens both anew instead of meeting them still open.
void ErrorScreens::closeLinkAndLog() {
    targets_.link.close();
    targets_.log.close();
}

}  // namespace dmm
