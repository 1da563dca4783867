// An output descriptor of the viewer (standard output, the stream's file) written without
// ever blocking the program.
//
// The descriptor is made non-blocking for as long as the object lives (and given back as it
// was, since a terminal or a pipe is shared with the shell). A write that finds no room waits
// through the waiter's room wait, which serves the signals: a terminating signal ends the
// program at once whatever it is writing. A reader that takes nothing for stallLimit is given
// up, and a reader that went away (a closed pipe) ends the viewer quietly, as it ends every
// command-line tool.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "wait/waiter.h"

namespace dmm::prn {

// The reader of an output went away: the viewer ends without a word.
struct ReaderGone {};

class PosixOutput {
public:
    // Long enough for a reader that pages through the rows by hand.
    static constexpr std::chrono::seconds stallLimit{600};

    PosixOutput(int descriptor, std::string name, Waiter& waiter, Duration limit = stallLimit);
    ~PosixOutput();
    PosixOutput(const PosixOutput&) = delete;
    PosixOutput& operator=(const PosixOutput&) = delete;

    // All of `bytes`; raises ReaderGone, or FollowTrouble for any other failure.
    void write(std::string_view bytes);
    // As much of `bytes` as there is room for now, without waiting, and never raises: for
    // the terminal's last sequence as the program ends.
    void writeWhatFits(std::string_view bytes) noexcept;

private:
    int descriptor_;
    std::string name_;
    Waiter& waiter_;
    Duration limit_;
    int flagsBefore_ = -1;
};

}  // namespace dmm::prn
