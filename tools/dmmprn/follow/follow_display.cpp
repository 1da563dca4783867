/*
 * Draws frames in place on a terminal's alternate screen and puts the normal screen back when the
 * view finishes, pauses or goes away. onAlternateScreen_ ties the methods together: showFrame()
 * draws nothing while it is false, and leave() clears it, so one entering is undone at most once.
 * givenBack_ remembers a pause, so takeAgain() has an effect only after giveBack().
 */
#include "dmmprn/follow/follow_display.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {

TerminalFollowDisplay::TerminalFollowDisplay(bool live, Write write, Size size, Write writeAtOnce)
    : live_(live),
      write_(std::move(write)),
      size_(std::move(size)),
      writeAtOnce_(std::move(writeAtOnce)) {
    if (live_) {
        write_(enterSequence);
        onAlternateScreen_ = true;
    }
}

TerminalFollowDisplay::~TerminalFollowDisplay() {
    try {
        leave(writeAtOnce_ ? writeAtOnce_ : write_);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a terminal that is gone takes nothing back
    }
}

void TerminalFollowDisplay::showFrame(const std::string& frame) {
    if (!onAlternateScreen_) {
        return;
    }
    // A line wider than the terminal, or a line too many, would wrap or scroll it.
    const ChartSize fits = size_();
    const auto columns = static_cast<std::size_t>(std::max(fits.columns, 1));
    std::string bytes = "\x1b[H";
    std::size_t start = 0;
    for (int row = 0; start < frame.size() && row < std::max(fits.rows, 1); ++row) {
        const std::size_t end = std::min(frame.find('\n', start), frame.size());
        // The break goes before a row, not after it, since a break after the last row would scroll
        // a full screen: the frame "a\nb\n" gives two rows with one break between them.
        if (start > 0) {
            bytes += "\r\n";
        }
        bytes += cutToColumns(std::string_view(frame).substr(start, end - start), columns);
        bytes += "\x1b[K";
        start = end + 1;
    }
    bytes += "\x1b[J";
    write_(bytes);
}

void TerminalFollowDisplay::finish(const std::string& text) {
    leave(write_);
    // A later takeAgain() must not open the alternate screen over the final text.
    givenBack_ = false;
    write_(text);
}

void TerminalFollowDisplay::giveBack() {
    if (onAlternateScreen_) {
        leave(writeAtOnce_ ? writeAtOnce_ : write_);
        givenBack_ = true;
    }
}

void TerminalFollowDisplay::takeAgain() {
    if (std::exchange(givenBack_, false)) {
        (writeAtOnce_ ? writeAtOnce_ : write_)(enterSequence);
        onAlternateScreen_ = true;
    }
}

void TerminalFollowDisplay::leave(const Write& write) {
    if (std::exchange(onAlternateScreen_, false)) {
        write(leaveSequence);
    }
}

}  // namespace dmm::prn
