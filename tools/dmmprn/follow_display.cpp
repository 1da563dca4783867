/*
 * Shows frames on the terminal's alternate screen and puts the final text on the normal one.
 * onAlternateScreen_ decides whether frames are written at all, so a display that is not live
 * drops them, as does one that has left.
 */
#include "dmmprn/follow_display.h"

#include <utility>

namespace dmm::prn {

TerminalFollowDisplay::TerminalFollowDisplay(bool live, Write write, Size size)
    : live_(live), write_(std::move(write)), size_(std::move(size)) {
    if (live_) {
        write_(enterSequence);
        onAlternateScreen_ = true;
    }
}

TerminalFollowDisplay::~TerminalFollowDisplay() {
    try {
        leave();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a terminal that is gone takes nothing back
    }
}

void TerminalFollowDisplay::showFrame(const std::string& frame) {
    if (!onAlternateScreen_) {
        return;
    }
    std::string bytes = "\x1b[H";
    std::size_t start = 0;
    while (start < frame.size()) {
        const std::size_t end = std::min(frame.find('\n', start), frame.size());
        // Line breaks go between lines, not after the last, where one would scroll a full screen.
        if (start > 0) {
            bytes += "\r\n";
        }
        bytes.append(frame, start, end - start);
        bytes += "\x1b[K";
        // For a last line without a newline this passes the frame's size and ends the loop.
        start = end + 1;
    }
    bytes += "\x1b[J";
    write_(bytes);
}

void TerminalFollowDisplay::finish(const std::string& text) {
    leave();
    write_(text);
}

void TerminalFollowDisplay::leave() {
    // Clearing the flag first makes a second call, such as the destructor's after finish, write
    // nothing.
    if (std::exchange(onAlternateScreen_, false)) {
        write_(leaveSequence);
    }
}

}  // namespace dmm::prn
