// The terminal on a POSIX system: standard input for keys, standard output for drawing.
//
// The constructor takes the terminal over and the destructor (or restore(), which may be
// called more than once) gives it back, newest change first (giveBack() and takeBack() do
// the same for a stop of the program and its going on): where standard input is a
// terminal its settings are saved and raw mode is set (no echo, no line editing, no
// signals or flow control from keys, no translation of carriage returns), then the
// alternate screen is entered, the cursor hidden and line wrapping switched off. Where
// input or output is a pipe or a file, the same code runs without raw mode: keys are the
// bytes read, and the drawing goes to the output as to a terminal of 24 x 80.
//
// A write never blocks: it takes what the display takes now, and the console waits for room
// through the waiter. Only the give-back and take-over sequences wait here, a bounded while,
// since they are sent where no wait of the waiter may run (at the end, and in the job-control
// stop itself). A display that has gone fails every write. The end of the input (end of
// file, hang-up) marks the input ended, after which it is not watched any more. A crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), which skips every destructor, gives the
// terminal back from its signal handler before the signal takes its course.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace dmm {

class PosixTerminal final : public Terminal {
public:
    explicit PosixTerminal(int inputDescriptor = 0, int outputDescriptor = 1);
    ~PosixTerminal() override;
    PosixTerminal(const PosixTerminal&) = delete;
    PosixTerminal& operator=(const PosixTerminal&) = delete;

    // Gives the terminal back as it was, for good; does nothing the second time.
    void restore();
    // For a stop of the program: gives the terminal back as restore() does, and takes it
    // again (its settings as they are then, raw mode, alternate screen, hidden cursor) when
    // the program goes on. Once restored, it is not taken again.
    void giveBack() override;
    void takeBack() override;

    int inputDescriptor() const override;
    void readAvailable(std::string& bytes) override;
    bool inputEnded() const override { return inputEnded_; }
    std::size_t writeSome(std::string_view bytes) override;
    int outputDescriptor() const override { return outputLost_ ? -1 : output_; }
    bool outputLost() const override { return outputLost_; }
    TerminalSize size() const override;
    bool inputIsTerminal() const override { return inputIsTerminal_; }
    bool outputIsTerminal() const override { return outputIsTerminal_; }
    Duration now() const override;

private:
    struct SavedSettings;
    // Raw mode on the settings saved when the terminal was taken, saved first if there are
    // none; false when the terminal refused it.
    bool enterRawMode();
    void leaveRawMode();
    // While the terminal is taken over, a crash gives it back too.
    void armCrashRestore();
    void disarmCrashRestore();
    // Writes all of `bytes`, waiting up to `limit` all told for a display that is behind.
    void writeWithin(std::string_view bytes, std::chrono::milliseconds limit);
    // Whether the output takes bytes before `deadline`; a display found gone is lost.
    bool outputWritableBefore(std::chrono::steady_clock::time_point deadline);

    int input_;
    int output_;
    // The display opened once more, non-blocking: a write that would block returns at once,
    // without changing the flags the shell shares with us. Negative when it could not be
    // had; a write then goes only to a display that has room.
    int ownOutput_ = -1;
    bool inputIsTerminal_;
    bool outputIsTerminal_;
    bool inputEnded_ = false;
    bool outputLost_ = false;
    bool taken_ = false;
    bool restored_ = false;
    std::unique_ptr<SavedSettings> saved_;
};

}  // namespace dmm
